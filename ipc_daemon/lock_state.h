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
// Appends go out in one write per grant (its line and those before it) and once
// per dispatch turn; a daemon killed in between loses at most lines after the
// last grant, which can only make a lock look held (then abandoned) that was
// already free: never the other way round. Past a size the journal is rewritten
// whole into a new file that replaces it. An orderly end with no lock held or
// marked removes it. Dispatch thread only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lock_protocol.h"

namespace kvipc {

// The journal's file for a daemon whose lock file is lock_file.
std::string LockStatePath(const std::string& lock_file);

struct LockStateHeld {
  std::string name;
  LockGrant grant;
};

// What a previous daemon left.
struct LockState {
  bool found = false;     // there was a journal
  bool readable = false;  // and all of it could be read
  uint64_t generation = 0;
  uint64_t last_token = 0;
  std::vector<LockStateHeld> held;     // held at its end
  std::vector<std::string> abandoned;  // marked at its end, oldest first
  std::string filter;                  // MarkFilter::Save's text, or empty
  uint64_t filter_count = 0;           // names in it
};

// Reads the journal at path. A missing file gives found = false.
LockState LoadLockState(const std::string& path);

class LockJournal {
 public:
  ~LockJournal();

  // Starts a journal of its own at path, holding `state` already (what this
  // daemon took over). False, with a reason, when it cannot be written: the
  // daemon then runs without one, and a later daemon finds none.
  bool Start(const std::string& path, const LockState& state, std::string* why);
  bool active() const { return file_ != nullptr; }

  void Granted(std::string_view name, const LockGrant& grant);  // written at once
  void Freed(std::string_view name);
  void Abandoned(std::string_view name);
  // Writes what is pending; the end of a dispatch turn.
  void Flush();
  // Whether it has grown enough to be rewritten from the table.
  bool WantsRewrite() const;
  // Replaces the file by one holding `state` alone.
  void Rewrite(const LockState& state);
  // An orderly end: with nothing to hand on the file goes, else it stays.
  void Close(bool nothing_held);

 private:
  std::string Encode(const LockState& state) const;

  std::string path_;
  FILE* file_ = nullptr;
  std::string pending_;
  uint64_t generation_ = 0;
  uint64_t written_ = 0;   // bytes since the last whole write
  uint64_t baseline_ = 0;  // size of that whole write
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_STATE_H_
