#ifndef TESTS_RECORDED_DAEMON_H_
#define TESTS_RECORDED_DAEMON_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

// A daemon of another build as far as its hello goes: it listens at the socket
// path on a thread of its own and answers each connection's first bytes with the
// recorded frame, then closes that connection.
class RecordedDaemon {
 public:
  RecordedDaemon(const std::string& socket, const std::string& answer);
  ~RecordedDaemon();
  RecordedDaemon(const RecordedDaemon&) = delete;
  RecordedDaemon& operator=(const RecordedDaemon&) = delete;

  // The protocol version of each hello it was sent, in order. Any thread.
  std::vector<uint32_t> hellos() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvtest

#endif  // TESTS_RECORDED_DAEMON_H_
