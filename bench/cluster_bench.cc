// cluster-bench: the price of a lock across machines, on one etcd member on this
// machine with its data on disk (as a real one keeps it), and on another with its
// data in memory (/dev/shm: the figures less the disk's syncs, names ending in
// _memory), in interleaved blocks so that every figure and its floor see the
// same noise.
//
//   cluster_lock_pair        acquire + release through etcd, as a ratio to the
//                            local daemon's lock_pair
//   cluster_lock_process     `ipcctl --cluster URL lock NAME -- true`, the whole
//                            process, as a ratio to `etcdctl lock NAME true`
//   cluster_handover         from a holder's release call to its waiter's grant
//                            (another session of this process), as a ratio to
//                            one etcd round trip (a put); and the part of it past
//                            the release's return, in round trips

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cluster_keys.h"
#include "cluster_session.h"
#include "endpoint.h"
#include "etcd_process.h"
#include "lock_client.h"

namespace {

using kvipc::Clock;

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "cluster-bench: %s\n", what.c_str());
  exit(1);
}

// Takes a copy because it sorts: the caller's samples stay in block order. Needs at least one
// value. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The median of `rounds` timings of one(), in microseconds.
double Block(int rounds, const std::function<void()>& one) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    one();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return Median(samples);
}

// Runs argv to its end, its output dropped; dies unless it exits 0.
void RunToEnd(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> args;
    // The pointers lead into the child's own copy of argv, which lasts until execv replaces the
    // process. execv searches no PATH, so argv[0] has to be a path.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached when execv fails. _exit, not exit: the child must not flush its copy of the parent's
    // stdio buffers or run its exit handlers. The 127 makes the parent's check fail.
    _exit(127);
  }
  int status = 0;
  // pid < 0 is tested first: waitpid(-1) would wait for any child, the daemon included.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Die("'" + argv[0] + " ...' failed");
}

// A ratio's median and spread over the blocks, as "1.0 (0.9-1.1)".
std::string RatioText(const std::vector<double>& ratios) {
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  char text[64];
  snprintf(text, sizeof(text), "%.2f (%.2f-%.2f)", Median(ratios), *lo, *hi);
  return text;
}

// The vectors run in step, one entry per block: ratios[i] is us[i] / floor_us[i], so 300 us over a
// floor of 100 us gives 3. The ratio reported is the median of these, not the quotient of the two
// medians. A string literal is what "of" points to, so nobody frees it.
struct Figure {
  std::string name;
  std::vector<double> us, ratios;
  const char* of;
  std::vector<double> floor_us;
};

// One etcd member, the sessions the figures use on it, and its figures.
struct Member {
  // Declared first, so destroyed last: the sessions and the client below go while etcd's owner
  // still stands.
  kvcluster::EtcdProcesses etcd;
  kvcluster::ClusterConfig config;
  std::unique_ptr<kvcluster::ClusterSession> pair_session, holder, waiter;
  std::unique_ptr<kvcluster::EtcdClient> calls;
  Figure pair, handover, past, process;

  Member(const std::string& suffix, const std::string& parent)
      : pair{"cluster_lock_pair" + suffix, {}, {}, "lock_pair", {}},
        handover{"cluster_handover" + suffix, {}, {}, "etcd round trip", {}},
        past{"cluster_handover_past_release" + suffix, {}, {}, "etcd round trip", {}},
        process{"cluster_lock_process" + suffix, {}, {}, "etcdctl lock", {}} {
    std::string why;
    kvcluster::EtcdProcesses::Options options;
    options.heartbeat_ms = 100;  // etcd's own defaults
    options.election_ms = 1000;
    options.parent = parent;
    if (!etcd.Start(options, &why)) Die(why);
    // Filled in before the sessions and the client are made, since all of them take their etcd
    // address from it.
    config.members = {etcd.ClientUrl(0)};
    for (auto* s : {&pair_session, &holder, &waiter})
      if (KV_FAILED(kvcluster::ClusterSession::Open(config, s, &why))) Die(why);
    calls = std::make_unique<kvcluster::EtcdClient>(config.members);
  }
  // Returns just on success, so callers use the reply unchecked. The ten-second deadline starts
  // anew with each call.
  kvcluster::Json Call(const char* path, const kvcluster::Json& request) {
    kvcluster::Json reply;
    std::string w;
    if (KV_FAILED(
            calls->Call(path, request, kvipc::DeadlineIn(std::chrono::seconds(10)), &reply, &w)))
      Die(std::string(path) + ": " + w);
    return reply;
  }
};

}  // namespace

// Starts the etcd members and a daemon of its own, measures everything block by block, stops the
// daemon, and then prints the table and, when asked, the JSON.
int main(int argc, char** argv) {
  std::string json_path;
  if (argc == 3 && std::string(argv[1]) == "--json")
    json_path = argv[2];
  else if (argc != 1)
    Die("usage: cluster-bench [--json FILE]");
  if (kvcluster::EtcdProcesses::Executable().empty()) {
    printf("cluster_lock_pair: skipped, etcd is not installed (Debian: etcd-server)\n");
    // Exits 0, so a machine without etcd counts as skipped, not failed.
    return 0;
  }
  std::vector<std::unique_ptr<Member>> members;
  members.push_back(std::make_unique<Member>("", "/tmp"));
  struct stat shm;
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode))
    members.push_back(std::make_unique<Member>("_memory", "/dev/shm"));

  std::string why;
  // A writable array, because mkdtemp replaces the X's in place. The new directory keeps this
  // daemon's socket apart from that of a daemon already running.
  char tmpl[] = "/tmp/cluster-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  std::string dir = tmpl, socket = dir + "/ipc.sock";
  std::string daemon_exe = kvipc::ExecutableDir() + "/ipc-daemon";
  pid_t daemon = fork();
  if (daemon == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(daemon_exe.c_str(), daemon_exe.c_str(), "--socket", socket.c_str(), nullptr);
    _exit(127);
  }
  struct stat st;
  // The socket's appearance is the sign that the daemon is up: up to 5000 looks, 1 ms apart, so
  // about five seconds. A child whose exec failed never makes it, and the check after the loop
  // ends the run.
  for (int i = 0; i < 5000 && stat(socket.c_str(), &st) != 0; ++i) usleep(1000);
  if (stat(socket.c_str(), &st) != 0) Die("the daemon did not start");
  std::unique_ptr<kvipc::LockSession> local;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &local, &why))) Die(why);

  const std::string etcd_exe = kvcluster::EtcdProcesses::Executable();
  // Looks beside etcd: "/usr/bin/etcd" keeps "/usr/bin/" and gives "/usr/bin/etcdctl".
  const std::string etcdctl = etcd_exe.substr(0, etcd_exe.rfind('/') + 1) + "etcdctl";
  const bool have_etcdctl = access(etcdctl.c_str(), X_OK) == 0;
  const std::string ipcctl = kvipc::ExecutableDir() + "/ipcctl";

  constexpr int kBlocks = 7, kLocalRounds = 2000, kClusterRounds = 200, kHandovers = 40,
                kProcesses = 10;
  const kvcluster::Json rtt_put = {{"key", kvcluster::Base64("/kvipc-bench/rtt")},
                                   {"value", kvcluster::Base64("x")}};
  const std::string line = kvcluster::LinePrefix("handover");
  // Asks how many keys start with the line's prefix, without fetching them. etcd's JSON interface
  // takes keys and values as base64.
  const kvcluster::Json line_count = {{"key", kvcluster::Base64(line)},
                                      {"range_end", kvcluster::Base64(kvcluster::RangeEnd(line))},
                                      {"count_only", true}};
  for (int b = 0; b < kBlocks; ++b) {
    // Measured once per block and shared by the members, so their pair ratios in that block have
    // the same divisor.
    const double local_us = Block(kLocalRounds, [&] {
      if (KV_FAILED(local->Acquire("pair", true)) || KV_FAILED(local->Release("pair")))
        Die("local lock pair");
    });
    for (auto& m : members) {
      m->pair.floor_us.push_back(local_us);
      m->pair.us.push_back(Block(kClusterRounds, [&] {
        std::string w;
        if (KV_FAILED(m->pair_session->Acquire("pair", true, kvipc::kNoDeadline, nullptr, &w)) ||
            KV_FAILED(m->pair_session->Release("pair", &w)))
          Die("cluster lock pair: " + w);
      }));
      m->pair.ratios.push_back(m->pair.us.back() / local_us);

      // Overwrites one key each time, so the store gains revisions but no further keys.
      const double rtt = Block(kClusterRounds, [&] { m->Call("/v3/kv/put", rtt_put); });
      // Each hand-over: the holder releases once the waiter stands in line behind it.
      std::vector<double> total, after;
      for (int i = 0; i < kHandovers; ++i) {
        if (KV_FAILED(m->holder->Acquire("handover", false))) Die("handover: the holder's acquire");
        // Written by the waiting thread and read after join, which orders the two; no atomic is
        // needed.
        Clock::time_point granted{};
        kvStatus got = KV_OK;
        std::thread waiting([&] {
          got = m->waiter->Acquire("handover", true, kvipc::DeadlineIn(std::chrono::seconds(10)));
          granted = Clock::now();
        });
        // Two keys in line are the holder's and the waiter's. Releasing earlier could time an
        // acquire that never had to wait. Each look is a full round trip to etcd, which paces the
        // loop.
        while (kvcluster::Int(m->Call("/v3/kv/range", line_count), "count") < 2) {
        }
        auto t0 = Clock::now();
        if (KV_FAILED(m->holder->Release("handover"))) Die("handover: the release");
        auto t1 = Clock::now();
        waiting.join();
        // The waiter's release also frees the lock for the holder's acquire in the next round.
        if (KV_FAILED(got) || KV_FAILED(m->waiter->Release("handover"))) Die("handover: the grant");
        total.push_back(std::chrono::duration<double, std::micro>(granted - t0).count());
        // Negative when the grant arrives before Release returns: with the return at 900 us and
        // the grant at 700 us, total gets 700 and after gets -200.
        after.push_back(std::chrono::duration<double, std::micro>(granted - t1).count());
      }
      // Both figures are divided by this block's round trip: a hand-over of 1000 us at 400 us a
      // round trip gives 2.5.
      for (auto [f, v] : {std::pair{&m->handover, Median(total)}, {&m->past, Median(after)}}) {
        f->us.push_back(v);
        f->floor_us.push_back(rtt);
        f->ratios.push_back(v / rtt);
      }

      if (have_etcdctl) {
        const std::string url = m->etcd.ClientUrl(0);
        m->process.floor_us.push_back(Block(kProcesses, [&] {
          RunToEnd(
              {etcdctl, "--endpoints=" + url, "lock", kvcluster::RecordKey("process"), "true"});
        }));
        m->process.us.push_back(Block(kProcesses, [&] {
          RunToEnd({ipcctl, "--cluster", url, "lock", "process", "--", "true"});
        }));
        m->process.ratios.push_back(m->process.us.back() / m->process.floor_us.back());
      }
    }
  }
  // The session closes before its daemon is told to stop, and waitpid sees the daemon gone before
  // its files are cleared. rmdir removes an empty directory only, so the lock file goes first.
  local.reset();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  unlink((socket + ".lock").c_str());
  rmdir(dir.c_str());

  // Points into the members, which live until main returns.
  std::vector<const Figure*> figures;
  for (auto& m : members) {
    for (const Figure* f : {&m->pair, &m->handover, &m->past}) figures.push_back(f);
    // Without etcdctl this figure's vectors are empty, and Median and RatioText need at least one
    // entry.
    if (have_etcdctl) figures.push_back(&m->process);
  }
  printf("%-36s %12s %24s  %s\n", "figure", "median", "ratio (spread)", "of");
  for (const Figure* f : figures) {
    printf("%-36s %9.1f us %24s  %s (%.1f us)\n", f->name.c_str(), Median(f->us),
           RatioText(f->ratios).c_str(), f->of, Median(f->floor_us));
  }
  if (!have_etcdctl) printf("cluster_lock_process: skipped, etcdctl is not installed\n");
  if (!json_path.empty()) {
    FILE* out = fopen(json_path.c_str(), "w");
    if (out == nullptr) Die("cannot write " + json_path);
    fprintf(out, "[\n");
    for (size_t i = 0; i < figures.size(); ++i) {
      const Figure& f = *figures[i];
      auto [lo, hi] = std::minmax_element(f.ratios.begin(), f.ratios.end());
      // The strings go in unescaped, which holds because names and "of" are built from literals
      // without quotes or backslashes. The last entry gets no comma, as JSON requires.
      fprintf(out,
              "  {\"name\": \"%s\", \"unit\": \"us\", \"median\": %.2f, \"ratio\": %.4f, "
              "\"ratio_min\": %.4f, \"ratio_max\": %.4f, \"ratio_to\": \"%s\", "
              "\"floor_median\": %.2f, \"blocks\": %d}%s\n",
              f.name.c_str(), Median(f.us), Median(f.ratios), *lo, *hi, f.of, Median(f.floor_us),
              kBlocks, i + 1 < figures.size() ? "," : "");
    }
    fprintf(out, "]\n");
    fclose(out);
    printf("written to %s\n", json_path.c_str());
  }
  return 0;
}
