#ifndef CLUSTER_ETCD_PROCESS_H_
#define CLUSTER_ETCD_PROCESS_H_

// Real etcd members on this machine, for the tests and the bench: each on free
// ports, with its data in a temporary folder, started from the installed etcd
// (KVIPC_ETCD names another executable) and stopped by its pid. A member is also
// killed (SIGKILL) when the thread that started it ends, so a test process that
// crashes leaves none behind: call Start on a thread that outlives the members
// (the one that owns this object). The data folder of a crashed run stays behind
// as kvipc-etcd-* (in /tmp unless Options::parent says otherwise).

#include <cstdint>
#include <string>
#include <vector>

#include "kv_status.h"

namespace kvcluster {

class EtcdProcesses {
 public:
  struct Options {
    int members = 1;
    // Short raft timings keep elections, and so the tests, quick; etcd's least
    // lease TTL follows from them (1.5 elections, so 1 s here).
    int heartbeat_ms = 50;
    int election_ms = 500;
    // The members' storage quota in bytes (0: etcd's default); past it etcd raises
    // its NOSPACE alarm and takes no new keys.
    int64_t quota_bytes = 0;
    // Where the members' temporary folder is made (/dev/shm keeps their data in
    // memory).
    std::string parent = "/tmp";
    // Member i runs inside network namespace netns[i] (through `ip netns exec`)
    // and listens on address hosts[i] there, ports 2379 and 2380; empty: every
    // member on 127.0.0.1, on free ports.
    std::vector<std::string> netns;
    std::vector<std::string> hosts;
  };
  EtcdProcesses() = default;
  ~EtcdProcesses();  // stops every member still running, removes the folder
  EtcdProcesses(const EtcdProcesses&) = delete;
  EtcdProcesses& operator=(const EtcdProcesses&) = delete;

  // The etcd executable, or empty when none is installed.
  static std::string Executable();

  // Starts the members and waits (up to 20 s) until every one answers and they
  // have a leader. False, with the reason and the members' logs, otherwise.
  bool Start(const Options& options, std::string* why);

  // "http://127.0.0.1:P1,http://127.0.0.1:P2,...": what KVIPC_CLUSTER takes.
  std::string ClientUrls() const;
  std::string ClientUrl(int member) const { return client_urls_[size_t(member)]; }
  int pid(int member) const { return pids_[size_t(member)]; }
  int size() const { return int(pids_.size()); }
  // The temporary folder that holds the members' data and logs.
  const std::string& dir() const { return dir_; }

  // Sends the signal to one member and waits for it to end.
  void Kill(int member, int sig);
  // The index of the member that leads now, or -1 (asks every running member).
  int Leader() const;
  // Waits (up to 20 s) until the running members have a leader.
  bool WaitForLeader() const;
  // What the member wrote.
  std::string Log(int member) const;

 private:
  std::string dir_;
  std::vector<std::string> client_urls_;
  std::vector<int> pids_;  // -1 once stopped
};

}  // namespace kvcluster

#endif  // CLUSTER_ETCD_PROCESS_H_
