#ifndef TESTS_SUPPORT_SUBPROCESS_H_
#define TESTS_SUPPORT_SUBPROCESS_H_

#include <string>
#include <vector>

#include "test_support.h"

namespace kvtest {

// A child process of the test, its stdout and stderr sent to files that the test
// reads after it ends (so a chatty child never blocks on a full pipe).
class Subprocess {
 public:
  struct Options {
    std::vector<std::string> env;  // extra NAME=VALUE entries on top of ours
    std::string cwd;               // empty: the test's own
    bool merge_stderr = false;     // stderr into the stdout file
    std::string stdin_file;        // what the child reads; empty: the null device
  };
  Subprocess(const std::vector<std::string>& argv, const Options& options);
  explicit Subprocess(const std::vector<std::string>& argv) : Subprocess(argv, Options{}) {}
  ~Subprocess();  // kills a child that still runs
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  int pid() const { return pid_; }
  // Waits for the end, up to the bound; kills the child past it. Returns the exit
  // status (128 + N for signal N), or -1 when it had to be killed.
  int Wait(std::chrono::milliseconds bound = kWaitBound);
  void Kill(int sig);
  std::string Stdout() const;
  std::string Stderr() const;
  // Blocks until the child's stdout holds `text`, up to the bound.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds bound = kWaitBound);

 private:
  int pid_ = -1;
  int status_ = -2;
  TempDir dir_;
};

}  // namespace kvtest
#endif  // TESTS_SUPPORT_SUBPROCESS_H_
