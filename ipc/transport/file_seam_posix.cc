/*
 * Opens, reads, writes, sizes, renames and removes files through POSIX calls. Open turns the mode
 * into flags, then runs fstat on the descriptor and passes the facts through FactsOf and Distrust,
 * so what is judged is the very file used afterwards, even if its name moves meanwhile. A
 * PosixFile then owns the descriptor and closes it. Look, Replace and Remove work on names alone
 * and judge neither owner nor mode.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_seam.h"
#include "os_error.h"
#include "why.h"

namespace kvipc {
namespace {

FileFacts FactsOf(const struct stat& st) {
  FileFacts f;
  f.kind = S_ISREG(st.st_mode)   ? FileFacts::kRegular
           : S_ISLNK(st.st_mode) ? FileFacts::kLink
           : S_ISDIR(st.st_mode) ? FileFacts::kFolder
                                 : FileFacts::kOther;
  // Read once: the journal asks at every turn that writes, and the answer never
  // changes for a process that never changes its user.
  static const uid_t me = geteuid();
  f.mine = st.st_uid == me;
  // 077 covers every permission bit of group and others: 0600 and 0700 pass, while 0640 leaves 040
  // and fails.
  f.private_to_me = (st.st_mode & 077) == 0;
  f.size = uint64_t(st.st_size);
  f.volume = uint64_t(st.st_dev);
  f.index = uint64_t(st.st_ino);
  return f;
}

// ENOENT alone gets its own status, so a caller can tell an absent file from one it cannot use.
kvStatus Failed(const std::string& path, const char* what, int error, std::string* why) {
  SetWhy(why, path + ": " + what + ": " + OsErrorText(uint32_t(error)));
  return error == ENOENT ? KV_ERROR_NO_FILE : KV_ERROR_FILE_IO;
}

// Why a file with these facts may not be trusted, or empty when it may.
std::string Distrust(const FileFacts& f, const struct stat& st) {
  // The kind is settled first, so a link or a folder is named as such whatever its owner and mode
  // bits are.
  switch (f.kind) {
    case FileFacts::kLink:
      return "a symbolic link";
    case FileFacts::kFolder:
      return "a folder";
    case FileFacts::kOther:
      return S_ISFIFO(st.st_mode) ? "a FIFO, not a regular file"
                                  : "a device or socket, not a regular file";
    case FileFacts::kRegular:
      break;
  }
  if (!f.mine) return "owned by uid " + std::to_string(st.st_uid) + ", not this user";
  if (!f.private_to_me) {
    // 07777 keeps twelve bits, at most four octal digits, so the text and its terminator fit; 0644
    // prints as "0644".
    char mode[8];
    snprintf(mode, sizeof(mode), "%04o", unsigned(st.st_mode & 07777));
    return std::string("mode ") + mode + " is open to group or others";
  }
  return {};
}

class PosixFile : public SeamFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { close(fd_); }

  // One successful read, which may bring fewer bytes than cap; for a nonzero cap, KV_OK with *got
  // at 0 is the end of the file. A signal that interrupts the call only repeats it.
  kvStatus Read(void* buf, size_t cap, size_t* got, std::string* why) override {
    for (;;) {
      ssize_t n = read(fd_, buf, cap);
      if (n >= 0) {
        *got = size_t(n);
        return KV_OK;
      }
      if (errno != EINTR) return Failed(path_, "cannot read", errno, why);
    }
  }

  // Goes on until everything is taken: with len 10 and a first write of 6, the next starts at p +
  // 6 and asks for 4. After a failure *wrote still tells how many bytes went in.
  kvStatus Write(const void* data, size_t len, size_t* wrote, std::string* why) override {
    const char* p = static_cast<const char*>(data);
    *wrote = 0;
    while (*wrote < len) {
      ssize_t n = write(fd_, p + *wrote, len - *wrote);
      if (n > 0) {
        *wrote += size_t(n);
      } else if (n == 0) {
        // A zero result makes no progress, so repeating it could loop forever; it ends the write
        // as a failure.
        SetWhy(why, path_ + ": cannot write: the system took nothing");
        return KV_ERROR_FILE_IO;
      } else if (errno != EINTR) {
        return Failed(path_, "cannot write", errno, why);
      }
    }
    return KV_OK;
  }

  kvStatus Facts(FileFacts* facts, std::string* why) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return Failed(path_, "cannot stat", errno, why);
    *facts = FactsOf(st);
    return KV_OK;
  }

  kvStatus SetSize(uint64_t size, std::string* why) override {
    while (ftruncate(fd_, off_t(size)) != 0)
      if (errno != EINTR) return Failed(path_, "cannot set its size", errno, why);
    return KV_OK;
  }

  // The descriptor is only lent: this object still closes it.
  intptr_t native() const override { return fd_; }

 private:
  int fd_;
  std::string path_;
};

class PosixFiles : public FileSeam {
 public:
  kvStatus Open(const std::string& path, FileMode mode, std::unique_ptr<SeamFile>* out,
                std::string* why) override {
    // O_NOFOLLOW makes a link as the last part of the path fail with ELOOP. O_NONBLOCK keeps the
    // open of a FIFO from waiting for its other end, and O_NOCTTY keeps a terminal from becoming
    // the controlling one.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
      case FileMode::kRead:
        flags |= O_RDONLY;
        break;
      case FileMode::kAppend:
        flags |= O_WRONLY | O_APPEND;
        break;
      case FileMode::kReadWrite:
        flags |= O_RDWR;
        break;
      case FileMode::kCreate:
        // O_EXCL: a name taken by anything, a dangling link too, is refused.
        flags |= O_RDWR | O_CREAT | O_EXCL;
        break;
    }
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0) {
      // Kept at once, since SetWhy and lstat below may change errno.
      int error = errno;
      if (mode == FileMode::kCreate && error == EEXIST) {
        SetWhy(why, path + ": refused: the name is taken already");
        return KV_ERROR_FILE_REFUSED;
      }
      // A link (ELOOP), a FIFO with no reader for a write (ENXIO), a folder for a
      // write (EISDIR): say what is there rather than the error's words.
      struct stat st;
      if ((error == ELOOP || error == ENXIO || error == EISDIR) && lstat(path.c_str(), &st) == 0) {
        SetWhy(why, path + ": refused: " + Distrust(FactsOf(st), st));
        return KV_ERROR_FILE_REFUSED;
      }
      return Failed(path, "cannot open", error, why);
    }
    // fchmod: the umask takes nothing from this user's own access.
    struct stat st;
    // fchmod runs before fstat so that the facts show the final mode: under a umask of 0200 the
    // open leaves 0400, and this makes it 0600 again.
    if ((mode == FileMode::kCreate && fchmod(fd, 0600) != 0) || fstat(fd, &st) != 0) {
      kvStatus rv = Failed(path, "cannot stat", errno, why);
      close(fd);
      return rv;
    }
    // A FIFO or a folder opened for reading gets this far, since open succeeds on both; it is
    // refused here.
    std::string distrust = Distrust(FactsOf(st), st);
    if (!distrust.empty()) {
      close(fd);
      SetWhy(why, path + ": refused: " + distrust);
      return KV_ERROR_FILE_REFUSED;
    }
    // The descriptor passes to the object here; every failure above closes it first and leaves
    // *out alone.
    out->reset(new PosixFile(fd, path));
    return KV_OK;
  }

  kvStatus Look(const std::string& path, FileFacts* facts, std::string* why) override {
    struct stat st;
    // lstat, not stat, so a link is reported as kLink instead of as the file it points to.
    if (lstat(path.c_str(), &st) != 0) return Failed(path, "cannot stat", errno, why);
    *facts = FactsOf(st);
    return KV_OK;
  }

  kvStatus Replace(const std::string& from, const std::string& to, std::string* why) override {
    // An existing target is replaced in one step, so its name never goes missing. Both names must
    // be on one file system, or rename fails.
    if (rename(from.c_str(), to.c_str()) != 0)
      return Failed(from, ("cannot rename to " + to).c_str(), errno, why);
    return KV_OK;
  }

  kvStatus Remove(const std::string& path, std::string* why) override {
    if (unlink(path.c_str()) != 0) return Failed(path, "cannot remove", errno, why);
    return KV_OK;
  }
};

}  // namespace

FileSeam& PlatformFiles() {
  // Made at the first call and shared by all callers; it holds no state of its own.
  static PosixFiles files;
  return files;
}

}  // namespace kvipc
