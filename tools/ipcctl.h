#ifndef TOOLS_IPCCTL_H_
#define TOOLS_IPCCTL_H_

// What ipcctl's commands share: how they report, parse and connect. Each command
// takes the arguments after its name and returns the process exit status.

#include <memory>
#include <string>

#include "connection.h"
#include "kv_status.h"

namespace ipcctl {

// Exit statuses: 0 good, 1 a failure, 2 a usage error; `lock` returns its
// command's own status, its conflict code when the lock could not be had,
// kNoDaemon when no daemon could be reached or it went away before the grant,
// kLockLost when the lock was lost while the command ran, and
// 127 or 126 when its command could not be found or run (kLockHelp lists them).
constexpr int kFailed = 1;
constexpr int kUsageError = 2;
constexpr int kNoDaemon = 69;  // sysexits' "service unavailable"
constexpr int kLockLost = 75;  // `lock`: lost while its command ran (sysexits' "try again"')
// A report, trace or picture could not be written (sysexits' EX_IOERR): what a
// script must not take for a finished record.
constexpr int kOutputFailed = 74;

// "ipcctl: MESSAGE" on stderr; returns kFailed.
int Fail(const std::string& message);
// One line saying what is wrong and where help is; returns kUsageError.
int UsageError(const std::string& message);
// Flushes standard output: 0, or kOutputFailed having said "write error" and why
// (a full disk, a closed pipe), as a listing must not end quietly short. Main
// thread.
int FinishOutput();

// "message (NAME 0xHEX)".
std::string StatusText(kvStatus s);
// Milliseconds as seconds with one decimal: "3.2 s".
std::string Seconds(uint64_t ms);
// A count of seconds, fractions allowed, from 0 up to about 115 days.
bool ParseSeconds(const char* text, double* out);
kvipc::Deadline DeadlineAfter(double seconds);

// Connects to a running daemon only (a new one would have nothing to tell).
kvStatus OpenRunning(std::unique_ptr<kvipc::Connection>* conn, std::string* why);

int Send(int argc, char** argv);
int Lock(int argc, char** argv);
int Locks(int argc, char** argv);
int Status(int argc, char** argv);
int Stop(int argc, char** argv);
int Monitor(int argc, char** argv);
int Record(int argc, char** argv);
int Report(int argc, char** argv);

}  // namespace ipcctl

#endif  // TOOLS_IPCCTL_H_
