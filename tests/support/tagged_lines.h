#ifndef TESTS_SUPPORT_TAGGED_LINES_H_
#define TESTS_SUPPORT_TAGGED_LINES_H_

// Tarnwick's output, split into lines and their "[pid:thread] " tags.

#include <string>
#include <vector>

#include "test_support.h"

namespace kvtest {

struct TaggedLine {
  std::string pid, thread, text;  // pid and thread empty for an untagged line
};

inline std::vector<TaggedLine> ParseTagged(const std::string& out) {
  std::vector<TaggedLine> lines;
  for (const std::string& l : SplitLines(out)) {
    size_t colon = l.find(':'), close = l.find("] ");
    bool tagged = !l.empty() && l[0] == '[' && colon != std::string::npos && colon > 1 &&
                  close != std::string::npos && close > colon + 1 &&
                  l.find_first_not_of("0123456789", 1) == colon;
    if (tagged)
      lines.push_back(
          {l.substr(1, colon - 1), l.substr(colon + 1, close - colon - 1), l.substr(close + 2)});
    else
      lines.push_back({"", "", l});
  }
  return lines;
}

}  // namespace kvtest

#endif  // TESTS_SUPPORT_TAGGED_LINES_H_
