/*
 * Opens both ends of a Unix-domain stream socket named by a filesystem path, and asks the kernel
 * which user is at the other end. ListenUnix and ConnectUnix build their address in MakeAddress
 * and hand back a close-on-exec descriptor that the caller must close, or -1 with the reason. The
 * listening descriptor is non-blocking; the connecting one blocks.
 */
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "unix_socket.h"

namespace kvipc {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un* addr) {
  memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  // The strict bound leaves a byte for the terminating zero: where sun_path has 108 bytes, the
  // longest path is 107.
  if (path.empty() || path.size() >= sizeof(addr->sun_path)) return false;
  memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

int ListenUnix(const std::string& path, std::string* why) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) {
    *why = path + ": socket path too long";
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + strerror(errno);
    return -1;
  }
  // Bind under a private mode so no other user can ever connect in the window
  // before the chmod.
  mode_t old = umask(077);
  int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  umask(old);
  // Listening comes last, so no client gets in before the mode is 0600.
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 512) != 0) {
    *why = path + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int ConnectUnix(const std::string& path, int* err) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr)) {
    *err = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

bool PeerUid(int fd, unsigned* uid) {
  ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *uid = cred.uid;
  return true;
}

}  // namespace kvipc
