// ipcctl locks: the lock table as lslocks(8) lists file locks.

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "display_text.h"
#include "ipcctl.h"
#include "ipcctl_cluster.h"
#include "lock_client.h"

namespace ipcctl {
namespace {

const char* const kColumns[] = {"NAME", "STATE", "PID", "THREAD", "CLIENT", "FOR"};
constexpr size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);

// One row: a holder, or a waiter (shown indented under its lock).
std::vector<std::string> Row(const kvipc::LockInfo& l, const kvipc::LockParty& p, bool waiter) {
  return {(waiter ? "  " : "") + kvipc::EscapeForDisplay(l.name),
          waiter ? "waiting" : "held",
          std::to_string(p.process_id),
          std::to_string(p.thread_id),
          std::to_string(p.client_id),
          Seconds(p.for_ms)};
}

std::string Json(const kvipc::LockParty& p, const char* time_key) {
  char secs[32];
  snprintf(secs, sizeof(secs), "%.3f", double(p.for_ms) / 1000);
  return "{\"pid\": " + std::to_string(p.process_id) +
         ", \"thread\": " + std::to_string(p.thread_id) +
         ", \"client\": " + std::to_string(p.client_id) + ", \"" + time_key + "\": " + secs + "}";
}

void PrintJson(const std::vector<kvipc::LockInfo>& locks) {
  std::string out = "{\"locks\": [";
  for (size_t i = 0; i < locks.size(); ++i) {
    const auto& l = locks[i];
    out += std::string(i ? ", " : "") + "{\"name\": " + kvipc::JsonString(l.name) +
           ", \"holder\": " + Json(l.holder, "held_s") + ", \"waiters\": [";
    for (size_t k = 0; k < l.waiters.size(); ++k)
      out += std::string(k ? ", " : "") + Json(l.waiters[k], "waiting_s");
    out += std::string("], \"more_waiters\": ") + (l.waiters_cut ? "true" : "false") + "}";
  }
  printf("%s]}\n", out.c_str());
}

}  // namespace

int Locks(int argc, char** argv) {
  bool json = false, headings = true;
  std::vector<size_t> columns;
  std::set<std::string> names;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (ClusterOption(argc, argv, &i)) continue;
    if (arg == "--json") {
      json = true;
    } else if (arg == "--noheadings" || arg == "-n") {
      headings = false;
    } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0) {
      std::string list = arg.rfind("--output=", 0) == 0 ? arg.substr(9) : "";
      if (list.empty()) {
        if (i + 1 >= argc) return UsageError(arg + " takes a list of columns");
        list = argv[++i];
      }
      std::stringstream in(list);
      std::string column;
      while (std::getline(in, column, ',')) {
        size_t k = 0;
        while (k < kColumnCount && column != kColumns[k]) ++k;
        if (k == kColumnCount)
          return UsageError("unknown column '" + column + "' (NAME,STATE,PID,THREAD,CLIENT,FOR)");
        columns.push_back(k);
      }
    } else if (arg.rfind("-", 0) == 0) {
      return UsageError("locks: unknown option " + arg);
    } else {
      names.insert(arg);
    }
  }
  if (ClusterRouted()) return ClusterLocks(json, headings, !columns.empty(), names);
  if (columns.empty())
    for (size_t k = 0; k < kColumnCount; ++k) columns.push_back(k);

  std::unique_ptr<kvipc::LockSession> session;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(""), &session, &why)))
    return Fail(why);
  std::vector<kvipc::LockInfo> all, locks;
  kvStatus s = session->List(&all);
  if (KV_FAILED(s)) return Fail(StatusText(s));
  for (auto& l : all)
    if (names.empty() || names.count(l.name)) locks.push_back(std::move(l));
  if (json) {
    PrintJson(locks);
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  if (headings) rows.push_back({kColumns, kColumns + kColumnCount});
  for (const auto& l : locks) {
    rows.push_back(Row(l, l.holder, false));
    for (const auto& w : l.waiters) rows.push_back(Row(l, w, true));
    if (l.waiters_cut) rows.push_back({"  ...", "more waiting", "", "", "", ""});
  }
  std::vector<size_t> width(kColumnCount, 0);
  for (const auto& r : rows)
    for (size_t k : columns) width[k] = std::max(width[k], kvipc::DisplayWidth(r[k]));
  for (const auto& r : rows) {
    std::string line;
    for (size_t c = 0; c < columns.size(); ++c) {
      size_t k = columns[c];
      bool last = c + 1 == columns.size();
      line += last ? r[k] : kvipc::PadToWidth(r[k], width[k]) + "  ";
    }
    printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace ipcctl
