// ipcctl against a real etcd as against the local daemon: the listing's columns,
// options and JSON, record, monitor and report of the cluster's locks, and the
// lease that etcd granted.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <regex>

#include "cluster_events.h"
#include "cluster_fixture.h"
#include "cluster_keys.h"
#include "cluster_session.h"
#include "etcd_client.h"
#include "ipc_fixture.h"
#include "lock_trace.h"
#include "process_ids.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvcluster::Json;
using kvtest::EtcdTest;
using kvtest::Subprocess;

std::string Ipcctl() {
  return kvtest::Exe("ipcctl");
}

// The keys of each row of a `locks -J` listing, in order.
std::vector<std::vector<std::string>> RowKeys(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  Json parsed = Json::parse(out, nullptr, false);
  if (!parsed.is_object() || !parsed["locks"].is_array()) return {{"not a listing: " + out}};
  for (const Json& row : parsed["locks"]) {
    rows.emplace_back();
    // nlohmann's objects keep their keys sorted; the order is checked apart.
    for (auto it = row.begin(); it != row.end(); ++it) rows.back().push_back(it.key());
  }
  return rows;
}

// The first row's keys in the order written.
std::string FirstRowText(const std::string& out) {
  size_t open = out.find('{', 1), close = out.find('}', open);
  std::string row = open == std::string::npos ? out : out.substr(open, close - open);
  return std::regex_replace(row, std::regex(": (\"[^\"]*\"|[^,}]*)"), "");
}

// A holder and a waiter of job/1 on the cluster (this process's sessions), and a
// holder and a waiter of job/1 on a local daemon: every column of both listings,
// through each option.
TEST_F(EtcdTest, LocksOnTheClusterTakeTheLocalColumnsAndOptions) {
  REQUIRE_ETCD();
  Start(1);
  unsetenv("KVIPC_CLUSTER");
  const std::string urls = etcd.ClientUrls();
  auto config = kvtest::Config(etcd, std::chrono::seconds(10));
  auto holder = kvtest::Open(config), waiter = kvtest::Open(config);
  ASSERT_TRUE(holder && waiter);
  ASSERT_EQ(holder->Acquire("job/1", false), KV_OK);
  auto waiting = std::async(std::launch::async, [&] {
    return waiter->Acquire("job/1", true, kvipc::DeadlineIn(kvtest::kWaitBound));
  });
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    std::vector<kvcluster::ClusterLock> locks;
    return KV_SUCCEEDED(kvcluster::ListClusterLocks(config, kvtest::In(5000), &locks)) &&
           locks.size() == 1 && locks[0].line.size() == 2;
  }));

  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  auto local = daemon.Session(), local_waiter = daemon.Session();
  ASSERT_EQ(KV_OK, local->Acquire("job/1", false));
  auto local_waiting = std::async(
      std::launch::async, [&] { return local_waiter->Acquire("job/1", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*local, "job/1", 1));

  // The same keys in the same order for the same columns, row by row.
  for (std::vector<std::string> columns :
       {std::vector<std::string>{}, {"--output-all"}, {"-o", "+lease,token,client"}}) {
    std::vector<std::string> args = {Ipcctl(), "locks", "-J"};
    args.insert(args.end(), columns.begin(), columns.end());
    Subprocess here(args);
    args.insert(args.begin() + 2, {"--cluster", urls});
    Subprocess there(args);
    ASSERT_EQ(here.Wait(), 0) << here.Stderr();
    ASSERT_EQ(there.Wait(), 0) << there.Stderr();
    SCOPED_TRACE(here.Stdout() + there.Stdout());
    EXPECT_EQ(RowKeys(here.Stdout()), RowKeys(there.Stdout()));
    EXPECT_EQ(FirstRowText(here.Stdout()), FirstRowText(there.Stdout()));
    EXPECT_EQ(RowKeys(there.Stdout()).size(), 2u);
  }

  const std::string pid = std::to_string(kvipc::CurrentProcessId());
  const std::string host = kvipc::HostName();
  const std::string lease = std::to_string(holder->lease());
  int64_t token = 0;
  ASSERT_EQ(holder->Token("job/1", &token), KV_OK);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole of stdout (a regex), or a part of stderr
  } cases[] = {
      // Lease IDs are strings in JSON, as etcd writes them: a 64-bit number is
      // rounded by many readers.
      {{"-J", "-o", "state,lease,token"},
       0,
       "\\{\"locks\": \\[\\{\"state\": \"held\", \"lease\": \"" + lease + "\", \"token\": " +
           std::to_string(token) + "\\}, \\{\"state\": \"waiting\", \"lease\": \"" +
           std::to_string(waiter->lease()) + "\", \"token\": null\\}\\]\\}\n"},
      {{"-rn", "-o", "name,state,host,pid,blocker,client"},
       0,
       "job/1 held " + host + " " + pid + " - -\njob/1 waiting " + host + " " + pid + " " + pid +
           " -\n"},
      {{"-n", "-o", "NAME,STATE,MODE"},
       0,
       "job/1    held     exclusive\n  job/1  waiting  exclusive\n"},
      {{"-r", "-o", "NAME,COMMAND", "--pid=" + pid, "job/1"},
       0,
       "NAME COMMAND\njob/1 cluster_tools\\S*\njob/1 cluster_tools\\S*\n"},
      {{"-p", "1", "-o", "NAME"}, 0, "NAME\n"},
      {{"-J", "other"}, 0, "\\{\"locks\": \\[\\]\\}\n"},
      {{"-r"},
       0,
       "NAME STATE MODE COMMAND HOST PID THREAD FOR BLOCKER\n"
       "job/1 held exclusive \\S+ " +
           host + " " + pid + " \\d+ \\d+\\.\\d{3} -\njob/1 waiting exclusive \\S+ " + host + " " +
           pid + " \\d+ \\d+\\.\\d{3} " + pid + "\n"},
      {{"-o", "NAME,COLOUR"}, 2, "unknown column 'COLOUR'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {Ipcctl(), "--cluster", urls, "locks"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    Subprocess run(argv);
    EXPECT_EQ(c.status, run.Wait()) << run.Stderr();
    if (c.status == 0)
      EXPECT_TRUE(std::regex_match(run.Stdout(), std::regex(c.out))) << run.Stdout();
    else
      EXPECT_NE(run.Stderr().find(c.out), std::string::npos) << run.Stderr();
  }

  ASSERT_EQ(holder->Release("job/1"), KV_OK);
  EXPECT_EQ(waiting.get(), KV_OK);
  ASSERT_EQ(KV_OK, local->Release("job/1"));
  EXPECT_EQ(KV_OK, local_waiting.get());
}

// etcd raises a TTL below its least (one and a half elections: 2 s at its
// default election time of 1 s) without a word; ipcctl says what it was granted.
TEST_F(EtcdTest, IpcctlSaysWhenTheClusterGrantsAnotherTtl) {
  REQUIRE_ETCD();
  kvcluster::EtcdProcesses::Options o;
  o.heartbeat_ms = 100;
  o.election_ms = 1000;
  std::string why;
  ASSERT_TRUE(etcd.Start(o, &why)) << why;
  struct Case {
    const char* ttl;
    bool told;
  } cases[] = {{"1", true}, {"2", false}, {"5", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ttl);
    Subprocess::Options env;
    env.env = {std::string("KVIPC_CLUSTER_TTL=") + c.ttl};
    Subprocess lock({Ipcctl(), "--cluster", etcd.ClientUrls(), "lock", "-n", "x", "true"}, env);
    EXPECT_EQ(lock.Wait(), 0) << lock.Stderr();
    const std::string note =
        std::string("granted a lease of 2 s, not the ") + c.ttl + " s asked for";
    EXPECT_EQ(lock.Stderr().find(c.told ? note : "granted a lease") != std::string::npos, c.told)
        << lock.Stderr();
  }
}

// Tarnwick's children under `record` with KVIPC_CLUSTER: every grant and release
// of their cluster locks is in the trace, with their host, the report and the
// timeline come out as locally, `report` of the trace says the same, and no local
// daemon is started.
TEST_F(EtcdTest, RecordUnderTheClusterKeepsTheCommandsLocksAndStartsNoDaemon) {
  REQUIRE_ETCD();
  Start(1);
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock", trace = dir.path() + "/trace.jsonl",
                    svg = dir.path() + "/contention.svg";
  Subprocess::Options o;
  o.cwd = kvtest::BinDir();
  o.env = {"KVIPC_CLUSTER=" + etcd.ClientUrls(), "KVIPC_CLUSTER_TTL=2", "KVIPC_SOCKET=" + socket};
  Subprocess record({Ipcctl(), "record", "-o", trace, "--svg", svg, "--", "./Tarnwick", "-2"}, o);
  ASSERT_EQ(record.Wait(std::chrono::seconds(60)), 0) << record.Stdout() << record.Stderr();
  const std::string out = record.Stdout();
  struct stat st;
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "a local daemon was started";
  EXPECT_EQ(out.find("no lock operations were recorded"), std::string::npos) << out;
  EXPECT_NE(out.find("one owner at a time, FIFO kept"), std::string::npos) << out;

  kvipc::LockTrace t;
  std::string why;
  ASSERT_EQ(kvipc::ReadLockTrace(trace, &t, &why), KV_OK) << why;
  EXPECT_TRUE(t.cluster);
  EXPECT_NE(t.command_pid, 0u);
  std::map<std::string, std::map<std::string, int>> kinds;  // name -> kind -> count
  for (const kvipc::LockEvent& e : t.events) {
    ++kinds[e.name][kvipc::LockEventName(e.kind)];
    EXPECT_EQ(e.host, kvipc::HostName()) << kvipc::LockEventJson(e);
    EXPECT_NE(e.process_id, 0u) << kvipc::LockEventJson(e);
  }
  // Two children, five threads each, a lock per thread's name: each name granted
  // and released twice.
  ASSERT_EQ(kinds.size(), 5u) << out;
  for (auto& [name, count] : kinds) {
    EXPECT_EQ(count["grant"], 2) << name;
    EXPECT_EQ(count["release"], 2) << name;
  }
  std::ifstream picture(svg);
  const std::string drawn((std::istreambuf_iterator<char>(picture)),
                          std::istreambuf_iterator<char>());
  EXPECT_NE(drawn.find("<svg"), std::string::npos);
  EXPECT_NE(drawn.find("quov4ever"), std::string::npos) << "a lock's row is missing";

  Subprocess report({Ipcctl(), "report", trace});
  ASSERT_EQ(report.Wait(), 0) << report.Stderr();
  EXPECT_NE(out.find(report.Stdout()), std::string::npos) << report.Stdout() << "\n---\n" << out;
  EXPECT_NE(report.Stdout().find("the cluster locks of the command"), std::string::npos)
      << report.Stdout();
}

// A command whose one lock is taken and given back just before it ends: record
// reads every change made before the command ended, however late the watch. The
// cluster comes from KVIPC_CLUSTER, or from --cluster, which reaches the command
// as its KVIPC_CLUSTER.
TEST_F(EtcdTest, RecordUnderTheClusterKeepsTheLastLockBeforeTheEnd) {
  REQUIRE_ETCD();
  Start(1);
  kvtest::TempDir dir;
  const std::string trace = dir.path() + "/trace.jsonl", socket = dir.path() + "/ipc.sock";
  for (int round = 0; round < 6; ++round) {
    const bool option = round % 2 == 1;
    Subprocess::Options o;
    o.env = {"KVIPC_SOCKET=" + socket};
    if (!option) o.env.push_back("KVIPC_CLUSTER=" + etcd.ClientUrls());
    std::vector<std::string> argv = {Ipcctl(), "record", "-o", trace,  "--",
                                     Ipcctl(), "lock",   "-n", "last", "true"};
    if (option) argv.insert(argv.begin() + 1, {"--cluster", etcd.ClientUrls()});
    Subprocess record(argv, o);
    SCOPED_TRACE(option ? "--cluster" : "KVIPC_CLUSTER");
    ASSERT_EQ(record.Wait(), 0) << record.Stdout() << record.Stderr();
    struct stat st;
    EXPECT_NE(stat(socket.c_str(), &st), 0) << "a local daemon was started";
    kvipc::LockTrace t;
    std::string why;
    ASSERT_EQ(kvipc::ReadLockTrace(trace, &t, &why), KV_OK) << why;
    std::vector<std::string> kinds;
    for (const kvipc::LockEvent& e : t.events) kinds.push_back(kvipc::LockEventName(e.kind));
    EXPECT_EQ(kinds, (std::vector<std::string>{"grant", "release"})) << record.Stdout();
  }
}

// The changes of a real run, read twice, as a watch started again on another
// member repeats them: the events come once.
TEST_F(EtcdTest, ClusterEventsPassOverChangesTheyHaveRead) {
  REQUIRE_ETCD();
  Start(1);
  const auto config = kvtest::Config(etcd);
  kvcluster::EtcdClient client(config.members);
  const Json range = {{"key", kvcluster::Base64("/kvipc/")},
                      {"range_end", kvcluster::Base64(kvcluster::RangeEnd("/kvipc/"))}};
  Json start;
  ASSERT_EQ(client.Call("/v3/kv/range", range, kvtest::In(5000), &start, nullptr), KV_OK);
  auto a = kvtest::Open(config);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Acquire("r", false), KV_OK);
  ASSERT_EQ(a->Release("r"), KV_OK);
  Json now;
  ASSERT_EQ(client.Call("/v3/kv/range", range, kvtest::In(5000), &now, nullptr), KV_OK);
  const int64_t last = kvcluster::Int(now["header"], "revision");
  std::vector<Json> messages;
  Json create = range;
  create["start_revision"] = std::to_string(kvcluster::Int(start["header"], "revision") + 1);
  int64_t seen = 0;
  ASSERT_EQ(client.Watch(
                create, kvtest::In(10000),
                [&](const Json& m) {
                  messages.push_back(m);
                  if (m.contains("events"))
                    for (const Json& e : m["events"])
                      seen = std::max(seen, kvcluster::Int(e["kv"], "mod_revision"));
                  return seen < last;
                },
                nullptr),
            KV_OK);

  kvcluster::ClusterLockEvents events(nullptr);
  std::vector<kvipc::LockEvent> out;
  events.Load(start, 1, &out);
  EXPECT_TRUE(out.empty());
  for (int pass = 0; pass < 2; ++pass)
    for (const Json& m : messages) events.Apply(m, 2, &out);
  std::vector<std::string> kinds;
  for (const kvipc::LockEvent& e : out) kinds.push_back(kvipc::LockEventName(e.kind));
  EXPECT_EQ(kinds, (std::vector<std::string>{"connect", "grant", "release"}));
  EXPECT_EQ(events.revision(), last);
}

// With no member answering, record and monitor say so and fail, by the listing's
// bound, and start no local daemon (record runs no command then).
TEST_F(EtcdTest, RecordAndMonitorSayWhenNoMemberAnswers) {
  REQUIRE_ETCD();
  Start(1);
  const std::string urls = etcd.ClientUrls();
  etcd.Kill(0, SIGKILL);
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock", ran = dir.path() + "/ran";
  Subprocess::Options o;
  o.env = {"KVIPC_SOCKET=" + socket};
  Subprocess record(
      {Ipcctl(), "--cluster", urls, "record", "--", "sh", "-c", "echo >'" + ran + "'"}, o);
  Subprocess monitor({Ipcctl(), "--cluster", urls, "monitor"}, o);
  for (Subprocess* p : {&record, &monitor}) {
    EXPECT_EQ(p->Wait(), 1) << p->Stdout();
    EXPECT_NE(p->Stderr().find("ipcctl: the lock cluster: no member of the lock cluster answers"),
              std::string::npos)
        << p->Stderr();
  }
  struct stat st;
  EXPECT_NE(stat(socket.c_str(), &st), 0) << "a local daemon was started";
  EXPECT_NE(stat(ran.c_str(), &st), 0) << "the command ran";
}

// monitor watches the cluster's keys: a grant, a wait that timed out, a holder
// whose lease ended holding the lock, the grant after it and a release, each
// with its host, as a trace and as lines.
TEST_F(EtcdTest, MonitorShowsTheClusterLocksAsTheyChange) {
  REQUIRE_ETCD();
  Start(1);
  const std::string urls = etcd.ClientUrls();
  Subprocess json({Ipcctl(), "--cluster", urls, "monitor", "--json"});
  Subprocess lines({Ipcctl(), "--cluster", urls, "monitor", "m"});
  ASSERT_TRUE(json.WaitForOutput("kvipc-lock-trace")) << json.Stderr();
  const auto config = kvtest::Config(etcd);
  auto a = kvtest::Open(config), b = kvtest::Open(config), c = kvtest::Open(config);
  ASSERT_TRUE(a && b && c);
  ASSERT_EQ(a->Acquire("m", false), KV_OK);
  EXPECT_EQ(b->Acquire("m", true, kvtest::In(300)), IPC_ERROR_TIMEOUT);
  a->Stop();  // no renewals: its lease ends holding the lock
  ASSERT_TRUE(json.WaitForOutput("\"abandon\"")) << json.Stdout();
  EXPECT_EQ(c->Acquire("m", false), KV_LOCK_ABANDONED);
  ASSERT_EQ(c->Release("m"), KV_OK);
  ASSERT_TRUE(json.WaitForOutput("\"release\"")) << json.Stdout();
  ASSERT_TRUE(lines.WaitForOutput("release")) << lines.Stdout();
  json.Kill(SIGTERM);
  lines.Kill(SIGTERM);
  json.Wait();
  lines.Wait();

  kvipc::LockTrace t;
  std::string why;
  ASSERT_EQ(kvipc::ParseLockTrace(json.Stdout(), &t, &why), KV_OK) << why << json.Stdout();
  EXPECT_TRUE(t.cluster);
  std::vector<std::string> kinds;
  for (const kvipc::LockEvent& e : t.events) {
    if (e.name != "m") continue;
    kinds.push_back(kvipc::LockEventName(e.kind));
    EXPECT_EQ(e.host, kvipc::HostName());
    EXPECT_EQ(e.process_id, kvipc::CurrentProcessId());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"grant", "wait", "cancel", "abandon",
                                             "grant_abandoned", "release"}))
      << json.Stdout();
  EXPECT_NE(lines.Stdout().find(" m pid " + std::to_string(kvipc::CurrentProcessId())),
            std::string::npos)
      << lines.Stdout();
  EXPECT_NE(lines.Stdout().find(" on " + kvipc::HostName()), std::string::npos) << lines.Stdout();
}

// Shared holders are granted side by side and a writer after both have gone; a
// holder of etcd's own lock is granted and released too, with no host.
TEST_F(EtcdTest, MonitorShowsSharedHoldersAndHoldersOfEtcdsOwnLock) {
  REQUIRE_ETCD();
  const std::string etcdctl = kvtest::Etcdctl();
  Start(1);
  const std::string urls = etcd.ClientUrls();
  Subprocess json({Ipcctl(), "--cluster", urls, "monitor", "--json"});
  ASSERT_TRUE(json.WaitForOutput("kvipc-lock-trace")) << json.Stderr();
  const auto config = kvtest::Config(etcd, std::chrono::seconds(10));
  auto r1 = kvtest::Open(config), r2 = kvtest::Open(config), w = kvtest::Open(config);
  ASSERT_TRUE(r1 && r2 && w);
  ASSERT_EQ(r1->Acquire("s", false, kvipc::kNoDeadline, nullptr, nullptr, true), KV_OK);
  ASSERT_EQ(r2->Acquire("s", false, kvipc::kNoDeadline, nullptr, nullptr, true), KV_OK);
  auto writing = std::async(std::launch::async, [&] {
    return w->Acquire("s", true, kvipc::DeadlineIn(kvtest::kWaitBound));
  });
  ASSERT_TRUE(json.WaitForOutput("\"wait\"")) << json.Stdout();
  ASSERT_EQ(r1->Release("s"), KV_OK);
  ASSERT_EQ(r2->Release("s"), KV_OK);
  ASSERT_EQ(writing.get(), KV_OK);
  ASSERT_EQ(w->Release("s"), KV_OK);
  const bool have_etcdctl = !etcdctl.empty();
  if (have_etcdctl) {
    Subprocess::Options o;
    o.env = {"ETCDCTL_API=3"};
    Subprocess theirs({etcdctl, "--endpoints=" + urls, "lock", kvcluster::RecordKey("e"), "true"},
                      o);
    EXPECT_EQ(theirs.Wait(), 0) << theirs.Stderr();
  }
  // The last change: a lock of our own, so that everything before it has come.
  auto last = kvtest::Open(config);
  ASSERT_EQ(last->Acquire("end", false), KV_OK);
  ASSERT_TRUE(json.WaitForOutput("\"end\"")) << json.Stdout();
  json.Kill(SIGTERM);
  json.Wait();

  kvipc::LockTrace t;
  std::string why;
  ASSERT_EQ(kvipc::ParseLockTrace(json.Stdout(), &t, &why), KV_OK) << why << json.Stdout();
  std::vector<std::pair<std::string, uint32_t>> shared;  // kind, client
  std::vector<std::string> foreign;
  for (const kvipc::LockEvent& e : t.events) {
    if (e.name == "s") shared.push_back({kvipc::LockEventName(e.kind), e.client_id});
    if (e.name == "e") {
      foreign.push_back(kvipc::LockEventName(e.kind));
      EXPECT_EQ(e.host, "") << kvipc::LockEventJson(e);
    }
  }
  const uint32_t a = shared.empty() ? 0 : shared[0].second;
  const uint32_t b = shared.size() < 2 ? 0 : shared[1].second;
  const uint32_t c = shared.size() < 3 ? 0 : shared[2].second;
  EXPECT_EQ(shared, (std::vector<std::pair<std::string, uint32_t>>{{"grant", a},
                                                                   {"grant", b},
                                                                   {"wait", c},
                                                                   {"release", a},
                                                                   {"release", b},
                                                                   {"grant", c},
                                                                   {"release", c}}))
      << json.Stdout();
  EXPECT_TRUE(a != b && b != c && a != c) << json.Stdout();
  if (have_etcdctl) {
    EXPECT_EQ(foreign, (std::vector<std::string>{"grant", "release"})) << json.Stdout();
  }
}

}  // namespace
