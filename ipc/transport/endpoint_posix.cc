#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "endpoint.h"
#include "os_error.h"
#include "why.h"

namespace kvipc {

Endpoint ResolveEndpoint(const std::string& socket_path) {
  Endpoint e;
  std::string sock = ChosenPlace(socket_path);
  if (sock.empty()) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    e.dir = (runtime != nullptr && runtime[0] == '/') ? std::string(runtime) + "/kvipc"
                                                      : "/tmp/kvipc-" + std::to_string(geteuid());
    sock = e.dir + "/ipc.sock";
  } else {
    e.place = sock;
    size_t slash = sock.rfind('/');
    e.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : sock.substr(0, slash);
  }
  e.socket = sock;
  e.lock_file = sock + ".lock";
  e.log_file = sock + ".log";
  return e;
}

kvStatus PrepareDirectory(const std::string& dir, std::string* why) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetWhy(why, dir + ": cannot create: " + LastOsErrorText());
    return IPC_ERROR_INSECURE_PATH;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    SetWhy(why, dir + ": " + LastOsErrorText());
    return IPC_ERROR_INSECURE_PATH;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetWhy(why, dir + ": not a directory");
    return IPC_ERROR_INSECURE_PATH;
  }
  if (st.st_uid != geteuid()) {
    SetWhy(why, dir + ": owned by uid " + std::to_string(st.st_uid) + ", not by this user (uid " +
                    std::to_string(geteuid()) + ")");
    return IPC_ERROR_INSECURE_PATH;
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof(mode), "%03o", unsigned(st.st_mode & 0777));
    SetWhy(why, dir + ": mode " + mode + " lets group or others in; it must be 0700");
    return IPC_ERROR_INSECURE_PATH;
  }
  return KV_OK;
}

bool DaemonHoldsLock(const Endpoint& endpoint) {
  int fd = open(endpoint.lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // releases the shared lock if it was taken
  return held;
}

std::string ExecutableDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  char* slash = strrchr(buf, '/');
  if (slash == nullptr) return ".";
  *slash = '\0';
  return buf[0] ? buf : "/";
}

const char kDaemonBesideClients[] = "/ipc-daemon";

}  // namespace kvipc
