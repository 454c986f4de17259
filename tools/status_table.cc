// Prints the status codes as the Markdown table that the README carries, straight
// from the one list, so the README cannot drift from the code. With --check FILE it
// instead verifies that FILE holds exactly that table between its markers.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kv_status.h"

namespace {

const char kBegin[] = "<!-- status-table:begin -->\n";
const char kEnd[] = "<!-- status-table:end -->";

std::string Table() {
  std::string out = "| Code | Name | Meaning |\n|---|---|---|\n";
  char line[512];
#define KV_STATUS(name, value, message)                                                        \
  snprintf(line, sizeof(line), "| `0x%08x` | `%s` | %s |\n", unsigned(value), #name, message); \
  out += line;
#include "kv_status_list.h"
#undef KV_STATUS
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    fputs(Table().c_str(), stdout);
    return 0;
  }
  if (argc != 3 || std::string(argv[1]) != "--check") {
    fprintf(stderr, "usage: status_table [--check FILE]\n");
    return 2;
  }
  std::ifstream in(argv[2]);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  size_t begin = text.find(kBegin), end = text.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    fprintf(stderr, "%s: no status table markers\n", argv[2]);
    return 1;
  }
  std::string found = text.substr(begin + sizeof(kBegin) - 1, end - begin - (sizeof(kBegin) - 1));
  if (found != Table()) {
    fprintf(stderr, "%s: the status table differs from the code; replace it with:\n%s", argv[2],
            Table().c_str());
    return 1;
  }
  return 0;
}
