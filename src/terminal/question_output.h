#pragma once

// The output of a question asked while the form is suspended, on either platform.

#include <ios>
#include <streambuf>
#include <string_view>

namespace tui {

// An unbuffered stream buffer that hands every write to the platform's writer at once and
// remembers whether the last byte written ended a line.
class QuestionOutputBase : public std::streambuf {
 public:
  // Nothing was written since the last line break (or since the last call of
  // startLine()).
  bool atLineStart() const { return atLineStart_; }
  void startLine() { atLineStart_ = true; }

 protected:
  // Writes all of `text`; false when a write failed.
  virtual bool writeText(std::string_view text) = 0;

  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return put(std::string_view(&c, 1)) ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return put(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
  }

 private:
  bool put(std::string_view text) {
    if (text.empty()) return true;
    atLineStart_ = text.back() == '\n';
    return writeText(text);
  }

  bool atLineStart_ = true;
};

}  // namespace tui
