// The daemon's guards that are Windows's own: who may open its pipe and the lock
// table's mapping, and what becomes of a pipe name another process holds.

#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "endpoint.h"
#include "ipc_fixture.h"
#include "probe_client.h"
#include "shared_mapping.h"
#include "subprocess.h"

namespace {

using kvtest::InProcessDaemon;

std::vector<uint8_t> TokenUserOfThisProcess() {
  HANDLE token = nullptr;
  std::vector<uint8_t> user;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return user;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  user.resize(size);
  if (!GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// Reads back what an object's security says: this user owns it, and its access
// list, protected from inherited entries, holds one entry, allowing this user.
void ExpectThisUserAlone(HANDLE object, const std::string& what) {
  SCOPED_TRACE(what);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(DWORD(ERROR_SUCCESS),
            GetSecurityInfo(object, SE_KERNEL_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &sd));
  std::vector<uint8_t> user = TokenUserOfThisProcess();
  ASSERT_FALSE(user.empty());
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  ASSERT_NE(nullptr, owner);
  EXPECT_TRUE(EqualSid(owner, me)) << "owned by this user, not by the token's default owner";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "inherited entries are kept out";
  ASSERT_NE(nullptr, dacl) << "a null access list would let everyone in";
  ASSERT_EQ(1u, dacl->AceCount);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
  EXPECT_TRUE(EqualSid(&allowed->SidStart, me)) << "the one entry is this user's";
  LocalFree(sd);
}

// The daemon's pipe and a shared table's mapping, as the layer makes them.
TEST(DaemonEndpointWin32Test, PipeAndMappingLetInThisUserAlone) {
  InProcessDaemon d(kvtest::WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  const std::string name = kvipc::ResolveEndpoint(d.socket()).socket;
  HANDLE pipe = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe) << GetLastError();
  ExpectThisUserAlone(pipe, "the pipe");
  CloseHandle(pipe);

  const std::string place = "Local\\kvipc-test-table-" + std::to_string(GetCurrentProcessId());
  std::unique_ptr<kvipc::SharedMapping> table;
  std::string why;
  ASSERT_EQ(KV_OK, kvipc::SharedMapping::Create(place, 4096, &table, &why)) << why;
  HANDLE mapping = OpenFileMappingA(READ_CONTROL, FALSE, place.c_str());
  ASSERT_NE(nullptr, mapping) << GetLastError();
  ExpectThisUserAlone(mapping, "the mapping");
  CloseHandle(mapping);
}

TEST(DaemonEndpointWin32Test, PipeNameHeldByAnotherProcessIsLoggedAndFails) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  const kvipc::Endpoint ep = kvipc::ResolveEndpoint(socket);
  // The name taken first, as a squatter would, with no lock file held. One
  // instance at most: wine does not refuse a first instance of a name that has
  // one, but it does refuse an instance past the maximum.
  HANDLE squat =
      CreateNamedPipeA(ep.socket.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                       PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, squat) << GetLastError();
  kvtest::Subprocess fg({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  EXPECT_EQ(1, fg.Wait());
  EXPECT_NE(std::string::npos, fg.Stderr().find("is taken by another process")) << fg.Stderr();
  // Started as clients start it, the background copy says so in its log too.
  kvtest::Subprocess start(
      {kvtest::Exe("ipc-daemon"), "--auto", "--socket", socket, "--no-module-dir"});
  // The starter waits for its background copy and says why it failed.
  EXPECT_EQ(1, start.Wait());
  EXPECT_NE(std::string::npos, start.Stderr().find("is taken by another process"))
      << start.Stderr();
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    return kvtest::ReadFile(ep.log_file).find("is taken by another process") != std::string::npos;
  })) << kvtest::ReadFile(ep.log_file);
  CloseHandle(squat);
}

}  // namespace
