#include "lock_state.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "hex.h"
#include "os_error.h"
#include "private_file.h"

namespace kvipc {
namespace {

constexpr char kMagic[] = "kvipc-locks 1";

// Splits a line at spaces.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= line.size()) {
    size_t sp = line.find(' ', i);
    if (sp == std::string_view::npos) sp = line.size();
    out.push_back(line.substr(i, sp - i));
    i = sp + 1;
  }
  return out;
}

bool Number(std::string_view text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
  }
  *out = v;
  return true;
}

std::string GrantLine(std::string_view name, const LockGrant& g) {
  return "g " + std::to_string(g.token) + " " + std::to_string(g.generation) + " " +
         HexEncode(name) + "\n";
}

}  // namespace

std::string LockStatePath(const std::string& lock_file) {
  return lock_file + "s";  // ipc.sock.lock -> ipc.sock.locks
}

LockState LoadLockState(const std::string& path) {
  LockState state;
  FILE* in = OpenPrivateFile(path, "rb");
  if (in == nullptr) return state;
  state.found = true;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) text.append(buf, n);
  fclose(in);
  // Only whole lines count: a last line cut short was never acted on.
  text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
  struct Entry {
    bool held = false;
    LockGrant grant;
    uint64_t order = 0;  // when it was last marked
  };
  std::map<std::string, Entry> table;
  uint64_t line_no = 0;
  bool ok = text.compare(0, strlen(kMagic), kMagic) == 0;
  size_t start = 0;
  while (ok && start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    std::vector<std::string_view> f = Fields(line);
    std::string name;
    if (line_no++ == 0) {
      ok = f.size() == 4 && Number(f[2], &state.generation) && Number(f[3], &state.last_token);
    } else if (f[0] == "g" && f.size() == 4) {
      Entry e;
      e.held = true;
      ok = Number(f[1], &e.grant.token) && Number(f[2], &e.grant.generation) &&
           HexDecode(f[3], &name) && IsValidLockName(name);
      if (ok) table[name] = e;
      state.last_token = std::max(state.last_token, e.grant.token);
    } else if ((f[0] == "f" || f[0] == "a") && f.size() == 2) {
      ok = HexDecode(f[1], &name) && IsValidLockName(name);
      if (ok && f[0] == "f") table.erase(name);
      if (ok && f[0] == "a") table[name] = Entry{false, {}, line_no};
    } else if (f[0] == "F" && f.size() == 3) {
      ok = Number(f[1], &state.filter_count);
      state.filter = std::string(f[2]);
    } else {
      ok = false;
    }
  }
  state.readable = ok;
  std::vector<std::pair<uint64_t, std::string>> marks;
  for (auto& [name, e] : table) {
    if (e.held)
      state.held.push_back({name, e.grant});
    else
      marks.emplace_back(e.order, name);
  }
  std::sort(marks.begin(), marks.end());
  for (auto& m : marks) state.abandoned.push_back(std::move(m.second));
  return state;
}

LockJournal::~LockJournal() {
  if (file_ != nullptr) fclose(file_);
}

std::string LockJournal::Encode(const LockState& state) const {
  std::string text = std::string(kMagic) + " " + std::to_string(generation_) + " " +
                     std::to_string(state.last_token) + "\n";
  for (const LockStateHeld& h : state.held) text += GrantLine(h.name, h.grant);
  for (const std::string& a : state.abandoned) text += "a " + HexEncode(a) + "\n";
  if (!state.filter.empty())
    text += "F " + std::to_string(state.filter_count) + " " + state.filter + "\n";
  return text;
}

bool LockJournal::Start(const std::string& path, const LockState& state, std::string* why) {
  path_ = path;
  generation_ = state.generation;
  Rewrite(state);
  if (file_ == nullptr && why != nullptr) *why = path + ": cannot be written: " + LastOsErrorText();
  return file_ != nullptr;
}

void LockJournal::Granted(std::string_view name, const LockGrant& grant) {
  if (file_ == nullptr) return;
  pending_ += GrantLine(name, grant);
  Flush();
}

void LockJournal::Freed(std::string_view name) {
  if (file_ != nullptr) pending_ += "f " + HexEncode(name) + "\n";
}

void LockJournal::Abandoned(std::string_view name) {
  if (file_ != nullptr) pending_ += "a " + HexEncode(name) + "\n";
}

void LockJournal::Flush() {
  if (file_ == nullptr || pending_.empty()) return;
  fwrite(pending_.data(), 1, pending_.size(), file_);
  fflush(file_);
  written_ += pending_.size();
  // A turn that wrote much (a client leaving with many locks) keeps no buffer of
  // that size.
  if (pending_.capacity() > (64u << 10))
    std::string().swap(pending_);
  else
    pending_.clear();
}

bool LockJournal::WantsRewrite() const {
  return file_ != nullptr && written_ > std::max<uint64_t>(1 << 20, 4 * baseline_);
}

void LockJournal::Rewrite(const LockState& state) {
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  pending_.clear();
  // A new file that replaces the old one whole: a daemon killed meanwhile leaves
  // one or the other, never a mix.
  std::string fresh = path_ + ".new";
  FILE* f = OpenPrivateFile(fresh, "wb");
  if (f == nullptr) return;
  std::string text = Encode(state);
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0;
  fclose(f);
  std::error_code ec;
  if (ok) std::filesystem::rename(fresh, path_, ec);
  if (!ok || ec) {
    std::filesystem::remove(fresh, ec);
    return;
  }
  file_ = OpenPrivateFile(path_, "ab");
  written_ = 0;
  baseline_ = text.size();
}

void LockJournal::Close(bool nothing_held) {
  Flush();
  if (file_ != nullptr) fclose(file_);
  file_ = nullptr;
  if (nothing_held) {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
}

}  // namespace kvipc
