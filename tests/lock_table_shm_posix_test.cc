// The shared lock table on POSIX: a sealed memory file in no folder, whose size
// no process can change, and the files earlier builds left beside the socket swept.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "lock_table_shm.h"
#include "test_support.h"

namespace {

using kvipc::LockTable;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = d != nullptr ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  if (d != nullptr) closedir(d);
  return names;
}

TEST(LockTableShmPosixTest, TheTableIsInNoFolderAndNoProcessCanResizeIt) {
  kvtest::TempDir dir;
  std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 3);
  std::unique_ptr<LockTable> t;
  ASSERT_EQ(LockTable::Create(place, 8, 3, &t, nullptr), KV_OK);
  EXPECT_TRUE(Entries(dir.path()).empty()) << "a file beside the socket";
  // Through the daemon's own descriptor and through one opened afresh, as any
  // process of the user could: shrinking, growing and unsealing are all refused.
  std::string where = kvtest::SharedRegionPath(t->descriptor(), place);
  int fresh = kvtest::OpenSharedRegion(where);
  ASSERT_GE(fresh, 0) << where;
  for (int fd : {*t->descriptor(), fresh}) {
    EXPECT_EQ(ftruncate(fd, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ftruncate(fd, 1 << 24), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1);
  }
  close(fresh);
  // Still whole: the last page of slots is there to touch.
  ASSERT_EQ(t->FastAcquire(t->slots() - 1, kvipc::MakeTag(1, 5)), LockTable::Acquired::kYes);
}

TEST(LockTableShmPosixTest, OpenRefusesARegionWhoseSizeCouldChange) {
  kvtest::TempDir dir;
  struct Case {
    const char* what;
    int (*make)(const std::string& dir);
  } cases[] = {
      {"a memory file without seals",
       [](const std::string&) {
         int fd = memfd_create("unsealed", MFD_CLOEXEC);
         EXPECT_EQ(ftruncate(fd, 4096), 0);
         return fd;
       }},
      {"a plain file of this user's",
       [](const std::string& d) {
         int fd = open((d + "/plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
         EXPECT_EQ(ftruncate(fd, 4096), 0);
         return fd;
       }},
      {"no descriptor", [](const std::string&) { return -1; }},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LockTable> t;
    std::string why;
    kvStatus rv = LockTable::Open("t", c.make(dir.path()), &t, &why);
    EXPECT_TRUE(rv == IPC_ERROR_INSECURE_PATH || rv == KV_ERROR_NOT_AVAILABLE) << c.what;
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

TEST(LockTableShmPosixTest, TableFilesOfEarlierBuildsAreSwept) {
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  for (const char* name : {"ipc.sock.table-1", "ipc.sock.table-998877", "ipc.sock.locks", "other"})
    std::ofstream(dir.path() + "/" + name) << "x";
  kvipc::RemoveOldTableFiles(socket);
  auto left = Entries(dir.path());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ipc.sock.locks", "other"}));
}

}  // namespace
