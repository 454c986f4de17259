// cluster-bench: the price of a lock across machines, on one etcd member on this
// machine (its data on disk as a real one keeps it), in interleaved blocks so
// that every figure and its floor see the same noise.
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
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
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

struct Figure {
  const char* name;
  std::vector<double> us, ratios;
  const char* of;
  std::vector<double> floor_us;
};

}  // namespace

int main(int argc, char** argv) {
  std::string json_path;
  if (argc == 3 && std::string(argv[1]) == "--json")
    json_path = argv[2];
  else if (argc != 1)
    Die("usage: cluster-bench [--json FILE]");
  if (kvcluster::EtcdProcesses::Executable().empty()) {
    printf("cluster_lock_pair: skipped, etcd is not installed (Debian: etcd-server)\n");
    return 0;
  }
  kvcluster::EtcdProcesses etcd;
  std::string why;
  kvcluster::EtcdProcesses::Options options;
  options.heartbeat_ms = 100;  // etcd's own defaults
  options.election_ms = 1000;
  if (!etcd.Start(options, &why)) Die(why);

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
  for (int i = 0; i < 5000 && stat(socket.c_str(), &st) != 0; ++i) usleep(1000);
  if (stat(socket.c_str(), &st) != 0) Die("the daemon did not start");

  std::unique_ptr<kvipc::LockSession> local;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &local, &why))) Die(why);
  kvcluster::ClusterConfig config;
  config.members = {etcd.ClientUrl(0)};
  std::unique_ptr<kvcluster::ClusterSession> cluster;
  if (KV_FAILED(kvcluster::ClusterSession::Open(config, &cluster, &why))) Die(why);

  std::unique_ptr<kvcluster::ClusterSession> holder, waiter;
  if (KV_FAILED(kvcluster::ClusterSession::Open(config, &holder, &why)) ||
      KV_FAILED(kvcluster::ClusterSession::Open(config, &waiter, &why)))
    Die(why);
  kvcluster::EtcdClient calls(config.members);
  auto call = [&](const char* path, const kvcluster::Json& request) {
    kvcluster::Json reply;
    std::string w;
    if (KV_FAILED(
            calls.Call(path, request, kvipc::DeadlineIn(std::chrono::seconds(10)), &reply, &w)))
      Die(std::string(path) + ": " + w);
    return reply;
  };
  const std::string etcd_exe = kvcluster::EtcdProcesses::Executable();
  const std::string etcdctl = etcd_exe.substr(0, etcd_exe.rfind('/') + 1) + "etcdctl";
  const bool have_etcdctl = access(etcdctl.c_str(), X_OK) == 0;
  const std::string ipcctl = kvipc::ExecutableDir() + "/ipcctl";

  constexpr int kBlocks = 7, kLocalRounds = 2000, kClusterRounds = 200, kHandovers = 40,
                kProcesses = 10;
  Figure pair{"cluster_lock_pair", {}, {}, "lock_pair", {}};
  Figure process{"cluster_lock_process", {}, {}, "etcdctl lock", {}};
  Figure handover{"cluster_handover", {}, {}, "etcd round trip", {}};
  Figure past{"cluster_handover_past_release", {}, {}, "etcd round trip", {}};
  const kvcluster::Json rtt_put = {{"key", kvcluster::Base64("/kvipc-bench/rtt")},
                                   {"value", kvcluster::Base64("x")}};
  const std::string line = kvcluster::LinePrefix("handover");
  const kvcluster::Json line_count = {{"key", kvcluster::Base64(line)},
                                      {"range_end", kvcluster::Base64(kvcluster::RangeEnd(line))},
                                      {"count_only", true}};
  for (int b = 0; b < kBlocks; ++b) {
    pair.floor_us.push_back(Block(kLocalRounds, [&] {
      if (KV_FAILED(local->Acquire("pair", true)) || KV_FAILED(local->Release("pair")))
        Die("local lock pair");
    }));
    pair.us.push_back(Block(kClusterRounds, [&] {
      std::string w;
      if (KV_FAILED(cluster->Acquire("pair", true, kvipc::kNoDeadline, nullptr, &w)) ||
          KV_FAILED(cluster->Release("pair", &w)))
        Die("cluster lock pair: " + w);
    }));
    pair.ratios.push_back(pair.us.back() / pair.floor_us.back());

    const double rtt = Block(kClusterRounds, [&] { call("/v3/kv/put", rtt_put); });
    // Each hand-over: the holder releases once the waiter stands in line behind it.
    std::vector<double> total, after;
    for (int i = 0; i < kHandovers; ++i) {
      if (KV_FAILED(holder->Acquire("handover", false))) Die("handover: the holder's acquire");
      std::atomic<bool> done{false};
      Clock::time_point granted{};
      kvStatus got = KV_OK;
      std::thread waiting([&] {
        got = waiter->Acquire("handover", true, kvipc::DeadlineIn(std::chrono::seconds(10)));
        granted = Clock::now();
        done = true;
      });
      while (kvcluster::Int(call("/v3/kv/range", line_count), "count") < 2) {
      }
      auto t0 = Clock::now();
      if (KV_FAILED(holder->Release("handover"))) Die("handover: the release");
      auto t1 = Clock::now();
      waiting.join();
      if (KV_FAILED(got) || KV_FAILED(waiter->Release("handover"))) Die("handover: the grant");
      total.push_back(std::chrono::duration<double, std::micro>(granted - t0).count());
      after.push_back(std::chrono::duration<double, std::micro>(granted - t1).count());
    }
    handover.us.push_back(Median(total));
    handover.floor_us.push_back(rtt);
    handover.ratios.push_back(Median(total) / rtt);
    past.us.push_back(Median(after));
    past.floor_us.push_back(rtt);
    past.ratios.push_back(Median(after) / rtt);

    if (have_etcdctl) {
      process.floor_us.push_back(Block(kProcesses, [&] {
        RunToEnd({etcdctl, "--endpoints=" + etcd.ClientUrl(0), "lock",
                  kvcluster::RecordKey("process"), "true"});
      }));
      process.us.push_back(Block(kProcesses, [&] {
        RunToEnd({ipcctl, "--cluster", etcd.ClientUrl(0), "lock", "process", "--", "true"});
      }));
      process.ratios.push_back(process.us.back() / process.floor_us.back());
    }
  }
  cluster.reset();
  holder.reset();
  waiter.reset();
  local.reset();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  unlink((socket + ".lock").c_str());
  rmdir(dir.c_str());

  std::vector<const Figure*> figures = {&pair, &handover, &past};
  if (have_etcdctl) figures.push_back(&process);
  printf("%-30s %12s %24s  %s\n", "figure", "median", "ratio (spread)", "of");
  for (const Figure* f : figures) {
    printf("%-30s %9.1f us %24s  %s (%.1f us)\n", f->name, Median(f->us),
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
      fprintf(out,
              "  {\"name\": \"%s\", \"unit\": \"us\", \"median\": %.2f, \"ratio\": %.4f, "
              "\"ratio_min\": %.4f, \"ratio_max\": %.4f, \"ratio_to\": \"%s\", "
              "\"floor_median\": %.2f, \"blocks\": %d}%s\n",
              f.name, Median(f.us), Median(f.ratios), *lo, *hi, f.of, Median(f.floor_us), kBlocks,
              i + 1 < figures.size() ? "," : "");
    }
    fprintf(out, "]\n");
    fclose(out);
    printf("written to %s\n", json_path.c_str());
  }
  return 0;
}
