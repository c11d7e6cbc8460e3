#pragma once

// One file's section of the output as the job writes it, for the expected bytes of tests.

#include <string>

namespace plyfold {

// The header line with the path as shown, the rule, the content and two line feeds.
inline std::string section(const std::string& path, const std::string& content) {
  return "# " + path + "\n---\n" + content + "\n\n";
}

}  // namespace plyfold
