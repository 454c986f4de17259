#ifndef IPC_INTERNAL_DAEMON_LIFE_H_
#define IPC_INTERNAL_DAEMON_LIFE_H_

// A 32-bit word in shared memory that says whether the process that made a region
// still lives, so that a session can tell a dead daemon's table from a live one
// before it trusts a slot of it, without asking anyone.
//
// The maker's value is nonzero while it lives. On Linux it is the id of a thread
// of the maker's that holds the word as a robust futex: when that thread ends,
// however the process ends (SIGKILL too), the kernel itself sets the word to
// FUTEX_OWNER_DIED, before the process's descriptors close, so before anyone can
// see its socket go or start another daemon at it; the check is one load. On
// Windows the value is the maker's process id, and a session also asks the system
// whether that process has ended (one call without waiting). An orderly end sets
// the word to 0 first, on both.

#include <cstdint>
#include <memory>
#include <string>

#include "kv_status.h"

namespace kvipc {

// The maker's side. Any thread; one mark per word.
class LifeMark {
 public:
  // Makes *word (4-byte aligned, in the shared region, mapped for as long as the
  // mark lives) hold this process's value. KV_ERROR_NOT_AVAILABLE, with a reason,
  // when the system will not watch it (no robust futexes).
  static kvStatus Start(uint32_t* word, std::unique_ptr<LifeMark>* out, std::string* why);
  // Sets the word to 0 (gone), and ends what watched it.
  ~LifeMark();
  LifeMark(const LifeMark&) = delete;
  LifeMark& operator=(const LifeMark&) = delete;
  struct Impl;

 private:
  explicit LifeMark(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A session's side. Any thread.
class LifeWatch {
 public:
  // Watches *word (mapped for as long as the watch lives), whose maker has just
  // answered, so lives: null when the word holds no live value already (its maker
  // has gone, or never marked it).
  static std::unique_ptr<LifeWatch> Open(const uint32_t* word);
  ~LifeWatch();
  LifeWatch(const LifeWatch&) = delete;
  LifeWatch& operator=(const LifeWatch&) = delete;
  // Whether the maker lives: its value is still in the word (and, on Windows, its
  // process has not ended). Once false, false for good.
  bool Alive() const;

 private:
  LifeWatch(const uint32_t* word, uint32_t value, uintptr_t process)
      : word_(word), value_(value), process_(process) {}
  const uint32_t* word_;
  uint32_t value_;
  [[maybe_unused]] uintptr_t process_;  // Windows: the maker's process handle; POSIX: unused
};

}  // namespace kvipc

#endif  // IPC_INTERNAL_DAEMON_LIFE_H_
