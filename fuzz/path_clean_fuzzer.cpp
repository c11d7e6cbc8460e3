// Fuzzes lexical path cleaning in both path styles. The input is a path, optionally followed
// by a NUL byte and a name. Cleaning never gives an empty text and cleaning a clean path
// changes nothing; for a name that a listing can hold, the walk's shortcut (the child prefix
// and the name) forms the same path as joining and cleaning.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "concat/path.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "path check failed: %s\n", what);
    std::abort();
  }
}

// A name as a directory listing gives it: not empty, not "." or "..", no separator, no NUL,
// and on Windows no colon (which no Windows file name holds).
bool isListedName(std::string_view name, plyfold::PathStyle style) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\0' || plyfold::isSeparator(c, style)) return false;
    if (c == ':' && style == plyfold::PathStyle::kWindows) return false;
  }
  return true;
}

// A parent such as "\\server" names a server but no share: its child's name would become the
// share name, which only some names can be (a share name never starts with a dot). Such a
// parent cannot be listed, so the walk never forms a child's path under it.
bool childBecomesShareName(std::string_view parent, plyfold::PathStyle style) {
  const std::string prefix = plyfold::childPathPrefix(parent, style);
  return plyfold::volumeNameLength(prefix + "x", style) >
         plyfold::volumeNameLength(plyfold::cleanPath(parent, style), style);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view path = input.substr(0, nul);
  const std::string_view name =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  for (plyfold::PathStyle style : {plyfold::PathStyle::kSlash, plyfold::PathStyle::kWindows}) {
    const std::string clean = plyfold::cleanPath(path, style);
    check(!clean.empty(), "a cleaned path is never empty");
    check(plyfold::cleanPath(clean, style) == clean, "cleaning a clean path changes nothing");

    const std::string joined = plyfold::joinPath(path, name, style);
    check(!joined.empty(), "a joined path is never empty");
    check(plyfold::cleanPath(joined, style) == joined, "a joined path is clean");
    if (isListedName(name, style) && !childBecomesShareName(path, style)) {
      check(plyfold::childPathPrefix(path, style) + std::string(name) == joined,
            "the child prefix and the name form the joined path");
    }
    const std::string_view base = plyfold::baseName(path, style);
    const std::less_equal<const char*> notAfter;
    check(base.empty() || (notAfter(path.data(), base.data()) &&
                           notAfter(base.data() + base.size(), path.data() + path.size())),
          "the last element is a part of the path");
  }
  return 0;
}
