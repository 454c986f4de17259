// What a console's Ctrl-C does, the Windows counterpart of the POSIX signal
// tests: the daemon stops in order, and `ipcctl lock` outlives it while its
// command (which the console tells too) ends, then gives the lock back. A helper
// owns a console of its own, runs the program in it and sends the event there.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "command_line.h"
#include "connection.h"
#include "drovane.h"
#include "endpoint.h"
#include "lock_client.h"
#include "os_error.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

BOOL WINAPI Ignore(DWORD) {
  return TRUE;
}

// args: a trigger file, then a program and its arguments. Runs the program in a
// new console of its own (standard handles kept), sends Ctrl-C to the console
// once the trigger file exists (Ctrl-Break where wine refuses Ctrl-C), and exits
// with the program's status; 93 when no event could be sent, 99 when the program
// did not end within the bound (either way it is ended first).
KV_TEST_HELPER(in_console) {
  HANDLE std_handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                           GetStdHandle(STD_ERROR_HANDLE)};
  FreeConsole();
  if (!AllocConsole()) return 90;
  SetConsoleCtrlHandler(Ignore, TRUE);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = std_handles[0];
  si.hStdOutput = std_handles[1];
  si.hStdError = std_handles[2];
  PROCESS_INFORMATION pi{};
  std::string line = kvipc::CommandLine({args.begin() + 1, args.end()});
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 91;
  CloseHandle(pi.hThread);
  int status = 99;
  if (!kvtest::WaitUntil([&] { return Exists(args.at(0)); })) {
    status = 92;
  } else if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) &&
             !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
    fprintf(stderr, "no console event: %s\n", kvipc::LastOsErrorText().c_str());
    status = 93;
  } else if (WaitForSingleObject(pi.hProcess, DWORD(kvtest::kWaitBound.count() * 1000)) ==
             WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    status = int(code);
  }
  TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  return status;
}

std::atomic<bool> gBreak{false};

BOOL WINAPI OnBreak(DWORD event) {
  gBreak = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  return TRUE;
}

// Says it is ready, waits for Ctrl-C or Ctrl-Break, then reports whether its lock is still
// held and ends with 3.
KV_TEST_HELPER(until_break) {
  SetConsoleCtrlHandler(OnBreak, TRUE);
  printf("ready\n");
  fflush(stdout);
  if (!kvtest::WaitUntil([] { return gBreak.load(); })) return 4;
  std::unique_ptr<kvipc::LockSession> s;
  std::vector<kvipc::LockInfo> locks;
  if (KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(args.at(0)), &s)) &&
      KV_SUCCEEDED(s->List(&locks)) && locks.size() == 1 && locks[0].name == "fwd")
    printf("still held while ending\n");
  fflush(stdout);
  return 3;
}

// Where no console of its own or no event can be had, the test says so.
bool NoConsoleEvents(int status) {
  return status == 90 || status == 93;
}

TEST(ConsoleWin32Test, CtrlCStopsTheDaemonInOrder) {
  kvtest::TempDir dir;
  std::string place = dir.path() + "\\ipc.sock", trigger = dir.path() + "\\go";
  Subprocess owner(
      kvtest::HelperArgv("in_console", {trigger, kvtest::Exe("ipc-daemon"), "--socket", place}));
  ASSERT_TRUE(owner.WaitForOutput("*** Vornet::Init\n")) << owner.Stderr();
  std::unique_ptr<kvipc::Connection> conn;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::Connection::Open(kvipc::RunningDaemonAt(place), &conn));
  })) << owner.Stderr();
  std::string id = std::to_string(conn->client_id());
  ASSERT_TRUE(owner.WaitForOutput("*** Vornet::ClientUp [" + id + "]\n"));
  HANDLE go = CreateFileA(trigger.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, go);
  CloseHandle(go);
  int status = owner.Wait();
  std::string out = kvtest::PlainLineEnds(owner.Stdout());
  if (NoConsoleEvents(status)) GTEST_SKIP() << "no console event (" << status << "): " << out;
  EXPECT_EQ(0, status) << out << owner.Stderr();
  EXPECT_LT(out.find("*** Vornet::ClientDown [" + id + "]\n"), out.find("*** Vornet::Shutdown\n"))
      << out;
}

TEST(ConsoleWin32Test, CtrlCReachesTheCommandAndTheLockOutlastsIt) {
  kvtest::TempDir dir;
  std::string place = dir.path() + "\\ipc.sock", trigger = dir.path() + "\\go";
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", place, "--no-module-dir"});
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("serving at") != std::string::npos; }));
  std::vector<std::string> argv = {trigger, kvtest::Exe("ipcctl"), "lock", "fwd"};
  for (const std::string& a : kvtest::HelperArgv("until_break", {place})) argv.push_back(a);
  Subprocess owner(kvtest::HelperArgv("in_console", argv),
                   {{std::string(kvipc::kSocketEnv) + "=" + place}, "", false});
  ASSERT_TRUE(owner.WaitForOutput("ready\n")) << owner.Stderr();
  HANDLE go = CreateFileA(trigger.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, go);
  CloseHandle(go);
  int status = owner.Wait();
  std::string out = kvtest::PlainLineEnds(owner.Stdout());
  if (NoConsoleEvents(status)) GTEST_SKIP() << "no console event (" << status << "): " << out;
  EXPECT_EQ(3, status) << "ipcctl ends with its command's status: " << out << owner.Stderr();
  EXPECT_NE(std::string::npos, out.find("still held while ending")) << out;
  std::unique_ptr<kvipc::LockSession> s;
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(place), &s));
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, s->List(&locks));
  EXPECT_TRUE(locks.empty()) << "given back once the command ended";
}

}  // namespace
