#ifndef IPC_DAEMON_MARK_FILTER_H_
#define IPC_DAEMON_MARK_FILTER_H_

// The names whose abandoned mark the lock table dropped to stay bounded, kept in a
// Bloom filter of fixed size (kBits bits, kHashes probes; the memory is taken on
// the first Add). A name added is always found again, so its next owner is told
// the lock was abandoned and never hears a false KV_OK; a name never added is
// found too with probability FalseAbandonedRate(count()), the filter's one error,
// which only errs towards "abandoned". Dispatch thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kvipc {

class MarkFilter {
 public:
  static constexpr size_t kBits = size_t(1) << 20;  // 128 KiB
  static constexpr int kHashes = 4;

  void Add(std::string_view name);
  bool MayContain(std::string_view name) const;
  // Names added since the last Clear (each time counted, also a name added twice).
  uint64_t count() const { return count_; }
  void Clear();
  // The bits as text (empty for an empty filter), and back: Load is false for
  // text Save did not write. For the lock table's journal.
  std::string Save() const;
  bool Load(std::string_view text, uint64_t count);

  // (1 - e^(-k n / m))^k: about 6e-8 after 4,096 names, 0.24 % after 65,536, 16 %
  // after 262,144. Pure.
  static double FalseAbandonedRate(uint64_t names);

 private:
  std::vector<uint64_t> words_;  // empty until the first Add
  uint64_t count_ = 0;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_MARK_FILTER_H_
