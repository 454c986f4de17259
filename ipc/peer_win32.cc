/*
 * Compares processes by the user SID in their access tokens, failing closed: a process or token
 * that cannot be opened counts as a different user.
 */
#include "peer_win32.h"

#include <vector>

namespace kvipc {

bool UserOf(HANDLE process, std::vector<char>* sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  DWORD len = 0;
  // This sizing call is expected to fail; it only stores the needed byte count in len.
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  std::vector<char> info(len);
  bool ok = len > 0 && GetTokenInformation(token, TokenUser, info.data(), len, &len);
  CloseHandle(token);
  if (!ok) return false;
  // Sid points into info, so the bytes are copied out before info goes away.
  PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  sid->assign(static_cast<char*>(user), static_cast<char*>(user) + GetLengthSid(user));
  return true;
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
