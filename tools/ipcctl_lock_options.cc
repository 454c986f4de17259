/*
 * Reads the arguments of the lock subcommand into a LockOptions and decides, once the lock is
 * granted, whether the command still runs. ParseLockOptions walks the options up to the name,
 * finds each spelling in one table, works out where its value sits and hands both to Apply, which
 * sets the field or prints help, version or a usage error. AfterGrant comes later, between the
 * grant and the start of the command, and may add to the command's environment. Throughout, -1
 * means go on and zero or more is an exit status, so a caller must test the sign and not for zero.
 */
#include "ipcctl_lock_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display_text.h"
#include "ipcctl.h"
#include "version.h"

namespace ipcctl {

// Defaults and statuses quoted here are set elsewhere, such as the conflict default of 1 in
// LockOptions and the 75 for a lost lock in Lock, so a change there needs the same change in this
// text.
const char kLockHelp[] =
    "usage: ipcctl lock [OPTIONS] NAME [--] COMMAND [ARGS...]\n"
    "       ipcctl lock [OPTIONS] NAME -c COMMAND-LINE\n"
    "\n"
    "Takes the named lock, runs COMMAND holding it, and gives it back when COMMAND\n"
    "ends. COMMAND finds the lock's name in KVIPC_LOCK, its grant's token and the\n"
    "daemon's generation in KVIPC_LOCK_TOKEN and KVIPC_LOCK_GENERATION (a later\n"
    "grant of the name has a larger token: a fencing number), and KVIPC_LOCK_ABANDONED\n"
    "set to 1 when the lock's last holder ended holding it. It inherits the\n"
    "connection that owns the lock, its number in KVIPC_LOCK_FD (a descriptor; on\n"
    "Windows a handle): never read or write it. The lock lasts until COMMAND and\n"
    "every process that inherited the connection from it have ended, even when\n"
    "ipcctl itself is killed: when COMMAND leaves processes running with it, ipcctl\n"
    "ends and they keep the lock. A process that must not keep the lock closes\n"
    "every descriptor it does not know (ipcctl watches a second one, of a pipe, to\n"
    "see who is left). When the daemon goes away, ipcctl starts another and\n"
    "reclaims the lock at once; the reclaimed lock is held by ipcctl's new\n"
    "connection, which COMMAND did not inherit, and lasts as long as ipcctl.\n"
    "SIGINT, SIGTERM and SIGHUP sent to ipcctl, or to its process group, reach\n"
    "COMMAND once; COMMAND runs in a process group of its own.\n"
    "\n"
    "An ipcctl lock that COMMAND runs acts for this hold (it finds KVIPC_LOCK_FD\n"
    "and proves to the daemon that it has that connection): a wait of it that would\n"
    "close a cycle of waits, as two scripts that nest locks A and B in opposite\n"
    "orders do, is refused at once, as a busy lock is.\n"
    "\n"
    "Options (before NAME; short ones combine, as in -nE 42 or -w0.2):\n"
    "  -x, -e, --exclusive          one holder at a time (the default)\n"
    "  -s, --shared                 share the lock with other -s holders; an\n"
    "                               exclusive one waits for them all, and a -s\n"
    "                               holder waits behind any that came before it.\n"
    "                               A shared lock is not reclaimed: it is lost\n"
    "                               when its daemon goes away\n"
    "  -n, --nonblock, --nowait     fail at once when another owner holds the lock\n"
    "  -w, --timeout, --wait SECS   give up after waiting this long (fractions\n"
    "                               allowed); -n wins over -w, in either order\n"
    "  -E, --conflict-exit-code N   exit status when the lock is busy, the wait\n"
    "                               timed out or would close a cycle of waits\n"
    "                               (0 to 255; default 1)\n"
    "      --abandoned-exit-code N  when the lock's last holder ended holding it,\n"
    "                               give the lock back and exit with N (0 to 255)\n"
    "                               instead of running COMMAND; without it COMMAND\n"
    "                               runs and finds KVIPC_LOCK_ABANDONED=1\n"
    "  -o, --close                  COMMAND does not inherit the connection: the\n"
    "                               lock goes as soon as ipcctl does\n"
    "  -c, --command COMMAND-LINE   (after NAME) run the line with $SHELL -c\n"
    "                               (/bin/sh without SHELL; Windows: cmd /c)\n"
    "      --on-lost=term|run       when the lock is lost while COMMAND runs (its\n"
    "                               daemon went away and it could not be kept):\n"
    "                               term sends COMMAND SIGTERM at once (Windows:\n"
    "                               ends it); run, the default, lets it run on.\n"
    "                               Either way ipcctl says so at once and exits\n"
    "                               with 75 once COMMAND has ended\n"
    "      --verbose                say who holds the lock when it is busy or the\n"
    "                               wait timed out, name the cycle of waits when\n"
    "                               waiting would close one, and say that the lock\n"
    "                               was abandoned (quiet otherwise)\n"
    "  -V, --version                print the version\n"
    "  -h, --help                   print this help\n"
    "\n"
    "Exit status:\n"
    "  COMMAND's own  the status COMMAND ended with (128 + N when signal N ended it)\n"
    "  1              the lock was busy, the wait timed out, or waiting would close\n"
    "                 a cycle of waits (a deadlock) (or the -E code)\n"
    "  2              a usage error (one line says what is wrong)\n"
    "  69             no daemon could be reached, or it went away before the lock\n"
    "                 was granted\n"
    "  75             the lock was lost while COMMAND ran, or its release failed\n"
    "                 (COMMAND's own status does not count then)\n"
    "  126            COMMAND was found but could not be run\n"
    "  127            COMMAND was not found\n";

namespace {

// One value per effect, not per spelling: -n, --nonblock and --nowait all become kNonblock.
enum class Opt {
  kExclusive,
  kShared,
  kNonblock,
  kTimeout,
  kConflict,
  kAbandonedExit,
  kClose,
  kOnLost,
  kVerbose,
  kVersion,
  kHelp
};

struct Spelling {
  const char* text;
  Opt opt;
};

// Spellings keep their dashes and must match in full, so a shortened long option such as --verb is
// unknown. -c and --command are absent because they count only after NAME, where ParseLockOptions
// looks for them itself; before NAME they are unknown options.
constexpr Spelling kSpellings[] = {
    {"-x", Opt::kExclusive},
    {"-e", Opt::kExclusive},
    {"--exclusive", Opt::kExclusive},
    {"-s", Opt::kShared},
    {"--shared", Opt::kShared},
    {"-n", Opt::kNonblock},
    {"--nonblock", Opt::kNonblock},
    {"--nowait", Opt::kNonblock},
    {"-w", Opt::kTimeout},
    {"--timeout", Opt::kTimeout},
    {"--wait", Opt::kTimeout},
    {"-E", Opt::kConflict},
    {"--conflict-exit-code", Opt::kConflict},
    {"--abandoned-exit-code", Opt::kAbandonedExit},
    {"-o", Opt::kClose},
    {"--close", Opt::kClose},
    {"--on-lost", Opt::kOnLost},
    {"--verbose", Opt::kVerbose},
    {"-V", Opt::kVersion},
    {"--version", Opt::kVersion},
    {"-h", Opt::kHelp},
    {"--help", Opt::kHelp},
};

// The result points into the constant table, so it stays valid and is not freed; null means an
// unknown spelling.
const Opt* Find(const std::string& text) {
  for (const Spelling& s : kSpellings)
    if (text == s.text) return &s.opt;
  return nullptr;
}

// An option that needs a value must be listed here as well as in the table: otherwise its =VALUE
// form is refused and Apply gets an empty value.
bool TakesValue(Opt opt) {
  return opt == Opt::kTimeout || opt == Opt::kConflict || opt == Opt::kAbandonedExit ||
         opt == Opt::kOnLost;
}

bool ParseCode(const std::string& text, int* out) {
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  // The empty test is needed because strtol reads an empty text as 0 with nothing left over.
  // Trailing characters fail on *end, as in "4x", and numbers too large for a long are clamped by
  // strtol and then fail the range. *out is written only on success.
  if (text.empty() || *end != '\0' || v < 0 || v > 255) return false;
  *out = int(v);
  return true;
}

// Applies one option as spelled (`shown`, for messages). Returns -1 to go on, or
// the status to exit with.
int Apply(Opt opt, const std::string& shown, const std::string& value, LockOptions* out) {
  switch (opt) {
    case Opt::kExclusive:
      out->shared = false;
      return -1;
    case Opt::kShared:
      out->shared = true;
      return -1;
    case Opt::kNonblock:
      // Leaves any timeout in place; ParseLockOptions drops it once all options are read.
      out->wait = false;
      return -1;
    case Opt::kTimeout:
      if (!ParseSeconds(value.c_str(), &out->timeout))
        return UsageError("lock: " + shown + " takes a number of seconds, not '" + value + "'");
      return -1;
    case Opt::kConflict:
      if (!ParseCode(value, &out->conflict_status))
        return UsageError("lock: " + shown + " takes an exit status from 0 to 255, not '" + value +
                          "'");
      return -1;
    case Opt::kAbandonedExit:
      // The accepted range starts at 0, so the field's default of -1 stays distinct from a status
      // of 0 that was asked for.
      if (!ParseCode(value, &out->abandoned_status))
        return UsageError("lock: " + shown + " takes an exit status from 0 to 255, not '" + value +
                          "'");
      return -1;
    case Opt::kClose:
      // Lock then passes no connection to the command and does not ask whether processes outlived
      // it, so it releases the lock when the command ends.
      out->inherit = false;
      return -1;
    case Opt::kOnLost:
      if (value != "term" && value != "run")
        return UsageError("lock: " + shown + " takes term or run, not '" + value + "'");
      // Other words were refused above, so false here can only mean run.
      out->term_on_lost = value == "term";
      return -1;
    case Opt::kVerbose:
      out->verbose = true;
      return -1;
    case Opt::kVersion:
      printf("ipcctl %s\n", kvipc::kLayerVersion);
      // Zero ends the parse at once: arguments after this option are not looked at, even wrong
      // ones.
      return 0;
    case Opt::kHelp:
      fputs(kLockHelp, stdout);
      return 0;
  }
  return -1;
}

}  // namespace

// Lock assigns run.env before this call and appends the token after it; an assignment made later
// would drop the entry added here.
int AfterGrant(const LockOptions& o, kvStatus granted, kvipc::RunOptions* run) {
  if (granted != KV_LOCK_ABANDONED) return -1;
  if (o.verbose)
    fprintf(stderr, "ipcctl: lock '%s' was abandoned: its last holder ended holding it%s\n",
            kvipc::EscapeForDisplay(o.name).c_str(),
            o.abandoned_status >= 0 ? "; not running the command" : "");
  // With --abandoned-exit-code 9 this returns 9 and leaves the environment alone; Lock then
  // releases the lock and exits with 9.
  if (o.abandoned_status >= 0) return o.abandoned_status;
  run->env.emplace_back("KVIPC_LOCK_ABANDONED", "1");
  return -1;
}

// Only options that are present write to *out, so it must arrive holding its defaults. The command
// is kept as a pointer into argv, which must outlive *out. For "-nE 42 db -- make all", n clears
// wait, E takes 42 from the next argument, db is the name and the command is make all.
int ParseLockOptions(int argc, char** argv, LockOptions* out) {
  int i = 0;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;  // before the name, as flock allows
      break;
    }
    // A lone "-" or an empty argument is no option: it ends the options and is taken as the name.
    if (arg.size() < 2 || arg[0] != '-') break;
    int done = -1;
    if (arg[1] == '-') {
      size_t eq = arg.find('=');
      // Without "=", eq is npos and substr yields the whole argument.
      const std::string spelled = arg.substr(0, eq);
      const Opt* opt = Find(spelled);
      if (opt == nullptr) return UsageError("lock: unknown option " + spelled);
      std::string value;
      if (eq != std::string::npos) {
        if (!TakesValue(*opt)) return UsageError("lock: " + spelled + " takes no value");
        // "--timeout=" gives an empty value here and does not reach for the next argument.
        value = arg.substr(eq + 1);
      } else if (TakesValue(*opt)) {
        if (i + 1 >= argc) return UsageError("lock: " + spelled + " needs a value");
        // The next argument is the value whatever it looks like, so "--timeout -n" reads "-n" as
        // the seconds. Moving i keeps the outer loop from reading it again as an option.
        value = argv[++i];
      }
      done = Apply(*opt, spelled, value, out);
    } else {
      // A cluster of short options; one that takes a value takes the rest of the
      // cluster, or else the next argument.
      for (size_t k = 1; k < arg.size() && done < 0; ++k) {
        const std::string spelled = std::string("-") + arg[k];
        const Opt* opt = Find(spelled);
        if (opt == nullptr) return UsageError("lock: unknown option " + spelled);
        std::string value;
        if (TakesValue(*opt)) {
          if (k + 1 < arg.size()) {
            // For "-w0.2", k is 1 and the value is "0.2". An equals sign is not skipped: "-E=4"
            // gives "=4", which ParseCode refuses.
            value = arg.substr(k + 1);
          } else if (i + 1 < argc) {
            value = argv[++i];
          } else {
            return UsageError("lock: " + spelled + " needs a value");
          }
          // Ends the cluster, since its remaining characters were the value and must not be read
          // as options.
          k = arg.size();
        }
        done = Apply(*opt, spelled, value, out);
      }
    }
    if (done >= 0) return done;
  }
  if (i >= argc) return UsageError("lock needs a NAME and a COMMAND");
  if (!out->wait) out->timeout = -1;  // -n wins over -w, before or after it
  out->name = argv[i++];
  if (i < argc && (strcmp(argv[i], "-c") == 0 || strcmp(argv[i], "--command") == 0)) {
    // The count covers -c itself and its line: "db -c" leaves 1 and "db -c ls x" leaves 3, and
    // both are refused.
    if (argc - i != 2)
      return UsageError(std::string("lock: ") + argv[i] + " takes exactly one command line");
    out->shell = true;
    // The terminating null of argv directly follows the line, so this is already a null-terminated
    // list of one.
    out->command = argv + i + 1;
    return -1;
  }
  // Separate from the "--" before the name, so "-- db -- make" is accepted. Just one is skipped
  // here; a further "--" would be the command.
  if (i < argc && strcmp(argv[i], "--") == 0) ++i;
  if (i >= argc) return UsageError("lock needs a COMMAND to run holding '" + out->name + "'");
  out->command = argv + i;
  return -1;
}

}  // namespace ipcctl
