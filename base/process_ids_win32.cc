#include <windows.h>
// windows.h first: the tool help snapshot needs its types.
#include <tlhelp32.h>

#include <map>

#include "process_ids.h"

namespace kvipc {

uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}
uint64_t CurrentThreadId() {
  return GetCurrentThreadId();
}

std::string HostName() {
  char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof(host);
  if (!GetComputerNameA(host, &size)) return "?";
  return std::string(host, size);
}

std::vector<uint32_t> ProcessAncestors(uint32_t pid) {
  std::vector<uint32_t> out;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  std::map<uint32_t, uint32_t> parent_of;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    parent_of[entry.th32ProcessID] = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  // A parent that is gone may have left its id to a later process: the walk
  // ends at the first id the snapshot does not hold, and never goes round.
  for (auto it = parent_of.find(pid);
       it != parent_of.end() && it->second > 1 && out.size() < kMaxAncestors;
       it = parent_of.find(it->second)) {
    bool seen = it->second == pid;
    for (uint32_t p : out) seen = seen || p == it->second;
    if (seen || parent_of.count(it->second) == 0) break;
    out.push_back(it->second);
  }
  return out;
}

}  // namespace kvipc
