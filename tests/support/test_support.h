#ifndef TESTS_SUPPORT_TEST_SUPPORT_H_
#define TESTS_SUPPORT_TEST_SUPPORT_H_

// Helpers shared by the test programs: helper children (a test re-runs its own
// binary in a helper role), stdout capture, paths of the built programs, and
// event waits with a generous bound.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// A helper role: the test binary run as `<binary> --helper NAME ARGS...` calls it
// with ARGS and exits with its result instead of running the tests.
using HelperFunc = int (*)(const std::vector<std::string>& args);
struct HelperRegistration {
  HelperRegistration(const char* name, HelperFunc func);
};
#define KV_TEST_HELPER(name)                                                     \
  static int name##_Helper(const std::vector<std::string>& args);                \
  static ::kvtest::HelperRegistration name##_registration(#name, name##_Helper); \
  static int name##_Helper([[maybe_unused]] const std::vector<std::string>& args)

// Path of the running test binary.
std::string SelfPath();
// The folder where the build puts executables (and modules/ below it).
std::string BinDir();

// Argument list that runs helper `name` of this binary with `args`.
std::vector<std::string> HelperArgv(const std::string& name, const std::vector<std::string>& args);

// Runs fn with file descriptor 1 sent to a temporary file and returns what was
// written there, with plain line ends. stdout is flushed before and after.
std::string CaptureStdout(const std::function<void()>& fn);

// A temporary directory (mode 0700) removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// SIGKILL's number as POSIX has it. On Windows Subprocess::Kill ends the process at
// once with the status 128 + signal that a POSIX shell reports.
constexpr int kSigKill = 9;

// The file name ending of a plug-in module on this platform (".so", ".dll").
constexpr const char kModuleSuffix[] = KV_MODULE_SUFFIX;

// The path of a program the build put in BinDir(), with the platform's ending.
std::string Exe(const std::string& name);

// Whether a process of that id is still running (not a zombie either).
bool ProcessAlive(int pid);

// A process's resident memory in bytes, now and the most it has been: VmRSS and
// VmHWM on Linux, the working set and its peak on Windows.
struct ProcessMemory {
  size_t resident = 0;
  size_t peak = 0;
};
// False when it cannot be read (no such process, or another user's).
bool MemoryOf(int pid, ProcessMemory* out);
// What may stay resident of memory a process has freed and given back: the
// allocator's slack.
size_t AllocatorSlack();

// Where another process of this user finds a shared region this process made
// (SharedMapping), so that a test's helper can map it: on POSIX the path of its
// descriptor under this process's /proc (what is opened there is the region
// itself, seals and all), on Windows its name, `place`.
std::string SharedRegionPath(const std::shared_ptr<const int>& descriptor,
                             const std::string& place);
// A descriptor of the region at such a path, for SharedMapping::Open and
// LockTable::Open (POSIX; -1 on Windows, where the name is enough).
int OpenSharedRegion(const std::string& path);
// Another descriptor of the same open file (POSIX dup; -1 on Windows, and for -1).
int DuplicateDescriptor(int descriptor);

// Starts argv and leaves it running, never waited for: it inherits whatever the
// caller holds that may be inherited, as a shell's background job does. Returns
// whether it started.
bool StartLeftRunning(const std::vector<std::string>& argv);

// The generous bound for anything a test waits on.
constexpr std::chrono::seconds kWaitBound{20};

// Waits up to the bound for a watch handle of the C API (kvipc.h) to be raised:
// a descriptor to become readable (POSIX), an event to be signalled (Windows).
// Returns whether it was.
bool WaitForWatchHandle(intptr_t handle, std::chrono::milliseconds bound = kWaitBound);

// Polls pred until it holds or the bound passes; returns whether it held. For
// conditions with no event to block on (a file appearing, a process ending).
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = kWaitBound);

std::vector<std::string> SplitLines(const std::string& text);

// The entry names of a folder (without . and ..), sorted.
std::vector<std::string> ListDir(const std::string& dir);

// Text with each "\r\n" turned into "\n": what a program printed, in the same form
// on every platform (the Windows C runtime writes text with "\r\n").
std::string PlainLineEnds(std::string text);

// Makes a folder readable and writable by this user alone; false when it fails.
bool MakeDir(const std::string& path);

// A whole file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Lets this process have at least `count` connections open at once (on POSIX it
// raises the descriptor limit; Windows has none). False, with the reason in
// *why, when it cannot.
bool AllowOpenConnections(size_t count, std::string* why);

// Sets an environment variable of this process.
void SetEnv(const std::string& name, const std::string& value);

// Threads joined when the test leaves, through a failed assertion too (each one
// ends by a bound of its own).
struct JoinedThreads : std::vector<std::thread> {
  ~JoinedThreads() {
    for (auto& t : *this)
      if (t.joinable()) t.join();
  }
};

// A one-shot event between threads.
class Latch {
 public:
  void set() {
    std::lock_guard<std::mutex> g(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // Waits until set, up to the bound; returns whether it was set.
  bool wait(std::chrono::milliseconds bound = kWaitBound) {
    std::unique_lock<std::mutex> g(mu_);
    return cv_.wait_for(g, bound, [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace kvtest

#endif  // TESTS_SUPPORT_TEST_SUPPORT_H_
