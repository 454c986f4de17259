#include "lock_state.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "hex.h"
#include "why.h"

namespace kvipc {
namespace {

constexpr char kMagic[] = "kvipc-locks 1";
// A failing journal's rewrite is tried again after this long.
constexpr uint64_t kRetryMs = 1000;

uint64_t SteadyMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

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

namespace {

// The journal's lines, one at a time, folded into what they say at the end.
class JournalReader {
 public:
  explicit JournalReader(LockState* state) : state_(state) {}

  // False (with why()) at the first line that cannot be read or trusted.
  bool Line(std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    std::string name;
    bool ok;
    if (line_no_++ == 0) {
      ok = line.substr(0, strlen(kMagic)) == kMagic && f.size() == 4 &&
           Number(f[2], &state_->generation) && Number(f[3], &state_->last_token);
    } else if (f[0] == "g" && f.size() == 4) {
      Entry e;
      e.held = true;
      ok = Number(f[1], &e.grant.token) && Number(f[2], &e.grant.generation) &&
           HexDecode(f[3], &name) && IsValidLockName(name);
      if (ok) table_[name] = e;
      state_->last_token = std::max(state_->last_token, e.grant.token);
    } else if ((f[0] == "f" || f[0] == "a") && f.size() == 2) {
      ok = HexDecode(f[1], &name) && IsValidLockName(name);
      if (ok && f[0] == "f") table_.erase(name);
      if (ok && f[0] == "a") table_[name] = Entry{false, {}, line_no_};
    } else if ((f[0] == "s" || f[0] == "x") && f.size() == 2) {
      uint64_t key = 0;
      ok = Number(f[1], &key) && key != 0;
      if (ok && f[0] == "s") sessions_.insert(key);
      if (ok && f[0] == "x") sessions_.erase(key);
    } else if (f[0] == "F" && f.size() == 3) {
      ok = Number(f[1], &state_->filter_count);
      state_->filter = std::string(f[2]);
    } else {
      ok = false;
    }
    if (!ok) return Refuse("line " + std::to_string(line_no_) + " cannot be read");
    if (table_.size() + sessions_.size() > kMaxJournalNames)
      return Refuse("shows more than " + std::to_string(kMaxJournalNames) +
                    " names at once, more than a daemon keeps");
    return true;
  }

  bool Refuse(std::string why) {
    why_ = std::move(why);
    return false;
  }
  const std::string& why() const { return why_; }

  // What the lines read so far say.
  void Finish() {
    std::vector<std::pair<uint64_t, std::string>> marks;
    for (auto& [name, e] : table_) {
      if (e.held)
        state_->held.push_back({name, e.grant});
      else
        marks.emplace_back(e.order, name);
    }
    std::sort(marks.begin(), marks.end());
    for (auto& m : marks) state_->abandoned.push_back(std::move(m.second));
    state_->sessions.assign(sessions_.begin(), sessions_.end());
  }

 private:
  struct Entry {
    bool held = false;
    LockGrant grant;
    uint64_t order = 0;  // when it was last marked
  };
  LockState* state_;
  std::map<std::string, Entry> table_;
  std::set<uint64_t> sessions_;
  uint64_t line_no_ = 0;
  std::string why_;
};

// Streams the open journal through reader, a line at a time. False (reader's why,
// or *why) when it stops before the end.
bool ReadLines(SeamFile* in, JournalReader* reader, std::string* why) {
  std::string line;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    if (KV_FAILED(in->Read(buf, sizeof(buf), &got, why))) return false;
    // Only whole lines count: a last line cut short was never acted on.
    if (got == 0) return true;
    size_t start = 0;
    for (;;) {
      const char* nl = static_cast<const char*>(memchr(buf + start, '\n', got - start));
      size_t end = nl == nullptr ? got : size_t(nl - buf);
      if (line.size() + (end - start) > kMaxJournalLine) {
        SetWhy(why, "a line is longer than " + std::to_string(kMaxJournalLine) + " bytes");
        return false;
      }
      line.append(buf + start, end - start);
      if (nl == nullptr) break;
      if (!reader->Line(line)) {
        SetWhy(why, reader->why());
        return false;
      }
      line.clear();
      start = end + 1;
    }
  }
}

}  // namespace

LockState LoadLockState(const std::string& path, FileSeam& files) {
  LockState state;
  std::unique_ptr<SeamFile> in;
  std::string why;
  kvStatus rv = files.Open(path, FileMode::kRead, &in, &why);
  if (rv == KV_ERROR_NO_FILE) return state;
  state.found = true;
  FileFacts facts;
  if (KV_SUCCEEDED(rv)) rv = in->Facts(&facts, &why);
  if (KV_SUCCEEDED(rv) && facts.size > kMaxJournalBytes) {
    why = path + ": refused: " + std::to_string(facts.size >> 20) + " MiB, past the " +
          std::to_string(kMaxJournalBytes >> 20) + " MiB a journal may be";
    rv = KV_ERROR_FILE_REFUSED;
  }
  if (KV_FAILED(rv)) {
    // Not this user's own file, or not one a daemon wrote: nothing of it counts.
    state.why = why;
    return state;
  }
  // A journal that stops at a line it cannot read still tells what came before
  // (its tokens, the holders that may reclaim), but not that any name is free.
  JournalReader reader(&state);
  state.readable = ReadLines(in.get(), &reader, &why);
  if (!state.readable) state.why = path + ": " + why;
  reader.Finish();
  return state;
}

std::string LockJournal::Encode(const LockState& state) const {
  std::string text = std::string(kMagic) + " " + std::to_string(generation_) + " " +
                     std::to_string(state.last_token) + "\n";
  for (const LockStateHeld& h : state.held) text += GrantLine(h.name, h.grant);
  for (const std::string& a : state.abandoned) text += "a " + HexEncode(a) + "\n";
  for (uint64_t key : state.sessions) text += "s " + std::to_string(key) + "\n";
  if (!state.filter.empty())
    text += "F " + std::to_string(state.filter_count) + " " + state.filter + "\n";
  return text;
}

void LockJournal::Log(const std::string& line) const {
  if (log_) log_(line);
}

void LockJournal::Fail(std::string why) {
  file_.reset();
  pending_.clear();
  if (failure_.empty())
    Log("lock journal failing, every grant refused (LOCK_ERROR_NOT_KEPT) until it is written "
        "again: " +
        why);
  failure_ = std::move(why);
  retry_at_ms_ = SteadyMs() + kRetryMs;
}

std::string LockJournal::Describe() const {
  if (!active()) return "none";
  return failure_.empty() ? "kept at " + path_ : "failing: " + failure_;
}

kvStatus LockJournal::Start(const std::string& path, const LockState& state, std::string* why) {
  path_ = path;
  generation_ = state.generation;
  return Rewrite(state, why);
}

kvStatus LockJournal::WriteNow(const std::string& line) {
  if (!active()) return KV_OK;
  if (file_ == nullptr) return LOCK_ERROR_NOT_KEPT;
  pending_ += line;
  ++names_;
  Flush();
  return file_ != nullptr ? KV_OK : LOCK_ERROR_NOT_KEPT;
}

kvStatus LockJournal::Granted(std::string_view name, const LockGrant& grant) {
  return WriteNow(GrantLine(name, grant));
}

kvStatus LockJournal::Joined(uint64_t key) {
  return WriteNow("s " + std::to_string(key) + "\n");
}

void LockJournal::Left(uint64_t key) {
  if (file_ != nullptr) pending_ += "x " + std::to_string(key) + "\n";
}

void LockJournal::Freed(std::string_view name) {
  if (file_ != nullptr) pending_ += "f " + HexEncode(name) + "\n";
}

void LockJournal::Abandoned(std::string_view name) {
  if (file_ == nullptr) return;
  pending_ += "a " + HexEncode(name) + "\n";
  ++names_;
}

void LockJournal::Flush() {
  if (file_ == nullptr || pending_.empty()) return;
  // The file must still be the one written here, as long as written here: one
  // replaced or cut underneath no longer holds what the lines after depend on.
  FileFacts open, named;
  std::string why;
  if (KV_FAILED(file_->Facts(&open, &why)) || KV_FAILED(files_.Look(path_, &named, &why))) {
    Fail(why);
    return;
  }
  if (!SameFile(open, named) || open.size != size_) {
    Fail(path_ + ": " +
         (!SameFile(open, named) ? std::string("replaced or removed underneath")
                                 : "changed underneath: " + std::to_string(open.size) +
                                       " bytes where " + std::to_string(size_) + " were written"));
    return;
  }
  size_t wrote = 0;
  if (KV_FAILED(file_->Write(pending_.data(), pending_.size(), &wrote, &why))) {
    Fail(why);
    return;
  }
  size_ += wrote;
  written_ += wrote;
  // A turn that wrote much (a client leaving with many locks) keeps no buffer of
  // that size.
  if (pending_.capacity() > (64u << 10))
    std::string().swap(pending_);
  else
    pending_.clear();
}

bool LockJournal::WantsRewrite() const {
  if (!active()) return false;
  if (file_ == nullptr) return !failure_.empty() && SteadyMs() >= retry_at_ms_;
  return size_ > retry_above_ && (written_ > std::max<uint64_t>(1 << 20, 4 * baseline_) ||
                                  size_ > kMaxJournalBytes / 2 || names_ > kMaxJournalNames / 2);
}

kvStatus LockJournal::Rewrite(const LockState& state, std::string* why) {
  Flush();
  // A new file that replaces the old one whole: a daemon killed meanwhile leaves
  // one or the other, never a mix. What is at the new file's name (one a daemon
  // killed in a rewrite left, or a link) goes first, and the file is made there
  // exclusively, so no link is ever written through.
  const std::string fresh = path_ + ".new";
  const std::string text = Encode(state);
  std::unique_ptr<SeamFile> made;
  FileFacts facts;
  size_t wrote = 0;
  std::string reason;
  kvStatus rv = files_.Remove(fresh, &reason);
  if (rv == KV_ERROR_NO_FILE) rv = KV_OK;
  if (KV_SUCCEEDED(rv)) rv = files_.Open(fresh, FileMode::kCreate, &made, &reason);
  if (KV_SUCCEEDED(rv)) rv = made->Write(text.data(), text.size(), &wrote, &reason);
  if (KV_SUCCEEDED(rv)) rv = made->Facts(&facts, &reason);
  made.reset();
  // The file in use is closed before its name is taken (Windows renames no open
  // file), and opened again if the new one cannot take it.
  FileFacts in_use;
  const bool was_in_step = file_ != nullptr && KV_SUCCEEDED(file_->Facts(&in_use, nullptr));
  file_.reset();
  if (KV_SUCCEEDED(rv)) rv = files_.Replace(fresh, path_, &reason);
  if (KV_FAILED(rv)) {
    files_.Remove(fresh, nullptr);
    if (was_in_step) {
      FileFacts open;
      std::string again;
      if (KV_SUCCEEDED(files_.Open(path_, FileMode::kAppend, &file_, &again)) &&
          KV_SUCCEEDED(file_->Facts(&open, &again)) && SameFile(open, in_use) &&
          open.size == size_) {
        retry_above_ = size_ + std::max<uint64_t>(1 << 20, baseline_);
      } else {
        Fail(again.empty() ? path_ + ": changed underneath" : again);
      }
    } else {
      Fail(reason);
    }
    SetWhy(why, reason);
    return rv;
  }
  FileFacts open;
  rv = files_.Open(path_, FileMode::kAppend, &file_, &reason);
  if (KV_SUCCEEDED(rv)) rv = file_->Facts(&open, &reason);
  if (KV_SUCCEEDED(rv) && (!SameFile(open, facts) || open.size != text.size())) {
    reason = path_ + ": replaced underneath as it was written";
    rv = KV_ERROR_FILE_IO;
  }
  if (KV_FAILED(rv)) {
    Fail(reason);
    SetWhy(why, reason);
    return rv;
  }
  if (!failure_.empty()) Log("lock journal written again at " + path_ + ": grants go on");
  failure_.clear();
  size_ = baseline_ = text.size();
  written_ = retry_above_ = 0;
  names_ = state.held.size() + state.abandoned.size() + state.sessions.size();
  return KV_OK;
}

void LockJournal::Close(bool nothing_held) {
  Flush();
  file_.reset();
  // With nothing to hand on, no file is the truth, even one that fell behind.
  if (nothing_held && active()) files_.Remove(path_, nullptr);
  // Ended: nothing more is written, nor tried again.
  path_.clear();
  failure_.clear();
}

}  // namespace kvipc
