/*
 * Puts a text between two delimiters and passes the same character to appendQuoted, so the quote
 * that gets escaped matches the delimiter.
 */
#include "flags/quote.h"

#include "base/escape.h"

namespace flags {
namespace {

std::string quote(std::string_view text, char quoteChar) {
  std::string out(1, quoteChar);
  plyfold::appendQuoted(out, text, quoteChar);
  out += quoteChar;
  return out;
}

}  // namespace

std::string quoteText(std::string_view text) { return quote(text, '"'); }

std::string quoteLetter(std::string_view letter) { return quote(letter, '\''); }

}  // namespace flags
