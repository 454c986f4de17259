// ipc-bench: the IPC layer's speed against the floor of a raw Unix-socket round
// trip, measured in one run. Prints a table and writes the figures as JSON.
//
//   raw_rtt        echo round trip between two processes over a socketpair
//   ping_pong      Vornet ping -> pong through the daemon
//   lock_pair      uncontended acquire + release through the lock service
//   takeover       a SIGKILLed holder's lock reaching its waiter
//   takeover_flock the same hand-over through flock(2), for reference
//   handoffs_10x5  lock hand-overs per second, 10 processes x 5 threads, 5 names

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "endpoint.h"
#include "lock_client.h"
#include "unix_socket.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kVornetTail[8] = {0xAD, 0xBA, 0xF2, 0x41, 0xD1, 0x12, 0x8F, 0xB8};
constexpr kvID kVornet = kvID::Make(0xE628FC6E, 0xA6A7, 0x48C7, kVornetTail);
const char* const kNames[] = {"foopy", "test", "1", "xyz", "quov4ever"};

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Figure {
  std::string name;
  double median = 0, p99 = 0;  // microseconds
  double rate = 0;             // per second, for rates
  double ratio = 0;
  bool memory = false;  // a figure in bytes per client, not a time
  double bytes = 0;
  std::string ratio_to = "raw_rtt";
};

Figure Summarise(const std::string& name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  Figure f;
  f.name = name;
  f.median = samples[samples.size() / 2];
  f.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  return f;
}

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "ipc-bench: %s\n", what.c_str());
  exit(1);
}

std::string Self() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) Die("cannot find own executable");
  buf[n] = '\0';
  return buf;
}

pid_t Spawn(const std::vector<std::string>& args, int stdout_fd = -1, int stderr_fd = -1) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, 2);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Die("cannot start " + args[0] + ": " + strerror(rc));
  return pid;
}

Figure RawRoundTrip(int rounds) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) Die("socketpair");
  pid_t pid = fork();
  if (pid == 0) {
    close(sv[0]);
    char buf[64];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof(buf))) > 0) {
      if (write(sv[1], buf, size_t(n)) != n) break;
    }
    _exit(0);
  }
  close(sv[1]);
  // The size of a framed ping: 20 bytes of header and "ping" with its zero.
  char msg[25] = {}, back[25];
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (write(sv[0], msg, sizeof(msg)) != ssize_t(sizeof(msg))) Die("raw write");
    size_t got = 0;
    while (got < sizeof(back)) {
      ssize_t n = read(sv[0], back + got, sizeof(back) - got);
      if (n <= 0) Die("raw read");
      got += size_t(n);
    }
    samples.push_back(Micros(Clock::now() - t0));
  }
  close(sv[0]);
  waitpid(pid, nullptr, 0);
  return Summarise("raw_rtt", samples);
}

kvipc::ConnectOptions Options(const std::string& socket) {
  kvipc::ConnectOptions o;
  o.socket_path = socket;
  o.auto_start = false;
  return o;
}

Figure PingPong(const std::string& socket, int rounds) {
  std::unique_ptr<kvipc::Connection> c;
  std::string why;
  if (KV_FAILED(kvipc::Connection::Open(Options(socket), &c, &why))) Die(why);
  std::vector<double> samples;
  kvipc::FrameView f;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (KV_FAILED(c->Send(kVornet, "ping", 5)) || KV_FAILED(c->Receive(kvipc::kNoDeadline, &f)))
      Die("ping failed");
    samples.push_back(Micros(Clock::now() - t0));
  }
  return Summarise("ping_pong", samples);
}

Figure LockPair(const std::string& socket, int rounds, const std::string& name = "lock_pair") {
  std::unique_ptr<kvipc::LockSession> s;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(Options(socket), &s, &why))) Die(why);
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    if (KV_FAILED(s->Acquire("pair", true)) || KV_FAILED(s->Release("pair"))) Die("lock pair");
    samples.push_back(Micros(Clock::now() - t0));
  }
  return Summarise(name, samples);
}

// A session that takes `count` names; the caller keeps it (names held) or drops it
// (names left abandoned).
std::unique_ptr<kvipc::LockSession> Hoard(const std::string& socket, int count,
                                          const char* prefix) {
  std::unique_ptr<kvipc::LockSession> s;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(Options(socket), &s, &why))) Die(why);
  for (int i = 0; i < count; ++i)
    if (KV_FAILED(s->Acquire(prefix + std::to_string(i), false))) Die("hoarding locks");
  return s;
}

size_t Rss(pid_t pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return 0;
  char line[256];
  size_t kb = 0;
  while (fgets(line, sizeof(line), f) != nullptr)
    if (sscanf(line, "VmRSS: %zu kB", &kb) == 1) break;
  fclose(f);
  return kb * 1024;
}

// Raw connections that say hello and then `extra` bytes; returns their sockets.
std::vector<int> RawClients(const std::string& socket, int count, const std::string& extra) {
  std::string hello = kvipc::EncodeHello({kvipc::kProtocolVersion, uint32_t(getpid()), 0});
  uint8_t header[kvipc::kFrameHeaderSize];
  kvipc::EncodeFrameHeader(kvipc::kDaemonTarget, uint32_t(hello.size()), header);
  std::string bytes = std::string(reinterpret_cast<char*>(header), sizeof(header)) + hello + extra;
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    int err = 0;
    int fd = kvipc::ConnectUnix(socket, &err);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) Die("raw client");
    fds.push_back(fd);
  }
  return fds;
}

// Two status round trips: whatever was sent before them has been read.
void Settle(const std::string& socket) {
  std::unique_ptr<kvipc::Connection> c;
  std::string why;
  if (KV_FAILED(kvipc::Connection::Open(Options(socket), &c, &why))) Die(why);
  for (int i = 0; i < 2; ++i) {
    std::string req = kvipc::EncodeControl(kvipc::kOpStatus);
    kvipc::FrameView f;
    if (KV_FAILED(c->Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size()))) ||
        KV_FAILED(c->Receive(kvipc::kNoDeadline, &f)))
      Die("status");
  }
}

// The daemon's resident memory per client of a kind, in bytes.
Figure MemoryPerClient(const std::string& name, const std::string& socket, pid_t daemon, int count,
                       const std::string& extra) {
  Settle(socket);
  size_t before = Rss(daemon);
  std::vector<int> fds = RawClients(socket, count, extra);
  Settle(socket);
  size_t after = Rss(daemon);
  for (int fd : fds) close(fd);
  Settle(socket);
  Figure f;
  f.name = name;
  f.memory = true;
  f.bytes = after > before ? double(after - before) / count : 0;
  return f;
}

// Child role: take `name` (through the daemon, or through flock when the socket is
// "flock:PATH"), say so on stdout, and hold it until killed.
int Holder(const std::string& socket, const std::string& name) {
  std::unique_ptr<kvipc::LockSession> s;
  if (socket.rfind("flock:", 0) == 0) {
    int fd = open(socket.c_str() + 6, O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
  } else {
    if (KV_FAILED(kvipc::LockSession::Open(Options(socket), &s)) ||
        KV_FAILED(s->Acquire(name, true)))
      return 1;
  }
  if (write(1, "h", 1) != 1) return 1;
  while (true) pause();
}

bool WaiterQueued(kvipc::LockSession& observer, const std::string& name) {
  std::vector<kvipc::LockInfo> locks;
  if (KV_FAILED(observer.List(&locks))) return false;
  for (const auto& l : locks)
    if (l.name == name && !l.waiters.empty()) return true;
  return false;
}

// One hand-over: a holder process takes the lock, a waiter thread here stands in
// line, the holder is killed; the time from the kill to the waiter's grant.
double OneTakeover(const std::string& socket, bool use_flock, kvipc::LockSession* observer,
                   const std::string& lock_file) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  std::string where = use_flock ? "flock:" + lock_file : socket;
  pid_t holder = Spawn({Self(), "--holder", where, "takeover"}, out[1]);
  close(out[1]);
  char c;
  if (read(out[0], &c, 1) != 1) Die("holder did not start");
  close(out[0]);
  std::atomic<bool> waiting{false};
  Clock::time_point granted;
  std::thread waiter([&] {
    if (use_flock) {
      int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      waiting = true;
      flock(fd, LOCK_EX);
      granted = Clock::now();
      close(fd);
    } else {
      std::unique_ptr<kvipc::LockSession> s;
      if (KV_FAILED(kvipc::LockSession::Open(Options(socket), &s))) Die("waiter connect");
      waiting = true;
      if (KV_FAILED(s->Acquire("takeover", true))) Die("waiter acquire");
      granted = Clock::now();
      s->Release("takeover");
    }
  });
  while (!waiting) std::this_thread::yield();
  // The waiter must be in line before the kill: the daemon shows it; flock gives no
  // such view, so give its blocked call a moment.
  if (use_flock) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } else {
    while (!WaiterQueued(*observer, "takeover")) std::this_thread::yield();
  }
  auto killed = Clock::now();
  kill(holder, SIGKILL);
  waiter.join();
  waitpid(holder, nullptr, 0);
  return Micros(granted - killed);
}

Figure Takeover(const std::string& socket, bool use_flock, int rounds,
                const std::string& lock_file) {
  std::unique_ptr<kvipc::LockSession> observer;
  if (KV_FAILED(kvipc::LockSession::Open(Options(socket), &observer))) Die("observer");
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i)
    samples.push_back(OneTakeover(socket, use_flock, observer.get(), lock_file));
  return Summarise(use_flock ? "takeover_flock" : "takeover", samples);
}

// Child role: five threads, one per name, take and release their lock again and
// again from the start time for `seconds`; prints the hand-overs made.
int Contender(const std::string& socket, int64_t start_ns, double seconds) {
  std::atomic<uint64_t> total{0};
  std::vector<std::thread> threads;
  for (const char* name : kNames) {
    threads.emplace_back([&, name] {
      std::unique_ptr<kvipc::LockSession> s;
      if (KV_FAILED(kvipc::LockSession::Open(Options(socket), &s))) Die("contender connect");
      auto start = Clock::time_point(std::chrono::nanoseconds(start_ns));
      std::this_thread::sleep_until(start);
      auto end = start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(seconds));
      uint64_t n = 0;
      while (Clock::now() < end) {
        if (KV_FAILED(s->Acquire(name, true)) || KV_FAILED(s->Release(name))) Die("contender");
        ++n;
      }
      total += n;
    });
  }
  for (auto& t : threads) t.join();
  printf("%llu\n", (unsigned long long)total.load());
  return 0;
}

Figure Handoffs(const std::string& socket, double seconds) {
  const int kProcesses = 10;
  int64_t start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         (Clock::now() + std::chrono::milliseconds(300)).time_since_epoch())
                         .count();
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcesses; ++i) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) Die("pipe");
    pid_t pid = Spawn(
        {Self(), "--contender", socket, std::to_string(start_ns), std::to_string(seconds)}, out[1]);
    close(out[1]);
    children.push_back({pid, out[0]});
  }
  uint64_t total = 0;
  for (auto& [pid, fd] : children) {
    char buf[64] = {};
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("a contender failed");
    total += strtoull(buf, nullptr, 10);
  }
  Figure f;
  f.name = "handoffs_10x5";
  f.rate = double(total) / seconds;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--holder") return Holder(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "--contender")
    return Contender(argv[2], std::stoll(argv[3]), std::stod(argv[4]));
  std::string json_path;
  if (argc == 3 && std::string(argv[1]) == "--json")
    json_path = argv[2];
  else if (argc != 1)
    Die("usage: ipc-bench [--json FILE]");

  char tmpl[] = "/tmp/ipc-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  std::string dir = tmpl, socket = dir + "/ipc.sock";
  std::string bin = kvipc::ExecutableDir();
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t daemon = Spawn({bin + "/ipc-daemon", "--socket", socket, "--module-dir", bin + "/modules"},
                       devnull, devnull);
  struct stat st;
  for (int i = 0; i < 5000 && stat(socket.c_str(), &st) != 0; ++i) usleep(1000);
  if (stat(socket.c_str(), &st) != 0) Die("the daemon did not start");

  std::vector<Figure> figures;
  // Memory first, while the daemon's heap has no room freed by the figures below.
  rlimit rl{4096, 4096};
  setrlimit(RLIMIT_NOFILE, &rl);
  figures.push_back(MemoryPerClient("rss_per_idle_client", socket, daemon, 2000, ""));
  std::string header(kvipc::kFrameHeaderSize, '\0');
  kvipc::EncodeFrameHeader(kVornet, (16u << 20) - kvipc::kFrameHeaderSize,
                           reinterpret_cast<uint8_t*>(header.data()));
  figures.push_back(MemoryPerClient("rss_stalled_16mib_header", socket, daemon, 32, header));
  figures.push_back(RawRoundTrip(20000));
  figures.push_back(PingPong(socket, 20000));
  figures.push_back(LockPair(socket, 10000));
  figures.push_back(Takeover(socket, false, 40, dir + "/flock"));
  figures.push_back(Takeover(socket, true, 40, dir + "/flock"));
  figures.push_back(Handoffs(socket, 3.0));
  {
    auto holder = Hoard(socket, 10000, "held-");
    figures.push_back(LockPair(socket, 10000, "lock_pair_10k_names"));
    figures.back().ratio_to = "lock_pair";
  }
  Hoard(socket, 20000, "left-");  // dropped at once: 20,000 abandoned
  figures.push_back(LockPair(socket, 10000, "lock_pair_with_20k_abandoned"));
  figures.back().ratio_to = "lock_pair";

  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  unlink((dir + "/flock").c_str());
  unlink((socket + ".lock").c_str());
  rmdir(dir.c_str());

  auto median_of = [&](const std::string& name) {
    for (const Figure& f : figures)
      if (f.name == name) return f.median;
    return 0.0;
  };
  const double raw = median_of("raw_rtt");
  printf("%-28s %12s %12s %14s %10s\n", "figure", "median us", "p99 us", "rate /s", "ratio");
  for (Figure& f : figures) {
    if (f.memory) {
      printf("%-28s %12s %12s %14s %10s  %.0f bytes per client\n", f.name.c_str(), "-", "-", "-",
             "-", f.bytes);
      continue;
    }
    f.ratio = f.rate > 0 ? f.rate * raw / 1e6 : f.median / median_of(f.ratio_to);
    if (f.rate > 0)
      printf("%-28s %12s %12s %14.0f %10.2f  hand-overs per raw round trip\n", f.name.c_str(), "-",
             "-", f.rate, f.ratio);
    else
      printf("%-28s %12.1f %12.1f %14s %10.2f  x %s\n", f.name.c_str(), f.median, f.p99, "-",
             f.ratio, f.ratio_to.c_str());
  }
  if (!json_path.empty()) {
    FILE* out = fopen(json_path.c_str(), "w");
    if (out == nullptr) Die("cannot write " + json_path);
    fprintf(out, "[\n");
    for (size_t i = 0; i < figures.size(); ++i) {
      const Figure& f = figures[i];
      if (f.memory)
        fprintf(out, "  {\"name\": \"%s\", \"bytes\": %.0f}", f.name.c_str(), f.bytes);
      else if (f.rate > 0)
        fprintf(out, "  {\"name\": \"%s\", \"rate_per_s\": %.1f, \"ratio\": %.4f}", f.name.c_str(),
                f.rate, f.ratio);
      else
        fprintf(out,
                "  {\"name\": \"%s\", \"median_us\": %.2f, \"p99_us\": %.2f, \"ratio\": %.4f, "
                "\"ratio_to\": \"%s\"}",
                f.name.c_str(), f.median, f.p99, f.ratio, f.ratio_to.c_str());
      fprintf(out, "%s\n", i + 1 < figures.size() ? "," : "");
    }
    fprintf(out, "]\n");
    fclose(out);
    printf("written to %s\n", json_path.c_str());
  }
  return 0;
}
