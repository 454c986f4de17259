// Tarnwick's guarantees that POSIX alone lets a test observe: one write per line,
// and a handle table that cannot be made for want of address space.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drovane.h"
#include "endpoint.h"
#include "log.h"
#include "tagged_lines.h"
#include "test_support.h"

namespace {

TEST(LogMsgTest, TagsEachLineAndWritesItAtOnce) {
  // Standard output as a packet socket: each write arrives as one packet, so the
  // packets read back are the writes made.
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv));
  fflush(stdout);
  int saved = dup(1);
  dup2(sv[0], 1);
  LogMsg("hello %s %u %x\n", "world", 42u, 0xbeefu);
  dup2(saved, 1);
  close(saved);
  close(sv[0]);
  std::vector<std::string> writes;
  char buf[1024];
  ssize_t n;
  while ((n = recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT)) > 0) writes.emplace_back(buf, size_t(n));
  close(sv[1]);
  char tag[64];
  snprintf(tag, sizeof(tag), "[%u:%p] ", CurrentProcessId(), static_cast<void*>(DV_GetCurrentThread()));
  ASSERT_EQ(1u, writes.size()) << "one write, flushed at once";
  EXPECT_EQ(std::string(tag) + "hello world 42 beef\n", writes[0]);
}

TEST(TarnwickRunTest, HandleTableThatCannotBeMadeIsAClearFailure) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "sanitizers need more address space than this test allows";
#endif
  // 2^31 - 1 handles need 16 GiB; a 1 GiB address space cannot hold them.
  kvtest::TempDir dir;
  kvtest::Subprocess run({"/bin/sh", "-c", "ulimit -v 1048576 && exec ./Tarnwick -2147483647"},
                 {{std::string(kvipc::kSocketEnv) + "=" + dir.path() + "/ipc.sock"},
                  kvtest::BinDir(),
                  false});
  EXPECT_EQ(1, run.Wait());
  std::vector<kvtest::TaggedLine> lines = kvtest::ParseTagged(run.Stdout());
  ASSERT_EQ(3u, lines.size()) << run.Stdout();
  EXPECT_EQ("cannot make a table for 2147483647 child processes", lines[2].text);
}

}  // namespace
