#pragma once

// Path forms for the Windows file layer, which talks to the system in UTF-16 (the text
// conversions are in base/utf.h). Pure and portable, so they are tested on every system.

#include <cstdint>
#include <string>
#include <string_view>

namespace plyfold {

// The extended-length form of a full path, which lifts the system's 260-character limit and
// takes each name literally (trailing dots and blanks, device names such as "con"):
// "C:\a" gives "\\?\C:\a", "\\server\share\a" gives "\\?\UNC\server\share\a", a device path
// "\\.\C:\a" gives "\\?\C:\a" (the same object, taken literally), and a path that already
// starts with "\\?\" is kept. Trailing backslashes go, except the one of a drive's root
// ("\\?\C:\"), without which the path would name the volume itself.
std::u16string extendedLengthPath(std::u16string_view fullPath);

// The form in which a path the user typed (the walk's root, the output) goes to the system,
// given its full path. A full path of 260 characters or more is past the system's path limit
// and goes in extended-length form; a shorter one goes as typed, so that it means what it means
// to every Windows program (device names such as "nul" included). Without a full path (it
// could not be made) the typed path goes.
std::u16string typedPathForSystem(std::u16string_view typed, std::u16string_view fullPath);

// directory + "\" + name, with no second backslash when directory ends in one.
std::u16string childPath(std::u16string_view directory, std::u16string_view name);

// The directory that holds an extended-length path's last element; a root stays itself.
std::u16string parentPath(std::u16string_view path);

// Whether an entry with these Windows file attributes and reparse tag is a directory that the
// walk goes into: a directory that is not a link. A link is a reparse point whose tag stands for
// another name (symbolic links, junctions, mount points); other reparse points, such as
// directories kept in the cloud, are the directories they hold.
bool isDirectoryToWalk(uint32_t attributes, uint32_t reparseTag);

}  // namespace plyfold
