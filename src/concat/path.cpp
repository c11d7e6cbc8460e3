#include "concat/path.h"

namespace plyfold {

namespace {

char separatorOf(PathStyle style) { return style == PathStyle::kWindows ? '\\' : '/'; }

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isWindowsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the element that starts at `from` ends: at the next separator or the path's end.
size_t elementEnd(std::string_view path, size_t from) {
  while (from < path.size() && !isWindowsSeparator(path[from])) ++from;
  return from;
}

// Whether path[at] is the "." or "?" of a device or long-path prefix ("\\.\", "\\?\").
bool isDevicePrefixMark(std::string_view path, size_t at) {
  return at + 1 < path.size() && (path[at] == '.' || path[at] == '?') &&
         isWindowsSeparator(path[at + 1]);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The volume of a path with a device or long-path prefix, which the system takes as it is
// written: the prefix and a drive ("\\?\C:"), the prefix, "UNC" and a share
// ("\\?\UNC\server\share"), or the prefix and the device or volume it names
// ("\\.\pipe", "\\?\Volume{...}"). Cleaning keeps it whole, so a header shows the root as
// it was typed. 0 for a path without such a prefix.
size_t prefixedVolumeLength(std::string_view path) {
  if (path.size() < 4 || !isWindowsSeparator(path[0]) || !isWindowsSeparator(path[1]) ||
      !isDevicePrefixMark(path, 2)) {
    return 0;
  }
  const size_t name = 4;
  const size_t nameEnd = elementEnd(path, name);
  if (nameEnd - name == 2 && path[name + 1] == ':' && isDriveLetter(path[name])) return nameEnd;
  if (path[2] == '?' && equalsIgnoringAsciiCase(path.substr(name, nameEnd - name), "UNC") &&
      nameEnd < path.size()) {
    const size_t serverEnd = elementEnd(path, nameEnd + 1);
    return serverEnd < path.size() ? elementEnd(path, serverEnd + 1) : serverEnd;
  }
  return nameEnd;
}

}  // namespace

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

bool endsWithSeparator(std::string_view path, PathStyle style) {
  return !path.empty() && isSeparator(path.back(), style);
}

size_t volumeNameLength(std::string_view path, PathStyle style) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isDriveLetter(path[0])) return 2;
  if (const size_t prefixed = prefixedVolumeLength(path)) return prefixed;
  // A network share: two separators, a server name, one separator, a share name.
  const size_t n = path.size();
  if (n >= 5 && isSeparator(path[0], style) && isSeparator(path[1], style) &&
      !isSeparator(path[2], style) && path[2] != '.' && path[2] != '?') {
    for (size_t i = 3; i + 1 < n; ++i) {
      if (!isSeparator(path[i], style)) continue;
      ++i;
      if (isSeparator(path[i], style) || path[i] == '.') return 0;
      return elementEnd(path, i);
    }
  }
  return 0;
}

std::string cleanPath(std::string_view path, PathStyle style) {
  const char sep = separatorOf(style);
  auto toNative = [&](std::string s) {
    if (style == PathStyle::kWindows) {
      for (char& c : s) {
        if (c == '/') c = '\\';
      }
    }
    return s;
  };

  const size_t volumeLength = volumeNameLength(path, style);
  const std::string_view volume = path.substr(0, volumeLength);
  const std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    // A share names a directory by itself; a bare drive "C:" means the drive's current
    // directory, "C:.".
    std::string whole(path);
    if (volumeLength <= 2) whole.push_back('.');
    return toNative(std::move(whole));
  }

  const bool rooted = isSeparator(rest[0], style);
  std::string out(volume);
  const size_t base = out.size();  // the cleaned part follows the volume name
  out.reserve(base + rest.size());
  // The cleaned part before `floor` is the root or ".." elements, which a later ".." keeps.
  size_t floor = base;
  if (rooted) {
    out.push_back(sep);
    floor = base + 1;
  }
  const size_t n = rest.size();
  size_t r = 0;
  while (r < n) {
    if (isSeparator(rest[r], style)) {
      ++r;
    } else if (rest[r] == '.' && (r + 1 == n || isSeparator(rest[r + 1], style))) {
      ++r;
    } else if (rest[r] == '.' && rest[r + 1] == '.' &&
               (r + 2 == n || isSeparator(rest[r + 2], style))) {
      r += 2;
      if (out.size() > floor) {
        // Remove the last element and the separator before it.
        size_t w = out.size() - 1;
        while (w > floor && out[w] != sep) --w;
        out.resize(w);
      } else if (!rooted) {
        if (out.size() > base) out.push_back(sep);
        out += "..";
        floor = out.size();
      }
    } else {
      if (out.size() > (rooted ? base + 1 : base)) out.push_back(sep);
      while (r < n && !isSeparator(rest[r], style)) out.push_back(rest[r++]);
    }
  }
  if (out.size() == base) out.push_back('.');
  // A relative path that now begins with a letter and a colon ("a\..\c:x" cleans to "c:x")
  // would read as a drive: ".\" in front keeps it relative, and cleaning it again changes
  // nothing.
  if (volumeLength == 0 && volumeNameLength(out, style) > 0) out.insert(0, ".\\");
  return toNative(std::move(out));
}

std::string joinPath(std::string_view parent, std::string_view name, PathStyle style) {
  if (parent.empty()) return cleanPath(name, style);
  std::string joined(parent);
  const bool bareDrive = style == PathStyle::kWindows && parent.size() == 2 && parent[1] == ':';
  if (!endsWithSeparator(parent, style) && !bareDrive) joined.push_back(separatorOf(style));
  joined += name;
  return cleanPath(joined, style);
}

std::string childPathPrefix(std::string_view parent, PathStyle style) {
  // Cleaning treats a plain last element like any other, so the join with a stand-in name,
  // less that name, is the same prefix for every name.
  std::string joined = joinPath(parent, "x", style);
  joined.pop_back();
  return joined;
}

std::string_view baseName(std::string_view path, PathStyle style) {
  path.remove_prefix(volumeNameLength(path, style));
  while (path.size() > 1 && isSeparator(path.back(), style)) path.remove_suffix(1);
  size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1], style)) --start;
  std::string_view last = path.substr(start);
  return last.empty() ? path : last;
}

}  // namespace plyfold
