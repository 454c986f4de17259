// This build has no lock cluster backend (cluster/CMakeLists.txt says when): a
// session asked for one fails instead of quietly taking local locks.

#include "session_backend.h"
#include "why.h"

namespace kvcapi {

kvStatus OpenClusterBackend(const char*, uint32_t, std::unique_ptr<SessionBackend>*,
                            std::string* why) {
  kvipc::SetWhy(why,
                "this build of the library has no lock cluster backend, so it cannot use "
                "the cluster KVIPC_CLUSTER names");
  return KV_ERROR_NOT_AVAILABLE;
}

}  // namespace kvcapi
