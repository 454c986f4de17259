/*
 * Takes modules in, maps each target to the methods table that serves it, and stops the modules
 * again. Load opens a library and passes it to Add, which checks the whole entry list before it
 * changes targets_ or modules_, so a refused module registers nothing. The methods tables are kept
 * as pointers the module supplied, so a library has to stay open as long as they are in use;
 * UnloadAll ends both together.
 */
#include "module_host.h"

#include <algorithm>
#include <cstdio>

#include "why.h"
#include "wire.h"

namespace kvipc {

kvStatus ModuleHost::Add(const std::string& name, void* library, IPC_GetModulesFunc get_modules,
                         const DaemonMethods* methods, std::string* why) {
  const ModuleEntry* entries = nullptr;
  uint32_t count = get_modules(methods, &entries);
  if (count > kMaxModuleEntries) {
    // Copying that many would read far past its table, or ask for more memory
    // than there is: skip it before touching a single entry.
    SetWhy(why, "it claims " + std::to_string(count) + " module entries; the most is " +
                    std::to_string(kMaxModuleEntries));
    return IPC_ERROR_BAD_MODULE;
  }
  if (count == 0 || entries == nullptr) {
    SetWhy(why, "it returns no module entries");
    return IPC_ERROR_BAD_MODULE;
  }
  // The entries are copied, but the methods tables they point to are not.
  LoadedModule m{name, library, std::vector<ModuleEntry>(entries, entries + count), {}};
  for (const ModuleEntry& e : m.entries) {
    char text[kKvIDTextLength + 1];
    KV_FormatID(e.target, text);
    if (e.methods == nullptr) {
      SetWhy(why, std::string("target ") + text + " has no methods table");
      return IPC_ERROR_BAD_MODULE;
    }
    if (IPC_MajorVersion(e.methods->version) != IPC_MajorVersion(kIPCMethodsVersion)) {
      char version[16];
      snprintf(version, sizeof(version), "0x%08x", e.methods->version);
      SetWhy(why, std::string("methods table version ") + version + " (major " +
                      std::to_string(IPC_MajorVersion(e.methods->version)) +
                      "), this daemon speaks major 1");
      return IPC_ERROR_BAD_MODULE;
    }
    // The count includes the entry itself, so more than one means the module lists the target
    // twice. targets_ cannot show that, as it holds earlier modules only at this point.
    bool twice = std::count_if(m.entries.begin(), m.entries.end(),
                               [&](const ModuleEntry& o) { return o.target == e.target; }) > 1;
    if (e.target == kDaemonTarget || targets_.count(e.target) != 0 || twice) {
      SetWhy(why, std::string("target ") + text + " is already taken");
      return IPC_ERROR_BAD_MODULE;
    }
    // Entries may share a table: tables A, B, A give methods A, B, so init and shutdown run once
    // per table.
    if (std::find(m.methods.begin(), m.methods.end(), e.methods) == m.methods.end())
      m.methods.push_back(e.methods);
  }
  // Registered before init runs, so Owner already finds the targets during it.
  for (const ModuleEntry& e : m.entries) targets_[e.target] = e.methods;
  modules_.push_back(std::move(m));
  // Read through modules_.back(), because m has been moved from.
  for (const ModuleMethods* t : modules_.back().methods)
    if (t->init != nullptr) t->init();
  return KV_OK;
}

kvStatus ModuleHost::Load(const std::string& path, const DaemonMethods* methods, std::string* why) {
  void* lib = nullptr;
  if (kvStatus s = OpenSharedLibrary(path, &lib, why); KV_FAILED(s)) return s;
  auto get_modules =
      reinterpret_cast<IPC_GetModulesFunc>(FindSharedLibrarySymbol(lib, kIPCGetModulesSymbol));
  if (get_modules == nullptr) {
    SetWhy(why, std::string("it does not export ") + kIPCGetModulesSymbol);
    CloseSharedLibrary(lib);
    return IPC_ERROR_BAD_MODULE;
  }
  // Until Add succeeds no record holds the library, so it has to be closed here.
  if (kvStatus s = Add(path, lib, get_modules, methods, why); KV_FAILED(s)) {
    CloseSharedLibrary(lib);
    return s;
  }
  return KV_OK;
}

void ModuleHost::LoadFolder(const std::string& dir, const DaemonMethods* methods,
                            const Logger& log) {
  // The names come sorted, so when two modules want the same target, the one whose file name sorts
  // first gets it and the other is logged as skipped.
  for (const std::string& file : ListFolder(dir)) {
    if (!IsModuleFileName(file)) continue;
    std::string path = dir + "/" + file, why;
    if (KV_SUCCEEDED(Load(path, methods, &why)))
      log("loaded module " + path);
    else
      log("skipped module " + path + ": " + why);
  }
}

// Null when no module serves the target; that includes kDaemonTarget, which Add refuses.
const ModuleMethods* ModuleHost::Owner(const kvID& target) const {
  auto it = targets_.find(target);
  return it == targets_.end() ? nullptr : it->second;
}

void ModuleHost::ForEach(const std::function<void(const ModuleMethods&)>& fn) const {
  for (const LoadedModule& m : modules_)
    for (const ModuleMethods* t : m.methods) fn(*t);
}

void ModuleHost::UnloadAll() {
  // The reverse of the order in which init ran. A module's shutdown calls come before its library
  // is closed, because their code lives in that library.
  for (auto m = modules_.rbegin(); m != modules_.rend(); ++m) {
    for (auto t = m->methods.rbegin(); t != m->methods.rend(); ++t)
      if ((*t)->shutdown != nullptr) (*t)->shutdown();
    if (m->library != nullptr) CloseSharedLibrary(m->library);
  }
  modules_.clear();
  targets_.clear();
}

}  // namespace kvipc
