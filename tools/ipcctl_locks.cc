// ipcctl locks: the lock table as lslocks(8) lists file locks: the same options,
// a row per holder and one per waiter, as a table, raw values or JSON.

#include "ipcctl_locks.h"

#include <algorithm>
#include <cctype>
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
#include "process_ids.h"
#include "process_name.h"

namespace ipcctl {
namespace {

enum Column {
  kName,
  kState,
  kMode,
  kCommand,
  kHost,
  kPid,
  kThread,
  kClient,
  kLease,
  kFor,
  kBlocker,
  kToken,
  kColumnCount
};
const char* const kColumns[kColumnCount] = {"NAME",  "STATE", "MODE",    "COMMAND",
                                            "HOST",  "PID",   "THREAD",  "CLIENT",
                                            "LEASE", "FOR",   "BLOCKER", "TOKEN"};
const char* const kKeys[kColumnCount] = {"name",  "state", "mode",    "command",
                                         "host",  "pid",   "thread",  "client",
                                         "lease", "for",   "blocker", "token"};
const std::vector<size_t> kDefaults = {kName, kState,  kMode, kCommand, kHost,
                                       kPid,  kThread, kFor,  kBlocker};
const char kColumnList[] = "NAME,STATE,MODE,COMMAND,HOST,PID,THREAD,CLIENT,LEASE,FOR,BLOCKER,TOKEN";

// One value in the three forms: the table's, raw (no blanks, numbers bare) and
// JSON's; an empty table form means none.
struct Cell {
  std::string text, raw, json;
};
const Cell kNone{"", "-", "null"};

// Digits need no quoting or escaping, so one string serves all three forms.
Cell Number(uint64_t v) {
  std::string s = std::to_string(v);
  return {s, s, s};
}

Cell Text(const std::string& value) {
  if (value.empty()) return kNone;
  std::string shown = kvipc::EscapeForDisplay(value), raw;
  for (char c : shown) raw += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return {shown, raw, kvipc::JsonString(value)};
}

// The row of a holder or a waiter; each cell by column. `command` is the
// process's name when it runs on this machine.
std::vector<Cell> Row(const ListedParty& p, const std::string& command) {
  std::vector<Cell> row(kColumnCount, kNone);
  row[kName] = Text(p.name);
  if (p.waiting || p.more)
    row[kName].text = "  " + row[kName].text;  // under its lock, in the table
  if (p.more) {
    row[kName].text = "  ...";
    row[kState] = {"more waiting", "more-waiting", "\"more waiting\""};
    return row;
  }
  char secs[32];
  snprintf(secs, sizeof(secs), "%.3f", double(p.for_ms) / 1000);
  row[kState] = Text(p.waiting ? "waiting" : "held");
  // Held, or asked for: a waiter's mode is the one it waits to hold in.
  row[kMode] = Text(p.shared ? "shared" : "exclusive");
  row[kCommand] = Text(command);
  row[kHost] = Text(p.host);
  // A cluster's key that tells no process (etcd's own lock) has neither.
  if (p.lease == 0 || p.process_id != 0) {
    row[kPid] = Number(p.process_id);
    row[kThread] = Number(p.thread_id);
  }
  // A daemon's row has its client, a cluster's its lease; a lease ID is a string
  // in JSON, as etcd writes it, since a 64-bit number is rounded by many readers.
  if (p.lease == 0) row[kClient] = Number(p.client_id);
  if (p.lease != 0) {
    const std::string lease = std::to_string(p.lease);
    row[kLease] = {lease, lease, "\"" + lease + "\""};
  }
  row[kFor] = {Seconds(p.for_ms), secs, secs};
  if (p.waiting && p.blocker != 0) row[kBlocker] = Number(p.blocker);
  if (!p.waiting && p.token != 0) row[kToken] = Number(p.token);
  return row;
}

// The daemon's table as rows: a holder (each shared holder), then its waiters.
std::vector<ListedParty> DaemonRows(const std::vector<kvipc::LockInfo>& locks) {
  static const std::string host = kvipc::HostName();
  std::vector<ListedParty> rows;
  for (const auto& l : locks) {
    auto add = [&](const kvipc::LockParty& p, bool waiting) {
      ListedParty r;
      r.name = l.name;
      r.waiting = waiting;
      r.shared = p.shared;
      r.host = host;
      r.process_id = p.process_id;
      r.thread_id = p.thread_id;
      r.client_id = p.client_id;
      r.for_ms = p.for_ms;
      if (waiting) r.blocker = l.holder.process_id;
      // The holder's grant, the fencing number a later grant of the name passes;
      // each shared holder has its own. A lock kept for a reclaim shows the grant
      // it keeps.
      if (!waiting) r.token = p.token != 0 ? p.token : l.token;
      rows.push_back(std::move(r));
    };
    add(l.holder, false);
    for (const auto& h : l.more_holders) add(h, false);
    for (const auto& w : l.waiters) add(w, true);
    if (l.waiters_cut) {
      ListedParty more;
      more.name = l.name;
      more.more = true;
      rows.push_back(std::move(more));
    }
  }
  return rows;
}

// Reads a column list: "A,B" in place of the defaults, "+A,B" after them. False
// (the reason in *why) for an unknown or empty name.
bool ParseColumns(std::string list, std::vector<size_t>* out, std::string* why) {
  // Filled apart and moved out at the end, so a bad list leaves *out as it was.
  std::vector<size_t> columns;
  if (!list.empty() && list[0] == '+') {
    // "+TOKEN" gives the seven defaults and then TOKEN.
    columns = kDefaults;
    list.erase(0, 1);
  }
  // Catches an empty list and a lone "+".
  if (list.empty()) {
    *why = "-o takes a list of columns (" + std::string(kColumnList) + ")";
    return false;
  }
  // The extra comma makes getline yield an empty last name: "NAME," becomes "NAME,,", which reads
  // as NAME and then "", and the empty one is refused as unknown. Without it the stray comma would
  // pass unnoticed.
  std::stringstream in(list + ",");
  std::string column;
  while (std::getline(in, column, ',')) {
    // Compared in upper case, so pid finds PID, while the message shows the name as typed.
    std::string upper = column;
    for (char& c : upper) c = char(toupper(static_cast<unsigned char>(c)));
    size_t k = 0;
    while (k < kColumnCount && upper != kColumns[k]) ++k;
    if (k == kColumnCount) {
      *why = "unknown column '" + column + "' (" + kColumnList + ")";
      return false;
    }
    columns.push_back(k);
  }
  *out = std::move(columns);
  return true;
}

bool ParsePid(const std::string& text, uint32_t* pid) {
  char* end = nullptr;
  unsigned long v = strtoul(text.c_str(), &end, 10);
  // strtoul by itself would skip leading blanks and accept a sign, turning "-1" into a huge
  // number; asking for a digit first rules both out.
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' ||
      v > UINT32_MAX)
    return false;
  *pid = uint32_t(v);
  return true;
}

}  // namespace

int Locks(int argc, char** argv) {
  bool json = false, raw = false, headings = true, all = false;
  bool have_pid = false;
  uint32_t pid = 0;
  std::vector<size_t> columns = kDefaults;
  std::set<std::string> names;
  std::string why;
  // Options as getopt takes them: short ones combined (-rn), values attached
  // (-oNAME, -p42) or next, long ones with = or a space.
  for (int i = 0; i < argc; ++i) {
    if (ClusterOption(argc, argv, &i)) continue;
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string list, pid_text;
    bool has_list = false, has_pid = false;
    if (arg == "--json") {
      json = true;
    } else if (arg == "--raw") {
      raw = true;
    } else if (arg == "--noheadings") {
      headings = false;
    } else if (arg == "--output-all") {
      all = true;
    } else if (arg == "--output" || arg == "--pid") {
      if (!value(arg == "--output" ? &list : &pid_text))
        return UsageError("locks: " + arg + " takes a value");
      (arg == "--output" ? has_list : has_pid) = true;
    } else if (arg.rfind("--output=", 0) == 0) {
      list = arg.substr(9), has_list = true;
    } else if (arg.rfind("--pid=", 0) == 0) {
      pid_text = arg.substr(6), has_pid = true;
    } else if (arg == "--") {
      for (++i; i < argc; ++i) names.insert(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      for (size_t k = 1; k < arg.size(); ++k) {
        char c = arg[k];
        if (c == 'J') {
          json = true;
        } else if (c == 'r') {
          raw = true;
        } else if (c == 'n') {
          headings = false;
        } else if (c == 'o' || c == 'p') {
          std::string v = arg.substr(k + 1);
          if (k + 1 == arg.size() && !value(&v))
            return UsageError(std::string("locks: -") + c + " takes a value");
          (c == 'o' ? list : pid_text) = v;
          (c == 'o' ? has_list : has_pid) = true;
          break;
        } else {
          return UsageError(std::string("locks: unknown option -") + c);
        }
      }
    } else if (arg.rfind("-", 0) == 0) {
      return UsageError("locks: unknown option " + arg);
    } else {
      names.insert(arg);
    }
    if (has_list && !ParseColumns(list, &columns, &why)) return UsageError("locks: " + why);
    if (has_pid && !ParsePid(pid_text, &pid))
      return UsageError("locks: -p takes a process id, not '" + pid_text + "'");
    have_pid = have_pid || has_pid;
  }
  if (all) {
    columns.clear();
    for (size_t k = 0; k < kColumnCount; ++k) columns.push_back(k);
  }

  std::vector<ListedParty> parties;
  if (ClusterRouted()) {
    if (int failed = ClusterLocks(&parties); failed != 0) return failed;
  } else {
    // A listing never starts a daemon: with none running, nothing is locked.
    std::unique_ptr<kvipc::LockSession> session;
    std::vector<kvipc::LockInfo> locks;
    kvStatus s = kvipc::LockSession::Open(kvipc::RunningDaemonAt(""), &session, &why);
    if (KV_SUCCEEDED(s))
      s = session->List(&locks);
    else if (s == IPC_ERROR_NO_DAEMON)
      s = KV_OK;
    if (KV_FAILED(s)) return Fail(why.empty() ? StatusText(s) : why);
    parties = DaemonRows(locks);
  }

  static const std::string here = kvipc::HostName();
  std::vector<std::vector<Cell>> rows;
  for (const auto& p : parties) {
    if (!names.empty() && !names.count(p.name)) continue;
    if (have_pid && (p.more || p.process_id != pid)) continue;
    rows.push_back(Row(p, p.host == here ? kvipc::ProcessName(p.process_id) : ""));
  }

  if (json) {
    std::string out = "{\"locks\": [";
    for (size_t r = 0; r < rows.size(); ++r) {
      out += r ? ", {" : "{";
      for (size_t c = 0; c < columns.size(); ++c)
        out += std::string(c ? ", " : "") + "\"" + kKeys[columns[c]] +
               "\": " + rows[r][columns[c]].json;
      out += "}";
    }
    printf("%s]}\n", out.c_str());
    return FinishOutput();
  }
  std::vector<std::vector<std::string>> lines;
  if (headings) {
    lines.emplace_back();
    for (size_t k : columns) lines.back().push_back(kColumns[k]);
  }
  for (const auto& row : rows) {
    lines.emplace_back();
    for (size_t k : columns) lines.back().push_back(raw ? row[k].raw : row[k].text);
  }
  std::vector<size_t> width(columns.size(), 0);
  for (const auto& line : lines)
    for (size_t c = 0; c < columns.size(); ++c)
      width[c] = std::max(width[c], kvipc::DisplayWidth(line[c]));
  for (const auto& line : lines) {
    std::string text;
    for (size_t c = 0; c < columns.size(); ++c) {
      bool last = c + 1 == columns.size();
      if (raw)
        text += line[c] + (last ? "" : " ");
      else
        text += last ? line[c] : kvipc::PadToWidth(line[c], width[c]) + "  ";
    }
    // Trailing blanks of an empty last column are noise.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    printf("%s\n", text.c_str());
  }
  return FinishOutput();
}

}  // namespace ipcctl
