// The shared lock table under a real daemon on POSIX: any process of the user can
// reach the table's memory file under /proc, and none can change its size, so the
// daemon and its sessions go on whatever is tried.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ipc_fixture.h"
#include "lock_client.h"

namespace {

using kvtest::InProcessDaemon;
using kvtest::Within;

// Descriptors of the daemon's table, opened afresh from /proc as any process of
// the user could (the daemon runs in this process here).
std::vector<int> OpenTables() {
  std::vector<int> fds;
  const std::string folder = "/proc/" + std::to_string(getpid()) + "/fd";
  DIR* d = opendir(folder.c_str());
  while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
    char target[256] = {};
    std::string path = folder + "/" + e->d_name;
    if (readlink(path.c_str(), target, sizeof(target) - 1) <= 0) continue;
    if (std::string(target).rfind("/memfd:kvipc-table-", 0) != 0) continue;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) fds.push_back(fd);
  }
  if (d != nullptr) closedir(d);
  return fds;
}

TEST(LockFastPathPosixTest, NoProcessCanShrinkOrGrowTheTableUnderTheDaemon) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Session(), b = d.Session();
  ASSERT_EQ(a->UseFastPath(), KV_OK);
  ASSERT_EQ(a->Acquire("x", false), KV_OK);
  std::vector<int> tables = OpenTables();
  ASSERT_FALSE(tables.empty()) << "no table to be found under /proc";
  for (int fd : tables) {
    EXPECT_EQ(ftruncate(fd, 0), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ftruncate(fd, 1 << 30), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE), -1);
    close(fd);
  }
  // Every slot still there: the session gives back and takes through its word,
  // and the daemon reads the words for another session.
  EXPECT_EQ(b->Acquire("x", false), LOCK_ERROR_BUSY);
  EXPECT_EQ(a->Release("x"), KV_OK);
  EXPECT_EQ(b->Acquire("x", true, Within()), KV_OK);
  EXPECT_EQ(b->Release("x"), KV_OK);
}

}  // namespace
