/*
 * Backs the shared lock table with a mapped file that belongs to one user. Create replaces
 * whatever file is at the place and sizes a new one, while Open checks an existing file before
 * mapping it. Both hand their descriptor to MapFile, which closes it whether or not the mapping
 * succeeds, so the object keeps only an address and a size.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lock_table_shm.h"
#include "os_error.h"
#include "shared_mapping.h"
#include "why.h"

namespace kvipc {
namespace {

// Maps and closes fd.
kvStatus MapFile(int fd, const std::string& place, size_t size, void** base, std::string* why) {
  *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved before close, which may overwrite errno. The mapping itself outlives the descriptor.
  int error = errno;
  close(fd);
  if (*base == MAP_FAILED) {
    SetWhy(why, place + ": cannot map: " + OsErrorText(uint32_t(error)));
    return KV_ERROR_NOT_AVAILABLE;
  }
  return KV_OK;
}

}  // namespace

SharedMapping::~SharedMapping() {
  munmap(base_, size_);
}

kvStatus SharedMapping::Create(const std::string& place, size_t size,
                               std::unique_ptr<SharedMapping>* out, std::string* why) {
  if (size == 0) {
    SetWhy(why, place + ": an empty region");
    return KV_ERROR_INVALID_ARG;
  }
  // Processes that still map an old file keep its pages; the new file is a separate one. O_EXCL
  // below then fails if the name is taken again in between.
  unlink(place.c_str());
  int fd = open(place.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetWhy(why, place + ": cannot create: " + LastOsErrorText());
    return errno == EEXIST ? IPC_ERROR_INSECURE_PATH : KV_ERROR_NOT_AVAILABLE;
  }
  // The mode asked for may have met a umask; the file is this user's alone either way.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, off_t(size)) != 0) {
    SetWhy(why, place + ": cannot size: " + LastOsErrorText());
    close(fd);
    unlink(place.c_str());
    return KV_ERROR_NOT_AVAILABLE;
  }
  void* base = nullptr;
  kvStatus rv = MapFile(fd, place, size, &base, why);
  if (KV_SUCCEEDED(rv)) out->reset(new SharedMapping(base, size, 0));
  return rv;
}

kvStatus SharedMapping::Open(const std::string& place, std::unique_ptr<SharedMapping>* out,
                             std::string* why) {
  int fd = open(place.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetWhy(why, place + ": cannot open: " + LastOsErrorText());
    // A link or a folder in its place is not the table, whatever it leads to.
    return errno == ELOOP || errno == EISDIR ? IPC_ERROR_INSECURE_PATH : KV_ERROR_NOT_AVAILABLE;
  }
  struct stat st;
  // The checks run on the open descriptor, not on the path, so they hold for the very file that
  // gets mapped. Any group or other bit refuses it: 0640 & 077 leaves 040, while 0600 leaves 0.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    SetWhy(why, place + ": not a file of this user's alone (mode 0600 wanted)");
    close(fd);
    return IPC_ERROR_INSECURE_PATH;
  }
  // mmap rejects a zero length, and a file has that length between open and ftruncate in Create.
  if (st.st_size <= 0) {
    SetWhy(why, place + ": empty");
    close(fd);
    return KV_ERROR_NOT_AVAILABLE;
  }
  void* base = nullptr;
  kvStatus rv = MapFile(fd, place, size_t(st.st_size), &base, why);
  if (KV_SUCCEEDED(rv)) out->reset(new SharedMapping(base, size_t(st.st_size), 0));
  return rv;
}

// Takes away only the name; existing mappings stay valid until they are unmapped.
void SharedMapping::Remove(const std::string& place) {
  unlink(place.c_str());
}

std::string LockTablePlace(const std::string& socket, uint64_t generation) {
  return socket + ".table-" + std::to_string(generation);
}

}  // namespace kvipc
