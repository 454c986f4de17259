// Lock holders through real network partitions: three etcd members, each in a
// network namespace of its own, and the holders in two more, joined by a bridge;
// nftables cuts links the way a network fails (packets dropped, no reset). The
// holders use the C API; each tells from its own side when it believes it holds
// (a grant, then each check of its session), writes to a fenced store while it
// does, and a holder told it lost its lock tries one write more once the next
// owner has written, as a paused holder would. Each case checks that no two
// believed at once and that the store refused that stale write.
//
// Needs root (namespaces, nftables): skips otherwise. Every namespace a run makes
// is named kvpt<PID>-*, so a run first removes those left by a run that died; the
// links, bridge and nft tables live inside them and go with them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster_fixture.h"
#include "kvipc/kvipc.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kTtl = 2;  // seconds; the members' least is 1
constexpr const char* kLock = "partition.lock";

std::string Tool(const char* name) {
  for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
    if (std::string exe = std::string(dir) + "/" + name; access(exe.c_str(), X_OK) == 0) return exe;
  return "";
}

// Runs a command to its end; false with what it said when it fails.
bool Run(const std::vector<std::string>& argv, std::string* why) {
  kvtest::Subprocess::Options o;
  o.merge_stderr = true;
  kvtest::Subprocess p(argv, o);
  if (p.Wait() == 0) return true;
  std::string line;
  for (const auto& a : argv) line += a + " ";
  *why = line + ": " + p.Stdout();
  return false;
}

// Whether process `pid` runs (a killed run not yet reaped is dead too).
bool Alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t end = line.rfind(") ");
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// The namespaces of one test: a hub holding the bridge, and one namespace per
// node (the members, then the clients) with one link to the bridge, node i at
// 10.213.0.(i+1). The calling thread is moved into the last client namespace (to
// reach the members) and moved back when this ends.
class Network {
 public:
  Network() : prefix_("kvpt" + std::to_string(getpid()) + "-") {}
  ~Network() {
    if (home_ >= 0) {
      setns(home_, CLONE_NEWNET);
      close(home_);
    }
    std::string ignored;
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      Run({ip_, "netns", "del", *it}, &ignored);
  }

  // Removes what a dead earlier run left behind.
  void RemoveLeftovers() {
    kvtest::Subprocess list({ip_, "netns", "list"});
    list.Wait();
    std::istringstream lines(list.Stdout());
    std::string name, rest;
    while (lines >> name && std::getline(lines, rest)) {
      if (name.rfind("kvpt", 0) != 0) continue;
      int pid = atoi(name.c_str() + 4);
      if (pid > 0 && pid != getpid() && !Alive(pid)) {
        std::string ignored;
        Run({ip_, "netns", "del", name}, &ignored);
      }
    }
  }

  bool Make(int nodes, std::string* why) {
    ip_ = Tool("ip");
    nft_ = Tool("nft");
    if (ip_.empty() || nft_.empty()) {
      *why = "ip or nft is not installed";
      return false;
    }
    RemoveLeftovers();
    std::string hub = prefix_ + "hub";
    if (!AddNamespace(hub, why) || !In(hub, {ip_, "link", "add", "br0", "type", "bridge"}, why) ||
        !In(hub, {ip_, "link", "set", "br0", "up"}, why))
      return false;
    for (int i = 0; i < nodes; ++i) {
      std::string ns = Node(i), veth = "v" + std::to_string(i);
      if (!AddNamespace(ns, why) ||
          !In(hub, {ip_, "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns},
              why) ||
          !In(hub, {ip_, "link", "set", veth, "master", "br0", "up"}, why) ||
          !In(ns, {ip_, "addr", "add", Address(i) + "/24", "dev", "eth0"}, why) ||
          !In(ns, {ip_, "link", "set", "eth0", "up"}, why) ||
          !In(ns, {ip_, "link", "set", "lo", "up"}, why))
        return false;
    }
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (!Enter(Node(nodes - 1))) {
      *why = "cannot enter the client namespace";
      return false;
    }
    return true;
  }

  std::string Node(int i) const { return prefix_ + "n" + std::to_string(i); }
  static std::string Address(int i) { return "10.213.0." + std::to_string(i + 1); }

  // Moves the calling thread (and the threads it starts) into node i's namespace.
  bool Enter(const std::string& ns) const {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    return ok;
  }

  // Node `from` drops every packet to and from the nodes listed, until Heal.
  bool Cut(int from, const std::vector<int>& peers, std::string* why) {
    std::string set;
    for (int p : peers) set += (set.empty() ? "" : ", ") + Address(p);
    const std::string ns = Node(from);
    cut_.push_back(from);
    return In(ns, {nft_, "add table inet cut"}, why) &&
           In(ns, {nft_, "add chain inet cut in { type filter hook input priority 0 ; }"}, why) &&
           In(ns, {nft_, "add chain inet cut out { type filter hook output priority 0 ; }"}, why) &&
           In(ns, {nft_, "add rule inet cut in ip saddr { " + set + " } drop"}, why) &&
           In(ns, {nft_, "add rule inet cut out ip daddr { " + set + " } drop"}, why);
  }
  // Mends every cut: a member cut off takes long to stop, trying to reach the others.
  void HealAll() {
    std::string ignored;
    for (int node : cut_) In(Node(node), {nft_, "delete table inet cut"}, &ignored);
    cut_.clear();
  }

 private:
  bool AddNamespace(const std::string& ns, std::string* why) {
    if (!Run({ip_, "netns", "add", ns}, why)) return false;
    made_.push_back(ns);
    return true;
  }
  bool In(const std::string& ns, std::vector<std::string> argv, std::string* why) {
    argv.insert(argv.begin(), {ip_, "netns", "exec", ns});
    return Run(argv, why);
  }

  std::string prefix_, ip_, nft_;
  std::vector<std::string> made_;
  std::vector<int> cut_;
  int home_ = -1;
};

// The resource the lock guards: a write carries its writer's token and is refused
// once a larger token has written.
class FencedStore {
 public:
  bool Write(uint64_t token) {
    std::lock_guard<std::mutex> hold(mu_);
    if (token < largest_) return false;
    largest_ = token;
    changed_.notify_all();
    return true;
  }
  // Waits (up to the bound) until a token larger than `token` has written.
  bool WaitPast(uint64_t token) {
    std::unique_lock<std::mutex> hold(mu_);
    return changed_.wait_for(hold, kvtest::kWaitBound, [&] { return largest_ > token; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t largest_ = 0;
};

// One holder: takes the lock, then checks its session and writes to the store
// every few milliseconds until `hold_for` has passed (then unlocks) or it is told
// the lock is lost. What it believed, from its own side, is [from, to]: from the
// grant's return to the start of its last check that said OK (or of its unlock).
struct Holder {
  std::string ns, members;
  std::chrono::milliseconds hold_for{0};
  // What happened:
  std::atomic<bool> granted{false};
  bool lost = false, stale_refused = false, stale_tried = false;
  uint64_t token = 0;
  Clock::time_point from, to, lost_at;
  std::string failure;
  std::mutex mu;
  std::condition_variable changed;

  void Run(const Network& net, FencedStore* store) {
    if (!net.Enter(ns)) {
      failure = "cannot enter " + ns;
      return Done();
    }
    kvipc_session* s = nullptr;
    const auto until = Clock::now() + kvtest::kWaitBound;
    while (!granted && Clock::now() < until) {
      kvipc_session_close(s);
      s = nullptr;
      if (kvipc_session_open_cluster(members.c_str(), kTtl, &s) != KVIPC_OK) {
        failure = std::string("open: ") + kvipc_last_reason();
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      kvipc_status st = kvipc_lock_timeout(s, kLock, uint32_t(std::max<int64_t>(1, left.count())));
      if (KVIPC_SUCCEEDED(st)) {
        from = to = Clock::now();
        kvipc_grant g{};
        if (kvipc_lock_token(s, kLock, &g) == KVIPC_OK) token = g.token;
        granted = true;
      } else {
        failure = std::string("lock: ") + kvipc_status_name(st);
      }
    }
    Notify();
    while (granted) {
      auto check = Clock::now();
      if (check - from >= hold_for) {
        to = check;
        kvipc_unlock(s, kLock);
        break;
      }
      if (kvipc_session_service(s) != KVIPC_OK) {
        lost = true;
        lost_at = Clock::now();
        Notify();
        // One write more, as a holder that did not hear in time would make.
        stale_tried = store->WaitPast(token);
        stale_refused = stale_tried && !store->Write(token);
        break;
      }
      to = check;
      store->Write(token);
      pollfd p{int(kvipc_session_watch_handle(s)), POLLIN, 0};
      poll(&p, 1, 5);
    }
    kvipc_session_close(s);
    Done();
  }
  bool WaitFor(const std::function<bool()>& what) {
    std::unique_lock<std::mutex> hold(mu);
    return changed.wait_for(hold, kvtest::kWaitBound, what);
  }

 private:
  bool done_ = false;
  void Notify() {
    std::lock_guard<std::mutex> hold(mu);
    changed.notify_all();
  }
  void Done() {
    std::lock_guard<std::mutex> hold(mu);
    done_ = true;
    changed.notify_all();
  }
};

long long Ms(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

struct PartitionTest : ::testing::Test {
  // Nodes 0-2 are the members, 3 the holder under the fault, 4 the other holder
  // (and this thread).
  static constexpr int kMembers = 3, kFaulty = 3, kOther = 4;
  Network net;
  kvcluster::EtcdProcesses etcd;
  FencedStore store;
  Holder first, second;
  kvtest::JoinedThreads threads;

  void SetUp() override {
    REQUIRE_ETCD();
    if (geteuid() != 0) {
      printf("skipped: network partitions need root (namespaces, nftables)\n");
      GTEST_SKIP() << "not root";
    }
    std::string why;
    if (!net.Make(kMembers + 2, &why)) {
      printf("skipped: cannot make network namespaces: %s\n", why.c_str());
      GTEST_SKIP() << why;
    }
    kvcluster::EtcdProcesses::Options o;
    o.members = kMembers;
    for (int i = 0; i < kMembers; ++i) {
      o.netns.push_back(net.Node(i));
      o.hosts.push_back(Network::Address(i));
    }
    ASSERT_TRUE(etcd.Start(o, &why)) << why;
  }

  void TearDown() override { net.HealAll(); }

  std::string Urls(const std::vector<int>& members) const {
    std::string urls;
    for (int m : members) urls += (urls.empty() ? "" : ",") + etcd.ClientUrl(m);
    return urls;
  }

  // The first holder takes the lock, the second queues behind it; then `cut`
  // runs, and both end within their bounds.
  void Play(const std::function<void()>& cut) {
    first.ns = net.Node(kFaulty);
    second.ns = net.Node(kOther);
    second.hold_for = std::chrono::milliseconds(200);
    threads.emplace_back([this] { first.Run(net, &store); });
    ASSERT_TRUE(first.WaitFor([this] { return first.granted.load(); })) << first.failure;
    threads.emplace_back([this] { second.Run(net, &store); });
    cut();
    for (auto& t : threads) t.join();
  }

  // What every case must show from the holders' side.
  void ExpectOneOwnerAndFencing() {
    ASSERT_TRUE(first.granted) << first.failure;
    ASSERT_TRUE(second.granted) << second.failure;
    EXPECT_GT(second.token, first.token);
    EXPECT_LT(first.to, second.from)
        << "two holders believed at once: the first until " << Ms(first.to - first.from)
        << " ms after its grant, the second from " << Ms(second.from - first.from) << " ms";
    if (first.lost) {
      EXPECT_TRUE(first.stale_tried) << "the next owner never wrote";
      EXPECT_TRUE(first.stale_refused) << "a write with the lost holder's token was accepted";
    }
  }
};

TEST_F(PartitionTest, AHolderBehindAMinorityMemberLosesTheLockBeforeTheNextOwnerGetsIt) {
  int leader = etcd.Leader();
  ASSERT_GE(leader, 0);
  const int minority = (leader + 1) % kMembers;
  std::vector<int> majority;
  for (int m = 0; m < kMembers; ++m)
    if (m != minority) majority.push_back(m);
  first.members = Urls({minority});  // it reaches the cluster only through that member
  first.hold_for = kvtest::kWaitBound;
  second.members = Urls(majority);
  Clock::time_point cut_at;
  std::string why;
  Play([&] {
    cut_at = Clock::now();
    ASSERT_TRUE(net.Cut(minority, majority, &why)) << why;
  });
  EXPECT_TRUE(first.lost) << "the holder behind the minority member kept its lock for "
                          << Ms(first.to - first.from) << " ms";
  if (first.lost) {
    EXPECT_LT(first.lost_at - cut_at, std::chrono::seconds(kTtl + 2))
        << "told the lock was lost only " << Ms(first.lost_at - cut_at) << " ms after the cut";
  }
  ExpectOneOwnerAndFencing();
}

TEST_F(PartitionTest, ALeaderCutOffFromEveryoneLeavesOneOwner) {
  int leader = etcd.Leader();
  ASSERT_GE(leader, 0);
  std::vector<int> others, everyone = {kFaulty, kOther};
  for (int m = 0; m < kMembers; ++m)
    if (m != leader) others.push_back(m), everyone.push_back(m);
  std::vector<int> leader_first = {leader};
  leader_first.insert(leader_first.end(), others.begin(), others.end());
  // Both holders ask the leader first; the first keeps the lock through the cut
  // (on another member) or is told it lost it, and gives it up after 3 TTLs.
  first.members = second.members = Urls(leader_first);
  first.hold_for = std::chrono::seconds(3 * kTtl);
  std::string why;
  Play([&] {
    ASSERT_TRUE(net.Cut(leader, everyone, &why)) << why;
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      int now = etcd.Leader();
      return now >= 0 && now != leader;
    })) << "the others elected no leader";
  });
  printf("the first holder %s\n", first.lost ? "lost its lock" : "kept its lock to the end");
  ExpectOneOwnerAndFencing();
}

TEST_F(PartitionTest, AHolderCutOffFromAllMembersLosesTheLockBeforeTheNextOwnerGetsIt) {
  std::vector<int> all;
  for (int m = 0; m < kMembers; ++m) all.push_back(m);
  first.members = second.members = Urls(all);
  first.hold_for = kvtest::kWaitBound;
  Clock::time_point cut_at;
  std::string why;
  Play([&] {
    cut_at = Clock::now();
    ASSERT_TRUE(net.Cut(kFaulty, all, &why)) << why;
  });
  EXPECT_TRUE(first.lost) << "the cut-off holder kept its lock for " << Ms(first.to - first.from)
                          << " ms";
  if (first.lost) {
    EXPECT_LT(first.lost_at - cut_at, std::chrono::seconds(kTtl + 2))
        << "told the lock was lost only " << Ms(first.lost_at - cut_at) << " ms after the cut";
  }
  ExpectOneOwnerAndFencing();
}

}  // namespace
