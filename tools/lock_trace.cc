/*
 * Turns lock traces into JSON lines and reads them back. On the way in, a line passes from the
 * bounded ReadLine to ObjectParser, which makes a flat list of members, and then to Count and
 * Text, which pick out fields by key and check type and range. LockTraceReader adds the checks
 * that span lines: the header comes first and times never go backwards. ReadHeader must therefore
 * be called once before Next, as both take lines from the same stream and share the line count and
 * last time. Members with a key the reader does not look for are ignored.
 */
#include "lock_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "display_text.h"
#include "why.h"

namespace kvipc {
namespace {

struct Member {
  // Digits stay text here because the allowed maximum differs by field; Count converts them.
  std::string key;
  std::string value;  // a string unescaped, a number as its digits
  bool is_string;
};

// A line holds one flat JSON object of strings and unsigned integers; what else
// JSON allows a trace never holds.
constexpr size_t kMaxMembers = 16;

// Expects a code point up to 0x10FFFF that is not a surrogate; String replaces lone surrogates
// before calling. For example U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29
// gives A9.
void AppendUtf8(uint32_t cp, std::string* s) {
  if (cp < 0x80) {
    *s += char(cp);
  } else if (cp < 0x800) {
    *s += char(0xC0 | cp >> 6);
    *s += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *s += char(0xE0 | cp >> 12);
    *s += char(0x80 | ((cp >> 6) & 0x3F));
    *s += char(0x80 | (cp & 0x3F));
  } else {
    *s += char(0xF0 | cp >> 18);
    *s += char(0x80 | ((cp >> 12) & 0x3F));
    *s += char(0x80 | ((cp >> 6) & 0x3F));
    *s += char(0x80 | (cp & 0x3F));
  }
}

// A cursor over one line, good for a single Parse. It keeps a reference, so the line must outlive
// it.
class ObjectParser {
 public:
  explicit ObjectParser(const std::string& line) : s_(line) {}

  // The members, or false with the reason in *why.
  bool Parse(std::vector<Member>* out, std::string* why) {
    Skip();
    if (!Take('{')) return Bad("not a JSON object", why);
    Skip();
    // An empty object parses to no members; the caller's first required field then fails with its
    // own reason.
    if (Take('}')) return End(why);
    while (true) {
      Member m;
      Skip();
      // error_ is null only when the opening quote is missing, hence the fallback text. A trailing
      // comma, as in {"a": 1,}, is refused here too.
      if (!String(&m.key)) return Bad(error_ ? error_ : "a member without a quoted key", why);
      Skip();
      if (!Take(':')) return Bad("no ':' after a key", why);
      Skip();
      if (Peek() == '"') {
        m.is_string = true;
        if (!String(&m.value)) return Bad(error_ ? error_ : "an unterminated string", why);
      } else {
        m.is_string = false;
        while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') m.value += s_[i_++];
        // A minus sign, true, null or a nested object leaves no digits and is refused here. For
        // 12.5 the digits 12 are taken and the '.' then fails as a missing ',' or '}'.
        if (m.value.empty()) return Bad("a value that is neither a string nor a count", why);
      }
      for (const Member& other : *out)
        if (other.key == m.key) return Bad("\"" + m.key + "\" given twice", why);
      // The limit also bounds the duplicate search above, which compares each new key with all
      // earlier ones.
      if (out->size() == kMaxMembers) return Bad("too many members", why);
      out->push_back(std::move(m));
      Skip();
      if (Take(',')) continue;
      if (Take('}')) return End(why);
      return Bad("no ',' or '}' after a value", why);
    }
  }

 private:
  // The end of the line and a real zero byte look alike here, so Take tests the index itself.
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  // '\r' counts as space so that lines ending in CR LF parse; '\n' never gets here from ReadLine.
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool End(std::string* why) {
    Skip();
    return i_ == s_.size() || Bad("text after the object", why);
  }
  static bool Bad(const std::string& what, std::string* why) {
    SetWhy(why, what);
    return false;
  }
  // Four hex digits of a \u escape; -1 when they are not.
  long Hex4() {
    // The length is tested before any digit is read, and i_ moves only when all four are good.
    if (i_ + 4 > s_.size()) return -1;
    long v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    i_ += 4;
    return v;
  }
  bool String(std::string* out) {
    error_ = nullptr;
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and fall under the
      // control character test. They are copied as they stand.
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return error_ = "a control character inside a string", false;
      if (c != '\\') {
        *out += char(c);
        continue;
      }
      char e = Peek();
      // After a backslash that is the last byte, e is '\0' and i_ ends one past the line; the
      // unknown-escape return below comes before i_ is used again.
      ++i_;
      static const char kEscape[] = "\"\\/bfnrt", kMeaning[] = "\"\\/\b\f\n\r\t";
      // strchr also finds the terminator, so without the '\0' case a zero byte after a backslash
      // would pass as an escape.
      const char* simple = e == '\0' ? nullptr : strchr(kEscape, e);
      if (simple != nullptr) {
        *out += kMeaning[simple - kEscape];
        continue;
      }
      if (e != 'u') return error_ = "an unknown escape inside a string", false;
      long cp = Hex4();
      if (cp < 0) return error_ = "a \\u escape without four hex digits", false;
      if (cp >= 0xD800 && cp <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
        size_t back = i_;
        i_ += 2;
        long low = Hex4();
        if (low < 0) return error_ = "a \\u escape without four hex digits", false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(uint32_t(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00)), out);
          continue;
        }
        i_ = back;  // not its pair: the high half stands alone, the next is read anew
      }
      // A surrogate without its other half is no character: U+FFFD takes its place.
      AppendUtf8(cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : uint32_t(cp), out);
    }
    error_ = "an unterminated string";
    return false;
  }

  const std::string& s_;
  size_t i_ = 0;
  const char* error_ = nullptr;
};

// The pointer is into the vector and holds until that changes. Parse refuses duplicates, so the
// first match is the only one.
const Member* Find(const std::vector<Member>& members, const char* key) {
  for (const Member& m : members)
    if (m.key == key) return &m;
  return nullptr;
}

// An unsigned count no larger than max, or false with the reason.
bool Count(const std::vector<Member>& members, const char* key, uint64_t max, uint64_t* out,
           std::string* why) {
  const Member* m = Find(members, key);
  if (m == nullptr) return SetWhy(why, std::string("no \"") + key + "\""), false;
  uint64_t v = 0;
  // A quoted number is refused. UINT64_MAX has 20 digits, so a longer value is too large or padded
  // with zeros.
  bool fits = !m->is_string && m->value.size() <= 20;
  for (size_t k = 0; fits && k < m->value.size(); ++k) {
    uint64_t d = uint64_t(m->value[k] - '0');
    // Tests v * 10 + d <= max without overflowing; max must be at least 9 or max - d could wrap.
    // With max 1000, "1000" passes its last digit as 100 <= 100, while "1001" fails as 100 > 99.
    fits = v <= (max - d) / 10;
    v = v * 10 + d;
  }
  if (!fits)
    return SetWhy(why,
                  std::string("\"") + key + "\" is not a count from 0 to " + std::to_string(max)),
           false;
  *out = v;
  return true;
}

bool Text(const std::vector<Member>& members, const char* key, std::string* out, std::string* why) {
  const Member* m = Find(members, key);
  if (m == nullptr || !m->is_string)
    return SetWhy(why, std::string("no \"") + key + "\" string"), false;
  *out = m->value;
  return true;
}

// On failure *e may be partly overwritten, so its content counts only when this returns true.
bool ParseEvent(const std::string& line, LockEvent* e, std::string* why) {
  std::vector<Member> m;
  if (!ObjectParser(line).Parse(&m, why)) return false;
  std::string kind;
  uint64_t t = 0, client = 0, pid = 0, thread = 0, queue = 0;
  if (!Count(m, "t_ns", kMaxLockTraceNs, &t, why) ||
      !Count(m, "client", UINT32_MAX, &client, why) || !Count(m, "pid", UINT32_MAX, &pid, why) ||
      !Count(m, "thread", UINT64_MAX, &thread, why) ||
      !Count(m, "queue", UINT32_MAX, &queue, why) || !Text(m, "kind", &kind, why) ||
      !Text(m, "name", &e->name, why))
    return false;
  // A host name is at most 255 bytes (a DNS name); a longer one is not a host.
  e->host.clear();
  // The host is optional, but an empty one is refused, so an empty e->host means that the line had
  // none. Clearing it first matters because callers may reuse one event for many lines.
  if (Find(m, "host") != nullptr &&
      (!Text(m, "host", &e->host, why) || e->host.empty() || e->host.size() > kMaxHostName))
    return SetWhy(why,
                  "\"host\" is not a host name of 1 to " + std::to_string(kMaxHostName) + " bytes"),
           false;
  // The kind is text from the trace, so it is escaped before it enters a message.
  if (!LockEventFromName(kind, &e->kind))
    return SetWhy(why, "an unknown kind \"" + EscapeForDisplay(kind) + "\""), false;
  if (!IsValidLockName(e->name))
    return SetWhy(why, "a lock name must be 1 to " + std::to_string(kMaxLockNameLength) +
                           " bytes with no zero byte"),
           false;
  e->t_ns = t;
  // Count has already held these to UINT32_MAX, so the narrowing loses nothing.
  e->client_id = uint32_t(client);
  e->process_id = uint32_t(pid);
  e->thread_id = thread;
  e->queue = uint32_t(queue);
  return true;
}

std::string Where(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

}  // namespace

// Only fixed text and numbers go through the buffer; the name and host, whose length varies, are
// appended to the string. An empty host is left out, since ParseEvent refuses one.
std::string LockEventJson(const LockEvent& e) {
  char text[200];
  snprintf(text, sizeof(text),
           "{\"t_ns\": %llu, \"kind\": \"%s\", \"name\": ", static_cast<unsigned long long>(e.t_ns),
           LockEventName(e.kind) ? LockEventName(e.kind) : "unknown");
  std::string out = text;
  out += JsonString(e.name);
  snprintf(text, sizeof(text), ", \"client\": %u, \"pid\": %u, \"thread\": %llu, \"queue\": %u",
           e.client_id, e.process_id, static_cast<unsigned long long>(e.thread_id), e.queue);
  out += text;
  if (!e.host.empty()) out += ", \"host\": " + JsonString(e.host);
  return out + "}";
}

std::string LockTraceHeaderJson(const LockTraceHeader& h) {
  char text[128];
  snprintf(text, sizeof(text),
           "{\"format\": \"kvipc-lock-trace\", \"version\": %d, \"daemon_pid\": %u, \"start\": ",
           kLockTraceVersion, h.daemon_pid);
  std::string out = text + JsonString(h.start);
  snprintf(text, sizeof(text), ", \"start_ns\": %llu", static_cast<unsigned long long>(h.start_ns));
  out += text;
  // Written only when set; the reader takes a missing command_pid as 0 and a missing source as a
  // daemon's trace.
  if (h.command_pid != 0) out += ", \"command_pid\": " + std::to_string(h.command_pid);
  if (h.cluster) out += ", \"source\": \"cluster\"";
  return out + "}";
}

std::string LockTraceScope(const LockTraceHeader& h) {
  if (h.cluster)
    return h.command_pid != 0
               ? "the cluster locks of the command (pid " + std::to_string(h.command_pid) +
                     ") and its descendants on this machine"
               : "the locks of every session of the lock cluster";
  return h.command_pid != 0 ? "the locks of the command (pid " + std::to_string(h.command_pid) +
                                  ") and its descendants"
                            : "the locks of every client of the daemon";
}

bool LockTraceReader::ReadLine(bool* too_long, bool* ended) {
  line_text_.clear();
  *too_long = *ended = false;
  std::streambuf* buf = in_.rdbuf();
  // Tells an empty line, which returns true, from the end of input, which returns false.
  bool any = false;
  while (true) {
    // Kept as an int, so that a 0xFF byte is not mistaken for the end of input.
    int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') {
      *ended = true;
      break;
    }
    // Tested before appending: a line of exactly kMaxLockTraceLine bytes passes if its '\n'
    // follows. Otherwise the stream is left inside the line, so callers must stop there, as
    // ReadHeader and Next do by returning an error.
    if (line_text_.size() == kMaxLockTraceLine) {
      *too_long = true;  // refused here: the rest is never read (it may not end)
      break;
    }
    line_text_ += char(c);
  }
  // Blank and overlong lines count too, so the numbers in messages match the file's.
  if (any) ++line_;
  return any;
}

kvStatus LockTraceReader::ReadHeader(LockTraceHeader* header, std::string* why) {
  bool too_long = false, ended = false;
  if (!ReadLine(&too_long, &ended)) {
    SetWhy(why, "the trace is empty");
    return in_.bad() ? KV_ERROR_NOT_AVAILABLE : IPC_ERROR_PROTOCOL;
  }
  std::vector<Member> m;
  std::string reason, format;
  uint64_t version = 0, pid = 0, start_ns = 0;
  *header = LockTraceHeader{};
  // Anything wrong up to the version gets one general message and the detailed reason is dropped;
  // only past this point does the reason name the field. A blank first line is refused here, not
  // skipped.
  if (too_long || !ObjectParser(line_text_).Parse(&m, &reason) ||
      !Text(m, "format", &format, &reason) || format != "kvipc-lock-trace" ||
      !Count(m, "version", 1000, &version, &reason) || version != kLockTraceVersion) {
    SetWhy(why, Where(1, "not a lock trace of version " + std::to_string(kLockTraceVersion)));
    return IPC_ERROR_PROTOCOL;
  }
  if (!Count(m, "daemon_pid", UINT32_MAX, &pid, &reason) ||
      !Text(m, "start", &header->start, &reason) ||
      !Count(m, "start_ns", kMaxLockTraceNs, &start_ns, &reason)) {
    SetWhy(why, Where(1, reason));
    return IPC_ERROR_PROTOCOL;
  }
  uint64_t command_pid = 0;
  if (Find(m, "command_pid") != nullptr &&
      !Count(m, "command_pid", UINT32_MAX, &command_pid, &reason)) {
    SetWhy(why, Where(1, reason));
    return IPC_ERROR_PROTOCOL;
  }
  const Member* source = Find(m, "source");
  if (source != nullptr && (!source->is_string || source->value != "cluster")) {
    SetWhy(why, Where(1, "\"source\" is not \"cluster\""));
    return IPC_ERROR_PROTOCOL;
  }
  header->cluster = source != nullptr;
  header->daemon_pid = uint32_t(pid);
  header->command_pid = uint32_t(command_pid);
  header->start_ns = start_ns;
  // Order is checked between events only: the first may have any time, even one before start_ns.
  last_ns_ = 0;
  return KV_OK;
}

kvStatus LockTraceReader::Next(LockEvent* event, bool* got, std::string* why) {
  *got = false;
  while (true) {
    bool too_long = false, ended = false;
    if (!ReadLine(&too_long, &ended)) {
      if (in_.bad()) {
        SetWhy(why, "reading stopped after line " + std::to_string(line_));
        return KV_ERROR_NOT_AVAILABLE;
      }
      return KV_OK;
    }
    // Blank lines are passed over but still counted.
    if (line_text_.empty() || line_text_ == "\r") continue;
    std::string reason;
    if (too_long) {
      reason = "longer than " + std::to_string(kMaxLockTraceLine) + " bytes";
    } else if (ParseEvent(line_text_, event, &reason)) {
      // Equal times are allowed: 100, 100, 99 fails at the third. *event is already filled by
      // then, so callers must go by *got.
      if (event->t_ns < last_ns_) {
        reason = "its time is before the line above's";
      } else {
        last_ns_ = event->t_ns;
        *got = true;
        return KV_OK;
      }
    }
    // An overlong line also has no end seen, but because reading stopped at the limit, so it stays
    // an error. A last line without its end that parses and is in order was already returned as an
    // event above.
    if (!ended && !too_long) {
      cut_off_ = true;
      return KV_OK;
    }
    SetWhy(why, Where(line_, reason));
    return IPC_ERROR_PROTOCOL;
  }
}

kvStatus WriteLockTrace(const std::string& path, const LockTrace& trace, std::string* why) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out << LockTraceHeaderJson(trace) << "\n";
    for (const LockEvent& e : trace.events) out << LockEventJson(e) << "\n";
    // Closed before the test below, so that a failure to flush the last buffered bytes is still
    // reported.
    out.close();
  }
  if (out) return KV_OK;
  SetWhy(why, "cannot write " + path + ": " + strerror(errno));
  return KV_ERROR_NOT_AVAILABLE;
}

namespace {

kvStatus ReadAll(std::istream& in, LockTrace* trace, std::string* why) {
  *trace = LockTrace{};
  LockTraceReader reader(in);
  kvStatus s = reader.ReadHeader(trace, why);
  LockEvent e;
  bool got = true;
  // got starts true to enter the loop. The end of the trace clears it with s still KV_OK; an error
  // leaves the events read so far in *trace.
  while (KV_SUCCEEDED(s) && got && KV_SUCCEEDED(s = reader.Next(&e, &got, why)) && got)
    trace->events.push_back(e);
  return s;
}

}  // namespace

kvStatus ParseLockTrace(const std::string& text, LockTrace* trace, std::string* why) {
  std::istringstream in(text);
  return ReadAll(in, trace, why);
}

kvStatus ReadLockTrace(const std::string& path, LockTrace* trace, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    SetWhy(why, "cannot read " + path + ": " + strerror(errno));
    return KV_ERROR_NOT_AVAILABLE;
  }
  std::string reason;
  kvStatus s = ReadAll(in, trace, &reason);
  if (KV_FAILED(s)) SetWhy(why, path + ": " + reason);
  return s;
}

}  // namespace kvipc
