// Tarnwick's guarantee that POSIX alone lets a test observe: one write per line.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drovane.h"
#include "log.h"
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
  snprintf(tag, sizeof(tag), "[%u:%p] ", CurrentProcessId(),
           static_cast<void*>(DV_GetCurrentThread()));
  ASSERT_EQ(1u, writes.size()) << "one write, flushed at once";
  EXPECT_EQ(std::string(tag) + "hello world 42 beef\n", writes[0]);
}

}  // namespace
