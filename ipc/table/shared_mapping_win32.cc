/*
 * Backs a shared region with a named mapping held in the paging file, which processes find by name
 * and not by descriptor. Create makes it with a user-only security descriptor and refuses a name
 * already taken; Open accepts an existing one only when its owner is the current user, then learns
 * the size from the view itself. Each success moves both view and handle into the SharedMapping,
 * whose destructor releases them; each failure after the handle exists closes it here.
 */
#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <cstdio>
#include <vector>

#include "lock_table_shm.h"
#include "os_error.h"
#include "peer_win32.h"
#include "shared_mapping.h"
#include "user_only_win32.h"
#include "why.h"

namespace kvipc {
namespace {

// The length -1 makes the count include the terminator, which the last resize drops: "ab" gives n
// = 3 and a string of 2. A failed conversion gives an empty string.
std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

kvStatus Map(HANDLE mapping, const std::string& place, size_t size, void** base, std::string* why) {
  *base = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (*base == nullptr) {
    SetWhy(why, place + ": cannot map: " + LastOsErrorText());
    return KV_ERROR_NOT_AVAILABLE;
  }
  return KV_OK;
}

}  // namespace

SharedMapping::~SharedMapping() {
  UnmapViewOfFile(base_);
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

kvStatus SharedMapping::Create(const std::string& place, size_t size,
                               std::unique_ptr<SharedMapping>* out, std::string* why) {
  if (size == 0) {
    SetWhy(why, place + ": an empty region");
    return KV_ERROR_INVALID_ARG;
  }
  UserOnlySecurity security;
  if (!security.ok()) {
    SetWhy(why, place + ": " + security.why());
    return KV_ERROR_NOT_AVAILABLE;
  }
  // Widened to 64 bits first, because shifting a 32-bit size_t by 32 is undefined. A size of 4 GiB
  // + 4096 is passed as high 1, low 4096.
  uint64_t wide_size = size;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, security.attributes(), PAGE_READWRITE,
                                      DWORD(wide_size >> 32), DWORD(wide_size & 0xFFFFFFFFu),
                                      Wide(place).c_str());
  DWORD error = GetLastError();
  if (mapping == nullptr) {
    SetWhy(why, place + ": cannot create: " + OsErrorText(error));
    return KV_ERROR_NOT_AVAILABLE;
  }
  // For a taken name the call still succeeds, with a handle to the existing object, whose size and
  // security are its creator's; only the error code tells.
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mapping);
    SetWhy(why, place + ": the name is in use already");
    return IPC_ERROR_INSECURE_PATH;
  }
  void* base = nullptr;
  kvStatus rv = Map(mapping, place, size, &base, why);
  if (KV_FAILED(rv)) {
    CloseHandle(mapping);
    return rv;
  }
  out->reset(new SharedMapping(base, size, reinterpret_cast<uintptr_t>(mapping), nullptr));
  return KV_OK;
}

kvStatus SharedMapping::Open(const std::string& place, int, std::unique_ptr<SharedMapping>* out,
                             std::string* why) {
  // READ_CONTROL too: its owner is read below.
  HANDLE mapping =
      OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE | READ_CONTROL, FALSE, Wide(place).c_str());
  if (mapping == nullptr) {
    SetWhy(why, place + ": cannot open: " + LastOsErrorText());
    return KV_ERROR_NOT_AVAILABLE;
  }
  // Its owner must be this user: a mapping another made under the name is refused.
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<char> me;
  bool mine = GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
              UserOf(GetCurrentProcess(), &me) && owner != nullptr && EqualSid(owner, me.data());
  // owner points into this descriptor, so it may be freed only after EqualSid has run.
  if (descriptor != nullptr) LocalFree(descriptor);
  if (!mine) {
    CloseHandle(mapping);
    SetWhy(why, place + ": not this user's");
    return IPC_ERROR_INSECURE_PATH;
  }
  void* base = nullptr;
  // Size 0 maps the whole object, whose size is not known yet; VirtualQuery then reports it in
  // whole pages, possibly more than Create was asked for.
  kvStatus rv = Map(mapping, place, 0, &base, why);
  MEMORY_BASIC_INFORMATION info;
  if (KV_SUCCEEDED(rv) && VirtualQuery(base, &info, sizeof(info)) == 0) {
    SetWhy(why, place + ": cannot learn its size: " + LastOsErrorText());
    UnmapViewOfFile(base);
    rv = KV_ERROR_NOT_AVAILABLE;
  }
  if (KV_FAILED(rv)) {
    CloseHandle(mapping);
    return rv;
  }
  out->reset(
      new SharedMapping(base, info.RegionSize, reinterpret_cast<uintptr_t>(mapping), nullptr));
  return KV_OK;
}

std::string LockTablePlace(const std::string& socket, uint64_t generation) {
  // 16 hex digits and the terminator. Hashing the path keeps its backslashes out of the name,
  // where only the one after the "Local" prefix is allowed.
  char hash[17];
  snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(NameHash(socket)));
  return std::string("Local\\kvipc-table-") + hash + "-" + std::to_string(generation);
}

// A named mapping goes with its last handle: nothing of one is ever left behind.
void RemoveOldTableFiles(const std::string&) {}

}  // namespace kvipc
