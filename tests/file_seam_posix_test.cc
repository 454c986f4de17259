// What the POSIX file seam refuses at open, each with its reason, and that an
// open never waits and never follows a link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "file_seam.h"
#include "test_support.h"

namespace {

using kvipc::FileMode;
using kvipc::PlatformFiles;
using kvipc::SeamFile;

// Makes or overwrites a file that ends up with exactly the given permission bits. It returns void
// because a fatal gtest assertion can only be used in such a function; a failure here leaves this
// helper, not the calling test.
void Write(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
  // The umask filters the mode given to open(): under 022, 0660 would become 0640 and the "mode
  // 0660" reason would not match. An existing file would also keep its old bits.
  fchmod(fd, mode);
  close(fd);
}

TEST(FileSeamPosixTest, EveryModeRefusesWhatThisUserMayNotTrust) {
  kvtest::TempDir dir;
  const std::string elsewhere = dir.path() + "/elsewhere";
  // Owned by this user with mode 0600, so a link to it can be refused only for being a link.
  Write(elsewhere, "kept\n", 0600);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* reason;
    bool as_root_only;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0600)); }, "FIFO", false},
      {"link to /dev/zero",
       [](const std::string& p) { ASSERT_EQ(0, symlink("/dev/zero", p.c_str())); }, "symbolic link",
       false},
      {"link to a file of this user's",
       [&](const std::string& p) { ASSERT_EQ(0, symlink(elsewhere.c_str(), p.c_str())); },
       "symbolic link", false},
      {"mode 0644", [](const std::string& p) { Write(p, "x\n", 0644); }, "mode 0644", false},
      {"mode 0660", [](const std::string& p) { Write(p, "x\n", 0660); }, "mode 0660", false},
      {"a folder", [](const std::string& p) { ASSERT_EQ(0, mkdir(p.c_str(), 0700)); }, "folder",
       false},
      {"another user's file",
       [](const std::string& p) {
         Write(p, "x\n", 0600);
         // Root can still open this file, so a refusal has to come from an ownership check, not
         // from the system denying access.
         ASSERT_EQ(0, chown(p.c_str(), 4242, 4242));
       },
       "owned by uid 4242", true},
  };
  // Counts across cases and modes, since mkfifo, symlink and mkdir fail on a path that exists:
  // seven cases in three modes use case0 to case20 when run as root.
  int n = 0;
  for (const Case& c : cases) {
    if (c.as_root_only && geteuid() != 0) {
      printf("not tried (needs root to give a file to another user): %s\n", c.what);
      continue;
    }
    for (FileMode mode : {FileMode::kRead, FileMode::kAppend, FileMode::kReadWrite}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(int(mode)));
      const std::string path = dir.path() + "/case" + std::to_string(n++);
      c.make(path);
      std::unique_ptr<SeamFile> f;
      std::string why;
      // The FIFO has no writer: an open that waited would never come back here.
      EXPECT_EQ(KV_ERROR_FILE_REFUSED, PlatformFiles().Open(path, mode, &f, &why));
      EXPECT_EQ(nullptr, f);
      EXPECT_NE(std::string::npos, why.find(c.reason)) << why;
      EXPECT_NE(std::string::npos, why.find(path)) << why;
    }
  }
  EXPECT_EQ("kept\n", kvtest::ReadFile(elsewhere));
}

TEST(FileSeamPosixTest, CreateNeverWritesThroughALinkAndIgnoresTheUmask) {
  kvtest::TempDir dir;
  const std::string target = dir.path() + "/target", link = dir.path() + "/j.new";
  Write(target, "not yours\n", 0600);
  std::unique_ptr<SeamFile> f;
  std::string why;
  // The second target does not exist: a plain O_CREAT open through that link would create it. The
  // link is removed each round so that symlink() can make it again.
  for (const std::string& points_at : {target, dir.path() + "/nowhere"}) {
    ASSERT_EQ(0, symlink(points_at.c_str(), link.c_str()));
    EXPECT_EQ(KV_ERROR_FILE_REFUSED, PlatformFiles().Open(link, FileMode::kCreate, &f, &why))
        << points_at;
    ASSERT_EQ(KV_OK, PlatformFiles().Remove(link, &why)) << why;
  }
  EXPECT_EQ("not yours\n", kvtest::ReadFile(target));
  EXPECT_NE(0, access((dir.path() + "/nowhere").c_str(), F_OK)) << "nothing made where it pointed";

  // This umask strips every permission bit, so a mode passed to open() alone would give 0000. It
  // is process-wide, hence restored before an assertion can return.
  mode_t old = umask(0777);
  kvStatus made = PlatformFiles().Open(dir.path() + "/fresh", FileMode::kCreate, &f, &why);
  umask(old);
  ASSERT_EQ(KV_OK, made) << why;
  struct stat st;
  ASSERT_EQ(0, fstat(int(f->native()), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

}  // namespace
