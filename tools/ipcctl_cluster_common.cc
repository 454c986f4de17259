// What ipcctl does with --cluster in every build.

#include <cstring>

#include "cluster_config.h"
#include "ipcctl_cluster.h"

namespace ipcctl {
namespace {

bool gClusterOption = false;

bool LooksLikeMembers(const char* text) {
  return strncmp(text, "http://", 7) == 0 || strncmp(text, "https://", 8) == 0;
}

}  // namespace

std::string gClusterMembers;

bool ClusterOption(int argc, char** argv, int* i) {
  const char* arg = argv[*i];
  if (strncmp(arg, "--cluster=", 10) == 0) {
    gClusterMembers = arg + 10;
  } else if (strcmp(arg, "--cluster") == 0) {
    if (*i + 1 < argc && LooksLikeMembers(argv[*i + 1])) gClusterMembers = argv[++*i];
  } else {
    return false;
  }
  // Set without URLS too: a bare --cluster still routes to the cluster.
  gClusterOption = true;
  return true;
}

bool ClusterRouted() {
  return gClusterOption || kvcluster::ClusterChosen();
}

}  // namespace ipcctl
