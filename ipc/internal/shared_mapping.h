#ifndef IPC_INTERNAL_SHARED_MAPPING_H_
#define IPC_INTERNAL_SHARED_MAPPING_H_

// A region of memory shared by the processes of this user, named by a place: on
// POSIX a file (mode 0600, owned by this user, in the endpoint's 0700 folder), on
// Windows a named file mapping whose DACL lets in this user alone. Whatever the
// region holds is written by other processes: it is only ever read through
// atomics and checked before use.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kv_status.h"

namespace kvipc {

class SharedMapping {
 public:
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  // Makes a new zeroed region of `size` bytes at `place`. On POSIX a file left
  // there is replaced (processes that map it keep their mapping); on Windows a
  // name in use is refused, as it may be another's. Returns KV_OK,
  // IPC_ERROR_INSECURE_PATH (the place is not this user's alone) or
  // KV_ERROR_NOT_AVAILABLE (the system would not make it), with the reason in *why.
  // Any thread.
  static kvStatus Create(const std::string& place, size_t size, std::unique_ptr<SharedMapping>* out,
                         std::string* why = nullptr);

  // Maps the whole of an existing region. Refuses one that is not this user's
  // alone (IPC_ERROR_INSECURE_PATH: on POSIX a link, not a regular file, another
  // owner, or a mode open to group or others; on Windows another owner), and
  // KV_ERROR_NOT_AVAILABLE when it is missing or cannot be mapped. Any thread.
  static kvStatus Open(const std::string& place, std::unique_ptr<SharedMapping>* out,
                       std::string* why = nullptr);

  // Removes the place's name (POSIX: the file; Windows: nothing, the name goes
  // with its last handle). Mappings stay valid. Any thread.
  static void Remove(const std::string& place);

  void* base() const { return base_; }
  size_t size() const { return size_; }

 private:
  SharedMapping(void* base, size_t size, uintptr_t handle)
      : base_(base), size_(size), handle_(handle) {}
  void* base_;
  size_t size_;
  [[maybe_unused]] uintptr_t handle_;  // Windows: the mapping's handle, kept open; POSIX: unused
};

}  // namespace kvipc

#endif  // IPC_INTERNAL_SHARED_MAPPING_H_
