/*
 * Backs a shared region with an anonymous memory file that is reached by descriptor, not by path.
 * Create sizes the file, seals that size, maps it and hands the descriptor to the new object; Open
 * takes over a descriptor it is given, checks type, owner and seals, then maps the whole file.
 * Both wrap the descriptor in Owned first, so that each later return settles its closing. The
 * remaining functions name a table and delete leftover files beside a socket.
 */
#include <dirent.h>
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

// What no process may change about the region: its size, and the seals themselves.
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// The deleter closes the descriptor when the last copy of the pointer goes, so error returns need
// no close of their own.
std::shared_ptr<const int> Owned(int fd) {
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    close(*p);
    delete p;
  });
}

kvStatus MapFile(int fd, const std::string& place, size_t size, void** base, std::string* why) {
  *base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (*base == MAP_FAILED) {
    SetWhy(why, place + ": cannot map: " + LastOsErrorText());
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
  int fd = memfd_create(place.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    SetWhy(why, place + ": cannot create: " + LastOsErrorText());
    return KV_ERROR_NOT_AVAILABLE;
  }
  std::shared_ptr<const int> owned = Owned(fd);
  // The size comes first, since F_SEAL_GROW would refuse to extend the file from 0 bytes
  // afterwards. F_SEAL_SEAL bars any further seals.
  if (ftruncate(fd, off_t(size)) != 0 || fcntl(fd, F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) != 0) {
    SetWhy(why, place + ": cannot size and seal: " + LastOsErrorText());
    return KV_ERROR_NOT_AVAILABLE;
  }
  void* base = nullptr;
  kvStatus rv = MapFile(fd, place, size, &base, why);
  if (KV_SUCCEEDED(rv)) out->reset(new SharedMapping(base, size, 0, std::move(owned)));
  return rv;
}

kvStatus SharedMapping::Open(const std::string& place, int descriptor,
                             std::unique_ptr<SharedMapping>* out, std::string* why) {
  if (descriptor < 0) {
    SetWhy(why, place + ": no descriptor came with it");
    return KV_ERROR_NOT_AVAILABLE;
  }
  // Owned from here on, so a refused descriptor is closed too. On success it is also closed at
  // return, which leaves the mapping in place.
  std::shared_ptr<const int> owned = Owned(descriptor);
  struct stat st;
  if (fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    SetWhy(why, place + ": not a region of this user's");
    return IPC_ERROR_INSECURE_PATH;
  }
  // Sealed, or a process could cut pages away under every mapping of it.
  int seals = fcntl(descriptor, F_GET_SEALS);
  if (seals < 0 || (seals & kSizeSeals) != kSizeSeals) {
    SetWhy(why, place + ": its size is not sealed");
    return IPC_ERROR_INSECURE_PATH;
  }
  if (st.st_size <= 0) {
    SetWhy(why, place + ": empty");
    return KV_ERROR_NOT_AVAILABLE;
  }
  void* base = nullptr;
  kvStatus rv = MapFile(descriptor, place, size_t(st.st_size), &base, why);
  if (KV_SUCCEEDED(rv)) out->reset(new SharedMapping(base, size_t(st.st_size), 0, nullptr));
  return rv;
}

std::string LockTablePlace(const std::string&, uint64_t generation) {
  return "kvipc-table-" + std::to_string(generation);
}

void RemoveOldTableFiles(const std::string& socket) {
  // For "run/kv.sock" the folder is "run" and the prefix "kv.sock.table-"; without a slash the
  // current directory is searched.
  size_t slash = socket.rfind('/');
  std::string folder = slash == std::string::npos ? "." : socket.substr(0, slash);
  std::string prefix = socket.substr(slash == std::string::npos ? 0 : slash + 1) + ".table-";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    if (std::string_view(e->d_name).substr(0, prefix.size()) == prefix)
      unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

}  // namespace kvipc
