#pragma once

// File names that a tree from elsewhere may hold, and how a terminal is shown each of them.

#include <string>
#include <vector>

namespace e2e {

struct UnsafeName {
  std::string name;   // the bytes on disk
  std::string shown;  // the same name in a message on a terminal
};

inline const std::vector<UnsafeName>& unsafeNames() {
  static const std::vector<UnsafeName> names = {
      {"a\x1b]0;PWNED\a\x1b[31mred.txt", R"(a\x1b]0;PWNED\a\x1b[31mred.txt)"},
      {"cr\rx.txt", R"(cr\rx.txt)"},
      {"lf\nx.txt", R"(lf\nx.txt)"},
      {"tab\tx.txt", R"(tab\tx.txt)"},
      {"del\x7fx.txt", R"(del\x7fx.txt)"},
      {"c1\xc2\x9b"
       "2J.txt",
       R"(c1\u009b2J.txt)"},
      {"bad\xff\xfe.txt", R"(bad\xff\xfe.txt)"},
      {"d\xc3\xa9j\xc3\xa0 \xe2\x86\x91.txt", "d\xc3\xa9j\xc3\xa0 \xe2\x86\x91.txt"},
  };
  return names;
}

}  // namespace e2e
