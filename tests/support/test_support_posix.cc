#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "endpoint.h"
#include "raw_client.h"
#include "subprocess.h"
#include "test_support.h"
#include "unix_socket.h"

extern char** environ;

namespace kvtest {

void SetEnv(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

RawClient::RawClient(const std::string& socket_path) {
  int fd = -1;
  handle_ =
      KV_SUCCEEDED(kvipc::ConnectUnix(kvipc::ResolveEndpoint(socket_path).socket, &fd, nullptr))
          ? fd
          : -1;
}

RawClient::~RawClient() {
  if (handle_ >= 0) close(int(handle_));
}

bool RawClient::connected() const {
  return handle_ >= 0;
}

bool RawClient::Send(const std::string& bytes) {
  // MSG_NOSIGNAL makes a send to a closed peer return false instead of raising SIGPIPE, which
  // would end the test program. A partial send is false as well.
  return send(int(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void RawClient::CloseWrite() {
  shutdown(int(handle_), SHUT_WR);
}

bool RawClient::ReadUntilClosed(std::string* got, std::chrono::milliseconds bound) {
  return WaitUntil(
      [&] {
        char buf[4096];
        // MSG_DONTWAIT returns at once when nothing has arrived; a blocking recv would keep
        // WaitUntil from enforcing the bound.
        ssize_t n = recv(int(handle_), buf, sizeof(buf), MSG_DONTWAIT);
        if (n > 0) got->append(buf, size_t(n));
        // 0 is an orderly close. EAGAIN means nothing yet, so polling goes on; another error, such
        // as a reset, also counts as closed.
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      },
      bound);
}

bool MakeDir(const std::string& path) {
  return mkdir(path.c_str(), 0700) == 0;
}

bool StartLeftRunning(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  return posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0;
}

bool WaitForWatchHandle(intptr_t handle, std::chrono::milliseconds bound) {
  pollfd p{int(handle), POLLIN, 0};
  return poll(&p, 1, int(bound.count())) == 1;
}

bool MemoryOf(int pid, ProcessMemory* out) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kb = 0;
  bool resident = false, peak = false;
  while (status >> key) {
    if (key == "VmRSS:" && status >> kb) resident = true, out->resident = kb * 1024;
    if (key == "VmHWM:" && status >> kb) peak = true, out->peak = kb * 1024;
  }
  return resident && peak;
}

size_t AllocatorSlack() {
  return 1u << 20;  // the trim gives back every free page but the allocator's own
}

bool ProcessAlive(int pid) {
  // Signal 0 is not delivered: the call only checks that the process exists and may be signalled.
  if (kill(pid, 0) != 0) return false;
  // A zombie has ended: its status line says so.
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself contain ')', so the last one is sought.
  // In "42 (a) b) Z 1" the state letter is two places after it.
  size_t close = stat.rfind(')');
  return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] != 'Z';
}

std::string SharedRegionPath(const std::shared_ptr<const int>& descriptor, const std::string&) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(*descriptor);
}

int OpenSharedRegion(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

int DuplicateDescriptor(int descriptor) {
  return descriptor < 0 ? -1 : fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

std::string SelfPath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n < 0) return {};
  buf[n] = '\0';
  return buf;
}

std::string CaptureStdout(const std::function<void()>& fn) {
  TempDir dir;
  std::string path = dir.path() + "/stdout";
  // Text buffered earlier belongs to the real stdout; unflushed, it would end up in the capture.
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The duplicate does not carry O_CLOEXEC, so children started by fn inherit it and their output
  // is captured too.
  dup2(fd, 1);
  close(fd);
  fn();
  // Must come before descriptor 1 is restored, or what fn left in the buffer would miss the file.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return ReadFile(path);
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/kvtest-XXXXXX";
  char* p = mkdtemp(tmpl);
  if (p != nullptr) path_ = p;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // FTW_DEPTH visits the contents before their directory, which remove needs empty. FTW_PHYS
  // removes a symbolic link itself instead of following it out of the tree.
  nftw(
      path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Subprocess::Subprocess(const std::vector<std::string>& argv, const Options& options) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Our environment, with each of options.env replacing an entry of the same name.
  std::vector<std::string> env_storage;
  // "HOME=/x" gives "HOME=", which equals the name of "HOME=/y" but not that of "HOMEDIR=/y".
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const std::string& o) { return name_of(o) == name_of(entry); });
    if (!replaced) env_storage.push_back(entry);
  }
  for (const auto& e : options.env) env_storage.push_back(e);
  std::vector<char*> env;
  // The pointers are taken only once env_storage is complete, since a growing vector moves its
  // strings.
  for (auto& e : env_storage) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string out = dir_.path() + "/stdout", err = dir_.path() + "/stderr";
  posix_spawn_file_actions_addopen(
      &actions, 0, options.stdin_file.empty() ? "/dev/null" : options.stdin_file.c_str(), O_RDONLY,
      0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order added, so descriptor 1 is already the file here. Sharing one open
  // file also shares its offset, so neither stream overwrites the other.
  if (options.merge_stderr)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the opens, so a relative stdin_file is found from the test's folder, not from cwd.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // A process group of its own: a child killed at the bound takes what it started
  // along (Tarnwick's children), so nothing outlives the test.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid;
  // When the spawn fails pid_ stays -1: Wait then returns -1, and Kill and the destructor do
  // nothing.
  if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), env.data()) == 0) pid_ = pid;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
}

Subprocess::~Subprocess() {
  if (pid_ > 0 && status_ == -2) {
    // The negative pid addresses the whole group; the waitpid after it keeps the child from
    // staying a zombie.
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

int Subprocess::Wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ != -2) return status_;
  int st = 0;
  bool ended = WaitUntil([&] { return waitpid(pid_, &st, WNOHANG) == pid_; }, bound);
  if (!ended) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &st, 0);
    status_ = -1;
    return status_;
  }
  // exit(3) gives 3; an end by signal 9 gives 128 + 9 = 137.
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return status_;
}

void Subprocess::Kill(int sig) {
  // Signals the child alone, not its group, and leaves status_ for Wait to fill.
  if (pid_ > 0 && status_ == -2) kill(pid_, sig);
}

bool AllowOpenConnections(size_t count, std::string* why) {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < count) {
    *why = "this process may open only " + std::to_string(rl.rlim_max) + " descriptors";
    return false;
  }
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? count : rl.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

}  // namespace kvtest
