#include "base/message_stream.h"

#include "base/escape.h"

namespace plyfold {

std::string MessageStream::shown(std::string_view text) const {
  return terminal_ ? escapeForTerminal(text) : std::string(text);
}

std::size_t completeUtf8Length(std::string_view bytes) {
  // A sequence is at most four bytes long, so only the last three can be an unfinished one.
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation: look further back for its lead
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                                                              : 1;
    return length > back ? size - back : size;
  }
  return size;
}

StandardStreamWriter::int_type StandardStreamWriter::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return write(std::string_view(&c, 1)) ? ch : traits_type::eof();
}

std::streamsize StandardStreamWriter::xsputn(const char* text, std::streamsize count) {
  return write(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
}

}  // namespace plyfold
