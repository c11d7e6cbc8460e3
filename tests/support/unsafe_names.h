#pragma once

// File names that a tree from elsewhere may hold, and how a terminal is shown each of them.

#include <string>
#include <vector>

namespace e2e {

struct UnsafeName {
  std::string name;   // the bytes on disk
  std::string shown;  // the same name in a message on a POSIX terminal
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
      // Characters that reorder the rest of the line: "evil<RLO>gpj.txt" would read as
      // "eviltxt.jpg", and an isolate hides where the name ends.
      {"evil\xe2\x80\xae"
       "gpj.txt",
       R"(evil\u202egpj.txt)"},
      {"iso\xe2\x81\xa7x\xe2\x80\x8fy\xe2\x81\xa9.txt", R"(iso\u2067x\u200fy\u2069.txt)"},
      // A backslash of the name's own, doubled so the name cannot pass for one holding an ESC.
      {R"(esc\x1b.txt)", R"(esc\\x1b.txt)"},
  };
  return names;
}

}  // namespace e2e
