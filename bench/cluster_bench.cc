// cluster-bench: the price of a lock across machines. An uncontended acquire and
// release through the lock cluster (one etcd member on this machine, its data on
// disk as a real one keeps it) against the same pair through the local daemon,
// in interleaved blocks so that both see the same noise.
//
//   cluster_lock_pair   acquire + release through etcd, as a ratio to lock_pair

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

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

// Sorts its own copy, so the caller's order stays. Needs at least one value; for an even count it
// takes the upper of the middle two: {1, 2, 3, 4} gives 3.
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

}  // namespace

int main(int argc, char** argv) {
  std::string json_path;
  if (argc == 3 && std::string(argv[1]) == "--json")
    json_path = argv[2];
  else if (argc != 1)
    Die("usage: cluster-bench [--json FILE]");
  // Checked before a process or directory is made, so a skipped run leaves nothing behind and
  // still exits with 0.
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

  // An array, not a pointer to a literal: mkdtemp writes the final name over the X's.
  char tmpl[] = "/tmp/cluster-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  std::string dir = tmpl, socket = dir + "/ipc.sock";
  std::string daemon_exe = kvipc::ExecutableDir() + "/ipc-daemon";
  pid_t daemon = fork();
  // The child drops its output so that it doesn't mix with the table. If execl fails, _exit ends
  // it without flushing stdio buffers copied from the parent, which notices only when no socket
  // appears.
  if (daemon == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execl(daemon_exe.c_str(), daemon_exe.c_str(), "--socket", socket.c_str(), nullptr);
    _exit(127);
  }
  struct stat st;
  // Waits for the socket path to exist, 5000 tries with a sleep of 1 ms each, so about five
  // seconds at least before giving up.
  for (int i = 0; i < 5000 && stat(socket.c_str(), &st) != 0; ++i) usleep(1000);
  if (stat(socket.c_str(), &st) != 0) Die("the daemon did not start");

  std::unique_ptr<kvipc::LockSession> local;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &local, &why))) Die(why);
  kvcluster::ClusterConfig config;
  config.members = {etcd.ClientUrl(0)};
  std::unique_ptr<kvcluster::ClusterSession> cluster;
  if (KV_FAILED(kvcluster::ClusterSession::Open(config, &cluster, &why))) Die(why);

  // The odd block count gives each median over blocks a true middle value.
  constexpr int kBlocks = 7, kLocalRounds = 2000, kClusterRounds = 200;
  std::vector<double> local_us, cluster_us, ratios;
  for (int b = 0; b < kBlocks; ++b) {
    local_us.push_back(Block(kLocalRounds, [&] {
      // Each round releases what it took, so the next acquire finds the name free again.
      if (KV_FAILED(local->Acquire("pair", true)) || KV_FAILED(local->Release("pair")))
        Die("local lock pair");
    }));
    cluster_us.push_back(Block(kClusterRounds, [&] {
      std::string w;
      if (KV_FAILED(cluster->Acquire("pair", true, kvipc::kNoDeadline, nullptr, &w)) ||
          KV_FAILED(cluster->Release("pair", &w)))
        Die("cluster lock pair: " + w);
    }));
    // Divides two medians taken back to back, so a slow spell tends to hit both: 5 us local and
    // 500 us cluster give 100.
    ratios.push_back(cluster_us.back() / local_us.back());
  }
  // Both sessions close while the daemon still runs. Waiting for its exit comes before the
  // cleanup, since rmdir removes only an empty directory.
  cluster.reset();
  local.reset();
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  unlink((socket + ".lock").c_str());
  rmdir(dir.c_str());

  // lo and hi point into ratios, which must not change until they are printed; Median below sorts
  // a copy and leaves them valid.
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  printf("%-30s %12s %24s  %s\n", "figure", "median", "ratio (spread)", "of");
  printf("%-30s %9.1f us %24s\n", "lock_pair (this run)", Median(local_us), "1.00");
  char ratio[64];
  // The median of the per-block ratios, which can differ from the quotient of the two medians
  // printed in the table.
  snprintf(ratio, sizeof(ratio), "%.1f (%.1f-%.1f)", Median(ratios), *lo, *hi);
  printf("%-30s %9.1f us %24s  lock_pair\n", "cluster_lock_pair", Median(cluster_us), ratio);
  if (!json_path.empty()) {
    FILE* out = fopen(json_path.c_str(), "w");
    if (out == nullptr) Die("cannot write " + json_path);
    fprintf(out,
            "[\n  {\"name\": \"cluster_lock_pair\", \"unit\": \"us\", \"median\": %.2f, "
            "\"ratio\": %.4f, \"ratio_min\": %.4f, \"ratio_max\": %.4f, \"ratio_to\": "
            "\"lock_pair\", \"lock_pair_median\": %.2f, \"blocks\": %d}\n]\n",
            Median(cluster_us), Median(ratios), *lo, *hi, Median(local_us), kBlocks);
    fclose(out);
    printf("written to %s\n", json_path.c_str());
  }
  return 0;
}
