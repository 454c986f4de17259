#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "http_transport.h"

// WinHTTP in its asynchronous mode: each step of a request completes on one of
// WinHTTP's threads, which signals the request's event; the calling thread waits
// on that event and on the transport's wake-up event at once, with the deadline
// as the bound. That is what lets Interrupt() and the deadline end a request in
// any step, a watch's long read included.

namespace kvcluster {
namespace {

// One request's state, shared by the calling thread and WinHTTP's callbacks. The
// callbacks hold a reference until the request handle closes, so a request left
// at a deadline may complete after Post has returned without touching freed
// memory.
struct Request {
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);  // a step completed
  std::mutex mu;
  DWORD error = 0;      // a failed step's WinHTTP error
  DWORD available = 0;  // bytes a completed query or read made available
  char buffer[16384];
  ~Request() {
    if (done != nullptr) CloseHandle(done);
  }
};

using RequestRef = std::shared_ptr<Request>;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;
  auto* ref = reinterpret_cast<RequestRef*>(context);
  Request& r = **ref;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete ref;
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      std::lock_guard<std::mutex> lock(r.mu);
      r.available = *static_cast<DWORD*>(info);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      std::lock_guard<std::mutex> lock(r.mu);
      r.available = length;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      std::lock_guard<std::mutex> lock(r.mu);
      r.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (r.error == 0) r.error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  SetEvent(r.done);
}

std::wstring Wide(const std::string& s) {
  std::wstring out(s.size(), L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), int(out.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::string ErrorText(DWORD error) {
  const char* what = "";
  switch (error) {
    case ERROR_WINHTTP_CANNOT_CONNECT:
      what = " (cannot connect)";
      break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      what = " (name not resolved)";
      break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      what = " (connection broken)";
      break;
    case ERROR_WINHTTP_TIMEOUT:
      what = " (timed out)";
      break;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      what = " (not an HTTP answer)";
      break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      what = " (not a URL it can use)";
      break;
    default:
      break;
  }
  return "WinHTTP error " + std::to_string(error) + what;
}

DWORD MillisecondsLeft(kvipc::Deadline d) {
  return DWORD(std::max<int64_t>(kvipc::MillisecondsUntil(d), 1));
}

}  // namespace

struct HttpTransport::Impl {
  HINTERNET session = nullptr;
  HANDLE wake = nullptr;  // manual reset, set for good by Interrupt()

  // Waits for the step just begun on `r`. kDone when it completed without error.
  HttpOutcome Step(Request& r, kvipc::Deadline deadline) {
    HANDLE events[2] = {wake, r.done};
    DWORD w = WaitForMultipleObjects(2, events, FALSE, MillisecondsLeft(deadline));
    if (w == WAIT_OBJECT_0) return HttpOutcome::kInterrupted;
    if (w != WAIT_OBJECT_0 + 1) return HttpOutcome::kTimedOut;
    std::lock_guard<std::mutex> lock(r.mu);
    return r.error == 0 ? HttpOutcome::kDone : HttpOutcome::kFailed;
  }
};

HttpTransport::HttpTransport() : impl_(new Impl) {
  impl_->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  impl_->session = WinHttpOpen(L"kvipc", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (impl_->session != nullptr && WinHttpSetStatusCallback(impl_->session, &OnStatus,
                                                            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                                                WINHTTP_CALLBACK_FLAG_HANDLES,
                                                            0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    WinHttpCloseHandle(impl_->session);
    impl_->session = nullptr;
  }
}

HttpTransport::~HttpTransport() {
  if (impl_->session != nullptr) WinHttpCloseHandle(impl_->session);
  if (impl_->wake != nullptr) CloseHandle(impl_->wake);
}

void HttpTransport::Interrupt() {
  if (impl_->wake != nullptr) SetEvent(impl_->wake);
}

bool HttpTransport::Wait(kvipc::Deadline until) {
  while (kvipc::Clock::now() < until) {
    if (WaitForSingleObject(impl_->wake, MillisecondsLeft(until)) == WAIT_OBJECT_0) return false;
  }
  return WaitForSingleObject(impl_->wake, 0) != WAIT_OBJECT_0;
}

HttpOutcome HttpTransport::Post(const std::string& url, const std::string& body,
                                kvipc::Deadline deadline, std::chrono::milliseconds connect_bound,
                                const OnData& on_data, long* status, std::string* error) {
  *status = 0;
  if (impl_->wake == nullptr || impl_->session == nullptr) return HttpOutcome::kOutOfMemory;
  if (WaitForSingleObject(impl_->wake, 0) == WAIT_OBJECT_0) return HttpOutcome::kInterrupted;

  std::wstring wide = Wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(wide.c_str(), DWORD(wide.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    *error = "not an http or https URL";
    return HttpOutcome::kBadUrl;
  }
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  // WinHTTP keeps the connections of its session open between requests.
  HINTERNET connection = WinHttpConnect(impl_->session, host.c_str(), parts.nPort, 0);
  if (connection == nullptr) {
    *error = ErrorText(GetLastError());
    return HttpOutcome::kNoConnection;
  }
  HINTERNET request = WinHttpOpenRequest(
      connection, L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  auto* ref = new RequestRef(std::make_shared<Request>());
  RequestRef r = *ref;
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(ref);
  if (request == nullptr || r->done == nullptr ||
      !WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof(context))) {
    DWORD e = GetLastError();
    if (request != nullptr) WinHttpCloseHandle(request);
    delete ref;
    WinHttpCloseHandle(connection);
    *error = ErrorText(e);
    return HttpOutcome::kOutOfMemory;
  }
  int connect_ms = int(connect_bound.count());
  int left_ms = int(std::min<int64_t>(MillisecondsLeft(deadline), 0x7fffffff));
  WinHttpSetTimeouts(request, connect_ms, connect_ms, left_ms, left_ms);

  // Ends the request however it went; the callbacks drop their reference when
  // WinHTTP closes the handle.
  auto finish = [&](HttpOutcome outcome) {
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    if (outcome == HttpOutcome::kFailed) {
      std::lock_guard<std::mutex> lock(r->mu);
      *error = ErrorText(r->error);
      if (r->error == ERROR_WINHTTP_CANNOT_CONNECT || r->error == ERROR_WINHTTP_NAME_NOT_RESOLVED)
        return HttpOutcome::kNoConnection;
      if (r->error == ERROR_WINHTTP_UNRECOGNIZED_SCHEME || r->error == ERROR_WINHTTP_INVALID_URL)
        return HttpOutcome::kBadUrl;
    }
    return outcome;
  };
  auto begun = [&](BOOL ok) {
    if (ok) return true;
    std::lock_guard<std::mutex> lock(r->mu);
    r->error = GetLastError();
    return false;
  };

  static const wchar_t kHeaders[] = L"Content-Type: application/json\r\n";
  if (!begun(WinHttpSendRequest(request, kHeaders, DWORD(-1), const_cast<char*>(body.data()),
                                DWORD(body.size()), DWORD(body.size()), context)))
    return finish(HttpOutcome::kFailed);
  if (HttpOutcome o = impl_->Step(*r, deadline); o != HttpOutcome::kDone) return finish(o);
  if (!begun(WinHttpReceiveResponse(request, nullptr))) return finish(HttpOutcome::kFailed);
  if (HttpOutcome o = impl_->Step(*r, deadline); o != HttpOutcome::kDone) return finish(o);
  DWORD code = 0;
  DWORD size = sizeof(code);
  if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
    *status = long(code);
  // Asks what has arrived before reading it: a read asked for more than that
  // would wait to fill its buffer, and a watch's messages come one by one. Some
  // WinHTTPs (wine's) go on, after the last byte of a chunk, to wait for the next
  // chunk's header within the same read: the last byte of what has arrived is
  // read on its own, after the rest was handed over, with a short receive bound.
  constexpr int kLastByteMs = 100;
  while (true) {
    if (!begun(WinHttpQueryDataAvailable(request, nullptr))) return finish(HttpOutcome::kFailed);
    if (HttpOutcome o = impl_->Step(*r, deadline); o != HttpOutcome::kDone) return finish(o);
    DWORD available;
    {
      std::lock_guard<std::mutex> lock(r->mu);
      available = std::min<DWORD>(r->available, sizeof(r->buffer));
    }
    if (available == 0) return finish(HttpOutcome::kDone);
    bool last_byte = available == 1;
    if (!last_byte) --available;
    left_ms = int(std::min<int64_t>(MillisecondsLeft(deadline), 0x7fffffff));
    WinHttpSetTimeouts(request, connect_ms, connect_ms, left_ms,
                       last_byte ? std::min(left_ms, kLastByteMs) : left_ms);
    if (!begun(WinHttpReadData(request, r->buffer, available, nullptr)))
      return finish(HttpOutcome::kFailed);
    if (HttpOutcome o = impl_->Step(*r, deadline); o != HttpOutcome::kDone) return finish(o);
    DWORD got;
    {
      std::lock_guard<std::mutex> lock(r->mu);
      got = r->available;
    }
    if (got == 0) return finish(HttpOutcome::kDone);
    if (!on_data(r->buffer, got)) return finish(HttpOutcome::kStopped);
  }
}

}  // namespace kvcluster
