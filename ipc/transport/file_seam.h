#ifndef IPC_FILE_SEAM_H_
#define IPC_FILE_SEAM_H_

// The file seam: every file the daemon keeps for itself (the lock journal) goes
// through it, and so may any other file a part of the layer maps or keeps. The
// caller owns every policy (what to retry, what a failure means); a backend
// (file_seam_posix.cc, file_seam_win32.cc, or a test's stand-in that fails on
// cue) only opens, reads, writes and names files, and says why when it cannot.
//
// Every call returns KV_OK or a failure with its one-line reason in *why (null:
// no reason wanted):
//   KV_ERROR_NO_FILE       nothing is at the path;
//   KV_ERROR_FILE_REFUSED  something is there but it is not a file this user may
//                          trust: a link, a FIFO or a device, a folder, another
//                          user's file, or one open to group or others;
//   KV_ERROR_FILE_IO       the system failed the call (a full file system, an I/O
//                          error, no permission...): the reason has its words.
//
// Threading: a FileSeam's calls may be made from any thread; one SeamFile is used
// by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kv_status.h"

namespace kvipc {

// What a name or an open file is, as the checks at open see it.
struct FileFacts {
  enum Kind { kRegular, kLink, kFolder, kOther };  // kOther: a FIFO, a socket, a device
  Kind kind = kOther;
  bool mine = false;           // owned by the user this process runs as
  bool private_to_me = false;  // no access for group or others (POSIX mode, Windows DACL)
  uint64_t size = 0;
  // Which file it is: the same pair means the same file on this machine, for as
  // long as it exists (POSIX device and inode; Windows volume and file index).
  uint64_t volume = 0;
  uint64_t index = 0;
};

inline bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.volume == b.volume && a.index == b.index;
}

// How a file is opened. Every mode follows no link at the path's last component,
// never waits (a FIFO with no writer does not hang the open), and refuses with
// KV_ERROR_FILE_REFUSED whatever is not a regular file owned by this user with no
// access for group or others.
enum class FileMode {
  kRead,       // an existing file, read from its start
  kAppend,     // an existing file, every write at its end
  kReadWrite,  // an existing file, read and written in place
  // A new file, read and written: refused (KV_ERROR_FILE_REFUSED) when the name is
  // taken by anything, a link to nowhere included, so that no link there can make
  // the caller write where it points. Made with access for this user alone
  // whatever the umask (Windows: this user as owner, a protected DACL naming this
  // user alone).
  kCreate,
};

class SeamFile {
 public:
  virtual ~SeamFile() = default;

  // Reads at most cap bytes from the current position into buf; *got is how many
  // (0: the end). Reads can be short; a caller that wants more asks again.
  virtual kvStatus Read(void* buf, size_t cap, size_t* got, std::string* why) = 0;
  // Writes all len bytes (at the end in kAppend), retrying what the system took
  // in part. On a failure *wrote still says how many went out before it (a short
  // write, then ENOSPC): the file now ends with those.
  virtual kvStatus Write(const void* data, size_t len, size_t* wrote, std::string* why) = 0;
  // The open file's facts (its size now, its identity).
  virtual kvStatus Facts(FileFacts* facts, std::string* why) = 0;
  // Makes the file size bytes long: cut, or grown with zeros.
  virtual kvStatus SetSize(uint64_t size, std::string* why) = 0;
  // The system's handle (POSIX: the descriptor; Windows: the HANDLE), for a caller
  // that maps the file. Owned by this object; -1 (POSIX) or 0 for a stand-in.
  virtual intptr_t native() const = 0;
};

class FileSeam {
 public:
  virtual ~FileSeam() = default;

  // Opens path as mode says, with the checks above. *out is set on KV_OK only.
  virtual kvStatus Open(const std::string& path, FileMode mode, std::unique_ptr<SeamFile>* out,
                        std::string* why) = 0;
  // The facts of what the name holds now, a link itself rather than its target
  // (kLink). Compared with an open file's, it tells whether that file was
  // replaced or removed underneath. KV_ERROR_NO_FILE when nothing is there.
  virtual kvStatus Look(const std::string& path, FileFacts* facts, std::string* why) = 0;
  // Gives the file at from the name to, in one step: whoever opens `to` finds the
  // old file or the new one, never a mix or nothing. On Windows neither may be
  // open at the time.
  virtual kvStatus Replace(const std::string& from, const std::string& to, std::string* why) = 0;
  // Removes the name (a link itself, never what it points at). KV_ERROR_NO_FILE
  // when nothing is there.
  virtual kvStatus Remove(const std::string& path, std::string* why) = 0;
};

// This platform's backend; lives as long as the process.
FileSeam& PlatformFiles();

}  // namespace kvipc

#endif  // IPC_FILE_SEAM_H_
