#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemon_life.h"
#include "os_error.h"
#include "why.h"

namespace kvipc {

// The thread that holds the word: its robust list, kept by the kernel, has one
// entry, whose futex is the word (the entry lives here, only the word is shared,
// so nothing another process writes can lead the kernel anywhere but to the word).
struct LifeMark::Impl {
  uint32_t* word;
  robust_list_head head{};
  robust_list entry{};
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, stop = false;
  std::string failure;
  std::thread thread;

  void Run() {
    void* previous = nullptr;
    size_t previous_len = 0;
    syscall(SYS_get_robust_list, 0, &previous, &previous_len);
    head.list.next = &entry;
    entry.next = &head.list;
    head.futex_offset = reinterpret_cast<char*>(word) - reinterpret_cast<char*>(&entry);
    head.list_op_pending = nullptr;
    std::unique_lock<std::mutex> g(mu);
    if (syscall(SYS_set_robust_list, &head, sizeof(head)) != 0) {
      failure = "the system keeps no robust futex list: " + LastOsErrorText();
    } else {
      std::atomic_ref<uint32_t>(*word).store(uint32_t(syscall(SYS_gettid)));
    }
    started = true;
    cv.notify_all();
    cv.wait(g, [&] { return stop; });
    // The word says "gone" already (the destructor); the thread's own list back.
    if (failure.empty()) syscall(SYS_set_robust_list, previous, previous_len);
  }
};

LifeMark::LifeMark(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

kvStatus LifeMark::Start(uint32_t* word, std::unique_ptr<LifeMark>* out, std::string* why) {
  auto impl = std::make_unique<Impl>();
  impl->word = word;
  Impl* p = impl.get();
  p->thread = std::thread([p] { p->Run(); });
  std::unique_lock<std::mutex> g(p->mu);
  p->cv.wait(g, [&] { return p->started; });
  if (!p->failure.empty()) {
    SetWhy(why, p->failure);
    p->stop = true;
    p->cv.notify_all();
    g.unlock();
    p->thread.join();
    return KV_ERROR_NOT_AVAILABLE;
  }
  g.unlock();
  out->reset(new LifeMark(std::move(impl)));
  return KV_OK;
}

LifeMark::~LifeMark() {
  std::atomic_ref<uint32_t>(*impl_->word).store(0);
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->stop = true;
  }
  impl_->cv.notify_all();
  impl_->thread.join();
}

std::unique_ptr<LifeWatch> LifeWatch::Open(const uint32_t* word) {
  uint32_t value = std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word)).load();
  // A thread id fits FUTEX_TID_MASK; the kernel's mark of a death does not.
  if (value == 0 || (value & ~uint32_t(FUTEX_TID_MASK)) != 0) return nullptr;
  return std::unique_ptr<LifeWatch>(new LifeWatch(word, value, 0));
}

LifeWatch::~LifeWatch() = default;

bool LifeWatch::Alive() const {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(word_)).load() == value_;
}

}  // namespace kvipc
