// The guards that are Windows' own, each the counterpart of a POSIX test: what a
// child inherits, what a squatting pipe server may do with a client, the endpoint's
// folder and pipe name, and a dead daemon's files left behind.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "connection.h"
#include "drovane.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "pipe_instance_win32.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

// Given an event's handle value and a pipe's, sets the event (in a child that
// inherited the parent's event, the parent's), and exits 1 when the pipe's value
// names a pipe served by the process given: an inherited connection.
KV_TEST_HELPER(inherited) {
  SetEvent(reinterpret_cast<HANDLE>(uintptr_t(std::stoull(args.at(0)))));
  ULONG server = 0;
  HANDLE pipe = reinterpret_cast<HANDLE>(uintptr_t(std::stoull(args.at(1))));
  return GetNamedPipeServerProcessId(pipe, &server) && server == std::stoul(args.at(2)) ? 1 : 0;
}

// As on POSIX, a child gets what the caller made inheritable, never a handle the
// layer opened, and starting it changes no handle's flags.
TEST(DaemonWin32Test, ChildInheritsNothingTheLayerOpens) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE event = CreateEventA(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto session = d.Session();
  ASSERT_EQ(KV_OK, session->Acquire("inherit", true, kvtest::Within()));
  HANDLE pipe = reinterpret_cast<HANDLE>(session->connection().native_handle());
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(pipe, &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT) << "the layer's connection is inheritable";
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  DWORD before[3] = {}, after[3] = {};
  for (int i = 0; i < 3; ++i) GetHandleInformation(GetStdHandle(which[i]), &before[i]);
  std::vector<std::string> argv = kvtest::HelperArgv(
      "inherited", {std::to_string(uintptr_t(event)), std::to_string(uintptr_t(pipe)),
                    std::to_string(GetCurrentProcessId())});
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  DVProcess* p = DV_CreateProcess(argv[0].c_str(), cargv.data(), nullptr, nullptr);
  ASSERT_NE(nullptr, p);
  int32_t code = -1;
  ASSERT_EQ(KV_OK, DV_WaitProcess(p, &code));
  EXPECT_EQ(0, code) << "the child had the layer's connection";
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "what the caller made inheritable";
  for (int i = 0; i < 3; ++i) {
    GetHandleInformation(GetStdHandle(which[i]), &after[i]);
    EXPECT_EQ(before[i], after[i]) << "standard handle " << i << "'s flags changed";
  }
  CloseHandle(event);
}

// A server that took the pipe's name first learns no more of the client than who
// it is: it may identify the client, never act as it.
TEST(DaemonWin32Test, SquattingServerCanOnlyIdentifyTheClient) {
  kvtest::TempDir dir;
  std::string place = dir.path() + "\\ipc.sock";
  std::string name = kvipc::ResolveEndpoint(place).socket;
  HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                                 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
  SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
  bool impersonated = false;
  std::thread squatter([&] {
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    char buf[64];
    DWORD n = 0;
    ReadFile(pipe, buf, sizeof(buf), &n, nullptr);  // the client's hello
    if (ImpersonateNamedPipeClient(pipe)) {
      impersonated = true;
      HANDLE token = nullptr;
      if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        DWORD len = 0;
        GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof(level), &len);
        CloseHandle(token);
      }
      RevertToSelf();
    }
    DisconnectNamedPipe(pipe);
  });
  std::unique_ptr<kvipc::Connection> conn;
  EXPECT_NE(KV_OK, kvipc::Connection::Open(kvipc::RunningDaemonAt(place), &conn))
      << "a server that never answers the hello";
  squatter.join();
  CloseHandle(pipe);
  ASSERT_TRUE(impersonated);
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "wine gives a pipe server the client's full impersonation whatever the "
                    "client asks (level "
                 << level << "); on Windows the level is checked";
  EXPECT_EQ(SecurityIdentification, level);
}

TEST(DaemonWin32Test, FolderThatIsNotADirectoryIsRefused) {
  kvtest::TempDir dir;
  std::string taken = dir.path() + "\\taken";
  HANDLE f = CreateFileA(taken.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  std::string why;
  EXPECT_EQ(IPC_ERROR_INSECURE_PATH, kvipc::PrepareDirectory(taken, &why));
  EXPECT_NE(std::string::npos, why.find(taken)) << why;
  std::unique_ptr<kvipc::Connection> conn;
  EXPECT_EQ(IPC_ERROR_INSECURE_PATH,
            kvipc::Connection::Open(kvipc::RunningDaemonAt(taken + "\\ipc.sock"), &conn, &why));
  // Where nothing can be made, the system's own words say why.
  std::string missing = dir.path() + "\\no\\such\\folder";
  EXPECT_EQ(IPC_ERROR_INSECURE_PATH, kvipc::PrepareDirectory(missing, &why));
  EXPECT_EQ(std::string::npos, why.find("(error ")) << why;
  EXPECT_NE(std::string::npos, why.find(")")) << "the code follows the words: " << why;
}

TEST(DaemonWin32Test, SpellingsOfOnePlaceShareItsPipe) {
  kvtest::TempDir dir;
  std::string back = dir.path() + "\\ipc.sock";
  std::string forward = back;
  for (char& c : forward)
    if (c == '\\') c = '/';
  EXPECT_EQ(kvipc::ResolveEndpoint(back).socket, kvipc::ResolveEndpoint(forward).socket);
  EXPECT_NE(kvipc::ResolveEndpoint(back).socket,
            kvipc::ResolveEndpoint(dir.path() + "\\ipc-sock").socket);
  // A relative place is the file in the current folder, as its lock file is.
  char cwd[MAX_PATH];
  ASSERT_NE(0u, GetCurrentDirectoryA(sizeof(cwd), cwd));
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  std::string relative = kvipc::ResolveEndpoint("ipc.sock").socket;
  SetCurrentDirectoryA(cwd);
  EXPECT_EQ(kvipc::ResolveEndpoint(back).socket, relative);
}

// A daemon ended without its orderly stop leaves its lock file and log behind; the
// next daemon at that place takes them over and serves.
TEST(DaemonWin32Test, KilledDaemonsFilesDoNotStopTheNext) {
  kvtest::TempDir dir;
  std::string place = dir.path() + "\\ipc.sock";
  std::unique_ptr<kvipc::Connection> conn;
  {
    kvtest::Subprocess first({kvtest::Exe("ipc-daemon"), "--socket", place, "--no-module-dir"});
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      return first.Stderr().find("serving at") != std::string::npos;
    })) << first.Stderr();
    first.Kill(kvtest::kSigKill);
    first.Wait();
  }
  ASSERT_NE(INVALID_FILE_ATTRIBUTES,
            GetFileAttributesA(kvipc::ResolveEndpoint(place).lock_file.c_str()))
      << "the lock file is left behind";
  EXPECT_EQ(IPC_ERROR_NO_DAEMON, kvipc::Connection::Open(kvipc::RunningDaemonAt(place), &conn));
  kvtest::Subprocess next({kvtest::Exe("ipc-daemon"), "--socket", place, "--no-module-dir"});
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::Connection::Open(kvipc::RunningDaemonAt(place), &conn));
  })) << next.Stderr();
}

// A pipe instance maker that fails while told to, counting the attempts.
std::atomic<bool> gRefuseInstances{false};
std::atomic<int> gRefused{0};
HANDLE WINAPI RefusingMaker(LPCSTR name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                            DWORD out_size, DWORD in_size, DWORD timeout_ms,
                            LPSECURITY_ATTRIBUTES security) {
  if (gRefuseInstances) {
    ++gRefused;
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return INVALID_HANDLE_VALUE;
  }
  return CreateNamedPipeA(name, open_mode, pipe_mode, max_instances, out_size, in_size, timeout_ms,
                          security);
}

// When no further pipe instance can be made, the daemon goes on serving the
// clients it has, tries again now and then, and takes new clients once instances
// can be made again.
TEST(DaemonWin32Test, ListenerThatCannotBeMadeAgainPausesAcceptingUntilItCan) {
  kvipc::SetPipeInstanceMaker(RefusingMaker);
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  gRefuseInstances = true;
  // Taking this client uses up the instance waiting; its successor cannot be made.
  auto first = d.Session();
  ASSERT_NE(nullptr, first);
  ASSERT_TRUE(kvtest::WaitUntil([] { return gRefused > 0; }));
  kvipc::ConnectOptions brief = d.options();
  brief.start_bound = std::chrono::milliseconds(500);
  std::unique_ptr<kvipc::Connection> refused;
  EXPECT_NE(KV_OK, kvipc::Connection::Open(brief, &refused)) << "no instance to connect to";
  const int before = gRefused;
  EXPECT_TRUE(kvtest::WaitUntil([&] { return gRefused >= before + 2; }))
      << "the daemon tries again, and again";
  EXPECT_EQ(KV_OK, first->Acquire("still-served", true, kvtest::Within()));
  EXPECT_EQ(KV_OK, first->Release("still-served"));
  gRefuseInstances = false;
  std::unique_ptr<kvipc::Connection> later;
  std::string why;
  EXPECT_EQ(KV_OK, kvipc::Connection::Open(d.options(), &later, &why)) << why;
  d.Stop();
  kvipc::SetPipeInstanceMaker(nullptr);
}

}  // namespace
