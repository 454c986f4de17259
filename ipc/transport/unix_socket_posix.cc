/*
 * Makes listening and connecting Unix sockets and reads the peer's user id. Both makers build the
 * address first, and store the descriptor in *fd only on success; each failure after socket()
 * closes it.
 */
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "os_error.h"
#include "unix_socket.h"
#include "why.h"

namespace kvipc {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The path must leave room for its terminator: where sun_path has 108 bytes, 107 is the longest
  // path.
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

kvStatus ListenUnix(const std::string& path, int* fd, std::string* why) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) {
    SetWhy(why, path + ": socket path too long");
    return IPC_ERROR_ENDPOINT;
  }
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    SetWhy(why, "socket: " + LastOsErrorText());
    return IPC_ERROR_ENDPOINT;
  }
  // Bind under a private mode so no other user can ever connect in the window
  // before the chmod.
  mode_t old = umask(077);
  int rc = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  // The mask belongs to the whole process, so it is put back right after bind, before any return.
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(s, 512) != 0) {
    // The error text is built before close, which may change errno.
    SetWhy(why, path + ": " + LastOsErrorText());
    close(s);
    return IPC_ERROR_ENDPOINT;
  }
  *fd = s;
  return KV_OK;
}

kvStatus ConnectUnix(const std::string& path, int* fd, std::string* why) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) {
    SetWhy(why, path + ": socket path too long");
    return IPC_ERROR_ENDPOINT;
  }
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    SetWhy(why, "socket: " + LastOsErrorText());
    return IPC_ERROR_ENDPOINT;
  }
  int rc;
  do {
    rc = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // Kept before close, because both the text and the status below depend on it.
    int err = errno;
    close(s);
    SetWhy(why, path + ": " + OsErrorText(uint32_t(err)));
    return err == ENOENT || err == ECONNREFUSED ? IPC_ERROR_NO_DAEMON : IPC_ERROR_ENDPOINT;
  }
  *fd = s;
  return KV_OK;
}

bool PeerUid(int fd, unsigned* uid) {
  ucred cred;
  socklen_t len = sizeof(cred);
  // The kernel recorded these credentials when the connection was made, so the peer cannot simply
  // claim another id.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

}  // namespace kvipc
