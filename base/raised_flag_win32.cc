#include <windows.h>

#include "os_error.h"
#include "raised_flag.h"
#include "why.h"

namespace kvipc {

kvStatus RaisedFlag::Make(std::unique_ptr<RaisedFlag>* out, std::string* why) {
  // Manual reset: it stays signalled for every wait until lowered, as the POSIX
  // pipe stays readable.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    SetWhy(why, "cannot make an event: " + LastOsErrorText());
    return KV_ERROR_OUT_OF_MEMORY;
  }
  intptr_t h = reinterpret_cast<intptr_t>(event);
  out->reset(new RaisedFlag(h, h));
  return KV_OK;
}

RaisedFlag::~RaisedFlag() {
  CloseHandle(reinterpret_cast<HANDLE>(wait_));
}

void RaisedFlag::Raise() {
  SetEvent(reinterpret_cast<HANDLE>(raise_));
}

void RaisedFlag::Lower() {
  ResetEvent(reinterpret_cast<HANDLE>(raise_));
}

bool RaisedFlag::raised() const {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(wait_), 0) == WAIT_OBJECT_0;
}

}  // namespace kvipc
