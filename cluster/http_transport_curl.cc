/*
 * Sends one POST at a time by driving a libcurl easy handle through a multi handle, whose poll
 * another thread can wake. Post loops over perform, the interrupt and deadline checks, and poll,
 * while Write passes the body on as it arrives. Wait uses the same poll as a sleep that can be cut
 * short. The interrupted flag is never cleared, so one Interrupt() ends the later calls too.
 */
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "http_transport.h"

namespace kvcluster {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// 250 ms left gives 250, 5000 gives 1000 and a deadline already past gives 1; the callers loop, so
// a long wait is made of several polls.
int PollMilliseconds(kvipc::Deadline d) {
  int64_t ms = kvipc::MillisecondsUntil(d);
  return int(std::clamp<int64_t>(ms, 1, 1000));
}

// Returning 0 for a non-empty piece makes libcurl end the transfer with CURLE_WRITE_ERROR, which
// Post reports as kStopped.
size_t Write(char* ptr, size_t size, size_t n, void* on_data) {
  return (*static_cast<const HttpTransport::OnData*>(on_data))(ptr, size * n) ? size * n : 0;
}

}  // namespace

struct HttpTransport::Impl {
  CURL* easy = nullptr;    // one handle, so that its connections are kept
  CURLM* multi = nullptr;  // waited on with a wake-up for Interrupt()
  std::atomic<bool> interrupted{false};
};

HttpTransport::HttpTransport() : impl_(new Impl) {
  GlobalInit();
  impl_->easy = curl_easy_init();
  impl_->multi = curl_multi_init();
}

HttpTransport::~HttpTransport() {
  curl_multi_cleanup(impl_->multi);
  curl_easy_cleanup(impl_->easy);
}

void HttpTransport::Interrupt() {
  // The flag is set before the wake-up, so the thread that wakes finds it set.
  impl_->interrupted = true;
  if (impl_->multi != nullptr) curl_multi_wakeup(impl_->multi);
}

bool HttpTransport::Wait(kvipc::Deadline until) {
  while (!impl_->interrupted) {
    if (kvipc::Clock::now() >= until) return true;
    curl_multi_poll(impl_->multi, nullptr, 0, PollMilliseconds(until), nullptr);
  }
  return false;
}

HttpOutcome HttpTransport::Post(const std::string& url, const std::string& body,
                                kvipc::Deadline deadline, std::chrono::milliseconds connect_bound,
                                const OnData& on_data, long* status, std::string* error) {
  *status = 0;
  if (impl_->interrupted) return HttpOutcome::kInterrupted;
  if (impl_->easy == nullptr || impl_->multi == nullptr) return HttpOutcome::kOutOfMemory;
  CURL* easy = impl_->easy;
  CURLM* multi = impl_->multi;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_reset(easy);  // keeps the open connections
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer without copying the body, which must stay alive until the handle is
  // removed below.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &on_data);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(connect_bound.count()));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_multi_add_handle(multi, easy);

  HttpOutcome outcome = HttpOutcome::kDone;
  int running = 1;
  while (true) {
    // Performing comes before the checks, so an answer completed in this round counts as done even
    // when the deadline has just passed.
    curl_multi_perform(multi, &running);
    if (running == 0) break;
    if (impl_->interrupted) {
      outcome = HttpOutcome::kInterrupted;
      break;
    }
    if (kvipc::Clock::now() >= deadline) {
      outcome = HttpOutcome::kTimedOut;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, PollMilliseconds(deadline), nullptr);
  }
  CURLcode code = CURLE_OK;
  if (running == 0) {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left))
      if (m->msg == CURLMSG_DONE) code = m->data.result;
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
  // Removing the handle abandons an unfinished transfer; the header list is freed only afterwards,
  // as the transfer uses it.
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);
  if (outcome != HttpOutcome::kDone) return outcome;
  if (code == CURLE_OK) return HttpOutcome::kDone;
  *error = curl_easy_strerror(code);
  switch (code) {
    case CURLE_WRITE_ERROR:
      return HttpOutcome::kStopped;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpOutcome::kBadUrl;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpOutcome::kNoConnection;
    default:
      return HttpOutcome::kFailed;
  }
}

}  // namespace kvcluster
