// What ipcctl does with --cluster in every build.

#include <cstring>

#include "cluster_config.h"
#include "ipcctl_cluster.h"

namespace ipcctl {
namespace {

// Records a --cluster option in two globals that later routing reads, so options must be parsed
// before ClusterRouted is asked.
bool gClusterOption = false;

}  // namespace

std::string gClusterMembers;

bool ClusterOption(int argc, char** argv, int* i) {
  const char* arg = argv[*i];
  if (strncmp(arg, "--cluster=", 10) == 0) {
    gClusterMembers = arg + 10;
  } else if (strcmp(arg, "--cluster") == 0) {
    // In `--cluster locks`, the next word is no member list and stays the command.
    if (*i + 1 < argc && kvcluster::LooksLikeClusterMembers(argv[*i + 1]))
      gClusterMembers = argv[++*i];
  } else {
    return false;
  }
  gClusterOption = true;
  return true;
}

bool ClusterRouted() {
  return gClusterOption || kvcluster::ClusterChosen();
}

}  // namespace ipcctl
