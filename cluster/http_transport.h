#ifndef CLUSTER_HTTP_TRANSPORT_H_
#define CLUSTER_HTTP_TRANSPORT_H_

// The HTTP the etcd client needs, and nothing more: one POST at a time whose
// answer is handed over as it arrives (a watch's stream never ends by itself),
// bounded by a deadline, and a wait between attempts that Interrupt() cuts short.
// libcurl serves it on Linux, WinHTTP on Windows; which one is CMake's choice.
// Connections are kept open between requests where the library can.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "connection.h"  // Deadline

namespace kvcluster {

// How a request ended, as far as HTTP goes; what the answer means is the caller's.
enum class HttpOutcome {
  kDone,          // the whole answer was handed over; *status holds its HTTP status
  kStopped,       // on_data returned false
  kTimedOut,      // the deadline passed first
  kInterrupted,   // Interrupt() was called
  kBadUrl,        // a URL or scheme the transport cannot use
  kNoConnection,  // the member could not be resolved or connected to: nothing was sent
  kFailed,        // the exchange broke after it began (the member may have the request)
  kOutOfMemory,   // the transport could not be set up
};

class HttpTransport {
 public:
  // Receives each piece of the answer's body as it comes; false stops the request.
  using OnData = std::function<bool(const char* data, size_t size)>;

  HttpTransport();
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // POSTs `body` (as application/json) to `url` and hands the answer to on_data.
  // Connecting may take at most connect_bound, the whole request until `deadline`.
  // *status: the HTTP status when one was received, else 0. *error: the library's
  // words for a failure. One thread at a time.
  HttpOutcome Post(const std::string& url, const std::string& body, kvipc::Deadline deadline,
                   std::chrono::milliseconds connect_bound, const OnData& on_data, long* status,
                   std::string* error);

  // Returns when `until` has passed (true) or at once after Interrupt() (false).
  // One thread at a time, not at once with Post.
  bool Wait(kvipc::Deadline until);

  // Makes the Post or Wait in progress, and every later one, end at once. Any thread.
  void Interrupt();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvcluster

#endif  // CLUSTER_HTTP_TRANSPORT_H_
