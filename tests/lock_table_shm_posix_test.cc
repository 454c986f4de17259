// The shared lock table's file on POSIX: made 0600 whatever the umask, and a file
// that is not this user's alone refused.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lock_table_shm.h"
#include "test_support.h"

namespace {

using kvipc::LockTable;

// Makes tables in fresh temporary folders and checks their files from outside. Create runs first
// at a path from LockTablePlace; the tests then read the file's mode, or change or remove what
// stands at that path and check the code Open returns.
TEST(LockTableShmPosixTest, TheFileIsThisUsersAlone) {
  kvtest::TempDir dir;
  std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 3);
  // A zero umask strips no bits, so the 0600 checked below can't be owed to it. It is
  // process-wide, hence restored before an ASSERT can return early.
  mode_t old = umask(0);
  std::unique_ptr<LockTable> t;
  kvStatus rv = LockTable::Create(place, 8, 3, &t, nullptr);
  umask(old);
  ASSERT_EQ(rv, KV_OK);
  struct stat st;
  ASSERT_EQ(stat(place.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(place, dir.path() + "/t.sock.table-3");
}

TEST(LockTableShmPosixTest, OpenRefusesAFileOthersCouldWrite) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& place, const std::string& dir);
  } cases[] = {
      {"group and others may read",
       [](const std::string& p, const std::string&) { chmod(p.c_str(), 0644); }},
      {"group may write", [](const std::string& p, const std::string&) { chmod(p.c_str(), 0620); }},
      {"a link to the table",
       [](const std::string& p, const std::string& d) {
         // The link leads to the same file, its mode unchanged, so only the link can cause the
         // refusal.
         rename(p.c_str(), (d + "/real").c_str());
         ASSERT_EQ(symlink((d + "/real").c_str(), p.c_str()), 0);
       }},
      {"a folder",
       [](const std::string& p, const std::string&) {
         // mkdir fails on a name already taken, so the file goes first.
         unlink(p.c_str());
         mkdir(p.c_str(), 0700);
       }},
  };
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 1);
    std::unique_ptr<LockTable> t, opened;
    ASSERT_EQ(LockTable::Create(place, 8, 1, &t, nullptr), KV_OK);
    c.spoil(place, dir.path());
    std::string why;
    EXPECT_EQ(LockTable::Open(place, &opened, &why), IPC_ERROR_INSECURE_PATH) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    // Succeeds only for the folder case; on a file or link it fails, and the result is ignored.
    rmdir(place.c_str());
  }
}

TEST(LockTableShmPosixTest, ARemovedTableCannotBeFound) {
  kvtest::TempDir dir;
  std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 2);
  std::unique_ptr<LockTable> t, late;
  ASSERT_EQ(LockTable::Create(place, 8, 2, &t, nullptr), KV_OK);
  LockTable::Remove(place);
  // The creator's t is still alive here, so Open fails although the table is still in use.
  EXPECT_EQ(LockTable::Open(place, &late, nullptr), KV_ERROR_NOT_AVAILABLE);
}

}  // namespace
