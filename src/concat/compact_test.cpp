/*
 * Checks the compactor against a reference implementation that the hand-written examples hold to
 * the same expected strings. Random contents then go through both, the compactor taking them whole
 * or cut into pieces, with each scan method the processor supports. Because the results must be
 * equal byte for byte, state lost at a piece boundary or at a hand-over between block and byte
 * scanning shows up as a difference. The last test looks at the trailing count between pieces,
 * which the final strings alone do not show.
 */
#include "concat/compact.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "concat/testing/reference_compaction.h"

namespace plyfold {
namespace {

using ScanMethod = WhitespaceCompactor::ScanMethod;

// Every way of scanning that this processor has.
std::vector<ScanMethod> methods() {
  std::vector<ScanMethod> all;
  // kBest is left out because it resolves to one of these three. The filter matters: the
  // constructor silently replaces an unsupported method with the best one, so that one would be
  // tested again under the wrong name.
  for (ScanMethod method :
       {ScanMethod::kBytes, ScanMethod::kAvx2Blocks, ScanMethod::kAvx512Blocks}) {
    if (WhitespaceCompactor::supports(method)) all.push_back(method);
  }
  return all;
}

std::string name(ScanMethod method) {
  return method == ScanMethod::kBytes        ? "bytes"
         : method == ScanMethod::kAvx2Blocks ? "avx2"
                                             : "avx512";
}

// Streams content through the compactor in the given pieces.
std::string compactInPieces(std::string_view content, const std::vector<size_t>& cuts,
                            ScanMethod method = ScanMethod::kBest) {
  // The cuts are end offsets into content, in ascending order and no larger than its size; a
  // smaller one after a larger would wrap the unsigned piece length.
  std::string out;
  WhitespaceCompactor compactor(method);
  size_t from = 0;
  auto feed = [&](size_t to) {
    const size_t at = out.size();
    // Grow by the piece plus the slack, since wide stores may go past what is counted, then shrink
    // to the returned count so the next piece follows directly.
    out.resize(at + (to - from) + WhitespaceCompactor::kOutputSlack);
    out.resize(at + compactor.feed(content.data() + from, to - from, out.data() + at));
    from = to;
  };
  for (size_t cut : cuts) feed(cut);
  // The rest after the last cut; an empty piece when that cut was the end.
  feed(content.size());
  const size_t at = out.size();
  out.resize(at + WhitespaceCompactor::kOutputSlack);
  out.resize(at + compactor.finish(out.data() + at));
  // The count is read only after finish(), which can reset it: for "x\xC2\xA0\xC2" it is 2 after
  // the feed, but writing the held C2 makes it 0, so nothing is trimmed.
  out.resize(out.size() - compactor.trailingLength());
  return out;
}

TEST(RemoveTabsAndSpacesTest, Examples) {
  struct Case {
    std::string in;
    std::string out;
  };
  // In "x \v y" both spaces stay, because VT does not belong to the folded set and so separates
  // two runs.
  const Case cases[] = {
      {"a\tb", "ab"},
      {"a \t b", "a b"},
      {"x\r\ny\n", "x y"},
      {"x\f\f y", "x y"},
      {"  x  ", "x"},
      {"\n\n", ""},
      {"\vx", "x"},
      {"x \v y", "x \v y"},
      {"\xC2\xA0x\xC2\xA0", "x"},
      {"x\xC2\xA0y", "x\xC2\xA0y"},
      {"", ""},
      {" \t\r\n\f\v ", ""},
      {"no-white-space", "no-white-space"},
      {"one two\nthree\n", "one two three"},
      {"one two\r\nthree\r\n", "one two three"},
      {"one two\nthree", "one two three"},
      {"\xff \xfe\t\x80\n", "\xff \xfe\x80"},  // invalid bytes stay in their places
      {"x\v \xE3\x80\x80 \xE2\x80\xA8", "x"},  // trailing VT, U+3000, U+2028 all trimmed
      {"\xE2\x80\x8A\xE1\x9A\x80\xC2\x85x", "x"},
      {"\xC2\t\xA0x", "x"},          // deleting the tab joins the bytes of U+00A0
      {"x\xE2\x80\t\xAF", "x"},      // likewise U+202F at the end
      {"x \xE2\x80", "x \xE2\x80"},  // a cut-off character stops the trimming
      {"\xE2\x80\xE2\x80\x80x", "\xE2\x80\xE2\x80\x80x"},
      {"x\xC2\xA0\xC2", "x\xC2\xA0\xC2"},
      {"x\xED\xA0\x80", "x\xED\xA0\x80"},  // a surrogate is not valid UTF-8
  };
  // Testing the reference on the same cases is what lets the random tests use its result as the
  // expected one.
  for (const Case& c : cases) {
    EXPECT_EQ(removeTabsAndSpaces(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(reference::removeTabsAndSpaces(c.in), c.out) << testing::PrintToString(c.in);
  }
}

// Inputs made of the pieces where compaction is subtle: white space of every kind, tabs, the
// multi-byte spaces and their fragments, and invalid bytes.
std::string randomContent(std::mt19937& random, size_t tokens) {
  // Fragments can join with their neighbours: "\xC2" followed by "\xA0" is U+00A0. "\xE2\x80\x8B"
  // lies just past the U+2000-U+200A range and must be kept.
  static const char* const kTokens[] = {"a",
                                        "Z",
                                        " ",
                                        " ",
                                        "\t",
                                        "\n",
                                        "\r",
                                        "\f",
                                        "\v",
                                        "\xC2\xA0",
                                        "\xC2\x85",
                                        "\xE3\x80\x80",
                                        "\xE2\x80\x80",
                                        "\xE2\x80\x8A",
                                        "\xE2\x80\x8B",
                                        "\xE2\x80\xA8",
                                        "\xE2\x80\xAF",
                                        "\xE2\x81\x9F",
                                        "\xE1\x9A\x80",
                                        "\xC2",
                                        "\xE2",
                                        "\xE2\x80",
                                        "\x80",
                                        "\xA0",
                                        "\xC3\xA9",
                                        "\xff",
                                        "\xF0\x9F\x98\x80",
                                        "\xED\xA0\x80"};
  // Both bounds are inclusive, hence the - 1.
  std::uniform_int_distribution<size_t> pick(0, std::size(kTokens) - 1);
  std::string s;
  for (size_t i = 0; i < tokens; ++i) s += kTokens[pick(random)];
  return s;
}

TEST(WhitespaceCompactorTest, StreamingMatchesTheWholeBufferStepsAtEveryCut) {
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string content = randomContent(random, 1 + round % 17);
    const std::string expected = reference::removeTabsAndSpaces(content);
    ASSERT_EQ(removeTabsAndSpaces(content), expected) << testing::PrintToString(content);
    for (ScanMethod method : methods()) {
      // Cuts at 0 and at the full size add an empty first or last piece, which must leave the
      // state unchanged.
      for (size_t cut = 0; cut <= content.size(); ++cut) {
        ASSERT_EQ(compactInPieces(content, {cut}, method), expected)
            << testing::PrintToString(content) << " cut at " << cut << ", " << name(method);
      }
    }
    // Pieces of one byte: a three-byte space is then held back across two feeds before it is
    // recognised.
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < content.size(); ++i) everyByte.push_back(i);
    ASSERT_EQ(compactInPieces(content, everyByte), expected) << testing::PrintToString(content);
  }
}

// Mostly plain text, tabs and runs (the 32-byte fast method where the processor has one), with
// the careful characters now and then, so that both methods hand the state to each other.
std::string randomText(std::mt19937& random, size_t tokens, unsigned carefulOneIn) {
  // None of these bytes stops a block, not even "\x80", which is ordinary by itself but can
  // complete a character begun by a careful "\xE2".
  static const char* const kPlain[] = {"word", "x",        "{",        " ",    "  ",
                                       "\t",   "\t\t",     "\n",       "\r\n", "\f",
                                       " \t ", "\n\n    ", "\xC3\xA9", "\x80"};
  static const char* const kCareful[] = {"\v",           "\xC2\xA0", "\xE3\x80\x80",
                                         "\xE2\x80\xAF", "\xE2",     "\xC2"};
  std::string s;
  for (size_t i = 0; i < tokens; ++i) {
    // With carefulOneIn 1 every token is careful; it must not be 0, as it is the divisor.
    if (random() % carefulOneIn == 0) {
      s += kCareful[random() % std::size(kCareful)];
    } else {
      s += kPlain[random() % std::size(kPlain)];
    }
  }
  return s;
}

TEST(WhitespaceCompactorTest, LongContentInUnevenPieces) {
  std::mt19937 random(7);
  // From careful tokens only to practically none in 100000, so that block scanning ranges from
  // constantly interrupted to nearly unbroken.
  for (unsigned carefulOneIn : {1u, 3u, 50u, 1000u, 1000000u}) {
    // The closing spaces outnumber a 64-byte block and must vanish entirely.
    const std::string content = randomText(random, 100000, carefulOneIn) +
                                randomContent(random, 20) + std::string(100, ' ');
    std::vector<size_t> cuts;
    // The first cut is 0, an empty piece; later ones are 1 to 4099 bytes apart, so pieces seldom
    // end on a block boundary.
    for (size_t at = 0; at < content.size(); at += 1 + random() % 4099) cuts.push_back(at);
    const std::string expected = reference::removeTabsAndSpaces(content);
    for (ScanMethod method : methods()) {
      EXPECT_EQ(compactInPieces(content, cuts, method), expected) << carefulOneIn << name(method);
      EXPECT_EQ(compactInPieces(content, {}, method), expected) << carefulOneIn << name(method);
    }
  }
}

TEST(WhitespaceCompactorTest, ShortTextsAtEveryCut) {
  std::mt19937 random(99);
  for (int round = 0; round < 400; ++round) {
    // 10 to 69 tokens, often more than one block; moving the cut shifts where the second piece's
    // blocks begin.
    const std::string content = randomText(random, 10 + round % 60, 1 + round % 20);
    const std::string expected = reference::removeTabsAndSpaces(content);
    for (ScanMethod method : methods()) {
      for (size_t cut = 0; cut <= content.size(); ++cut) {
        ASSERT_EQ(compactInPieces(content, {cut}, method), expected)
            << testing::PrintToString(content) << " cut at " << cut << ", " << name(method);
      }
    }
  }
}

TEST(WhitespaceCompactorTest, CountsTrailingWhiteSpaceAcrossPieces) {
  WhitespaceCompactor compactor;
  std::string out(64, '\0');
  size_t n = compactor.feed("x \v", 3, out.data());
  EXPECT_EQ(std::string(out.data(), n), "x \v");
  EXPECT_EQ(compactor.trailingLength(), 2u);
  n += compactor.feed("\xE3\x80", 2, out.data() + n);
  EXPECT_EQ(compactor.trailingLength(), 2u);  // the cut-off character is not known yet
  n += compactor.feed("\x80\n\n", 3, out.data() + n);
  // 1 + 1 + 3 + 1 bytes: the second line feed is folded into the space already written for the
  // first.
  EXPECT_EQ(compactor.trailingLength(), 6u);  // " \v" U+3000 " "
  n += compactor.feed("y", 1, out.data() + n);
  // An ordinary byte turns all the white space counted so far into inner text.
  EXPECT_EQ(compactor.trailingLength(), 0u);
  EXPECT_EQ(std::string(out.data(), n), "x \v\xE3\x80\x80 y");
}

}  // namespace
}  // namespace plyfold
