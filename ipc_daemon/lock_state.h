#ifndef IPC_DAEMON_LOCK_STATE_H_
#define IPC_DAEMON_LOCK_STATE_H_

// The lock table's journal, a file beside the daemon's lock file in the user's
// 0700 runtime folder (ipc.sock.locks): what a daemon that starts after another
// ended needs to let the holders reclaim their locks, and to tell the next owner
// of a lock nobody reclaimed that it was abandoned.
//
// Text lines, names in hex (a name may hold any byte but zero):
//   kvipc-locks 1 GENERATION LAST_TOKEN   the header: whose journal it is
//   g TOKEN GENERATION NAME              granted (written before the grant's answer)
//   f NAME                               free again
//   a NAME                               free, its owner gone holding it
//   F COUNT HEX                          the dropped marks' filter (MarkFilter)
//   s KEY                                a session that takes locks through the
//                                        shared table (written before its answer)
//   x KEY                                that session has gone (or holds nothing,
//                                        at an orderly end)
// A session's locks taken through the table are in no line of their own: a later
// daemon only knows which sessions may hold some (see LockReturns).
// Appends go out in one write per grant (its line and those before it) and once
// per dispatch turn; a daemon killed in between loses at most lines after the
// last grant, which can only make a lock look held (then abandoned) that was
// already free: never the other way round. Past a size the journal is rewritten
// whole into a new file that replaces it. An orderly end with no lock held or
// marked removes it.
//
// Every file operation goes through the file seam (file_seam.h). The journal is
// opened without following a link and refused unless it is a regular file of
// this user's closed to group and others; it is read as a stream, refused unread
// past kMaxJournalBytes, and found unreadable past kMaxJournalNames names or at a
// line longer than kMaxJournalLine. The new file of a rewrite is created
// exclusively, so a link at its name is never written through.
//
// The failure rule: the journal is in step (every line given to it is in the
// file) or failing. The first write that fails, in whole or in part, or a file
// found replaced or changed underneath, makes it failing: it writes nothing more
// to that file, which a later daemon reads as of the last whole line (lines lost
// after it only make free locks look held, then abandoned). While it is failing
// Granted refuses (LOCK_ERROR_NOT_KEPT), so no grant is answered that a restart
// would not know. Rewrite from the table is the one way back in step.
//
// Dispatch thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_seam.h"
#include "lock_protocol.h"

namespace kvipc {

// A journal larger than this is refused unread. A daemon's own journal stays
// below half of it (it is rewritten before), so a file past it was not written
// by a daemon.
constexpr uint64_t kMaxJournalBytes = uint64_t(1) << 30;
// Names a journal may show held or marked at one time, and the longest line (the
// filter's); past either it is unreadable. A daemon's own journal stays below half.
constexpr uint64_t kMaxJournalNames = uint64_t(1) << 20;
constexpr size_t kMaxJournalLine = size_t(1) << 20;

// The journal's file for a daemon whose lock file is lock_file.
std::string LockStatePath(const std::string& lock_file);

struct LockStateHeld {
  std::string name;
  LockGrant grant;
};

// What a previous daemon left.
struct LockState {
  bool found = false;     // something is at the journal's path
  bool readable = false;  // and all of it could be read and trusted
  std::string why;        // when found but not readable: the one-line reason
  uint64_t generation = 0;
  uint64_t last_token = 0;
  std::vector<LockStateHeld> held;     // held at its end
  std::vector<std::string> abandoned;  // marked at its end, oldest first
  std::string filter;                  // MarkFilter::Save's text, or empty
  uint64_t filter_count = 0;           // names in it
  std::vector<uint64_t> sessions;      // keys of the sessions of the shared table
};

// Reads the journal at path. Nothing there gives found = false. A file refused at
// open or past kMaxJournalBytes gives found = true, readable = false, the reason,
// and nothing of its contents; one that stops at a line that cannot be read (or
// past kMaxJournalNames, or at an error) gives what the lines before it showed,
// readable = false and the reason. A daemon trusts no name of either to be free.
LockState LoadLockState(const std::string& path, FileSeam& files = PlatformFiles());

class LockJournal {
 public:
  explicit LockJournal(FileSeam& files = PlatformFiles()) : files_(files) {}

  // Where its news goes: one line when it starts failing (with the reason), one
  // when it is in step again; nothing for each refusal or failed retry between.
  void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Starts a journal of its own at path, holding `state` already (what this
  // daemon took over). KV_OK, or the failure with its reason in *why: the
  // journal is then failing (see above) until a Rewrite succeeds.
  kvStatus Start(const std::string& path, const LockState& state, std::string* why);
  // Whether Start was called: a journal is wanted.
  bool active() const { return !path_.empty(); }
  // Empty while in step; else why it is failing.
  const std::string& failure() const { return failure_; }
  // One line for the daemon's status: where it is kept, or why it fails.
  std::string Describe() const;

  // Writes the grant's line, with every line before it, now. KV_OK once it is in
  // the file (and when no journal is wanted); LOCK_ERROR_NOT_KEPT while the
  // journal is failing or when this write fails: the caller must not answer the
  // grant, and the lock stays as it was before it.
  kvStatus Granted(std::string_view name, const LockGrant& grant);
  // Writes that the session of `key` takes locks through the shared table, now:
  // KV_OK, or LOCK_ERROR_NOT_KEPT as for Granted (the caller must not give it the
  // table then). One line per session, not per lock it takes there.
  kvStatus Joined(uint64_t key);
  // That session has gone (written with the next write: a line lost only keeps a
  // later daemon waiting for it through its grace).
  void Left(uint64_t key);
  void Freed(std::string_view name);
  void Abandoned(std::string_view name);
  // Writes what is pending; the end of a dispatch turn. A failure makes the
  // journal failing (failure() says why).
  void Flush();
  // Whether it should be rewritten from the table now: it has grown past four
  // times its live size (at least 1 MiB) or towards a bound, or it is failing and
  // its last try is a second old (a full file system is not tried every turn).
  bool WantsRewrite() const;
  // Replaces the file by one holding `state` alone, made as a new file that takes
  // the journal's name in one step. KV_OK: the journal is in step with `state`.
  // On a failure the file in use stays in use when it is still in step, and the
  // reason is in *why.
  kvStatus Rewrite(const LockState& state, std::string* why = nullptr);
  // An orderly end: with nothing to hand on the file goes, else it stays. The
  // journal is then as before Start.
  void Close(bool nothing_held);

 private:
  std::string Encode(const LockState& state) const;
  // Writes `line` (one more name or session) with every line before it, now:
  // KV_OK, or LOCK_ERROR_NOT_KEPT (failing, or this write failed).
  kvStatus WriteNow(const std::string& line);
  void Fail(std::string why);
  void Log(const std::string& line) const;

  FileSeam& files_;
  std::function<void(const std::string&)> log_;
  std::string path_;
  std::unique_ptr<SeamFile> file_;  // null while failing
  std::string failure_;
  std::string pending_;
  uint64_t generation_ = 0;
  uint64_t size_ = 0;         // the file's size as written here
  uint64_t written_ = 0;      // bytes since the last whole write
  uint64_t baseline_ = 0;     // size of that whole write
  uint64_t names_ = 0;        // names the file may show at once: an upper bound
  uint64_t retry_above_ = 0;  // a rewrite that failed is tried again past this size
  uint64_t retry_at_ms_ = 0;  // while failing: not tried again before this
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_STATE_H_
