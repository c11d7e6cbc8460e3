/*
 * Checks both quoting functions by tables of inputs and exact results, from plain text to control
 * characters and bytes that are not valid UTF-8.
 */
#include "flags/quote.h"

#include <gtest/gtest.h>

namespace flags {
namespace {

// Used for both functions; asText is the expected result including its delimiters.
struct QuoteCase {
  std::string input;
  std::string asText;
};

TEST(QuoteText, EscapesQuotesBackslashesAndControlCharacters) {
  // The explicit length 3 keeps the leading NUL, where a plain literal would end. The literal
  // "a\xff" "b" is split because b is a hex digit and would be read as part of the escape.
  const QuoteCase cases[] = {
      {"", R"("")"},
      {"yes", R"("yes")"},
      {"-r, --remove-spaces", R"("-r, --remove-spaces")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // kept as typed
      {"\xc2\x80 \xc2\x85 \xc2\x9f", R"("\u0080 \u0085 \u009f")"},   // C1 controls, both ends
      {"\xc2\xa0", "\"\xc2\xa0\""},  // the first character after them is kept
      {"a\xff"
       "b",
       R"("a\xffb")"},                        // not UTF-8
      {"\xe2\x82", R"("\xe2\x82")"},          // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // a surrogate
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quoteText(c.input), c.asText) << c.input;
}

TEST(QuoteLetter, UsesSingleQuotesWithTheSameEscapes) {
  // The two quote characters show the difference from quoteText: here ' is escaped and " is kept.
  const QuoteCase cases[] = {
      {"x", "'x'"},      {"=", "'='"},      {"'", R"('\'')"},           {"\"", R"('"')"},
      {"\\", R"('\\')"}, {"\t", R"('\t')"}, {"\xc3\xa9", "'\xc3\xa9'"}, {"\xff", R"('\xff')"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(quoteLetter(c.input), c.asText) << c.input;
}

}  // namespace
}  // namespace flags
