/*
 * Asks the system for an error code's message, converts it to UTF-8 and trims its end, falling
 * back to the number when nothing is left.
 */
#include <windows.h>

#include "base/system_error.h"
#include "base/utf.h"

namespace plyfold {

std::string systemErrorText(SystemErrorCode code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) {
    text = utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length),
                       LoneSurrogates::kReplace);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the message, so it is released here,
  // after the conversion has copied it.
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

std::string systemErrorReason(SystemErrorCode code) { return systemErrorText(code); }

}  // namespace plyfold
