#pragma once

// Lexical path handling for the walk's header paths: join, clean and last element, with the
// "/" rules or the Windows rules (backslash, drive letters, network shares). Pure: nothing here
// asks the file system.

#include <string>
#include <string_view>

namespace plyfold {

enum class PathStyle {
  kSlash,    // "/" is the only separator; no volume names
  kWindows,  // "\" and "/" both separate; "C:", "\\server\share" and "\\?\C:" are volume names
};

// The style of the system the program runs on.
constexpr PathStyle nativePathStyle() {
#ifdef _WIN32
  return PathStyle::kWindows;
#else
  return PathStyle::kSlash;
#endif
}

bool isSeparator(char c, PathStyle style);

// True when the path's last byte is a separator: a root given as "link/" follows the link.
bool endsWithSeparator(std::string_view path, PathStyle style);

// Length of the leading volume name: 2 for "C:", the length of "\\server\share" for a network
// share, and with a device or long-path prefix the prefix and what it names ("\\?\C:",
// "\\.\C:", "\\?\UNC\server\share", "\\.\pipe"); 0 otherwise (and always 0 for kSlash).
size_t volumeNameLength(std::string_view path, PathStyle style);

// Lexical cleaning: runs of separators become one, "." elements go, ".." removes the element
// before it (at the start of a rooted path it is dropped, at the start of a relative path it
// stays), an empty result becomes ".", the volume name stays, and on Windows every "/" is
// written as "\".
std::string cleanPath(std::string_view path, PathStyle style);

// parent + separator + name, then cleaned. No separator is put in when parent ends in one or,
// on Windows, when parent is a bare drive name such as "C:" (so "C:" + "a" gives "C:a").
std::string joinPath(std::string_view parent, std::string_view name, PathStyle style);

// What goes before a listed name to form a child's path: for every name that a listing can
// hold (no separator, not "." or ".."), childPathPrefix(p) + name == joinPath(p, name). It
// lets the walk build each child's path by appending one name to a shared buffer.
std::string childPathPrefix(std::string_view parent, PathStyle style);

// The last element: trailing separators and, on Windows, the volume name are ignored
// ("src/a.txt" gives "a.txt", "C:a.txt" gives "a.txt"). Used to match a root that is a file.
std::string_view baseName(std::string_view path, PathStyle style);

}  // namespace plyfold
