#include <windows.h>

#include <atomic>

#include "daemon_life.h"

namespace kvipc {

struct LifeMark::Impl {
  uint32_t* word;
};

LifeMark::LifeMark(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

kvStatus LifeMark::Start(uint32_t* word, std::unique_ptr<LifeMark>* out, std::string*) {
  auto impl = std::make_unique<Impl>();
  impl->word = word;
  std::atomic_ref<uint32_t>(*word).store(uint32_t(GetCurrentProcessId()));
  out->reset(new LifeMark(std::move(impl)));
  return KV_OK;
}

LifeMark::~LifeMark() {
  std::atomic_ref<uint32_t>(*impl_->word).store(0);
}

std::unique_ptr<LifeWatch> LifeWatch::Open(const uint32_t* word) {
  uint32_t value = std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load();
  if (value == 0) return nullptr;
  // Opened while the maker lives (it has just answered), so the handle is its own
  // process's, whatever ids are given out after it ends.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(value));
  if (process == nullptr) return nullptr;
  return std::unique_ptr<LifeWatch>(
      new LifeWatch(word, value, reinterpret_cast<uintptr_t>(process)));
}

LifeWatch::~LifeWatch() {
  CloseHandle(reinterpret_cast<HANDLE>(process_));
}

bool LifeWatch::Alive() const {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word_)).load() == value_ &&
         WaitForSingleObject(reinterpret_cast<HANDLE>(process_), 0) == WAIT_TIMEOUT;
}

}  // namespace kvipc
