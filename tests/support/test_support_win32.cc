#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: the process status API needs its types.
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "command_line.h"
#include "endpoint.h"
#include "process_ids.h"
#include "raw_client.h"
#include "subprocess.h"
#include "test_support.h"

namespace kvtest {

void SetEnv(const std::string& name, const std::string& value) {
  // getenv reads the C runtime's own copy of the environment, while GetEnvironmentStringsA and new
  // processes use the process's block, so both are set.
  _putenv_s(name.c_str(), value.c_str());
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

RawClient::RawClient(const std::string& socket_path) {
  std::string pipe = kvipc::ResolveEndpoint(socket_path).socket;
  // The daemon keeps one instance waiting for the next client and makes another
  // once that is taken: clients that come at once wait for it, up to the bound.
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  HANDLE h;
  while ((h = CreateFileA(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr)) == INVALID_HANDLE_VALUE &&
         GetLastError() == ERROR_PIPE_BUSY && std::chrono::steady_clock::now() < deadline)
    WaitNamedPipeA(pipe.c_str(), 50);
  handle_ = reinterpret_cast<intptr_t>(h);
}

RawClient::~RawClient() {
  if (connected()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool RawClient::connected() const {
  return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE;
}

bool RawClient::Send(const std::string& bytes) {
  DWORD n = 0;
  return WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), DWORD(bytes.size()), &n,
                   nullptr) &&
         n == bytes.size();
}

void RawClient::CloseWrite() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Resetting the handle keeps the destructor from closing it a second time.
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  write_closed_ = true;
}

bool RawClient::ReadUntilClosed(std::string* got, std::chrono::milliseconds bound) {
  // CloseWrite has given up the handle, so nothing can be read: got stays as it was and the
  // connection counts as closed.
  if (write_closed_) return true;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  return WaitUntil(
      [&] {
        DWORD available = 0;
        // Peeking first keeps the poll from blocking, since a read from an empty pipe could wait
        // past the bound. A failed peek is taken as the end of the connection.
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;
        if (available == 0) return false;
        std::string buf(available, '\0');
        DWORD n = 0;
        // The leading :: selects the Windows function; plain ReadFile would name the helper of
        // this namespace.
        if (!::ReadFile(h, buf.data(), available, &n, nullptr)) return true;
        got->append(buf.data(), n);
        // More may follow what was just read, so only a failing call ends the polling with true.
        return false;
      },
      bound);
}

bool MakeDir(const std::string& path) {
  return CreateDirectoryA(path.c_str(), nullptr);
}

bool StartLeftRunning(const std::vector<std::string>& argv) {
  std::string line = kvipc::CommandLine(argv);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // TRUE passes on each inheritable handle we hold, unlike Subprocess, which names the ones its
  // child gets.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return false;
  // Closing our handles does not end the process; it only gives up our hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::string SharedRegionPath(const std::shared_ptr<const int>&, const std::string& place) {
  return place;
}

int OpenSharedRegion(const std::string&) {
  return -1;
}

int DuplicateDescriptor(int) {
  return -1;
}

bool WaitForWatchHandle(intptr_t handle, std::chrono::milliseconds bound) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), DWORD(bound.count())) ==
         WAIT_OBJECT_0;
}

bool MemoryOf(int pid, ProcessMemory* out) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (h == nullptr) return false;
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  bool read = K32GetProcessMemoryInfo(h, &counters, sizeof(counters));
  CloseHandle(h);
  if (!read) return false;
  out->resident = counters.WorkingSetSize;
  out->peak = counters.PeakWorkingSetSize;
  return true;
}

size_t AllocatorSlack() {
  // A heap keeps a freed block committed while its segment holds others: under
  // wine, 2 to 5 MiB of 16 MiB freed stayed, in about one run of four.
  return 8u << 20;
}

bool ProcessAlive(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (h == nullptr) return false;
  DWORD code = 0;
  // An ended process can still be opened while somebody holds a handle to it, so opening it proves
  // nothing; the exit code tells the two apart.
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

std::string SelfPath() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  return std::string(buf, n);
}

std::string CaptureStdout(const std::function<void()>& fn) {
  TempDir dir;
  std::string path = dir.path() + "\\stdout";
  // Earlier buffered text goes to the real stdout first; the flush after fn likewise puts its text
  // in the file before descriptor 1 is restored.
  fflush(stdout);
  int saved = _dup(1);
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
  _dup2(fd, 1);
  _close(fd);
  fn();
  fflush(stdout);
  // This also closes our last descriptor on the file, so that TempDir can delete it.
  _dup2(saved, 1);
  _close(saved);
  return PlainLineEnds(ReadFile(path));
}

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(sizeof(base), base);
  static LONG counter = 0;
  // The process id separates test programs running at once, the counter the directories within
  // one. If a name is already taken the next number is tried; after 100 failures path_ stays empty
  // and the destructor removes nothing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p = std::string(base) + "kvtest-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(InterlockedIncrement(&counter));
    if (CreateDirectoryA(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
  }
}

// Works from the bottom up, because RemoveDirectoryA takes only an empty directory. ListDir has
// closed its search before the first deletion, so no open handle holds the directory.
static void RemoveTree(const std::string& dir) {
  for (const std::string& name : ListDir(dir)) {
    std::string p = dir + "\\" + name;
    DWORD a = GetFileAttributesA(p.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      RemoveTree(p);
    else
      DeleteFileA(p.c_str());
  }
  RemoveDirectoryA(dir.c_str());
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already delivered the first entry, so it is handled before the next is
  // asked for.
  do {
    std::string n = found.cFileName;
    if (n != "." && n != "..") names.push_back(n);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

HANDLE OpenForChild(const std::string& path, bool write) {
  // TRUE makes the handle inheritable, which a handle must be to stand in the child's handle list.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  // The wide sharing lets WaitForOutput read a file while the child still has it open for writing.
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// The process handle lives in pid_'s place: Windows has no waitpid on a pid. Each
// child also runs in a job of its own, so that a child ended at the bound takes
// what it started along (Tarnwick's children), and nothing outlives the test.
struct Child {
  HANDLE process;
  // Null when no job could be set up; EndTree then ends the process alone.
  HANDLE job;
};
// An open process handle keeps Windows from giving its pid to another process, so a key stays
// unique until the destructor erases it.
static std::map<int, Child>& Handles() {
  static std::map<int, Child> handles;
  return handles;
}

static void EndTree(int pid) {
  const Child& c = Handles()[pid];
  if (c.job != nullptr) TerminateJobObject(c.job, 1);
  TerminateProcess(c.process, 1);
  // Termination is only requested above. Waiting lets the child's file handles close before
  // TempDir removes their directory.
  WaitForSingleObject(c.process, INFINITE);
}

Subprocess::Subprocess(const std::vector<std::string>& argv, const Options& options) {
  std::string line = kvipc::CommandLine(argv);
  // Our environment with each of options.env replacing an entry of the same name.
  std::string env;
  // Windows keeps entries of its own such as "=C:=C:\work"; their name comes out as "=", so an
  // ordinary NAME=VALUE option does not replace them.
  auto name_of = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
  char* block = GetEnvironmentStringsA();
  // The block is a run of zero-terminated strings ended by an empty one, so each step skips a
  // string and its zero.
  for (const char* e = block; *e != '\0'; e += strlen(e) + 1) {
    std::string entry = e;
    bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                [&](const std::string& o) { return name_of(o) == name_of(entry); });
    if (!replaced) env += entry + '\0';
  }
  FreeEnvironmentStringsA(block);
  for (const auto& e : options.env) env += e + '\0';
  // One more zero ends the block: A=1 and B=2 make "A=1\0B=2\0\0".
  env += '\0';

  HANDLE in = OpenForChild(options.stdin_file.empty() ? "NUL" : options.stdin_file, false);
  HANDLE out = OpenForChild(dir_.path() + "\\stdout", true);
  // Merged streams share one handle and so one file position, which keeps them from overwriting
  // each other.
  HANDLE err = options.merge_stderr ? out : OpenForChild(dir_.path() + "\\stderr", true);
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::string program = argv[0];
  // An explicit program name gets no ending from CreateProcessA. Only a dot after the last
  // separator counts: "v1.2\tool" becomes "v1.2\tool.exe", while "tool.exe" stays. Without a
  // separator npos + 1 wraps to 0 and the whole name is searched.
  if (program.find('.', program.find_last_of("\\/") + 1) == std::string::npos) program += ".exe";
  // CreateProcess takes a relative program name from our folder, not the child's.
  bool relative = !program.empty() && program[0] != '/' && program[0] != '\\' &&
                  program.find(':') == std::string::npos;
  if (relative && !options.cwd.empty()) program = options.cwd + "\\" + program;
  // Only the three handles go to the child, not whatever else of ours is inheritable
  // (ctest's pipes among them, which a child left running would hold open).
  HANDLE list[3] = {in, out, err};
  SIZE_T size = 0;
  // This first call only reports the bytes needed; the second one sets up the list in that buffer.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_bytes(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_bytes.data());
  InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  // A handle may stand in the list only once, so merged output passes two entries, in and out,
  // instead of three.
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                            (err != out ? 3 : 2) * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXA six{};
  six.StartupInfo = si;
  // The size must be that of the extended structure, replacing the smaller one copied from si.
  six.StartupInfo.cb = sizeof(six);
  six.lpAttributeList = attrs;
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, env.data(),
                     options.cwd.empty() ? nullptr : options.cwd.c_str(), &six.StartupInfo, &pi)) {
    // The child is still suspended here, so nothing it starts can escape the job. If joining
    // fails, it runs without one.
    if (job != nullptr && !AssignProcessToJobObject(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    pid_ = int(pi.dwProcessId);
    Handles()[pid_] = {pi.hProcess, job};
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
  } else if (job != nullptr) {
    CloseHandle(job);
  }
  DeleteProcThreadAttributeList(attrs);
  // The child has its own copies by now. out and err may be the same handle, which must be closed
  // just once.
  CloseHandle(in);
  CloseHandle(out);
  if (err != out) CloseHandle(err);
}

Subprocess::~Subprocess() {
  // A child that was never waited for is ended first, while its handles are still in the map.
  if (pid_ > 0 && status_ == -2) EndTree(pid_);
  if (pid_ > 0) {
    CloseHandle(Handles()[pid_].process);
    if (Handles()[pid_].job != nullptr) CloseHandle(Handles()[pid_].job);
    Handles().erase(pid_);
  }
}

int Subprocess::Wait(std::chrono::milliseconds bound) {
  if (pid_ <= 0) return -1;
  if (status_ != -2) return status_;
  HANDLE h = Handles()[pid_].process;
  if (WaitForSingleObject(h, DWORD(bound.count())) != WAIT_OBJECT_0) {
    // Past the bound the whole job is ended, and -1 is stored so that later calls return it too.
    EndTree(pid_);
    status_ = -1;
    return status_;
  }
  DWORD code = 0;
  GetExitCodeProcess(h, &code);
  // As on POSIX, the low byte: exit(-1) reads 255.
  status_ = int(code & 0xFF);
  return status_;
}

// There are no signals: the process is ended at once with 128 + sig, the status a
// POSIX shell reports for a process killed by that signal.
void Subprocess::Kill(int sig) {
  // Ends the process alone, not its job. status_ stays -2 so that Wait reads the code: after
  // Kill(9) it returns 137.
  if (pid_ > 0 && status_ == -2) TerminateProcess(Handles()[pid_].process, UINT(128 + sig));
}

bool AllowOpenConnections(size_t, std::string*) {
  return true;
}

}  // namespace kvtest
