#include "concat/wide_path.h"

namespace plyfold {

namespace {

bool startsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Length of the part of an extended-length path that names the volume and its root, which
// parentPath never goes above: "\\?\C:\", "\\?\UNC\server\share", "\\?\Volume{...}\".
size_t rootLength(std::u16string_view path) {
  size_t at = 4;  // after "\\?\" or "\\.\"
  int elements = startsWith(path.substr(at), u"UNC\\") ? 3 : 1;
  for (; elements > 0 && at < path.size(); --elements) {
    const size_t slash = path.find(u'\\', at);
    if (slash == std::u16string_view::npos) return path.size();
    at = slash + 1;
  }
  // A drive's or volume's root keeps its backslash; a share's root has none.
  return startsWith(path.substr(4), u"UNC\\") ? at - 1 : at;
}

}  // namespace

std::u16string extendedLengthPath(std::u16string_view fullPath) {
  std::u16string out;
  if (startsWith(fullPath, u"\\\\?\\")) {
    out = fullPath;
  } else if (startsWith(fullPath, u"\\\\.\\")) {
    // The system trims names in a "\\.\" path as in a Win32 one ("x.txt." opens "x.txt");
    // a full path has been through that already, so from here on it goes literally.
    out = u"\\\\?\\";
    out += fullPath.substr(4);
  } else if (startsWith(fullPath, u"\\\\")) {
    out = u"\\\\?\\UNC\\";
    out += fullPath.substr(2);
  } else {
    out = u"\\\\?\\";
    out += fullPath;
  }
  const size_t keep = rootLength(out);
  while (out.size() > keep && out.back() == u'\\') out.pop_back();
  // "\\?\C:" names the volume, "\\?\C:\" its root directory.
  if (out.size() == 6 && isDriveLetter(out[4]) && out[5] == u':') out.push_back(u'\\');
  return out;
}

std::u16string typedPathForSystem(std::u16string_view typed, std::u16string_view fullPath) {
  // MAX_PATH: 259 characters and the terminating NUL.
  constexpr size_t kPathLimit = 260;
  if (fullPath.size() < kPathLimit) return std::u16string(typed);
  return extendedLengthPath(fullPath);
}

std::u16string childPath(std::u16string_view directory, std::u16string_view name) {
  std::u16string out(directory);
  if (out.empty() || out.back() != u'\\') out.push_back(u'\\');
  out += name;
  return out;
}

std::u16string parentPath(std::u16string_view path) {
  const size_t root = rootLength(path);
  if (path.size() <= root) return std::u16string(path);
  size_t slash = path.find_last_of(u'\\');
  if (slash == std::u16string_view::npos || slash < root)
    return std::u16string(path.substr(0, root));
  // The parent of "\\?\C:\a" is the root with its backslash.
  if (slash + 1 == root) return std::u16string(path.substr(0, root));
  return std::u16string(path.substr(0, slash));
}

bool isDirectoryToWalk(uint32_t attributes, uint32_t reparseTag) {
  constexpr uint32_t kDirectory = 0x10;            // FILE_ATTRIBUTE_DIRECTORY
  constexpr uint32_t kReparsePoint = 0x400;        // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr uint32_t kNameSurrogate = 0x20000000;  // the tag bit IsReparseTagNameSurrogate tests
  if ((attributes & kDirectory) == 0) return false;
  return (attributes & kReparsePoint) == 0 || (reparseTag & kNameSurrogate) == 0;
}

}  // namespace plyfold
