/*
 * Runs etcd members as child processes and tracks them by index: client_urls_ and pids_ run in
 * parallel, and member i keeps its data and log under dir_ by the name "m" plus i. Start settles
 * the addresses, forks the members, then polls their status over HTTP until a leader is known. A
 * pid of -1 marks a stopped member, which Kill and the leader queries skip. The destructor ends
 * what still runs, then removes the folder.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "etcd_client.h"
#include "etcd_process.h"

namespace kvcluster {
namespace {

// prctl's option that sets the signal a child gets when the thread that forked it
// ends: its value in <sys/prctl.h>.
constexpr int kParentDeathSignalOption = 1;

// A port nobody listens on now. Another process may take it before etcd does;
// Start then fails with etcd's own words, and a run again picks others.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reads back.
  // The socket is closed again so that etcd can bind the number.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Member IDs are unsigned 64-bit numbers, written as decimal strings.
uint64_t MemberId(const Json& j, const char* key) {
  // An absent key or a value that is not a string reads as 0, the same as no leader. The contains
  // test must come before the const operator[], which needs a key that exists.
  if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return 0;
  return strtoull(j[key].get_ref<const std::string&>().c_str(), nullptr, 10);
}

// The member's status: its id and the leader's id (0 without one).
bool MemberStatus(const std::string& url, uint64_t* self, uint64_t* leader) {
  EtcdClient client({url});
  Json reply;
  if (KV_FAILED(client.Call("/v3/maintenance/status", Json::object(),
                            kvipc::DeadlineIn(std::chrono::milliseconds(500)), &reply, nullptr)))
    return false;
  *self = MemberId(reply["header"], "member_id");
  *leader = MemberId(reply, "leader");
  return true;
}

// `ip`, which runs a member inside a network namespace; empty when not installed.
std::string IpExecutable() {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
    if (std::string exe = std::string(dir) + "/ip"; access(exe.c_str(), X_OK) == 0) return exe;
  return "";
}

}  // namespace

std::string EtcdProcesses::Executable() {
  // A non-empty KVIPC_ETCD is final: when it names nothing executable the answer is empty, with no
  // search of PATH.
  if (const char* own = getenv("KVIPC_ETCD"); own != nullptr && *own != '\0')
    return access(own, X_OK) == 0 ? own : "";
  const char* path = getenv("PATH");
  std::stringstream dirs(path ? std::string(path) + ":/usr/bin" : "/usr/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/etcd").c_str(), X_OK) == 0) return dir + "/etcd";
  return "";
}

bool EtcdProcesses::Start(const Options& options, std::string* why) {
  std::string exe = Executable();
  if (exe.empty()) {
    *why = "etcd is not installed";
    return false;
  }
  // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards. dir_ is set only
  // once the folder exists.
  std::string tmpl = options.parent + "/kvipc-etcd-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    *why = "cannot make a temporary folder in " + options.parent;
    return false;
  }
  dir_ = tmpl;
  std::vector<std::string> peers;
  std::string initial;
  const bool placed = !options.hosts.empty();
  // All addresses are settled before the first fork, because each member's command line carries
  // the complete peer list, as in m0=URL0,m1=URL1. A non-empty hosts needs an entry for each
  // member.
  for (int i = 0; i < options.members; ++i) {
    std::string host = placed ? options.hosts[size_t(i)] : "127.0.0.1";
    client_urls_.push_back("http://" + host + ":" + std::to_string(placed ? 2379 : FreePort()));
    peers.push_back("http://" + host + ":" + std::to_string(placed ? 2380 : FreePort()));
    initial += (i ? "," : "") + ("m" + std::to_string(i)) + "=" + peers.back();
  }
  for (int i = 0; i < options.members; ++i) {
    std::string name = "m" + std::to_string(i);
    std::vector<std::string> args = {exe,
                                     "--name",
                                     name,
                                     "--data-dir",
                                     dir_ + "/" + name,
                                     "--listen-client-urls",
                                     client_urls_[size_t(i)],
                                     "--advertise-client-urls",
                                     client_urls_[size_t(i)],
                                     "--listen-peer-urls",
                                     peers[size_t(i)],
                                     "--initial-advertise-peer-urls",
                                     peers[size_t(i)],
                                     "--initial-cluster",
                                     initial,
                                     "--initial-cluster-state",
                                     "new",
                                     "--initial-cluster-token",
                                     dir_,
                                     "--heartbeat-interval",
                                     std::to_string(options.heartbeat_ms),
                                     "--election-timeout",
                                     std::to_string(options.election_ms)};
    if (options.quota_bytes > 0)
      args.insert(args.end(), {"--quota-backend-bytes", std::to_string(options.quota_bytes)});
    // The prefix goes in front, so argv[0] becomes ip and etcd's path one of its arguments. A
    // non-empty netns needs an entry for each member.
    if (!options.netns.empty())
      args.insert(args.begin(), {IpExecutable(), "netns", "exec", options.netns[size_t(i)]});
    std::string log = dir_ + "/" + name + ".log";
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // The member dies with the thread that started it, so a test that crashes
      // leaves no etcd running. A parent that died before the signal was asked
      // for is seen as a changed parent pid.
      if (prctl(kParentDeathSignalOption, SIGKILL) != 0 || getppid() != parent) _exit(126);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    pids_.push_back(pid);
  }
  // Members already started stay in pids_ when this fails, so the destructor still stops them.
  if (!WaitForLeader()) {
    *why = "etcd did not come up within 20 s";
    for (int i = 0; i < options.members; ++i)
      *why += "\n--- m" + std::to_string(i) + ":\n" + Log(i);
    return false;
  }
  return true;
}

EtcdProcesses::~EtcdProcesses() {
  // The members end before their folder is removed, since they write there. A failed removal is
  // left in ec instead of being thrown from the destructor.
  for (int i = 0; i < size(); ++i) Kill(i, SIGTERM);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string EtcdProcesses::ClientUrls() const {
  std::string urls;
  for (size_t i = 0; i < client_urls_.size(); ++i) urls += (i ? "," : "") + client_urls_[i];
  return urls;
}

void EtcdProcesses::Kill(int member, int sig) {
  int& pid = pids_[size_t(member)];
  // This also guards the call below: kill with pid -1 would signal every process this one may
  // signal.
  if (pid <= 0) return;
  kill(pid, sig);
  // A member that does not end on SIGTERM within the bound is killed outright.
  for (int i = 0; i < 2000; ++i) {
    // WNOHANG gives 0 while the member runs, so 2000 rounds of 10 ms wait about 20 s. Collecting
    // the child also keeps it from staying behind as a zombie.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

int EtcdProcesses::Leader() const {
  // The first pass collects each running member's own ID and the leader it reports, the last
  // report winning; the second looks that ID up. With IDs 11, 22, 33 and leader 22 the result is
  // 1.
  std::vector<uint64_t> ids(client_urls_.size(), 0);
  uint64_t leader = 0;
  for (size_t i = 0; i < client_urls_.size(); ++i) {
    uint64_t l = 0;
    if (pids_[i] > 0 && MemberStatus(client_urls_[i], &ids[i], &l) && l != 0) leader = l;
  }
  for (size_t i = 0; i < ids.size(); ++i)
    if (leader != 0 && ids[i] == leader && pids_[i] > 0) return int(i);
  return -1;
}

bool EtcdProcesses::WaitForLeader() const {
  auto until = kvipc::DeadlineIn(std::chrono::seconds(20));
  while (kvipc::Clock::now() < until) {
    bool all = true;
    for (size_t i = 0; i < client_urls_.size() && all; ++i) {
      uint64_t self = 0, leader = 0;
      if (pids_[i] > 0) all = MemberStatus(client_urls_[i], &self, &leader) && leader != 0;
    }
    // Reports alone are not enough: after a leader is killed, followers may still name it for a
    // while. Leader() also checks that the ID belongs to a running member.
    if (all && Leader() >= 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string EtcdProcesses::Log(int member) const {
  // A log that cannot be opened gives an empty text.
  std::ifstream in(dir_ + "/m" + std::to_string(member) + ".log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kvcluster
