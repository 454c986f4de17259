#include "lock_trace.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "display_text.h"
#include "why.h"

namespace kvipc {
namespace {

// The members of one flat JSON object: strings unescaped, numbers as their text.
bool ParseFlatObject(const std::string& line, std::map<std::string, std::string>* out) {
  size_t i = 0;
  auto skip = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
  };
  auto string = [&](std::string* s) {
    if (i >= line.size() || line[i] != '"') return false;
    ++i;
    while (i < line.size() && line[i] != '"') {
      char c = line[i++];
      if (c != '\\') {
        *s += c;
        continue;
      }
      if (i >= line.size()) return false;
      char e = line[i++];
      if (e == 'u') {
        if (i + 4 > line.size()) return false;
        unsigned cp = unsigned(strtoul(line.substr(i, 4).c_str(), nullptr, 16));
        i += 4;
        if (cp < 0x80) {
          *s += char(cp);
        } else if (cp < 0x800) {
          *s += char(0xC0 | cp >> 6);
          *s += char(0x80 | (cp & 0x3F));
        } else {
          *s += char(0xE0 | cp >> 12);
          *s += char(0x80 | ((cp >> 6) & 0x3F));
          *s += char(0x80 | (cp & 0x3F));
        }
      } else {
        *s += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      }
    }
    if (i >= line.size()) return false;
    ++i;
    return true;
  };
  skip();
  if (i >= line.size() || line[i++] != '{') return false;
  skip();
  if (i < line.size() && line[i] == '}') return true;
  while (true) {
    std::string key, value;
    skip();
    if (!string(&key)) return false;
    skip();
    if (i >= line.size() || line[i++] != ':') return false;
    skip();
    if (i < line.size() && line[i] == '"') {
      if (!string(&value)) return false;
    } else {
      while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ' ')
        value += line[i++];
      if (value.empty()) return false;
    }
    (*out)[key] = value;
    skip();
    if (i < line.size() && line[i] == ',') {
      ++i;
      continue;
    }
    return i < line.size() && line[i] == '}';
  }
}

uint64_t Number(const std::map<std::string, std::string>& m, const char* key, bool* ok) {
  auto it = m.find(key);
  if (it == m.end()) {
    *ok = false;
    return 0;
  }
  char* end = nullptr;
  unsigned long long v = strtoull(it->second.c_str(), &end, 10);
  if (end == it->second.c_str() || *end != '\0') *ok = false;
  return v;
}

}  // namespace

std::string LockEventJson(const LockEvent& e) {
  char text[200];
  snprintf(text, sizeof(text),
           "{\"t_ns\": %llu, \"kind\": \"%s\", \"name\": ", static_cast<unsigned long long>(e.t_ns),
           LockEventName(e.kind) ? LockEventName(e.kind) : "unknown");
  std::string out = text;
  out += JsonString(e.name);
  snprintf(text, sizeof(text), ", \"client\": %u, \"pid\": %u, \"thread\": %llu, \"queue\": %u}",
           e.client_id, e.process_id, static_cast<unsigned long long>(e.thread_id), e.queue);
  return out + text;
}

std::string LockTraceHeaderJson(const LockTrace& trace) {
  char text[256];
  snprintf(text, sizeof(text),
           "{\"format\": \"kvipc-lock-trace\", \"version\": %d, \"daemon_pid\": %u, \"start\": "
           "\"%s\", \"start_ns\": %llu}",
           kLockTraceVersion, trace.daemon_pid, trace.start.c_str(),
           static_cast<unsigned long long>(trace.start_ns));
  return text;
}

kvStatus WriteLockTrace(const std::string& path, const LockTrace& trace, std::string* why) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out << LockTraceHeaderJson(trace) << "\n";
    for (const LockEvent& e : trace.events) out << LockEventJson(e) << "\n";
    out.close();
  }
  if (out) return KV_OK;
  SetWhy(why, "cannot write " + path);
  return KV_ERROR_NOT_AVAILABLE;
}

kvStatus ParseLockTrace(const std::string& text, LockTrace* trace, std::string* why) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  *trace = LockTrace{};
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line == "\r") continue;
    std::map<std::string, std::string> m;
    bool ok = ParseFlatObject(line, &m);
    if (ok && number == 1) {
      if (m["format"] != "kvipc-lock-trace" || m["version"] != std::to_string(kLockTraceVersion)) {
        SetWhy(why, "line 1: not a lock trace of version " + std::to_string(kLockTraceVersion));
        return IPC_ERROR_PROTOCOL;
      }
      trace->daemon_pid = uint32_t(Number(m, "daemon_pid", &ok));
      trace->start = m["start"];
      trace->start_ns = Number(m, "start_ns", &ok);
    } else if (ok) {
      LockEvent e;
      e.t_ns = Number(m, "t_ns", &ok);
      e.client_id = uint32_t(Number(m, "client", &ok));
      e.process_id = uint32_t(Number(m, "pid", &ok));
      e.thread_id = Number(m, "thread", &ok);
      e.queue = uint32_t(Number(m, "queue", &ok));
      e.name = m["name"];
      ok = ok && LockEventFromName(m["kind"], &e.kind);
      if (ok) trace->events.push_back(std::move(e));
    }
    if (!ok) {
      SetWhy(why, "line " + std::to_string(number) + ": not an event of a lock trace");
      return IPC_ERROR_PROTOCOL;
    }
  }
  if (number == 0) {
    SetWhy(why, "the file is empty");
    return IPC_ERROR_PROTOCOL;
  }
  return KV_OK;
}

kvStatus ReadLockTrace(const std::string& path, LockTrace* trace, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetWhy(why, "cannot read " + path);
    return KV_ERROR_NOT_AVAILABLE;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string reason;
  kvStatus s = ParseLockTrace(text.str(), trace, &reason);
  if (KV_FAILED(s)) SetWhy(why, path + ": " + reason);
  return s;
}

}  // namespace kvipc
