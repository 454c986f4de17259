#ifndef TESTS_SUPPORT_RAW_CLIENT_H_
#define TESTS_SUPPORT_RAW_CLIENT_H_

#include <cstdint>
#include <string>

#include "test_support.h"

namespace kvtest {

// A connection to the daemon of a socket path that speaks no protocol of its own:
// for sending bad bytes and watching the daemon close it.
class RawClient {
 public:
  explicit RawClient(const std::string& socket_path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const;
  bool Send(const std::string& bytes);
  // Ends the sending side. Where the transport cannot half-close (Windows pipes),
  // the whole connection ends and nothing more can be read.
  void CloseWrite();
  // Collects what arrives until the daemon closes the connection; false when it
  // does not within the bound.
  bool ReadUntilClosed(std::string* got, std::chrono::milliseconds bound = kWaitBound);

 private:
  intptr_t handle_;
  [[maybe_unused]] bool write_closed_ = false;  // Windows only: it cannot half-close
};

// A hello frame of this build's protocol, as the first bytes a raw client sends
// to be served.
std::string HelloBytes();

}  // namespace kvtest
#endif  // TESTS_SUPPORT_RAW_CLIENT_H_
