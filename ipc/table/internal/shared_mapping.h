#ifndef IPC_INTERNAL_SHARED_MAPPING_H_
#define IPC_INTERNAL_SHARED_MAPPING_H_

// A region of memory shared by the processes of this user, of a size fixed when
// it is made, so that no process can pull pages away from under those that map it
// (a page cut off would kill each of them at its next touch). On Linux an
// anonymous memory file sealed against shrinking and growing, with no name in any
// folder: its maker passes its descriptor to the others over their connection
// (SCM_RIGHTS), and it goes with the last descriptor and mapping. On Windows a
// named mapping backed by the paging file, whose size no process can change once
// made, with a DACL that lets in this user alone. Whatever the region holds is
// written by other processes: it is only ever read through atomics and checked
// before use.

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

  // Makes a new zeroed region of `size` bytes. `place` names it: on POSIX only in
  // the system's listing of the descriptor; on Windows it is the mapping's name,
  // and a name in use is refused, as it may be another's. Returns KV_OK,
  // IPC_ERROR_INSECURE_PATH (the name is taken) or KV_ERROR_NOT_AVAILABLE (the
  // system would not make or seal it), with the reason in *why. Any thread.
  static kvStatus Create(const std::string& place, size_t size, std::unique_ptr<SharedMapping>* out,
                         std::string* why = nullptr);

  // Maps the whole of an existing region: on POSIX the one behind `descriptor`,
  // passed by its maker (this takes it over and closes it, whatever the result);
  // on Windows the mapping named `place` (descriptor unused, -1). Refuses, with
  // IPC_ERROR_INSECURE_PATH, one that is not this user's (Windows: another owner)
  // or whose size could change (POSIX: not sealed against shrinking and growing),
  // and KV_ERROR_NOT_AVAILABLE when it is missing or cannot be mapped. Any thread.
  static kvStatus Open(const std::string& place, int descriptor,
                       std::unique_ptr<SharedMapping>* out, std::string* why = nullptr);

  void* base() const { return base_; }
  size_t size() const { return size_; }
  // What a session needs to map this region, to pass along with its answer: on
  // POSIX the region's descriptor, open while this or a holder of it lives; null on
  // Windows, where the name is enough. Any thread.
  std::shared_ptr<const int> descriptor() const { return descriptor_; }

 private:
  SharedMapping(void* base, size_t size, uintptr_t handle, std::shared_ptr<const int> descriptor)
      : base_(base), size_(size), handle_(handle), descriptor_(std::move(descriptor)) {}
  void* base_;
  size_t size_;
  [[maybe_unused]] uintptr_t handle_;  // Windows: the mapping's handle, kept open; POSIX: unused
  std::shared_ptr<const int> descriptor_;
};

}  // namespace kvipc

#endif  // IPC_INTERNAL_SHARED_MAPPING_H_
