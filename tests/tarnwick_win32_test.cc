// Tarnwick's guarantee of one write per line, as Windows lets a test observe it:
// standard output is a message-mode pipe, where each write arrives as one message.

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drovane.h"
#include "log.h"
#include "test_support.h"

namespace {

TEST(LogMsgWin32Test, TagsEachLineAndWritesItAtOnce) {
  std::string name = "\\\\.\\pipe\\kvtest-logmsg-" + std::to_string(GetCurrentProcessId());
  HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                   4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, client);
  int fd = _open_osfhandle(intptr_t(client), 0);
  ASSERT_GE(fd, 0);
  fflush(stdout);
  int saved = _dup(1);
  _dup2(fd, 1);
  LogMsg("hello %s %u %x\n", "world", 42u, 0xbeefu);
  _dup2(saved, 1);
  _close(saved);
  _close(fd);  // and the pipe's client end with it
  std::vector<std::string> writes;
  char buf[1024];
  DWORD n = 0;
  while (ReadFile(server, buf, sizeof(buf), &n, nullptr) && n > 0) writes.emplace_back(buf, n);
  CloseHandle(server);
  char tag[64];
  snprintf(tag, sizeof(tag), "[%u:%p] ", CurrentProcessId(),
           static_cast<void*>(DV_GetCurrentThread()));
  ASSERT_EQ(1u, writes.size()) << "one write, flushed at once";
  EXPECT_EQ(kvtest::PlainLineEnds(std::string(tag) + "hello world 42 beef\n"),
            kvtest::PlainLineEnds(writes[0]));
}

}  // namespace
