// What the Windows file seam refuses at open: a device in place of a file, and a
// file whose access list lets in others.

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <sddl.h>

#include "file_seam.h"
#include "test_support.h"

namespace {

using kvipc::FileMode;
using kvipc::PlatformFiles;
using kvipc::SeamFile;

TEST(FileSeamWin32Test, ADeviceOrAFileOpenToEveryoneIsRefused) {
  std::unique_ptr<SeamFile> f;
  std::string why;
  EXPECT_EQ(KV_ERROR_FILE_REFUSED, PlatformFiles().Open("NUL", FileMode::kRead, &f, &why)) << why;
  EXPECT_NE(std::string::npos, why.find("not a regular file")) << why;

  kvtest::TempDir dir;
  const std::string path = dir.path() + "\\open.txt";
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &everyone, nullptr));
  SECURITY_ATTRIBUTES sa{sizeof(sa), everyone, FALSE};
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(everyone);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  EXPECT_EQ(KV_ERROR_FILE_REFUSED, PlatformFiles().Open(path, FileMode::kRead, &f, &why)) << why;
  EXPECT_NE(std::string::npos, why.find("lets in others")) << why;

  // What the seam makes itself passes its own checks.
  const std::string mine = dir.path() + "\\mine.txt";
  ASSERT_EQ(KV_OK, PlatformFiles().Open(mine, FileMode::kCreate, &f, &why)) << why;
  f.reset();
  EXPECT_EQ(KV_OK, PlatformFiles().Open(mine, FileMode::kRead, &f, &why)) << why;
}

// What lets the journal trust its open file on Windows: while it is open for
// writing nobody else may write it, cut it, or put another file in its place.
TEST(FileSeamWin32Test, AFileOpenForWritingCannotBeCutOrReplaced) {
  kvtest::TempDir dir;
  const std::string path = dir.path() + "\\j", other = dir.path() + "\\other";
  std::unique_ptr<SeamFile> f, second;
  std::string why;
  ASSERT_EQ(KV_OK, PlatformFiles().Open(path, FileMode::kCreate, &f, &why)) << why;
  ASSERT_EQ(KV_OK, PlatformFiles().Open(other, FileMode::kCreate, &second, &why)) << why;
  second.reset();
  EXPECT_EQ(KV_ERROR_FILE_IO, PlatformFiles().Open(path, FileMode::kReadWrite, &second, &why))
      << "opened for writing beside the writer";
  EXPECT_EQ(KV_ERROR_FILE_IO, PlatformFiles().Replace(other, path, &why)) << "replaced while open";
  EXPECT_EQ(KV_ERROR_FILE_IO, PlatformFiles().Remove(path, &why)) << "removed while open";
  EXPECT_EQ(KV_OK, PlatformFiles().Open(path, FileMode::kRead, &second, &why))
      << "a reader is let in: " << why;
}

}  // namespace
