#ifndef IPC_PEER_WIN32_H_
#define IPC_PEER_WIN32_H_

#include <windows.h>

#include <string>
#include <vector>

namespace kvipc {

// The SID of the user the process runs as, copied into *sid (a PSID once
// there). False when its token cannot be read. Any thread.
bool UserOf(HANDLE process, std::vector<char>* sid);

// A UTF-8 path in the form the wide Windows calls take. Any thread.
std::wstring WideFromUtf8(const std::string& text);

// Whether the process runs as the same user as this one. Any thread.
bool SameUserAsMe(DWORD process_id);

}  // namespace kvipc

#endif  // IPC_PEER_WIN32_H_
