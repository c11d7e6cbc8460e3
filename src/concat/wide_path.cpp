#include "concat/wide_path.h"

namespace plyfold {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void appendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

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

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = isContinuation(next);
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid || c < least || c > 0x10FFFF) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    appendCodePoint(out, c);  // a surrogate's three-byte form gives the surrogate itself
    i += length;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string extendedLengthPath(std::u16string_view fullPath) {
  std::u16string out;
  if (startsWith(fullPath, u"\\\\?\\") || startsWith(fullPath, u"\\\\.\\")) {
    out = fullPath;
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
