#ifndef IPC_VERSION_H_
#define IPC_VERSION_H_

// The layer's version, as its programs' --version and the daemon's status show it.
namespace kvipc {
constexpr char kLayerVersion[] = "0.5.0";
}  // namespace kvipc

#endif  // IPC_VERSION_H_
