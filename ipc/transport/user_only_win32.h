#ifndef IPC_USER_ONLY_WIN32_H_
#define IPC_USER_ONLY_WIN32_H_

// The one way the layer says "this user only" for what it names on Windows (the
// daemon's pipe, the lock table's mapping).

#include <windows.h>

#include <string>

namespace kvipc {

// A security descriptor with this process's user as owner (not the token's
// default owner, which may be a group, and an owner may change the access list)
// and a DACL protected from inherited entries that lets that user alone in, with
// all access. Built by the constructor; ok() says whether it could be, why() why
// not. Any thread; the object is not shared between threads.
class UserOnlySecurity {
 public:
  UserOnlySecurity();
  ~UserOnlySecurity();
  UserOnlySecurity(const UserOnlySecurity&) = delete;
  UserOnlySecurity& operator=(const UserOnlySecurity&) = delete;

  bool ok() const { return descriptor_ != nullptr; }
  const std::string& why() const { return why_; }
  // For the call that makes the object; not inheritable. Only while ok().
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  std::string why_;
};

}  // namespace kvipc

#endif  // IPC_USER_ONLY_WIN32_H_
