#pragma once

// Whitespace compaction of one file's content: tabs deleted, every run of LF, FF, CR and
// space folded into one space, white space trimmed from both ends, so a file becomes one line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plyfold {

// Compacts a whole content at once. Never fails; the result is a new buffer.
std::string removeTabsAndSpaces(std::string_view content);

// The same compaction as a streaming state machine, for contents read in pieces: memory stays
// fixed however large the file, and a piece may end anywhere, even inside a UTF-8 character.
//
// Trailing white space cannot be dropped before the end is known, so it is written like any
// other byte and counted: after finish(), the last trailingLength() bytes of everything written
// must be removed by the caller. The trim set at both ends is TAB LF VT FF CR SPACE, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000; a byte that is not
// valid UTF-8 stops the trimming.
class WhitespaceCompactor {
 public:
  // How the bytes inside the text are scanned: byte by byte, or in 64-byte blocks with AVX2 or
  // AVX-512 where the processor has them. Every method gives the same bytes; tests run each.
  enum class ScanMethod { kBest, kBytes, kAvx2Blocks, kAvx512Blocks };
  static bool supports(ScanMethod method);

  explicit WhitespaceCompactor(ScanMethod method = ScanMethod::kBest);

  // Room needed in out beyond the size of the piece: bytes held back from an earlier piece, and
  // the wide stores of the fast method, which may write (but not count) a few bytes further.
  static constexpr size_t kOutputSlack = 64;

  // Compacts the next piece into out, which has room for size + kOutputSlack bytes. Returns
  // how many bytes were written.
  size_t feed(const char* in, size_t size, char* out);

  // Ends the content, writing what was held back (out has room for kOutputSlack bytes).
  size_t finish(char* out);

  // How many bytes at the end of all that was written so far are white space that must go if
  // the content ends here.
  uint64_t trailingLength() const { return trailing_; }

 private:
  void compactBytes(const unsigned char*& p, const unsigned char* end, char*& out);
  void step(unsigned char byte, char*& out);
  void writeOther(const unsigned char* bytes, size_t size, char*& out);
  void writeTrimmable(const unsigned char* bytes, size_t size, char*& out);

  ScanMethod method_;
  bool leading_ = true;  // still inside the white space at the start
  bool inRun_ = false;   // the last byte written was the space standing for a run
  uint64_t trailing_ = 0;
  // The first bytes of what may be a multi-byte white-space character, awaiting the rest.
  unsigned char carry_[3] = {};
  size_t carryLength_ = 0;
};

}  // namespace plyfold
