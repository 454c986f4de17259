#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "process_ids.h"

namespace kvipc {

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}
uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(syscall(SYS_gettid));
}

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return "?";
  return host;
}

namespace {

// The parent of `pid` from /proc/PID/stat ("pid (comm) state ppid ..."; comm may
// hold blanks and parentheses, so the last ')' ends it); 0 when unknown.
uint32_t ParentOf(uint32_t pid) {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%u/stat", pid);
  FILE* f = fopen(path, "re");
  if (f == nullptr) return 0;
  char buf[512];
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  buf[n] = '\0';
  const char* close = strrchr(buf, ')');
  unsigned parent = 0;
  char state = 0;
  if (close == nullptr || sscanf(close + 1, " %c %u", &state, &parent) != 2) return 0;
  return parent;
}

}  // namespace

std::vector<uint32_t> ProcessAncestors(uint32_t pid) {
  std::vector<uint32_t> out;
  for (uint32_t p = ParentOf(pid); p > 1 && out.size() < kMaxAncestors; p = ParentOf(p))
    out.push_back(p);
  return out;
}

}  // namespace kvipc
