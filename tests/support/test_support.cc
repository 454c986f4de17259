// The parts of the test support that every platform shares.

#include "test_support.h"

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "raw_client.h"
#include "subprocess.h"
#include "wire.h"

namespace kvtest {
namespace {

// A function-local static, because registrations run during static initialization, in no fixed
// order across source files: the map must exist at the first of them.
std::map<std::string, HelperFunc>& Helpers() {
  static std::map<std::string, HelperFunc> helpers;
  return helpers;
}

}  // namespace

// A later registration under the same name replaces the earlier one.
HelperRegistration::HelperRegistration(const char* name, HelperFunc func) {
  Helpers()[name] = func;
}

// Called from the test main before GoogleTest sees the arguments.
int RunHelperIfAsked(int argc, char** argv, bool* ran) {
  *ran = false;
  // The name in argv[2] is needed too, so `--helper` alone leaves *ran false and the tests run.
  if (argc < 3 || std::string(argv[1]) != "--helper") return 0;
  *ran = true;
  auto it = Helpers().find(argv[2]);
  if (it == Helpers().end()) {
    fprintf(stderr, "no helper named %s\n", argv[2]);
    return 99;
  }
  // `--helper echo a b` passes {"a", "b"}; with no further arguments the range is empty.
  return it->second(std::vector<std::string>(argv + 3, argv + argc));
}

std::vector<std::string> HelperArgv(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SelfPath(), "--helper", name};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so it is tried at least once even with a zero bound.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A final line end adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

std::string BinDir() {
  return KV_BIN_DIR;
}

std::string Exe(const std::string& name) {
  return BinDir() + "/" + name + KV_EXE_SUFFIX;
}

std::string ReadFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

std::string PlainLineEnds(std::string text) {
  // Compacts in place: out never passes i, so no unread character is overwritten. "a\r\nb" becomes
  // "a\nb"; a lone '\r' stays.
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[out++] = text[i];
  text.resize(out);
  return text;
}

std::string Subprocess::Stdout() const {
  return PlainLineEnds(ReadFile(dir_.path() + "/stdout"));
}
std::string Subprocess::Stderr() const {
  return PlainLineEnds(ReadFile(dir_.path() + "/stderr"));
}

// Each poll reads the whole file again, so text written before the call counts too.
bool Subprocess::WaitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  return WaitUntil([&] { return Stdout().find(text) != std::string::npos; }, bound);
}

std::string HelloBytes() {
  std::string hello = kvipc::EncodeHello({kvipc::kProtocolVersion, 4242, 4243});
  uint8_t header[kvipc::kFrameHeaderSize];
  kvipc::EncodeFrameHeader(kvipc::kDaemonTarget, uint32_t(hello.size()), header);
  return std::string(reinterpret_cast<char*>(header), sizeof(header)) + hello;
}

}  // namespace kvtest
