/*
 * Reads the user behind a process from its token and compares users by the bytes of their SIDs; it
 * also widens UTF-8 text for Windows calls.
 */
#include "peer_win32.h"

#include <vector>

namespace kvipc {

bool UserOf(HANDLE process, std::vector<char>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD len = 0;
  // This call is meant to fail: it only stores the size needed in len.
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<char> info(len);
  bool ok = len > 0 && GetTokenInformation(token, TokenUser, info.data(), len, &len);
  CloseHandle(token);
  if (!ok) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  // The SID lies inside info, so its bytes are copied out before info goes.
  sid->assign(static_cast<char*>(user), static_cast<char*>(user) + GetLengthSid(user));
  return true;
}

std::wstring WideFromUtf8(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? size_t(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  // The count includes the terminator, dropped here: "abc" gives 4, then 3. Failed conversion
  // leaves an empty string.
  out.resize(out.size() - 1);
  return out;
}

bool SameUserAsMe(DWORD process_id) {
  HANDLE other = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (other == nullptr) return false;
  std::vector<char> theirs, mine;
  bool same = UserOf(other, &theirs) && UserOf(GetCurrentProcess(), &mine) && theirs == mine;
  CloseHandle(other);
  return same;
}

}  // namespace kvipc
