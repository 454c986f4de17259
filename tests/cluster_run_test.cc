// The programs against a real etcd: Tarnwick's children contending through the
// cluster, and ipcctl's lock and locks with --cluster.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>

#include "cluster_fixture.h"
#include "cluster_keys.h"
#include "cluster_session.h"
#include "etcd_client.h"
#include "process_ids.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvcluster::Json;
using kvtest::Config;
using kvtest::EtcdTest;
using kvtest::Subprocess;

// Every change under /kvipc/ (the locks, and the sessions' fences, which the
// replay passes over) since the cluster began, in revision order.
std::vector<Json> History(const kvcluster::ClusterConfig& config) {
  kvcluster::EtcdClient client(config.members);
  Json now;
  const std::string prefix = "/kvipc/";
  const Json range = {{"key", kvcluster::Base64(prefix)},
                      {"range_end", kvcluster::Base64(kvcluster::RangeEnd(prefix))}};
  // This call is made for its header: the store's revision at this moment tells the watch below
  // where to stop.
  EXPECT_EQ(
      client.Call("/v3/kv/range", range, kvipc::DeadlineIn(kvtest::kWaitBound), &now, nullptr),
      KV_OK);
  const int64_t last = kvcluster::Int(now["header"], "revision");
  std::vector<Json> events;
  Json create = range;
  // A watch that starts in the past replays what etcd still keeps from there, so revision 1 gives
  // the whole history. It is a string because etcd's JSON form writes 64-bit integers that way.
  create["start_revision"] = "1";
  EXPECT_EQ(client.Watch(
                create, kvipc::DeadlineIn(kvtest::kWaitBound),
                [&](const Json& m) {
                  if (m.contains("events"))
                    for (const Json& e : m["events"]) events.push_back(e);
                  // True keeps the watch going. With last at 9, an event of revision 7 asks for
                  // more and one of revision 9 ends the replay.
                  return events.empty() ||
                         kvcluster::Int(events.back()["kv"], "mod_revision") < last;
                },
                nullptr),
            KV_OK);
  return events;
}

// Replays the history and checks, from etcd's own revisions, that every record
// of an exclusive grant named the oldest key of its line, written while no other
// recorded owner still held the name. Returns the grants by name, counted as the
// keys that came to the front of their line (as etcd's own lock counts an
// owner); what broke the rule goes to *problems.
std::map<std::string, int> CheckExclusion(const std::vector<Json>& events,
                                          std::vector<std::string>* problems) {
  // Queue keys change line and front, records change owner. front still holds the state before the
  // current event when it is compared, which is how a change at the head of the line is noticed.
  std::map<std::string, std::map<std::string, int64_t>> line;    // name -> key -> created
  std::map<std::string, std::string> owner;                      // name -> the recorded key
  std::map<std::string, std::pair<std::string, int64_t>> front;  // name -> the oldest key
  std::map<std::string, int> grants;
  // An empty line gives revision 0. No stored key has that create revision, so 0 can also mean
  // "none found yet" inside the loop.
  auto oldest = [](const std::map<std::string, int64_t>& keys) {
    std::pair<std::string, int64_t> first{"", 0};
    for (const auto& [k, created] : keys)
      if (first.second == 0 || created < first.second) first = {k, created};
    return first;
  };
  for (const Json& e : events) {
    const Json& kv = e["kv"];
    kvcluster::ParsedKey key;
    std::string text = kvcluster::Bytes(kv, "key");
    const std::string at = " at revision " + std::to_string(kvcluster::Int(kv, "mod_revision"));
    if (text.rfind(kvcluster::kKeyPrefix, 0) != 0) continue;
    if (!kvcluster::ParseKey(text, &key)) {
      problems->push_back("a key of another form: " + text + at);
      continue;
    }
    // etcd's JSON leaves out fields that have their default value, and PUT is the default event
    // type, so an event without a type is a put.
    const bool put = e.value("type", "PUT") == "PUT";
    auto& keys = line[key.name];
    // A key's place comes from its create revision, which later writes to the same key leave
    // alone, so renewing its value can't move it in the line.
    if (key.queue) {
      if (put)
        keys.emplace(text, kvcluster::Int(kv, "create_revision"));
      else
        keys.erase(text);
      auto first = oldest(keys);
      // Counts a grant when another key reaches the front. Keys created at 5 and 8 give one grant
      // at 5, none at 8, and a second when the first key is deleted. An emptied line resets front,
      // so the next key counts again.
      if (first.second != 0 && first != front[key.name]) ++grants[key.name];
      front[key.name] = first;
      continue;
    }
    if (!put) {
      owner.erase(key.name);
      continue;
    }
    // With exceptions turned off, bad JSON gives a value that is no object, so granted becomes
    // empty and is reported below as a key not in line.
    Json record = Json::parse(kvcluster::Bytes(kv, "value"), nullptr, false);
    std::string granted = record.is_object() ? record.value("key", "") : "";
    if (!keys.count(granted)) {
      problems->push_back(key.name + ": granted to a key not in line" + at);
      continue;
    }
    // A grant is in order only if no key still in line is older than the granted one. Keys already
    // deleted don't count, since they have left the line.
    for (const auto& [k, created] : keys)
      if (created < keys[granted])
        problems->push_back(key.name + ": granted past an earlier key" + at);
    // The old owner's key must still be in line for this to be a problem. A holder that left by
    // deleting its queue key may leave its record behind, and the next grant simply overwrites it.
    if (owner.count(key.name) && owner[key.name] != granted && keys.count(owner[key.name]))
      problems->push_back(key.name + ": granted while its owner still held it" + at);
    owner[key.name] = granted;
  }
  return grants;
}

// Runs the program with its cluster settings in the environment, then judges it twice: by what its
// children print and by the history etcd kept of their locks.
TEST_F(EtcdTest, TarnwickChildrenContendAcrossTheCluster) {
  REQUIRE_ETCD();
  Start(1);
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  Subprocess::Options o;
  o.cwd = kvtest::BinDir();
  // The socket path lies in a fresh directory, so anything found there after the run was made by
  // the run.
  o.env = {"KVIPC_CLUSTER=" + etcd.ClientUrls(), "KVIPC_CLUSTER_TTL=2", "KVIPC_SOCKET=" + socket};
  Subprocess run({"./Tarnwick", "-3"}, o);
  ASSERT_EQ(run.Wait(std::chrono::seconds(60)), 0) << run.Stdout() << run.Stderr();
  const std::string out = run.Stdout();
  size_t clean = 0;
  for (const std::string& line : kvtest::SplitLines(out))
    if (line.find("exiting TestThread") != std::string::npos &&
        line.find("rv=0]") != std::string::npos)
      ++clean;
  // 15 agrees with the grants expected at the end: 5 names with 3 grants each.
  EXPECT_EQ(clean, 15u) << out;
  EXPECT_EQ(out.find("failed"), std::string::npos) << out;
  struct stat st;
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "a local daemon was started";
  std::vector<std::string> problems;
  std::map<std::string, int> grants = CheckExclusion(History(Config(etcd)), &problems);
  // gtest evaluates the streamed message only when the check fails, so front() isn't called on an
  // empty vector.
  EXPECT_TRUE(problems.empty()) << problems.front();
  // Comparing whole maps also catches a name that should not be there and a name that was never
  // locked.
  EXPECT_EQ(grants, (std::map<std::string, int>{
                        {"1", 3}, {"foopy", 3}, {"quov4ever", 3}, {"test", 3}, {"xyz", 3}}));
}

// Proves that CheckExclusion can fail: without this, a checker that found nothing would let the
// test above pass on any history.
TEST_F(EtcdTest, TheExclusionCheckSeesTwoOwners) {
  REQUIRE_ETCD();
  Start(1);
  // Two owner records for one name while the first key still stands: what a
  // broken grant would leave.
  kvcluster::EtcdClient client(Config(etcd).members);
  // An ASSERT inside a lambda leaves only the lambda, so a failed put marks the test as failed but
  // the puts after it still run.
  auto put = [&](const std::string& key, const std::string& value) {
    Json reply;
    ASSERT_EQ(client.Call("/v3/kv/put",
                          {{"key", kvcluster::Base64(key)}, {"value", kvcluster::Base64(value)}},
                          kvipc::DeadlineIn(kvtest::kWaitBound), &reply, nullptr),
              KV_OK);
  };
  // 1 and 2 are only part of the key text here. The puts attach no lease, so neither key expires
  // during the test.
  const std::string a = kvcluster::QueueKey("n", 1), b = kvcluster::QueueKey("n", 2);
  put(a, "{}");
  put(kvcluster::RecordKey("n"), Json{{"key", a}}.dump());
  put(b, "{}");
  put(kvcluster::RecordKey("n"), Json{{"key", b}}.dump());
  std::vector<std::string> problems;
  CheckExclusion(History(Config(etcd)), &problems);
  ASSERT_FALSE(problems.empty());
  // The last record breaks two rules. Key a is older than b, which is reported first, and a still
  // holds the name, which is reported second, so the message looked for is the last one.
  EXPECT_NE(problems.back().find("while its owner still held it"), std::string::npos)
      << problems.back();
}

std::string Ipcctl() {
  return kvtest::Exe("ipcctl");
}

// One holder stays alive while the other calls look at its lock or try to take it, so the order
// matters: listings and the refused try come before the SIGTERM, the successful try after it.
TEST_F(EtcdTest, IpcctlLockAndLocksWithCluster) {
  REQUIRE_ETCD();
  Start(1);
  const std::string urls = etcd.ClientUrls();
  Subprocess::Options o;
  o.merge_stderr = true;
  // exec puts sleep in the shell's place, so a signal passed on to the command reaches sleep
  // itself and not a shell waiting for it.
  Subprocess holder({Ipcctl(), "--cluster", urls, "lock", "job/1", "--", "sh", "-c",
                     "echo token=$KVIPC_LOCK_TOKEN name=$KVIPC_LOCK; exec sleep 30"},
                    o);
  ASSERT_TRUE(holder.WaitForOutput("token=")) << holder.Stdout();
  EXPECT_NE(holder.Stdout().find("name=job/1"), std::string::npos);

  Subprocess list({Ipcctl(), "locks", "--cluster", urls});
  ASSERT_EQ(list.Wait(), 0) << list.Stderr();
  EXPECT_NE(list.Stdout().find("NAME"), std::string::npos) << list.Stdout();
  EXPECT_NE(list.Stdout().find("job/1"), std::string::npos) << list.Stdout();
  EXPECT_NE(list.Stdout().find("held"), std::string::npos) << list.Stdout();
  // HOST:PORT without http:// before the command is the member, not a command.
  ASSERT_EQ(urls.rfind("http://", 0), 0u);
  Subprocess bare({Ipcctl(), "--cluster", urls.substr(7), "locks"});
  ASSERT_EQ(bare.Wait(), 0) << bare.Stderr();
  EXPECT_NE(bare.Stdout().find("job/1"), std::string::npos) << bare.Stdout();

  Subprocess::Options env;
  env.env = {"KVIPC_CLUSTER=" + urls};
  // No --cluster here: the members come from KVIPC_CLUSTER alone, so this also covers the
  // environment as a source.
  Subprocess json({Ipcctl(), "locks", "--json"}, env);
  ASSERT_EQ(json.Wait(), 0) << json.Stderr();
  Json parsed = Json::parse(json.Stdout());
  ASSERT_EQ(parsed["locks"].size(), 1u) << json.Stdout();
  EXPECT_EQ(parsed["locks"][0]["name"], "job/1");
  EXPECT_EQ(parsed["locks"][0]["state"], "held");

  // The code given with -E is one that neither "true" nor a usage error (2, below) gives, so 7 can
  // only mean the lock was refused.
  Subprocess busy(
      {Ipcctl(), "--cluster", urls, "lock", "--verbose", "-n", "-E", "7", "job/1", "true"});
  EXPECT_EQ(busy.Wait(), 7);
  EXPECT_NE(busy.Stderr().find("is held by pid"), std::string::npos) << busy.Stderr();

  Subprocess bad({Ipcctl(), "--cluster=ftp://localhost:2379", "lock", "x", "true"});
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_NE(bad.Stderr().find("not a cluster member URL"), std::string::npos) << bad.Stderr();

  holder.Kill(SIGTERM);  // goes on to the command; the lock is then released
  // The shell's way of reporting death by a signal: 128 + 15 = 143.
  EXPECT_EQ(holder.Wait(), 128 + SIGTERM);
  // With -n there is no waiting, so success shows the lock was already released when the holder's
  // process ended.
  Subprocess free_now({Ipcctl(), "lock", "-n", "job/1", "true"}, env);
  EXPECT_EQ(free_now.Wait(), 0) << free_now.Stderr();
}

// `etcdctl lock` and `ipcctl --cluster lock` on one name, each way round, with
// ipcctl's lock exclusive or shared: the second waits for the first, the line
// lists both, in order, to both tools, and ipcctl's try is refused meanwhile.
TEST_F(EtcdTest, EtcdctlLockAndIpcctlLockExcludeEachOtherAndListEachOther) {
  REQUIRE_ETCD();
  if (kvtest::Etcdctl().empty()) GTEST_SKIP() << "etcdctl is not installed (Debian: etcd-client)";
  Start(1);
  const std::string urls = etcd.ClientUrls();
  const kvcluster::ClusterConfig config = Config(etcd);
  // Each case has its own name and so starts with an empty line. Two names hold a slash or a
  // space, so the keys are compared for names that can't pass as plain words too.
  const struct Case {
    bool etcdctl_first;
    bool shared;  // ipcctl's lock
    const char* name;
  } cases[] = {{true, false, "job/1"},
               {false, false, "plain"},
               {true, true, "r w"},
               {false, true, "shared-first"}};
  kvtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.etcdctl_first ? ": etcdctl first" : ": ipcctl first") +
                 (c.shared ? ", ipcctl shared" : ""));
    // Used raw, the slash in "job/1" would make the log's path point into a directory that doesn't
    // exist.
    const std::string log = dir.path() + "/log-" + kvcluster::EscapeName(c.name);
    // Each holder's command says when it starts and ends, and holds until told.
    auto command = [&](const std::string& who) -> std::vector<std::string> {
      const std::string go = dir.path() + "/go-" + who;
      return {"sh", "-c",
              "echo start " + who + " >>'" + log + "'; echo held; while [ ! -e '" + go +
                  "' ]; do sleep 0.02; done; echo end " + who + " >>'" + log + "'"};
    };
    auto start = [&](bool etcdctl) {
      // etcdctl puts its own key below the name it is given. Handing it the record key of this
      // name makes both tools queue under one prefix, which is what lets them exclude each other.
      std::vector<std::string> argv =
          etcdctl ? std::vector<std::string>{kvtest::Etcdctl(), "--endpoints=" + urls, "lock",
                                             kvcluster::RecordKey(c.name), "--"}
                  : std::vector<std::string>{Ipcctl(), "--cluster", urls, "lock", c.name, "--"};
      // argv ends with the name and "--" at this point, so two places from the end puts -s before
      // the name: lock -s NAME --.
      if (!etcdctl && c.shared) argv.insert(argv.end() - 2, "-s");
      std::vector<std::string> cmd = command(etcdctl ? "etcdctl" : "ipcctl");
      argv.insert(argv.end(), cmd.begin(), cmd.end());
      Subprocess::Options o;
      o.env = {"ETCDCTL_API=3"};
      return std::make_unique<Subprocess>(argv, o);
    };
    auto first = start(c.etcdctl_first);
    ASSERT_TRUE(first->WaitForOutput("held")) << first->Stdout() << first->Stderr();
    auto second = start(!c.etcdctl_first);
    // Filled by the polling below and used after it, so the checks see the listing in which both
    // parties stood in line.
    kvcluster::ClusterLock l;
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      std::vector<kvcluster::ClusterLock> locks;
      if (KV_FAILED(kvcluster::ListClusterLocks(config, kvtest::In(5000), &locks))) return false;
      for (const auto& listed : locks)
        if (listed.name == c.name) l = listed;
      return l.line.size() == 2;
    })) << "the second never stood in line";
    // One holder even when ipcctl's lock is shared, because etcdctl's lock is exclusive and can't
    // join it.
    EXPECT_EQ(l.holders, 1u);
    EXPECT_EQ(l.line[0].foreign, c.etcdctl_first);
    EXPECT_EQ(l.line[1].foreign, !c.etcdctl_first);
    // The line is in order of arrival, so ipcctl is at index 1 when etcdctl came first and at 0
    // otherwise.
    const kvcluster::ClusterParty& ours = l.line[c.etcdctl_first ? 1 : 0];
    EXPECT_EQ(ours.shared, c.shared);
    EXPECT_EQ(ours.process_id, uint32_t(c.etcdctl_first ? second->pid() : first->pid()));

    // ipcctl's listing shows etcdctl's holder or waiter (its lease), in its mode;
    // etcdctl's keys show ours.
    // etcdctl's key tells no host or process: those are none (null), not made up.
    Subprocess list({Ipcctl(), "locks", "--cluster", urls, "-J", "-o", "name,mode,lease,host,pid"});
    ASSERT_EQ(list.Wait(), 0) << list.Stderr();
    const Json rows = Json::parse(list.Stdout(), nullptr, false);
    std::vector<std::vector<std::string>> listed;  // lease, mode, host, pid
    if (rows.contains("locks"))
      for (const Json& row : rows["locks"])
        if (row.value("name", "") == c.name)
          listed.push_back({row.value("lease", ""), row.value("mode", ""),
                            row["host"].is_null() ? "null" : row.value("host", ""),
                            row["pid"].is_null() ? "null" : row["pid"].dump()});
    const std::string exclusive = "exclusive", mine = c.shared ? "shared" : "exclusive";
    // The empty first field is the lease. It is known only from the listing above and is filled in
    // once the rows are in order.
    const std::vector<std::string> theirs_row = {"", exclusive, "null", "null"},
                                   ours_row = {"", mine, kvipc::HostName(),
                                               std::to_string(ours.process_id)};
    std::vector<std::vector<std::string>> expected = {c.etcdctl_first ? theirs_row : ours_row,
                                                      c.etcdctl_first ? ours_row : theirs_row};
    expected[0][0] = std::to_string(l.line[0].lease);
    expected[1][0] = std::to_string(l.line[1].lease);
    EXPECT_EQ(listed, expected) << list.Stdout();
    Subprocess keys({kvtest::Etcdctl(), "--endpoints=" + urls, "get", "--prefix", "--keys-only",
                     kvcluster::LinePrefix(c.name)},
                    Subprocess::Options{{"ETCDCTL_API=3"}, "", false, ""});
    ASSERT_EQ(keys.Wait(), 0) << keys.Stderr();
    EXPECT_NE(keys.Stdout().find(kvcluster::QueueKey(c.name, ours.lease, c.shared)),
              std::string::npos)
        << keys.Stdout();

    Subprocess busy({Ipcctl(), "--cluster", urls, "lock", "-n", "-E", "7", c.name, "true"});
    // The try asks for an exclusive lock, so it must be refused in every case, a shared holder
    // included.
    EXPECT_EQ(busy.Wait(), 7) << busy.Stderr();
    // A single line means the second command has not started, though its tool has been in line
    // since before the listing.
    EXPECT_EQ(kvtest::ReadFile(log),
              "start " + std::string(c.etcdctl_first ? "etcdctl" : "ipcctl") + "\n");
    const std::string one = c.etcdctl_first ? "etcdctl" : "ipcctl",
                      two = c.etcdctl_first ? "ipcctl" : "etcdctl";
    // Creating the file ends the first command, and only its release lets the second one print
    // "held".
    std::ofstream(dir.path() + "/go-" + one).put('\n');
    EXPECT_EQ(first->Wait(), 0) << first->Stderr();
    ASSERT_TRUE(second->WaitForOutput("held")) << second->Stdout() << second->Stderr();
    std::ofstream(dir.path() + "/go-" + two).put('\n');
    EXPECT_EQ(second->Wait(), 0) << second->Stderr();
    // The first command logs its end while its tool still holds the lock, so any overlap would put
    // "start" of the second before "end" of the first.
    EXPECT_EQ(kvtest::ReadFile(log),
              "start " + one + "\nend " + one + "\nstart " + two + "\nend " + two + "\n");
    // The files are named after the tools, not the case. Left in place, they would let the next
    // case's holders end at once.
    for (const std::string& who : {one, two}) unlink((dir.path() + "/go-" + who).c_str());
  }
}

// With no member listening, a try answers within one attempt bound and a wait
// by its own time, not after a TTL (10 s by default) of retries.
TEST_F(EtcdTest, IpcctlKeepsItsDeadlineWhenNoMemberListens) {
  REQUIRE_ETCD();
  Start(1);
  // Read while the member still runs; the calls below need its address after it is gone.
  const std::string urls = etcd.ClientUrls();
  etcd.Kill(0, SIGKILL);
  // The limits come to 4 s and 3 s, both well under the 10 s TTL, so a call that retried for a
  // whole TTL would fail the check.
  struct Case {
    std::vector<std::string> option;
    std::chrono::milliseconds within;  // the call's own bound, and a second for the start
  } cases[] = {{{"-n"}, std::chrono::milliseconds(3000 + 1000)},
               {{"-w", "2"}, std::chrono::milliseconds(2000 + 1000)}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Ipcctl(), "--cluster", urls, "lock"};
    argv.insert(argv.end(), c.option.begin(), c.option.end());
    argv.insert(argv.end(), {"job/2", "true"});
    auto start = kvipc::Clock::now();
    Subprocess lock(argv);
    EXPECT_NE(lock.Wait(), 0) << c.option[0];
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(kvipc::Clock::now() - start);
    EXPECT_LT(took, c.within) << c.option[0] << ": " << lock.Stderr();
    EXPECT_NE(lock.Stderr().find("no member of the lock cluster answers"), std::string::npos)
        << lock.Stderr();
  }
}

// A lease lives only as long as the process that renews it: ipcctl killed
// outright lets its lock go one TTL later, though its command runs on.
TEST_F(EtcdTest, IpcctlKilledLetsTheLockGoAsAbandoned) {
  REQUIRE_ETCD();
  Start(1);
  Subprocess::Options o;
  o.env = {"KVIPC_CLUSTER=" + etcd.ClientUrls(), "KVIPC_CLUSTER_TTL=1"};
  // The sleep is longer than the 1 s TTL, so the lease runs out while the command is still
  // running. It also ends by itself, since nobody is left to stop it.
  Subprocess holder({Ipcctl(), "lock", "k", "--", "sh", "-c", "echo running; exec sleep 5"}, o);
  ASSERT_TRUE(holder.WaitForOutput("running")) << holder.Stdout() << holder.Stderr();
  auto next = std::unique_ptr<kvcluster::ClusterSession>();
  ASSERT_EQ(kvcluster::ClusterSession::Open(Config(etcd), &next), KV_OK);
  holder.Kill(SIGKILL);
  holder.Wait();
  // Plain KV_OK would not do: the status has to tell the new owner that the last one went without
  // unlocking.
  EXPECT_EQ(next->Acquire("k", true, kvipc::DeadlineIn(kvtest::kWaitBound)), KV_LOCK_ABANDONED);
}

// The next ipcctl lock tells its command, or ends with the code asked for.
TEST_F(EtcdTest, IpcctlTellsTheShellOfAnAbandonedLock) {
  REQUIRE_ETCD();
  Start(1);
  Subprocess::Options o;
  o.env = {"KVIPC_CLUSTER=" + etcd.ClientUrls(), "KVIPC_CLUSTER_TTL=1"};
  // Waiting for "running" makes sure the lock is held before the kill. SIGKILL can't be caught, so
  // ipcctl has no chance to unlock and the next caller has to wait for the lease to end.
  auto abandon = [&] {
    Subprocess holder({Ipcctl(), "lock", "k", "--", "sh", "-c", "echo running; exec sleep 30"}, o);
    ASSERT_TRUE(holder.WaitForOutput("running")) << holder.Stdout() << holder.Stderr();
    holder.Kill(SIGKILL);
    holder.Wait();
  };
  abandon();
  // The shell's ${NAME-unset} gives "unset" only for a variable that doesn't exist, so a variable
  // set to nothing would show up as a different output.
  Subprocess told({Ipcctl(), "lock", "--verbose", "k", "--", "sh", "-c",
                   "echo abandoned=${KVIPC_LOCK_ABANDONED-unset}"},
                  o);
  EXPECT_EQ(told.Wait(), 0) << told.Stderr();
  EXPECT_EQ(told.Stdout(), "abandoned=1\n");
  EXPECT_NE(told.Stderr().find("lock 'k' was abandoned"), std::string::npos) << told.Stderr();
  // Needed again because the lock above was released in the normal way, which leaves nothing
  // abandoned for the next call to find.
  abandon();
  Subprocess ended({Ipcctl(), "lock", "--abandoned-exit-code", "9", "k", "--", "echo", "ran"}, o);
  EXPECT_EQ(ended.Wait(), 9) << ended.Stderr();
  // Empty output shows that the command was not run at all, not merely that its status was
  // replaced.
  EXPECT_EQ(ended.Stdout(), "");
  // The call before this one gave up on its command but still has to leave the lock clean, so the
  // abandonment is told once and not to everybody after.
  Subprocess clean(
      {Ipcctl(), "lock", "k", "--", "sh", "-c", "echo abandoned=${KVIPC_LOCK_ABANDONED-unset}"}, o);
  EXPECT_EQ(clean.Wait(), 0) << clean.Stderr();
  EXPECT_EQ(clean.Stdout(), "abandoned=unset\n");
}

// Checks what ipcctl does by default on a lost lock: it reports the loss while the command goes
// on, and keeps the loss for its exit status.
TEST_F(EtcdTest, IpcctlSaysAtOnceWhenItsLockIsLost) {
  REQUIRE_ETCD();
  Start(1);
  Subprocess::Options o;
  o.merge_stderr = true;
  o.env = {"KVIPC_CLUSTER=" + etcd.ClientUrls(), "KVIPC_CLUSTER_TTL=1"};
  Subprocess holder({Ipcctl(), "lock", "k", "--", "sh", "-c", "echo running; exec sleep 5"}, o);
  ASSERT_TRUE(holder.WaitForOutput("running")) << holder.Stdout() << holder.Stderr();
  // The cluster's only member dies, so the lease can't be renewed and the holder must count it as
  // lost after about the 1 s TTL, well before the 5 s sleep ends.
  etcd.Kill(0, SIGKILL);
  ASSERT_TRUE(holder.WaitForOutput("lock 'k' lost")) << holder.Stdout();
  EXPECT_NE(holder.Stdout().find("CLUSTER_ERROR_LEASE_LOST"), std::string::npos);
  EXPECT_TRUE(kvtest::ProcessAlive(holder.pid()));  // the command still runs
  holder.Kill(SIGTERM);
  // Without the loss, the SIGTERM would give 143, as in the test of a normal release.
  EXPECT_EQ(holder.Wait(), 75);  // the lost status, not the command's
}

// With --on-lost=term the command is ended the moment the lease is lost.
TEST_F(EtcdTest, IpcctlEndsTheCommandWhenItsLockIsLostIfAsked) {
  REQUIRE_ETCD();
  Start(1);
  Subprocess::Options o;
  o.merge_stderr = true;
  o.env = {"KVIPC_CLUSTER=" + etcd.ClientUrls(), "KVIPC_CLUSTER_TTL=1"};
  // The trailing echo tells the two ways out apart: "finished" would appear if the shell had lived
  // on after its sleep.
  Subprocess holder(
      {Ipcctl(), "lock", "--on-lost=term", "k", "-c", "echo running; sleep 30; echo finished"}, o);
  ASSERT_TRUE(holder.WaitForOutput("running")) << holder.Stdout() << holder.Stderr();
  etcd.Kill(0, SIGKILL);
  // The test sends the holder no signal, so an end before the 30 s sleep is over comes from ipcctl
  // stopping the command.
  EXPECT_EQ(holder.Wait(), 75) << holder.Stdout();
  EXPECT_NE(holder.Stdout().find("lock 'k' lost"), std::string::npos) << holder.Stdout();
  EXPECT_EQ(holder.Stdout().find("finished"), std::string::npos) << holder.Stdout();
}

}  // namespace
