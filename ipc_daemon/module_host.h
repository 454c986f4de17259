#ifndef IPC_DAEMON_MODULE_HOST_H_
#define IPC_DAEMON_MODULE_HOST_H_

// The daemon's modules: the built-in lock module and the plug-in libraries, their
// targets, and the order in which they are started and stopped. Dispatch thread
// only.

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ipc_module.h"

namespace kvipc {

struct KvIDHash {
  size_t operator()(const kvID& id) const {
    uint64_t a, b;
    memcpy(&a, id.bytes, 8);
    memcpy(&b, id.bytes + 8, 8);
    return size_t(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

struct LoadedModule {
  std::string name;  // file path, or a label for a built-in module
  void* library;     // null for a built-in module
  std::vector<ModuleEntry> entries;
  std::vector<const ModuleMethods*> methods;  // distinct tables, in entry order
};

// The most entries one module may claim. The host can only trust the count a
// module returns: one that claims more entries than its table has cannot be caught
// (module authors: the count must be the table's length).
constexpr uint32_t kMaxModuleEntries = 256;

class ModuleHost {
 public:
  using Logger = std::function<void(const std::string&)>;

  ModuleHost() = default;
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Registers the entries of one module and calls init of each of its tables.
  // Refuses (IPC_ERROR_BAD_MODULE, the reason in *why when not null, nothing
  // registered) when it has no entries or claims more than kMaxModuleEntries, a
  // table is missing or of another major version, or a target is taken or is the
  // daemon's own.
  kvStatus Add(const std::string& name, void* library, IPC_GetModulesFunc get_modules,
               const DaemonMethods* methods, std::string* why);

  // Opens a shared library and adds it; a library that cannot be used is closed
  // again: IPC_ERROR_BAD_MODULE with the reason in *why (when not null).
  kvStatus Load(const std::string& path, const DaemonMethods* methods, std::string* why);

  // Loads every shared library of the folder, in name order; skips each that cannot
  // be used with a message to log. A missing folder loads nothing.
  void LoadFolder(const std::string& dir, const DaemonMethods* methods, const Logger& log);

  const ModuleMethods* Owner(const kvID& target) const;
  // Calls fn for every distinct methods table, in load order.
  void ForEach(const std::function<void(const ModuleMethods&)>& fn) const;
  const std::vector<LoadedModule>& modules() const { return modules_; }

  // Calls shutdown of every table, latest module first, and closes the libraries.
  void UnloadAll();

 private:
  std::vector<LoadedModule> modules_;
  std::unordered_map<kvID, const ModuleMethods*, KvIDHash> targets_;
};

// The platform's shared libraries (module_loader_<platform>.cc).
// KV_OK and the library in *library, or IPC_ERROR_BAD_MODULE with the reason.
kvStatus OpenSharedLibrary(const std::string& path, void** library, std::string* why);
void* FindSharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);
// Whether a file name looks like a module of this platform (".so", ".dll").
bool IsModuleFileName(const std::string& name);
// The file names of a folder, sorted; empty when it is missing.
std::vector<std::string> ListFolder(const std::string& dir);

}  // namespace kvipc

#endif  // IPC_DAEMON_MODULE_HOST_H_
