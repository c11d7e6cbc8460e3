/*
 * Writes messages to a standard handle by one of two paths, chosen once in the constructor: a
 * console gets UTF-16 text, anything else the raw bytes. Console text passes through pending_, so
 * a character split over two writes is converted only once it is whole. The destructor writes out
 * what is still waiting.
 */
#include <windows.h>

#include "base/message_stream.h"
#include "base/utf.h"

namespace plyfold {
namespace {

bool writeConsole(HANDLE console, std::string_view utf8) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const std::u16string text = utf8ToUtf16(utf8, LoneSurrogates::kKeep);
  const auto* data = reinterpret_cast<const wchar_t*>(text.data());
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD written = 0;
    if (!WriteConsoleW(console, data, left, &written, nullptr) || written == 0) return false;
    data += written;
    left -= written;
  }
  return true;
}

bool writeFile(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

StandardStreamWriter::StandardStreamWriter(StandardStream stream) {
  handle_ = GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so a redirected stream takes the byte path.
  terminal_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
              GetConsoleMode(static_cast<HANDLE>(handle_), &mode) != 0;
}

StandardStreamWriter::~StandardStreamWriter() {
  // A sequence that never got its end is shown as the replacement character.
  if (!pending_.empty()) writeConsole(static_cast<HANDLE>(handle_), pending_);
}

bool StandardStreamWriter::write(std::string_view bytes) {
  if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return false;
  if (!terminal_) return writeFile(static_cast<HANDLE>(handle_), bytes);
  pending_.append(bytes);
  const std::size_t complete = completeUtf8Length(pending_);
  const bool written =
      writeConsole(static_cast<HANDLE>(handle_), std::string_view(pending_).substr(0, complete));
  // Erased even when the console write failed, so that text is not sent again. After "caf\xc3"
  // only \xc3 stays.
  pending_.erase(0, complete);
  return written;
}

}  // namespace plyfold
