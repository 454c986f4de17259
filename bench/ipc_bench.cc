// ipc-bench: the IPC layer's speed against the floor of a raw Unix-socket round
// trip, measured in one run. Prints a table and writes the figures as JSON; each
// figure names what its ratio is divided by (ratio_to).
//
// The floor is measured the way the figures it divides are: an echo server in a
// process of its own behind a socket path, reached with connect, and placed as the
// daemon is: both pinned to one CPU, the measuring client to another, so that the
// floor and what is divided by it cross the same CPU boundary (a server left on the
// client's own CPU makes the floor read 20-30 % low). The placement is printed and
// written with the figures. The timed figures run in short blocks, interleaved, so
// that each sees the same noise; a figure is the median of its blocks, and a ratio
// is the median of the per-block ratios, with their spread.
//
//   raw_rtt                      echo round trip to another process, the floor
//   raw_rtt_same_cpu             the same with the echo server on the client's CPU:
//                                what the floor reads when it is not placed
//   flock_pair                   flock(2) LOCK_EX + LOCK_UN on a file, for reference
//   robust_mutex_pair            lock + unlock of a process-shared robust mutex,
//                                for reference
//   ping_pong                    Vornet ping -> pong through the daemon
//   lock_pair                    uncontended acquire + release through the lock service
//   lock_pair_10k_names          the same while 10,000 other names are held
//   lock_pair_observed           lock_pair while 1,000 subscribers read every event,
//                                divided by lock_pair of the same block
//   handoffs_10x5                changes of owner per second, 10 processes x 5 threads,
//                                thread t of each process on name t; a thread that
//                                takes its name again at once is a re-grant, not a
//                                change of owner. Beside it:
//                                fifo_share: every thread stamps each acquisition on
//                                CLOCK_MONOTONIC, which all processes share, when it
//                                asks, when Acquire returns and before it calls
//                                Release. A name's grants in order of their grant
//                                stamps are the order of its owners. A grant is
//                                contended when at least one request of that name
//                                was asked before the previous holder's release and
//                                granted after it; fifo_share is the share of the
//                                contended grants that went to the one of those asked
//                                first (the block median, with the lowest and highest
//                                block). regrant_share: of all grants after the first,
//                                those to the thread that held the name before.
//                                per_thread_min_share/max_share: the fewest and the
//                                most acquisitions of a thread in a block over the
//                                block's mean, the extremes over the blocks.
//                                The 50 threads are pinned round the contenders' CPUs.
//   takeover                     a SIGKILLed holder's lock reaching its waiter
//   takeover_flock               the same hand-over through flock(2), for reference
//   lock_pair_daemon_path, lock_pair_10k_names_daemon_path,
//   lock_pair_with_20k_abandoned_daemon_path, lock_pair_observed_daemon_path,
//   handoffs_10x5_daemon_path, takeover_daemon_path
//                                the same through sessions on the daemon's path
//                                (ConnectOptions::fast_locks off, as every session
//                                under ipc-daemon --no-fast-path); the figures
//                                above are every session's default, the shared word
//   rss_per_idle_client          the daemon's resident memory per idle client
//   rss_stalled_16mib_header     per client that sent only a header claiming 16 MiB

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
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
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "endpoint.h"
#include "lock_client.h"
#include "lock_events.h"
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

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One figure: its block values (microseconds, or a rate per second) and, for each
// block, its ratio to what it is measured against.
struct Figure {
  std::string name;
  std::string unit;  // "us", "/s", "bytes"
  std::string ratio_to;
  std::vector<double> blocks;
  std::vector<double> ratios;
  std::string extra;  // more JSON fields, already formatted
  double value() const { return Median(blocks); }
  double ratio() const { return Median(ratios); }
  double ratio_min() const {
    return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
  }
  double ratio_max() const {
    return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
  }
};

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

// Where the processes of a run sit. The measuring thread runs on `client`; the
// echo server and the daemon on `server`; the contenders and the takeover holders,
// which stand for many clients, on the other CPUs this process was given (all of
// them when only two were given), so that none of them takes the daemon's CPU.
struct Placement {
  cpu_set_t given, others;
  int client = -1, server = -1;  // -1: not pinned (fewer than two CPUs given)
  bool pinned() const { return server >= 0; }
};
Placement g_place;

cpu_set_t OneCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

// Pins the calling thread to `set` (no-op when the run is not pinned).
void PinThread(const cpu_set_t& set) {
  if (g_place.pinned() && sched_setaffinity(0, sizeof(set), &set) != 0)
    Die(std::string("sched_setaffinity: ") + strerror(errno));
}

// The two CPUs of the run: `wanted` ("CLIENT,SERVER") or the two highest this
// process may use, so that ordinary work, spread from the low end, meets them last.
void ChoosePlacement(const std::string& wanted) {
  cpu_set_t& given = g_place.given;
  if (sched_getaffinity(0, sizeof(given), &given) != 0) Die("sched_getaffinity");
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &given)) cpus.push_back(c);
  if (!wanted.empty()) {
    if (sscanf(wanted.c_str(), "%d,%d", &g_place.client, &g_place.server) != 2 ||
        g_place.client == g_place.server || g_place.client < 0 || g_place.server < 0 ||
        g_place.client >= CPU_SETSIZE || g_place.server >= CPU_SETSIZE ||
        !CPU_ISSET(g_place.client, &given) || !CPU_ISSET(g_place.server, &given))
      Die("--cpus wants two different CPUs this process may use, e.g. --cpus 2,3");
  } else if (cpus.size() >= 2) {
    g_place.client = cpus[cpus.size() - 2];
    g_place.server = cpus.back();
  }
  g_place.others = given;
  if (g_place.pinned() && cpus.size() > 2) {
    CPU_CLR(g_place.client, &g_place.others);
    CPU_CLR(g_place.server, &g_place.others);
  }
  PinThread(OneCpu(g_place.client));
}

// Starts `args` pinned to `cpus` (the child inherits the calling thread's set).
pid_t Spawn(const std::vector<std::string>& args, const cpu_set_t& cpus, int stdout_fd = -1,
            int stderr_fd = -1) {
  PinThread(cpus);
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
  PinThread(OneCpu(g_place.client));
  if (rc != 0) Die("cannot start " + args[0] + ": " + strerror(rc));
  return pid;
}

// The floor: an echo server in a process of its own behind a socket path, pinned
// to `cpu`. Returns the connected socket; the server ends when it closes.
int StartEcho(const std::string& path, int cpu, pid_t* pid) {
  std::string why;
  int listener = -1;
  if (KV_FAILED(kvipc::ListenUnix(path, &listener, &why))) Die("echo server: " + why);
  *pid = fork();
  if (*pid == 0) {
    PinThread(OneCpu(cpu));
    pollfd ready{listener, POLLIN, 0};  // the listener does not block: wait for the client
    poll(&ready, 1, -1);
    int fd = accept(listener, nullptr, nullptr);
    char buf[64];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof(buf))) > 0)
      if (write(fd, buf, size_t(n)) != n) break;
    _exit(0);
  }
  close(listener);
  int fd = -1;
  if (KV_FAILED(kvipc::ConnectUnix(path, &fd, &why))) Die("cannot reach the echo server: " + why);
  return fd;
}

// The median over `rounds` samples of the time of one call; a sample times `per`
// calls in a row, so that a call far shorter than reading the clock is still seen.
double Block(int rounds, const std::function<void()>& one, int per = 1) {
  std::vector<double> samples;
  samples.reserve(size_t(rounds));
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    for (int k = 0; k < per; ++k) one();
    samples.push_back(Micros(Clock::now() - t0) / per);
  }
  return Median(samples);
}

double FlockBlock(int fd, int rounds) {
  return Block(
      rounds,
      [&] {
        if (flock(fd, LOCK_EX) != 0 || flock(fd, LOCK_UN) != 0) Die("flock");
      },
      10);
}

// A process-shared robust mutex in a shared mapping, as processes would share it.
pthread_mutex_t* SharedRobustMutex() {
  void* at = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE,
                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) Die("mmap");
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  auto* m = static_cast<pthread_mutex_t*>(at);
  if (pthread_mutex_init(m, &attr) != 0) Die("pthread_mutex_init");
  pthread_mutexattr_destroy(&attr);
  return m;
}

double MutexBlock(pthread_mutex_t* m, int rounds) {
  return Block(
      rounds,
      [&] {
        if (pthread_mutex_lock(m) != 0 || pthread_mutex_unlock(m) != 0) Die("mutex");
      },
      100);
}

double RawBlock(int fd, int rounds) {
  // The size of a framed ping: 20 bytes of header and "ping" with its zero.
  char msg[25] = {}, back[25];
  return Block(rounds, [&] {
    if (write(fd, msg, sizeof(msg)) != ssize_t(sizeof(msg))) Die("raw write");
    size_t got = 0;
    while (got < sizeof(back)) {
      ssize_t n = read(fd, back + got, sizeof(back) - got);
      if (n <= 0) Die("raw read");
      got += size_t(n);
    }
  });
}

double PingBlock(kvipc::Connection& c, int rounds) {
  kvipc::FrameView f;
  return Block(rounds, [&] {
    if (KV_FAILED(c.Send(kVornet, "ping", 5)) || KV_FAILED(c.Receive(kvipc::kNoDeadline, &f)))
      Die("ping failed");
  });
}

double PairBlock(kvipc::LockSession& s, int rounds, int per = 1) {
  return Block(
      rounds,
      [&] {
        if (KV_FAILED(s.Acquire("pair", true)) || KV_FAILED(s.Release("pair"))) Die("lock pair");
      },
      per);
}

// The options of a session on the shared word (`fast`, every session's default)
// or on the daemon's path.
kvipc::ConnectOptions PathAt(const std::string& socket, bool fast) {
  kvipc::ConnectOptions o = kvipc::RunningDaemonAt(socket);
  o.fast_locks = fast;
  return o;
}

// A session of the lock service; with `fast`, one that uses the shared table.
std::unique_ptr<kvipc::LockSession> LockSessionAt(const std::string& socket, bool fast) {
  std::unique_ptr<kvipc::LockSession> s;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(PathAt(socket, fast), &s, &why))) Die(why);
  if (fast && KV_FAILED(s->UseFastPath())) Die("the daemon shares no lock table");
  return s;
}

// A session that takes `count` names; the caller keeps it (names held) or drops it
// (names left abandoned).
std::unique_ptr<kvipc::LockSession> Hoard(const std::string& socket, int count, const char* prefix,
                                          bool fast = false) {
  std::unique_ptr<kvipc::LockSession> s;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(PathAt(socket, fast), &s, &why))) Die(why);
  if (fast && KV_FAILED(s->UseFastPath())) Die("the daemon shares no lock table");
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
    int fd = -1;
    if (KV_FAILED(kvipc::ConnectUnix(socket, &fd, nullptr)) ||
        write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
      Die("raw client");
    fds.push_back(fd);
  }
  return fds;
}

// Two status round trips: whatever was sent before them has been read.
void Settle(const std::string& socket) {
  std::unique_ptr<kvipc::Connection> c;
  std::string why;
  if (KV_FAILED(kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &c, &why))) Die(why);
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
  return {name, "bytes", "", {after > before ? double(after - before) / count : 0}, {}, ""};
}

// Child role: take `name` (through the daemon, or through flock when the socket is
// "flock:PATH"), say so on stdout, and hold it until killed.
int Holder(const std::string& socket, const std::string& name, bool fast) {
  std::unique_ptr<kvipc::LockSession> s;
  if (socket.rfind("flock:", 0) == 0) {
    int fd = open(socket.c_str() + 6, O_RDWR | O_CREAT, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
  } else {
    s = LockSessionAt(socket, fast);
    if (KV_FAILED(s->Acquire(name, true))) return 1;
  }
  if (write(1, "h", 1) != 1) return 1;
  while (true) pause();
}

bool WaiterQueued(kvipc::LockSession& observer, const std::string& name) {
  size_t n = 0;
  return KV_SUCCEEDED(observer.CountWaiters(name, &n)) && n > 0;
}

// One hand-over: a holder process takes the lock, a waiter thread here stands in
// line, the holder is killed; the time from the kill to the waiter's grant.
double OneTakeover(const std::string& socket, bool use_flock, kvipc::LockSession* observer,
                   const std::string& lock_file, bool fast = false) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  std::string where = use_flock ? "flock:" + lock_file : socket;
  pid_t holder = Spawn({Self(), "--holder", where, "takeover", fast ? "fast" : "slow"},
                       g_place.others, out[1]);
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
      std::unique_ptr<kvipc::LockSession> s = LockSessionAt(socket, fast);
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

// One acquisition of a contender thread, on the clock all processes share
// (CLOCK_MONOTONIC): asked before Acquire, granted when it returned, released
// before Release was called. Holds of one name never overlap, so its grants sorted
// by `granted` are the order of its owners.
struct Grant {
  int32_t thread;  // 0..49: process * 5 + thread of that process
  int32_t name;    // index into kNames
  int64_t asked, granted, released;
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Pins the calling thread to the `k`-th CPU (modulo their number) of the set this
// process was started with, so that the 50 contenders spread over all of them.
void PinToNth(const cpu_set_t& given, int k) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &given)) cpus.push_back(c);
  if (cpus.empty()) return;
  cpu_set_t one = OneCpu(cpus[size_t(k) % cpus.size()]);
  sched_setaffinity(0, sizeof(one), &one);
}

// Child role: process `index` of the contenders; its 5 threads each loop on their
// own name until `seconds` after `start_ns` and write their grants to `out_path`.
int Contender(const std::string& socket, int64_t start_ns, double seconds, bool fast, int index,
              const std::string& out_path) {
  cpu_set_t given;
  if (sched_getaffinity(0, sizeof(given), &given) != 0) return 1;
  std::vector<Grant> grants[5];
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&, t] {
      PinToNth(given, index * 5 + t);
      const char* name = kNames[t];
      std::unique_ptr<kvipc::LockSession> s = LockSessionAt(socket, fast);
      grants[t].reserve(1 << 16);
      std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(start_ns)));
      int64_t end = start_ns + int64_t(seconds * 1e9);
      Grant g{index * 5 + t, t, 0, 0, 0};
      while ((g.asked = NowNs()) < end) {
        if (kvStatus st = s->Acquire(name, true); KV_FAILED(st))
          Die(std::string("contender's acquire: ") + KV_StatusName(st));
        g.granted = NowNs();
        g.released = NowNs();
        if (kvStatus st = s->Release(name); KV_FAILED(st))
          Die(std::string("contender's release: ") + KV_StatusName(st));
        grants[t].push_back(g);
      }
    });
  }
  for (auto& t : threads) t.join();
  FILE* out = fopen(out_path.c_str(), "wb");
  if (out == nullptr) return 1;
  for (const auto& g : grants)
    if (!g.empty() && fwrite(g.data(), sizeof(Grant), g.size(), out) != g.size()) return 1;
  return fclose(out) == 0 ? 0 : 1;
}

// What one block of contention did; see handoffs_10x5 in the header.
struct Contention {
  double owner_changes_per_s = 0;
  double fifo_share = 0;      // of the grants made while someone waited
  double regrant_share = 0;   // of all grants: the releasing thread took it again
  double per_thread_min = 0;  // the fewest acquisitions of a thread, over the mean
  double per_thread_max = 0;  // the most, over the mean
};

Contention Analyse(std::vector<Grant> all, double seconds, int threads) {
  Contention c;
  std::vector<double> per_thread(size_t(threads), 0);
  for (const Grant& g : all) per_thread[size_t(g.thread)] += 1;
  double mean = double(all.size()) / threads;
  c.per_thread_min = *std::min_element(per_thread.begin(), per_thread.end()) / mean;
  c.per_thread_max = *std::max_element(per_thread.begin(), per_thread.end()) / mean;
  std::sort(all.begin(), all.end(), [](const Grant& a, const Grant& b) {
    return a.name != b.name ? a.name < b.name : a.granted < b.granted;
  });
  size_t changes = 0, regrants = 0, contended = 0, in_order = 0;
  for (size_t i = 1; i < all.size(); ++i) {
    const Grant& prev = all[i - 1];
    if (all[i].name != prev.name) continue;
    if (all[i].thread != prev.thread)
      ++changes;
    else
      ++regrants;
    // Those waiting when the previous holder released: asked before that and
    // granted after it. Each thread has one request at a time, so the scan ends once
    // every thread of the name was seen.
    int64_t released = prev.released, oldest = INT64_MAX;
    uint64_t seen = 0;
    for (size_t k = i; k < all.size() && all[k].name == prev.name; ++k) {
      uint64_t bit = uint64_t(1) << all[k].thread;
      if (seen & bit) continue;
      seen |= bit;
      if (all[k].asked < released) oldest = std::min(oldest, all[k].asked);
      if (__builtin_popcountll(seen) == threads / 5) break;
    }
    if (oldest == INT64_MAX) continue;  // nobody waited: not a contended grant
    ++contended;
    if (all[i].asked == oldest) ++in_order;
  }
  c.owner_changes_per_s = double(changes) / seconds;
  c.fifo_share = contended ? double(in_order) / double(contended) : 1.0;
  c.regrant_share = all.size() > 1 ? double(regrants) / double(all.size() - 1) : 0;
  return c;
}

// One block of contention: 10 processes x 5 threads, thread t of each process on
// name t, for `seconds`.
Contention HandoffBlock(const std::string& socket, const std::string& dir, double seconds,
                        bool fast = false) {
  const int kProcesses = 10;
  int64_t start_ns = NowNs() + 300'000'000;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(
        Spawn({Self(), "--contender", socket, std::to_string(start_ns), std::to_string(seconds),
               fast ? "fast" : "slow", std::to_string(i), dir + "/grants-" + std::to_string(i)},
              g_place.others));
  std::vector<Grant> all;
  for (int i = 0; i < kProcesses; ++i) {
    int status = 0;
    waitpid(children[size_t(i)], &status, 0);
    std::string path = dir + "/grants-" + std::to_string(i);
    FILE* in = fopen(path.c_str(), "rb");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || in == nullptr) Die("a contender failed");
    Grant g;
    while (fread(&g, sizeof(g), 1, in) == 1) all.push_back(g);
    fclose(in);
    unlink(path.c_str());
  }
  return Analyse(std::move(all), seconds, kProcesses * 5);
}

// A contention figure: owner changes per raw round trip, with the block medians of
// the FIFO share and the re-grant share and the widest per-thread spread.
struct ContentionFigure {
  Figure figure;
  std::vector<double> fifo, regrant, lo, hi;
  void Add(const Contention& c, double rtt_us) {
    figure.blocks.push_back(c.owner_changes_per_s);
    figure.ratios.push_back(c.owner_changes_per_s * rtt_us / 1e6);
    fifo.push_back(c.fifo_share);
    regrant.push_back(c.regrant_share);
    lo.push_back(c.per_thread_min);
    hi.push_back(c.per_thread_max);
  }
};

// Child role: `count` subscribers of the lock service's events, each reading on a
// thread of its own; says so on stdout once all have subscribed, reads until killed.
int Subscribers(const std::string& socket, int count) {
  std::vector<std::unique_ptr<kvipc::LockEventStream>> streams(static_cast<size_t>(count));
  for (auto& s : streams)
    if (KV_FAILED(kvipc::LockEventStream::Open(kvipc::RunningDaemonAt(socket), &s))) return 1;
  std::vector<std::thread> readers;
  for (auto& s : streams)
    readers.emplace_back([&s] {
      std::vector<kvipc::LockEvent> events;
      kvStatus st;
      while (KV_SUCCEEDED(st = s->Next(kvipc::kNoDeadline, &events)) || st == IPC_ERROR_TIMEOUT)
        events.clear();
    });
  if (write(1, "s", 1) != 1) return 1;
  while (true) pause();
}

pid_t StartSubscribers(const std::string& socket, int count) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) Die("pipe");
  pid_t pid =
      Spawn({Self(), "--subscribers", socket, std::to_string(count)}, g_place.others, out[1]);
  close(out[1]);
  char c;
  if (read(out[0], &c, 1) != 1) Die("the subscribers did not start");
  close(out[0]);
  return pid;
}

std::string Fixed(double v, int digits) {
  char text[64];
  snprintf(text, sizeof(text), "%.*f", digits, v);
  return text;
}

// The contenders' CPUs as ranges: "0-12", "0-3,6".
std::string OtherCpus() {
  std::string text;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &g_place.others)) continue;
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &g_place.others)) ++last;
    text += (text.empty() ? "" : ",") + std::to_string(c);
    if (last > c) text += "-" + std::to_string(last);
    c = last;
  }
  return text;
}

std::string PlacementText() {
  if (!g_place.pinned()) return "not pinned: this process may use only one CPU";
  return "client on CPU " + std::to_string(g_place.client) + "; echo server and daemon on CPU " +
         std::to_string(g_place.server) + "; contenders and holders on CPUs " + OtherCpus();
}

std::string PlacementJson() {
  if (!g_place.pinned()) return "{\"pinned\": false}";
  return "{\"pinned\": true, \"client_cpu\": " + std::to_string(g_place.client) +
         ", \"echo_server_cpu\": " + std::to_string(g_place.server) +
         ", \"daemon_cpu\": " + std::to_string(g_place.server) + ", \"contender_cpus\": \"" +
         OtherCpus() + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--holder")
    return Holder(argv[2], argv[3], std::string(argv[4]) == "fast");
  if (argc == 8 && std::string(argv[1]) == "--contender")
    return Contender(argv[2], std::stoll(argv[3]), std::stod(argv[4]),
                     std::string(argv[5]) == "fast", std::stoi(argv[6]), argv[7]);
  if (argc == 4 && std::string(argv[1]) == "--subscribers")
    return Subscribers(argv[2], std::stoi(argv[3]));
  std::string json_path, cpus;
  for (int i = 1; i < argc; i += 2) {
    std::string arg = argv[i];
    if (i + 1 < argc && arg == "--json")
      json_path = argv[i + 1];
    else if (i + 1 < argc && arg == "--cpus")
      cpus = argv[i + 1];
    else
      Die("usage: ipc-bench [--json FILE] [--cpus CLIENT,SERVER]");
  }
  ChoosePlacement(cpus);

  char tmpl[] = "/tmp/ipc-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  std::string dir = tmpl, socket = dir + "/ipc.sock";
  std::string bin = kvipc::ExecutableDir();
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t daemon =
      Spawn({bin + "/ipc-daemon", "--socket", socket, "--module-dir", bin + "/modules"},
            g_place.pinned() ? OneCpu(g_place.server) : g_place.others, devnull, devnull);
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

  pid_t echo_pid = 0;
  int echo = StartEcho(dir + "/echo.sock", g_place.server, &echo_pid);
  // The same echo on the client's own CPU, to show what an unplaced floor reads.
  pid_t near_pid = 0;
  int near = g_place.pinned() ? StartEcho(dir + "/near.sock", g_place.client, &near_pid) : -1;
  std::unique_ptr<kvipc::Connection> pinger;
  std::unique_ptr<kvipc::LockSession> pairer;
  std::string why;
  if (KV_FAILED(kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &pinger, &why)) ||
      KV_FAILED(kvipc::LockSession::Open(PathAt(socket, false), &pairer, &why)))
    Die(why);

  int flock_fd = open((dir + "/flock-pair").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (flock_fd < 0) Die("cannot make the flock file");
  pthread_mutex_t* mutex = SharedRobustMutex();

  Figure raw{"raw_rtt", "us", "raw_rtt", {}, {}, ""};
  Figure raw_near{"raw_rtt_same_cpu", "us", "raw_rtt", {}, {}, ""};
  Figure flock_pair{"flock_pair", "us", "raw_rtt", {}, {}, ""};
  Figure mutex_pair{"robust_mutex_pair", "us", "raw_rtt", {}, {}, ""};
  Figure ping{"ping_pong", "us", "raw_rtt", {}, {}, ""};
  // The daemon's own path (sessions with fast_locks off, as every session under
  // ipc-daemon --no-fast-path), beside the default path below.
  Figure pair{"lock_pair_daemon_path", "us", "raw_rtt", {}, {}, ""};
  Figure crowded{"lock_pair_10k_names_daemon_path", "us", "lock_pair_daemon_path", {}, {}, ""};
  ContentionFigure handoffs{
      {"handoffs_10x5_daemon_path", "/s", "raw_rtt", {}, {}, ""}, {}, {}, {}, {}};
  // Every session's default: the shared word.
  std::unique_ptr<kvipc::LockSession> fast_pairer = LockSessionAt(socket, true);
  Figure pair_fast{"lock_pair", "us", "raw_rtt", {}, {}, ""};
  Figure crowded_fast{"lock_pair_10k_names", "us", "raw_rtt", {}, {}, ""};
  ContentionFigure handoffs_fast{{"handoffs_10x5", "/s", "raw_rtt", {}, {}, ""}, {}, {}, {}, {}};
  constexpr int kBlocks = 7, kRounds = 2000;
  for (int b = 0; b < kBlocks; ++b) {
    double r = RawBlock(echo, kRounds);
    raw.blocks.push_back(r);
    raw.ratios.push_back(1.0);
    if (near >= 0) {
      raw_near.blocks.push_back(RawBlock(near, kRounds));
      raw_near.ratios.push_back(raw_near.blocks.back() / r);
    }
    flock_pair.blocks.push_back(FlockBlock(flock_fd, kRounds));
    flock_pair.ratios.push_back(flock_pair.blocks.back() / r);
    mutex_pair.blocks.push_back(MutexBlock(mutex, kRounds));
    mutex_pair.ratios.push_back(mutex_pair.blocks.back() / r);
    ping.blocks.push_back(PingBlock(*pinger, kRounds));
    ping.ratios.push_back(ping.blocks.back() / r);
    pair.blocks.push_back(PairBlock(*pairer, kRounds));
    pair.ratios.push_back(pair.blocks.back() / r);
    {
      auto holder = Hoard(socket, 10000, "held-");
      crowded.blocks.push_back(PairBlock(*pairer, kRounds));
    }
    crowded.ratios.push_back(crowded.blocks.back() / pair.blocks.back());
    handoffs.Add(HandoffBlock(socket, dir, 0.5), RawBlock(echo, kRounds));
    pair_fast.blocks.push_back(PairBlock(*fast_pairer, kRounds, 100));
    pair_fast.ratios.push_back(pair_fast.blocks.back() / r);
    {
      auto holder = Hoard(socket, 10000, "fast-held-", true);
      crowded_fast.blocks.push_back(PairBlock(*fast_pairer, kRounds, 100));
    }
    crowded_fast.ratios.push_back(crowded_fast.blocks.back() / r);
    handoffs_fast.Add(HandoffBlock(socket, dir, 0.5, true), RawBlock(echo, kRounds));
  }
  for (ContentionFigure* c : {&handoffs, &handoffs_fast})
    c->figure.extra =
        ", \"fifo_share\": " + Fixed(Median(c->fifo), 4) +
        ", \"fifo_share_min\": " + Fixed(*std::min_element(c->fifo.begin(), c->fifo.end()), 4) +
        ", \"fifo_share_max\": " + Fixed(*std::max_element(c->fifo.begin(), c->fifo.end()), 4) +
        ", \"regrant_share\": " + Fixed(Median(c->regrant), 4) +
        ", \"per_thread_min_share\": " + Fixed(*std::min_element(c->lo.begin(), c->lo.end()), 3) +
        ", \"per_thread_max_share\": " + Fixed(*std::max_element(c->hi.begin(), c->hi.end()), 3);

  // Pairs while 1,000 subscribers read every event, beside pairs with none, in the
  // same block; each observed figure is divided by its unobserved one.
  Figure pair_observed{"lock_pair_observed_daemon_path", "us", "lock_pair_daemon_path", {}, {}, ""};
  Figure pair_fast_observed{"lock_pair_observed", "us", "lock_pair", {}, {}, ""};
  for (int b = 0; b < kBlocks; ++b) {
    double alone = PairBlock(*pairer, kRounds), fast_alone = PairBlock(*fast_pairer, kRounds, 100);
    pid_t watchers = StartSubscribers(socket, 1000);
    Settle(socket);
    pair_observed.blocks.push_back(PairBlock(*pairer, kRounds));
    pair_observed.ratios.push_back(pair_observed.blocks.back() / alone);
    pair_fast_observed.blocks.push_back(PairBlock(*fast_pairer, kRounds, 100));
    pair_fast_observed.ratios.push_back(pair_fast_observed.blocks.back() / fast_alone);
    kill(watchers, SIGKILL);
    waitpid(watchers, nullptr, 0);
    Settle(socket);
  }

  // After a client left 20,000 locks abandoned (the table keeps the newest marks).
  Figure abandoned{
      "lock_pair_with_20k_abandoned_daemon_path", "us", "lock_pair_daemon_path", {}, {}, ""};
  Hoard(socket, 20000, "left-");
  const double pair_per_raw = pair.ratio();
  for (int b = 0; b < kBlocks; ++b) {
    double r = RawBlock(echo, kRounds);
    abandoned.blocks.push_back(PairBlock(*pairer, kRounds));
    abandoned.ratios.push_back(abandoned.blocks.back() / r / pair_per_raw);
  }

  // Takeovers, ours and flock's alternating; the ratio is to flock's.
  Figure takeover{"takeover_daemon_path", "us", "takeover_flock", {}, {}, ""};
  Figure takeover_flock{"takeover_flock", "us", "takeover_flock", {}, {}, ""};
  Figure takeover_fast{"takeover", "us", "takeover_flock", {}, {}, ""};
  {
    std::unique_ptr<kvipc::LockSession> observer;
    if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &observer)))
      Die("observer");
    for (int i = 0; i < 30; ++i) {
      takeover.blocks.push_back(OneTakeover(socket, false, observer.get(), dir + "/flock"));
      takeover_flock.blocks.push_back(OneTakeover(socket, true, observer.get(), dir + "/flock"));
      takeover.ratios.push_back(takeover.blocks.back() / takeover_flock.blocks.back());
      takeover_fast.blocks.push_back(
          OneTakeover(socket, false, observer.get(), dir + "/flock", true));
      takeover_fast.ratios.push_back(takeover_fast.blocks.back() / takeover_flock.blocks.back());
      takeover_flock.ratios.push_back(1.0);
    }
  }
  takeover.extra = ", \"minus_flock_in_rtt\": " +
                   Fixed((takeover.value() - takeover_flock.value()) / raw.value(), 2);
  takeover_fast.extra = ", \"minus_flock_in_rtt\": " +
                        Fixed((takeover_fast.value() - takeover_flock.value()) / raw.value(), 2);
  figures.push_back(raw);
  if (near >= 0) figures.push_back(raw_near);
  for (Figure* f : {&flock_pair, &mutex_pair, &ping, &pair, &crowded, &abandoned, &pair_observed,
                    &handoffs.figure, &pair_fast, &crowded_fast, &pair_fast_observed,
                    &handoffs_fast.figure, &takeover, &takeover_fast, &takeover_flock})
    figures.push_back(*f);

  // The second echo server holds a copy of the first one's socket (forked after
  // it): it ends first.
  if (near >= 0) {
    close(near);
    waitpid(near_pid, nullptr, 0);
    unlink((dir + "/near.sock").c_str());
  }
  close(echo);
  waitpid(echo_pid, nullptr, 0);
  pinger.reset();
  pairer.reset();
  fast_pairer.reset();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  close(flock_fd);
  unlink((dir + "/flock-pair").c_str());
  unlink((dir + "/flock").c_str());
  unlink((dir + "/echo.sock").c_str());
  unlink((socket + ".lock").c_str());
  rmdir(dir.c_str());

  std::string placement = PlacementText();
  printf("placement: %s\n", placement.c_str());
  printf("%-30s %12s %24s  %s\n", "figure", "median", "ratio (spread)", "of");
  for (const Figure& f : figures) {
    std::string value = Fixed(f.value(), f.value() < 1 ? 3 : f.unit == "us" ? 1 : 0) + " " + f.unit;
    int digits = f.ratio() < 0.1 ? 4 : 2;
    std::string ratio = f.ratios.empty()
                            ? "-"
                            : Fixed(f.ratio(), digits) + " (" + Fixed(f.ratio_min(), digits) + "-" +
                                  Fixed(f.ratio_max(), digits) + ")";
    printf("%-30s %12s %24s  %s\n", f.name.c_str(), value.c_str(), ratio.c_str(),
           f.ratio_to.c_str());
  }
  for (const ContentionFigure* c : {&handoffs, &handoffs_fast})
    printf(
        "%s: FIFO share %.3f (%.3f-%.3f), re-grants %.3f, per-thread acquisitions %.2f-%.2f "
        "of their mean\n",
        c->figure.name.c_str(), Median(c->fifo), *std::min_element(c->fifo.begin(), c->fifo.end()),
        *std::max_element(c->fifo.begin(), c->fifo.end()), Median(c->regrant),
        *std::min_element(c->lo.begin(), c->lo.end()),
        *std::max_element(c->hi.begin(), c->hi.end()));
  if (!json_path.empty()) {
    FILE* out = fopen(json_path.c_str(), "w");
    if (out == nullptr) Die("cannot write " + json_path);
    fprintf(out, "{\"placement\": %s,\n \"figures\": [\n", PlacementJson().c_str());
    for (size_t i = 0; i < figures.size(); ++i) {
      const Figure& f = figures[i];
      fprintf(out, "  {\"name\": \"%s\", \"unit\": \"%s\", \"median\": %s", f.name.c_str(),
              f.unit.c_str(), Fixed(f.value(), 4).c_str());
      if (!f.ratios.empty())
        fprintf(out, ", \"ratio\": %s, \"ratio_min\": %s, \"ratio_max\": %s, \"ratio_to\": \"%s\"",
                Fixed(f.ratio(), 6).c_str(), Fixed(f.ratio_min(), 6).c_str(),
                Fixed(f.ratio_max(), 6).c_str(), f.ratio_to.c_str());
      fprintf(out, ", \"blocks\": %zu%s}%s\n", f.blocks.size(), f.extra.c_str(),
              i + 1 < figures.size() ? "," : "");
    }
    fprintf(out, "]}\n");
    fclose(out);
    printf("written to %s\n", json_path.c_str());
  }
  return 0;
}
