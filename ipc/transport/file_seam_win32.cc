// The file seam on Windows. A reparse point (a symbolic link, a junction) at the
// path is opened as itself and refused, never followed; a handle that writes
// shares read access only, so nobody else writes, renames or removes the file
// while it is open here. "Closed to group and others" is read from the DACL: every entry that
// allows access names this user, the system or the administrators.

#include <windows.h>
// After windows.h:
#include <aclapi.h>

#include <optional>
#include <vector>

#include "file_seam.h"
#include "os_error.h"
#include "peer_win32.h"
#include "user_only_win32.h"
#include "why.h"

namespace kvipc {
namespace {

// A missing file and a missing folder on the way to it both count as no file.
kvStatus Failed(const std::string& path, const char* what, DWORD error, std::string* why) {
  SetWhy(why, path + ": " + what + ": " + OsErrorText(error));
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? KV_ERROR_NO_FILE
                                                                        : KV_ERROR_FILE_IO;
}

// Whether the DACL lets in nobody but this user, the system and the administrators
// (a missing DACL lets in everyone).
bool PrivateDacl(PACL dacl, PSID me) {
  // A missing DACL differs from an empty one: the empty one has no entries, lets nobody in and
  // passes the loop below.
  if (dacl == nullptr) return false;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID system = nullptr, admins = nullptr;
  AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &system);
  AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0,
                           0, 0, &admins);
  // If either SID could not be made, the loop is skipped and the answer is false, so a failure
  // never reads as private.
  bool closed = system != nullptr && admins != nullptr;
  for (DWORD i = 0; closed && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      closed = false;
      break;
    }
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    // The SID begins at SidStart and runs on past the declared struct, so its address is what the
    // SID calls need.
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    // One outsider settles it: with entries for this user, the system and Everyone, the third
    // turns closed false and the loop ends.
    closed = EqualSid(who, me) || EqualSid(who, system) || EqualSid(who, admins);
  }
  if (system != nullptr) FreeSid(system);
  if (admins != nullptr) FreeSid(admins);
  return closed;
}

// The facts of an open handle. False with *error when they cannot be read.
bool HandleFacts(HANDLE h, FileFacts* f, DWORD* error) {
  // A pipe or a device (NUL, CON) has no file facts to read.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    *f = FileFacts{};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Asked of the handle, not the path, so the facts stay with the file that was opened.
  if (!GetFileInformationByHandle(h, &info)) {
    *error = GetLastError();
    return false;
  }
  // The reparse bit is tested first because a junction carries the directory bit too and would
  // otherwise pass for a folder.
  f->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FileFacts::kLink
            : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? FileFacts::kFolder
                                                                   : FileFacts::kRegular;
  // The high half is widened before the shift, or its bits would be lost: high 1 and low 5 give
  // 4294967301.
  f->size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  f->volume = info.dwVolumeSerialNumber;
  f->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<char> me;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
      UserOf(GetCurrentProcess(), &me)) {
    // The owner must be the user's own SID; a file owned by a group the user belongs to, the
    // administrators included, is not mine.
    f->mine = owner != nullptr && EqualSid(owner, me.data());
    f->private_to_me = PrivateDacl(dacl, me.data());
  }
  // owner and dacl point into this block, so it is freed only after both have been compared.
  if (descriptor != nullptr) LocalFree(descriptor);
  return true;
}

// Gives the reason to refuse a file, or an empty string to accept it. Owner and access list are
// asked only of a regular file.
std::string Distrust(const FileFacts& f) {
  switch (f.kind) {
    case FileFacts::kLink:
      return "a link (a reparse point)";
    case FileFacts::kFolder:
      return "a folder";
    case FileFacts::kOther:
      return "a pipe or device, not a regular file";
    case FileFacts::kRegular:
      break;
  }
  if (!f.mine) return "not owned by this user";
  if (!f.private_to_me) return "its access list lets in others than this user";
  return {};
}

// Owns the handle; closing it also ends the sharing limits that Open set on the file.
class WinFile : public SeamFile {
 public:
  WinFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinFile() override { CloseHandle(h_); }

  kvStatus Read(void* buf, size_t cap, size_t* got, std::string* why) override {
    DWORD n = 0;
    // ReadFile takes a 32-bit count, and a cap of 4 GiB would be cut to 0, so one call asks for 1
    // GiB at most. The caller may get less than cap.
    DWORD ask = cap > 0x40000000u ? 0x40000000u : DWORD(cap);
    if (!ReadFile(h_, buf, ask, &n, nullptr)) {
      DWORD error = GetLastError();
      // The end of the file is no failure: n is still 0, and the caller gets KV_OK with no bytes.
      if (error != ERROR_HANDLE_EOF) return Failed(path_, "cannot read", error, why);
    }
    *got = n;
    return KV_OK;
  }

  kvStatus Write(const void* data, size_t len, size_t* wrote, std::string* why) override {
    const char* p = static_cast<const char*>(data);
    *wrote = 0;
    // Large data goes in pieces of at most 1 GiB: 2.5 GiB takes at least three calls. *wrote
    // counts the finished pieces even when a later one fails.
    while (*wrote < len) {
      size_t left = len - *wrote;
      DWORD n = 0;
      if (!WriteFile(h_, p + *wrote, left > 0x40000000u ? 0x40000000u : DWORD(left), &n, nullptr))
        return Failed(path_, "cannot write", GetLastError(), why);
      // Without this a write that takes nothing would repeat forever.
      if (n == 0) {
        SetWhy(why, path_ + ": cannot write: the system took nothing");
        return KV_ERROR_FILE_IO;
      }
      *wrote += n;
    }
    return KV_OK;
  }

  kvStatus Facts(FileFacts* facts, std::string* why) override {
    DWORD error = 0;
    if (!HandleFacts(h_, facts, &error)) return Failed(path_, "cannot read its facts", error, why);
    return KV_OK;
  }

  kvStatus SetSize(uint64_t size, std::string* why) override {
    // Leaves the position where it was, as ftruncate does.
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = LONGLONG(size);
    if (!SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof(end)))
      return Failed(path_, "cannot set its size", GetLastError(), why);
    return KV_OK;
  }

  intptr_t native() const override { return reinterpret_cast<intptr_t>(h_); }

 private:
  HANDLE h_;
  std::string path_;
};

class WinFiles : public FileSeam {
 public:
  kvStatus Open(const std::string& path, FileMode mode, std::unique_ptr<SeamFile>* out,
                std::string* why) override {
    // HandleFacts needs both rights on the new handle: READ_CONTROL for the owner and the DACL,
    // FILE_READ_ATTRIBUTES for kind, size and index. The append right alone brings neither.
    DWORD access = READ_CONTROL | FILE_READ_ATTRIBUTES;
    DWORD disposition = OPEN_EXISTING;
    std::optional<UserOnlySecurity> user_only;  // made for a new file only
    // Points into user_only for a new file, which is why that object is declared outside the
    // switch and lives past CreateFileW.
    SECURITY_ATTRIBUTES* attributes = nullptr;
    switch (mode) {
      case FileMode::kRead:
        access |= GENERIC_READ;
        break;
      case FileMode::kAppend:
        // Append without the right to write data elsewhere makes every write land at the end of
        // the file.
        access |= FILE_APPEND_DATA | SYNCHRONIZE;
        break;
      case FileMode::kReadWrite:
        access |= GENERIC_READ | GENERIC_WRITE;
        break;
      case FileMode::kCreate:
        access |= GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_NEW;  // never over a name in use, a link included
        user_only.emplace();
        // Stops before anything is created, so no file appears with inherited access instead.
        if (!user_only->ok()) {
          SetWhy(why, path + ": " + user_only->why());
          return KV_ERROR_FILE_IO;
        }
        attributes = user_only->attributes();
        break;
    }
    // A reader lets the writer go on; a writer lets others read only.
    DWORD share = mode == FileMode::kRead ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), access, share, attributes, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = GetLastError();
    if (h == INVALID_HANDLE_VALUE) {
      if (mode == FileMode::kCreate &&
          (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
        SetWhy(why, path + ": refused: the name is taken already");
        return KV_ERROR_FILE_REFUSED;
      }
      return Failed(path, "cannot open", error, why);
    }
    FileFacts facts;
    // The failure code goes into error before CloseHandle runs, so closing cannot replace it.
    if (!HandleFacts(h, &facts, &error)) {
      CloseHandle(h);
      return Failed(path, "cannot read its facts", error, why);
    }
    std::string distrust = Distrust(facts);
    if (!distrust.empty()) {
      CloseHandle(h);
      SetWhy(why, path + ": refused: " + distrust);
      return KV_ERROR_FILE_REFUSED;
    }
    // From here the WinFile closes the handle; the failures above close it themselves and leave
    // *out as it was.
    out->reset(new WinFile(h, path));
    return KV_OK;
  }

  kvStatus Look(const std::string& path, FileFacts* facts, std::string* why) override {
    // Asks for no data access and shares everything, so a look does not get in the way of others
    // using the file. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened, so it can be
    // reported as kFolder.
    HANDLE h =
        CreateFileW(WideFromUtf8(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Failed(path, "cannot open", GetLastError(), why);
    DWORD error = 0;
    bool ok = HandleFacts(h, facts, &error);
    CloseHandle(h);
    return ok ? KV_OK : Failed(path, "cannot read its facts", error, why);
  }

  kvStatus Replace(const std::string& from, const std::string& to, std::string* why) override {
    // Without the flag an existing target would make the move fail. Copying is not allowed, so a
    // move to another volume fails too. Files that Open returned do not share deletion, so close
    // them before their name is moved or replaced.
    if (!MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING))
      return Failed(from, ("cannot rename to " + to).c_str(), GetLastError(), why);
    return KV_OK;
  }

  kvStatus Remove(const std::string& path, std::string* why) override {
    // Fails while a file from Open is still open at this path, since its handle does not share
    // deletion. A link is removed itself, not its target.
    if (!DeleteFileW(WideFromUtf8(path).c_str()))
      return Failed(path, "cannot remove", GetLastError(), why);
    return KV_OK;
  }
};

}  // namespace

FileSeam& PlatformFiles() {
  // One object without state, made at the first call and shared by all callers.
  static WinFiles files;
  return files;
}

}  // namespace kvipc
