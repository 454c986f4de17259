/*
 * Builds a security descriptor from this process's user SID by way of its SDDL text, and frees it
 * in the destructor. Any failing step leaves descriptor_ null and the reason in why_.
 */
#include "user_only_win32.h"

// After windows.h:
#include <sddl.h>

#include <vector>

#include "os_error.h"
#include "peer_win32.h"

namespace kvipc {

UserOnlySecurity::UserOnlySecurity() {
  std::vector<char> sid;
  LPWSTR sid_text = nullptr;
  if (!UserOf(GetCurrentProcess(), &sid) || !ConvertSidToStringSidW(sid.data(), &sid_text)) {
    why_ = "cannot read this process's user: " + LastOsErrorText();
    return;
  }
  std::wstring user(sid_text);
  LocalFree(sid_text);
  // O: the owner; D:P a protected DACL; one entry allowing all (GA) to the user.
  std::wstring sddl = L"O:" + user + L"D:P(A;;GA;;;" + user + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor_, nullptr)) {
    // Keeps ok() false and gives the destructor nothing to free.
    descriptor_ = nullptr;
    why_ = "cannot build the access list for this user: " + LastOsErrorText();
    return;
  }
  // Only borrows the descriptor, so attributes_ is usable no longer than this object lives.
  attributes_ = {sizeof(attributes_), descriptor_, FALSE};
}

UserOnlySecurity::~UserOnlySecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

}  // namespace kvipc
