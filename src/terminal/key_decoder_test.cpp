#include "terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf.h"
#include "terminal/testing/describe_mouse.h"

namespace tui {
namespace {

// Control bytes shown as \xHH so failures are readable.
std::string visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Named keys by name; characters quoted (so the named " " differs from a typed
// one); pastes marked; mouse events spelled out.
std::string describe(const Msg& msg) {
  if (const auto* key = std::get_if<KeyMsg>(&msg)) {
    if (key->kind == KeyMsg::Kind::Named) return visible(key->name());
    return (key->paste ? "paste:" : "'") + visible(key->name()) + (key->paste ? "" : "'");
  }
  if (const auto* mouse = std::get_if<MouseMsg>(&msg)) return test_support::describeMouse(*mouse);
  return "other message";
}

using Descriptions = std::vector<std::string>;

void append(Descriptions& out, const std::vector<Msg>& msgs) {
  for (const Msg& msg : msgs) out.push_back(describe(msg));
}

using namespace std::chrono_literals;

// All reads, then the reader's timeout: what a pause after the input gives.
Descriptions decodeReads(const std::vector<std::string_view>& reads) {
  KeyDecoder decoder;
  Descriptions out;
  for (std::string_view read : reads) append(out, decoder.feed(read, Instant{}));
  append(out, decoder.flush());
  return out;
}

struct DecodeCase {
  std::string input;
  Descriptions expected;
};

// What a pause makes of ESC [ and `count` digits 1: "alt+[", then each digit typed.
Descriptions altBracketThenOnes(size_t count) {
  Descriptions out{"'alt+['"};
  out.insert(out.end(), count, "'1'");
  return out;
}

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << visible(c.input) << '"'; }

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, OneRead) { EXPECT_EQ(decodeReads({GetParam().input}), GetParam().expected); }

// Terminals and ptys split sequences anywhere; every split gives the same keys.
TEST_P(DecodeTest, TwoReadsSplitAtEveryPosition) {
  const std::string& input = GetParam().input;
  for (size_t split = 1; split < input.size(); ++split) {
    std::string_view view = input;
    EXPECT_EQ(decodeReads({view.substr(0, split), view.substr(split)}), GetParam().expected)
        << "split at " << split;
  }
}

TEST_P(DecodeTest, OneByteAtATime) {
  std::vector<std::string_view> reads;
  std::string_view view = GetParam().input;
  for (size_t k = 0; k < view.size(); ++k) reads.push_back(view.substr(k, 1));
  EXPECT_EQ(decodeReads(reads), GetParam().expected);
}

const std::string kEsc = "\x1b";

INSTANTIATE_TEST_SUITE_P(
    ControlsAndText, DecodeTest,
    testing::Values(DecodeCase{std::string("\x00\x01\x03\x08\t\n\r\x1a\x1c\x1d\x1e\x1f\x7f", 13),
                               {"ctrl+@", "ctrl+a", "ctrl+c", "ctrl+h", "tab", "ctrl+j", "enter",
                                "ctrl+z", "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_", "backspace"}},
                    DecodeCase{"a b", {"'a'", "' '", "'b'"}},
                    DecodeCase{"h\u00e9\u4e16\U0001F600",
                               {"'h'", "'\u00e9'", "'\u4e16'", "'\U0001F600'"}},
                    // Invalid bytes: one U+FFFD each, and what follows is intact.
                    DecodeCase{"a\x80\xff"
                               "b",
                               {"'a'", "'\uFFFD'", "'\uFFFD'", "'b'"}},
                    DecodeCase{"\xe4\xb8x", {"'\uFFFD'", "'\uFFFD'", "'x'"}},
                    DecodeCase{"\xc0\xaf", {"'\uFFFD'", "'\uFFFD'"}},  // overlong '/'
                    // A sequence still unfinished when input pauses.
                    DecodeCase{"\xe4\xb8", {"'\uFFFD'", "'\uFFFD'"}}));

INSTANTIATE_TEST_SUITE_P(
    EscapeAndAlt, DecodeTest,
    testing::Values(
        DecodeCase{kEsc, {"esc"}}, DecodeCase{kEsc + kEsc, {"esc", "esc"}},
        DecodeCase{kEsc + "x", {"'alt+x'"}}, DecodeCase{kEsc + "b", {"'alt+b'"}},
        DecodeCase{kEsc + "\x7f", {"alt+backspace"}}, DecodeCase{kEsc + "\r", {"alt+enter"}},
        DecodeCase{kEsc + "\x17", {"alt+ctrl+w"}}, DecodeCase{kEsc + " ", {"'alt+ '"}},
        DecodeCase{kEsc + "\u00e9", {"'alt+\u00e9'"}}, DecodeCase{kEsc + kEsc + "[A", {"alt+up"}},
        DecodeCase{kEsc + kEsc + "OD", {"alt+left"}},
        DecodeCase{kEsc + kEsc + "x", {"esc", "'alt+x'"}},
        DecodeCase{kEsc + kEsc + "[", {"esc", "'alt+['"}},
        // Introducers with nothing valid after them are Alt keys, the rest is read anew.
        DecodeCase{kEsc + "[", {"'alt+['"}}, DecodeCase{kEsc + "O", {"'alt+O'"}},
        DecodeCase{kEsc + "[1;", {"'alt+['", "'1'", "';'"}},
        DecodeCase{kEsc + "O5", {"'alt+O'", "'5'"}}, DecodeCase{kEsc + "[\r", {"'alt+['", "enter"}},
        DecodeCase{kEsc + "O\t", {"'alt+O'", "tab"}},
        // Up to 255 bytes a sequence may still be finished; only the pause ends it.
        DecodeCase{kEsc + "[" + std::string(253, '1'), altBracketThenOnes(253)}));

INSTANTIATE_TEST_SUITE_P(
    CursorKeys, DecodeTest,
    testing::Values(
        DecodeCase{kEsc + "[A" + kEsc + "[B" + kEsc + "[C" + kEsc + "[D",
                   {"up", "down", "right", "left"}},
        DecodeCase{kEsc + "OA" + kEsc + "OB" + kEsc + "OC" + kEsc + "OD",
                   {"up", "down", "right", "left"}},
        DecodeCase{kEsc + "[H" + kEsc + "OH" + kEsc + "[1~" + kEsc + "[7~",
                   {"home", "home", "home", "home"}},
        DecodeCase{kEsc + "[F" + kEsc + "OF" + kEsc + "[4~" + kEsc + "[8~",
                   {"end", "end", "end", "end"}},
        DecodeCase{kEsc + "[2~" + kEsc + "[3~" + kEsc + "[5~" + kEsc + "[6~" + kEsc + "[Z",
                   {"insert", "delete", "pgup", "pgdown", "shift+tab"}},
        // xterm modifiers: 2 shift, 3 alt, 5 ctrl, 6 ctrl+shift, 7 alt+ctrl, 9 meta.
        DecodeCase{kEsc + "[1;2A" + kEsc + "[1;5B" + kEsc + "[1;6C" + kEsc + "[1;3D",
                   {"shift+up", "ctrl+down", "ctrl+shift+right", "alt+left"}},
        DecodeCase{
            kEsc + "[1;5H" + kEsc + "[1;2F" + kEsc + "[1;6H" + kEsc + "[1;7A" + kEsc + "[1;9C",
            {"ctrl+home", "shift+end", "ctrl+shift+home", "alt+ctrl+up", "alt+right"}},
        DecodeCase{
            kEsc + "[5;5~" + kEsc + "[6;5~" + kEsc + "[5;2~" + kEsc + "[3;5~" + kEsc + "[3;3~",
            {"ctrl+pgup", "ctrl+pgdown", "pgup", "delete", "alt+delete"}},
        DecodeCase{kEsc + "[1;5Z", {"shift+tab"}},
        // Older terminals: the modifier alone, or inside SS3.
        DecodeCase{kEsc + "[5A" + kEsc + "O5C" + kEsc + "O2P", {"ctrl+up", "ctrl+right", "f1"}},
        // rxvt: lower-case arrows and the $ ^ @ suffixes.
        DecodeCase{kEsc + "[a" + kEsc + "[d" + kEsc + "Oa" + kEsc + "Oc",
                   {"shift+up", "shift+left", "ctrl+up", "ctrl+right"}},
        DecodeCase{kEsc + "[7$" + kEsc + "[8^" + kEsc + "[7@" + kEsc + "[5^" + kEsc + "[3$",
                   {"shift+home", "ctrl+end", "ctrl+shift+home", "ctrl+pgup", "delete"}}));

INSTANTIATE_TEST_SUITE_P(
    FunctionKeys, DecodeTest,
    testing::Values(
        DecodeCase{kEsc + "OP" + kEsc + "OQ" + kEsc + "OR" + kEsc + "OS", {"f1", "f2", "f3", "f4"}},
        DecodeCase{kEsc + "[11~" + kEsc + "[12~" + kEsc + "[13~" + kEsc + "[14~" + kEsc + "[15~",
                   {"f1", "f2", "f3", "f4", "f5"}},
        DecodeCase{kEsc + "[17~" + kEsc + "[18~" + kEsc + "[19~" + kEsc + "[20~" + kEsc + "[21~" +
                       kEsc + "[23~" + kEsc + "[24~",
                   {"f6", "f7", "f8", "f9", "f10", "f11", "f12"}},
        DecodeCase{kEsc + "[25~" + kEsc + "[26~" + kEsc + "[28~" + kEsc + "[29~" + kEsc + "[31~" +
                       kEsc + "[32~" + kEsc + "[33~" + kEsc + "[34~",
                   {"f13", "f14", "f15", "f16", "f17", "f18", "f19", "f20"}},
        DecodeCase{kEsc + "[[A" + kEsc + "[[B" + kEsc + "[[C" + kEsc + "[[D" + kEsc + "[[E",
                   {"f1", "f2", "f3", "f4", "f5"}},
        DecodeCase{
            kEsc + "[1;2P" + kEsc + "[1;5S" + kEsc + "[15;2~" + kEsc + "[11^" + kEsc + "[1;3P",
            {"f1", "f4", "f5", "f1", "alt+f1"}}));

INSTANTIATE_TEST_SUITE_P(
    DroppedWhole, DecodeTest,
    testing::Values(
        DecodeCase{"a" + kEsc + "[Ib" + kEsc + "[O", {"'a'", "'b'"}},  // focus reports
        DecodeCase{kEsc + "[99~" + kEsc + "[1;5X" + kEsc + "[?1;2c" + kEsc + "[>0;95;0c" + "x",
                   {"'x'"}},
        DecodeCase{kEsc + "[E" + kEsc + "[12:3~" + kEsc + "Ox" + kEsc + "[[Z" + kEsc + "[201~y",
                   {"'y'"}},
        // Broken by a control byte: dropped up to it, the byte itself is a key.
        DecodeCase{kEsc + "[12\rx", {"enter", "'x'"}},
        DecodeCase{kEsc + "[1;" + kEsc + "[A", {"up"}},
        // Endless parameters are skipped up to the final byte.
        DecodeCase{kEsc + "[" + std::string(300, '1') + "Az", {"'z'"}},
        // At 256 bytes an unfinished sequence is given up, pause or not.
        DecodeCase{kEsc + "[" + std::string(254, '1'), {}}));

INSTANTIATE_TEST_SUITE_P(
    ReplyStrings, DecodeTest,
    testing::Values(
        // A colour reply (OSC), a mode reply (DCS), then APC, PM and SOS strings, ended by
        // ESC \ or BEL: no key of them, the keys around them intact.
        DecodeCase{"a" + kEsc + "]11;rgb:0/0/0" + kEsc + "\\b", {"'a'", "'b'"}},
        DecodeCase{kEsc + "P1$r0m" + kEsc + "\\x", {"'x'"}},
        DecodeCase{kEsc + "_Gi=1;OK\a" + kEsc + "^pm\a" + kEsc + "Xsos" + kEsc + "\\z", {"'z'"}},
        DecodeCase{kEsc + "]\ay", {"'y'"}},
        // Text beyond ASCII and control bytes but BEL and ESC inside a string are its own.
        DecodeCase{kEsc + "]2;\u00e9\x01\r\a" + kEsc + "[B", {"down"}},
        // The introducer alone is an Alt key once input pauses.
        DecodeCase{kEsc + "]", {"'alt+]'"}}, DecodeCase{kEsc + "P", {"'alt+P'"}},
        DecodeCase{kEsc + "_", {"'alt+_'"}},
        // An ESC that does not end the string properly ends it and is read anew.
        DecodeCase{kEsc + "]0;title" + kEsc + "[A", {"up"}},
        DecodeCase{kEsc + kEsc + "]x\aq", {"esc", "'q'"}},
        // Cut off by a pause: dropped, also when its ESC \ had begun.
        DecodeCase{kEsc + "]10;?", {}}, DecodeCase{kEsc + "]11;rgb" + kEsc, {}},
        // Inside a paste a string is pasted text.
        DecodeCase{kEsc + "[200~" + kEsc + "]x\a" + kEsc + "[201~", {"paste:[\\x1B]x\\x07]"}}));

// A reply longer than the bound (a large clipboard sent back by OSC 52) is dropped whole, however
// it is split. Past the bound a control byte ends it and is read as a key, so a string that
// never ends still gives back Ctrl+C, Enter and Backspace.
TEST(KeyDecoderTest, ReplyPastItsBoundIsDroppedWhole) {
  const std::string longReply = kEsc + "]52;c;" + std::string(70000, 'A');
  const DecodeCase cases[] = {
      {.input = longReply + "\a" + "bc", .expected = {"'b'", "'c'"}},
      {.input = longReply + kEsc + "\\bc", .expected = {"'b'", "'c'"}},
      {.input = longReply + "\xc2\x9c" + "bc", .expected = {"'b'", "'c'"}},
      {.input = longReply + "\x03" + "x", .expected = {"ctrl+c", "'x'"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(visible(c.input.substr(longReply.size())));
    std::string_view view = c.input;
    for (size_t split : {size_t{1}, size_t{2}, size_t{1000}, size_t{65540}, view.size() - 3,
                         view.size() - 2, view.size() - 1}) {
      EXPECT_EQ(decodeReads({view.substr(0, split), view.substr(split)}), c.expected)
          << "split at " << split;
    }
  }
}

// 8-bit controls (C1), raw or in UTF-8 (C2 80..C2 9F), are ESC and a letter in one byte: CSI
// 9B, SS3 8F, OSC 9D, DCS 90, APC 9F, ST 9C. What they begin is read as the 7-bit forms are.
INSTANTIATE_TEST_SUITE_P(
    C1Controls, DecodeTest,
    testing::Values(
        DecodeCase{.input = "\x9b"
                            "A\xc2\x9b"
                            "1;5C\x8fP\xc2\x8f"
                            "D",
                   .expected = {"up", "ctrl+right", "f1", "left"}},
        // Reply strings begun and ended by C1 controls, or by one of each form.
        DecodeCase{.input = "a\x9d"
                            "11;rgb:0/0/0\x9c"
                            "b",
                   .expected = {"'a'", "'b'"}},
        DecodeCase{.input = "\xc2\x9d"
                            "52;c;YWJj\xc2\x9c"
                            "x\x90"
                            "1$r0m\ay\x9fGi=1;OK" +
                            kEsc + "\\z",
                   .expected = {"'x'", "'y'", "'z'"}},
        DecodeCase{.input = kEsc + "P>|term\xc2\x9cq", .expected = {"'q'"}},
        // A continuation byte of the same value is part of a character, in a string and out.
        DecodeCase{.input = kEsc + "]2;\u271c\u275d\a\u275d", .expected = {"'\u275d'"}},
        // So is one after a lead byte that did not make a character, cut short or not.
        DecodeCase{.input = "\xe2\x9d"
                            "A" +
                            kEsc +
                            "\xf0\x9d\x9b"
                            "B",
                   .expected = {"'\uFFFD'", "'\uFFFD'", "'A'", "'alt+\uFFFD'", "'\uFFFD'",
                                "'\uFFFD'", "'B'"}},
        DecodeCase{.input = "\xf0\x9d\x9b", .expected = {"'\uFFFD'", "'\uFFFD'", "'\uFFFD'"}},
        // An introducer ends a string whose end was lost and is read anew, as ESC does.
        DecodeCase{.input = kEsc + "]11;x\x9b"
                                   "A\x9d"
                                   "0;t\xc2\x9b"
                                   "B",
                   .expected = {"up", "down"}},
        // ESC before a C1 introducer is the Escape key, not Alt with a character.
        DecodeCase{.input = kEsc +
                            "\x9d"
                            "11;x\x9cq" +
                            kEsc +
                            "\xc2\x9b"
                            "A",
                   .expected = {"esc", "'q'", "esc", "up"}},
        // Cut off by a pause: a sequence's introducer names no key and is dropped, what
        // followed it is read anew; a string is dropped.
        DecodeCase{.input = "\x9b"
                            "1;",
                   .expected = {"'1'", "';'"}},
        DecodeCase{.input = "\xc2\x9d"
                            "11;rgb",
                   .expected = {}},
        // X10 mouse coordinates are raw bytes, whatever their value.
        DecodeCase{.input = kEsc + "[M \x9b\x9d", .expected = {"mouse press left 122,124"}}));

INSTANTIATE_TEST_SUITE_P(
    BracketedPaste, DecodeTest,
    testing::Values(
        DecodeCase{kEsc + "[200~hello\r\nworld" + kEsc + "[201~", {"paste:[hello\\x0D\\x0Aworld]"}},
        DecodeCase{"a" + kEsc + "[200~x y" + kEsc + "[201~b", {"'a'", "paste:[x y]", "'b'"}},
        // Escape bytes and partial end markers inside a paste are text.
        DecodeCase{kEsc + "[200~" + kEsc + "[A" + kEsc + "[201" + kEsc + "[201~",
                   {"paste:[\\x1B[A\\x1B[201]"}},
        DecodeCase{kEsc + "[200~\u65e5\u672c\xff" + kEsc + "[201~", {"paste:[\u65e5\u672c\uFFFD]"}},
        DecodeCase{kEsc + "[200~" + kEsc + "[201~", {}}));

INSTANTIATE_TEST_SUITE_P(
    Mouse, DecodeTest,
    testing::Values(DecodeCase{kEsc + "[<0;10;5M" + kEsc + "[<0;10;5m",
                               {"mouse press left 9,4", "mouse release left 9,4"}},
                    DecodeCase{kEsc + "[<64;1;1M" + kEsc + "[<65;2;1M" + kEsc + "[<35;3;4M",
                               {"mouse press wheelup 0,0", "mouse press wheeldown 1,0",
                                "mouse motion none 2,3"}},
                    DecodeCase{kEsc + "[<22;1;1M" + kEsc + "[<10;1;1M",
                               {"mouse press right 0,0 ctrl shift", "mouse press right 0,0 alt"}},
                    // X10: button, column and row as bytes offset by 32, coordinates one-based.
                    DecodeCase{kEsc + "[M !!" + kEsc + "[M#*%" + kEsc + "[M`!!",
                               {"mouse press left 0,0", "mouse release none 9,4",
                                "mouse press wheelup 0,0"}},
                    DecodeCase{kEsc + "[M \xff\xff" + "a", {"mouse press left 222,222", "'a'"}}));

TEST(KeyDecoderTest, LoneEscWaitsForTheTimeout) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed("\x1b", Instant{}).empty());
  EXPECT_TRUE(decoder.hasPending());
  Descriptions out;
  append(out, decoder.flush());
  EXPECT_EQ(out, Descriptions{"esc"});
  EXPECT_FALSE(decoder.hasPending());
  EXPECT_TRUE(decoder.flush().empty());
}

TEST(KeyDecoderTest, CompleteInputLeavesNothingPending) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.feed("ab\x1b[A", Instant{}).size(), 3u);
  EXPECT_FALSE(decoder.hasPending());
}

// A pause in the middle of a paste must neither end it nor lose bytes.
TEST(KeyDecoderTest, TimeoutNeverEndsAPaste) {
  KeyDecoder decoder;
  Descriptions out;
  append(out, decoder.feed("\x1b[200~abc\x1b[20", Instant{}));
  EXPECT_TRUE(decoder.inPaste());
  EXPECT_FALSE(decoder.hasPending());
  append(out, decoder.flush());
  append(out, decoder.feed("1", Instant{}));
  append(out, decoder.flush());
  EXPECT_TRUE(out.empty());
  append(out, decoder.feed("~\x1b", Instant{}));
  EXPECT_FALSE(decoder.inPaste());
  append(out, decoder.flush());
  EXPECT_EQ(out, (Descriptions{"paste:[abc]", "esc"}));
}

// Reads and the reader's wake-ups over time: each step feeds its bytes (if any) at its
// moment, then lets whatever has waited too long by then expire.
struct TimedStep {
  std::chrono::milliseconds at;
  std::string bytes;
  Descriptions gives;
};

TEST(KeyDecoderTest, TimeOutsAcrossReads) {
  struct Case {
    const char* title;
    std::vector<TimedStep> steps;
  };
  const Case cases[] = {
      {"a lone esc waits for the escape time-out",
       {{.at = 0ms, .bytes = kEsc, .gives = {}},
        {.at = 49ms, .bytes = "", .gives = {}},
        {.at = 50ms, .bytes = "", .gives = {"esc"}}}},
      {"a paste whose end never comes ends after a second without a byte; keys work again",
       {{.at = 0ms, .bytes = kEsc + "[200~abc", .gives = {}},
        {.at = 999ms, .bytes = "", .gives = {}},
        {.at = 1000ms, .bytes = "", .gives = {"paste:[abc]"}},
        {.at = 1200ms, .bytes = kEsc, .gives = {}},
        {.at = 1250ms, .bytes = "", .gives = {"esc"}},
        {.at = 1300ms, .bytes = "\x03", .gives = {"ctrl+c"}}}},
      {"a long paste that keeps arriving is not cut",
       {{.at = 0ms, .bytes = kEsc + "[200~a", .gives = {}},
        {.at = 900ms, .bytes = "b", .gives = {}},
        {.at = 1800ms, .bytes = "c" + kEsc + "[2", .gives = {}},
        {.at = 2700ms, .bytes = "01~d", .gives = {"paste:[abc]", "'d'"}}}},
      {"bytes held back as a possible end marker belong to the paste that times out",
       {{.at = 0ms, .bytes = kEsc + "[200~ab" + kEsc + "[20", .gives = {}},
        {.at = 1000ms, .bytes = "", .gives = {"paste:[ab\\x1B[20]"}},
        {.at = 1100ms, .bytes = "x", .gives = {"'x'"}}}},
      {"an end marker after the time-out is a stray one and dropped",
       {{.at = 0ms, .bytes = kEsc + "[200~ab", .gives = {}},
        {.at = 1000ms, .bytes = "", .gives = {"paste:[ab]"}},
        {.at = 1500ms, .bytes = kEsc + "[201~z", .gives = {"'z'"}}}},
      {"a reply string waits for its end as long as a paste, and is dropped whole",
       {{.at = 0ms, .bytes = kEsc + "]11;rg", .gives = {}},
        {.at = 900ms, .bytes = "b:0/0/0" + kEsc, .gives = {}},
        {.at = 1800ms, .bytes = "\\x", .gives = {"'x'"}}}},
      {"a reply string cut short is dropped after a second without a byte; keys work again",
       {{.at = 0ms, .bytes = kEsc + "P1$r", .gives = {}},
        {.at = 999ms, .bytes = "", .gives = {}},
        {.at = 1000ms, .bytes = "", .gives = {}},
        {.at = 1000ms, .bytes = "x", .gives = {"'x'"}}}},
      {"a reply split after its introducer by a slow link is dropped whole",
       {{.at = 0ms, .bytes = kEsc + "]", .gives = {}},
        {.at = 50ms, .bytes = "", .gives = {}},
        {.at = 100ms, .bytes = "11;rgb:0/0/0" + kEsc + "\\", .gives = {}},
        {.at = 150ms, .bytes = kEsc + "P", .gives = {}},
        {.at = 400ms, .bytes = "1$r0m\a", .gives = {}},
        {.at = 450ms, .bytes = kEsc + "_", .gives = {}},
        {.at = 1400ms, .bytes = "Gi=1;OK\ax", .gives = {"'x'"}}}},
      {"a reply's introducer alone is still an Alt key once the reply time-out passes",
       {{.at = 0ms, .bytes = kEsc + "]", .gives = {}},
        {.at = 999ms, .bytes = "", .gives = {}},
        {.at = 1000ms, .bytes = "", .gives = {"'alt+]'"}},
        {.at = 1100ms, .bytes = "x", .gives = {"'x'"}}}},
      {"a string introducer that no reply uses is an Alt key after the escape time-out",
       {{.at = 0ms, .bytes = kEsc + "^", .gives = {}},
        {.at = 50ms, .bytes = "", .gives = {"'alt+^'"}}}},
      {"a string begun by bytes read anew after a pause is cut off by the same pause",
       {{.at = 0ms, .bytes = kEsc + "[M\x9d", .gives = {}},
        {.at = 50ms, .bytes = "", .gives = {"'alt+['", "'M'"}},
        {.at = 60ms, .bytes = "x", .gives = {"'x'"}}}},
      {"an empty paste that times out gives nothing",
       {{.at = 0ms, .bytes = kEsc + "[200~", .gives = {}},
        {.at = 1000ms, .bytes = "", .gives = {}},
        {.at = 1000ms, .bytes = "q", .gives = {"'q'"}}}},
  };
  const Instant start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    KeyDecoder decoder;
    for (const TimedStep& step : c.steps) {
      SCOPED_TRACE(step.at.count());
      Descriptions out;
      if (!step.bytes.empty()) append(out, decoder.feed(step.bytes, start + step.at));
      append(out, decoder.expire(start + step.at));
      EXPECT_EQ(out, step.gives);
    }
  }
}

// The reader sleeps until deadline(): it must move with every byte and vanish when nothing
// waits, or a paste would be cut or a lone esc never delivered.
TEST(KeyDecoderTest, DeadlineFollowsTheLatestByte) {
  const Instant start = std::chrono::steady_clock::now();
  KeyDecoder decoder(KeyDecoderTimeouts{.escape = 50ms, .paste = 1000ms});
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  decoder.feed("a", start);
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  decoder.feed(kEsc, start + 10ms);
  EXPECT_EQ(decoder.deadline(), start + 60ms);
  decoder.feed("[200~", start + 20ms);
  EXPECT_EQ(decoder.deadline(), start + 1020ms);
  decoder.feed("x", start + 500ms);
  EXPECT_EQ(decoder.deadline(), start + 1500ms);
  decoder.feed(kEsc + "[201~", start + 600ms);
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(KeyDecoderTest, LargePasteInManyReadsKeepsEveryByte) {
  std::string text;
  for (int k = 0; text.size() < 100000; ++k) text += "line " + std::to_string(k) + " \u00e9\r\n";
  std::string input = "\x1b[200~" + text + "\x1b[201~";
  KeyDecoder decoder;
  std::vector<Msg> msgs;
  for (size_t at = 0; at < input.size(); at += 4093) {
    for (Msg& msg : decoder.feed(std::string_view(input).substr(at, 4093), Instant{}))
      msgs.push_back(msg);
  }
  ASSERT_EQ(msgs.size(), 1u);
  const auto& key = std::get<KeyMsg>(msgs[0]);
  EXPECT_TRUE(key.paste);
  EXPECT_EQ(plyfold::encodeUtf8(key.characters), text);
}

// Random mixes of the bytes that matter to the state machine: any split of the
// same bytes must decode the same way.
TEST(KeyDecoderTest, RandomInputDecodesTheSameHoweverSplit) {
  static const std::string kPieces[] = {
      "\x1b", "[",    "O",    "1",   ";",         "5",         "~", "A", "a", "<", "M",  "m", "\r",
      "\xe4", "\xb8", "\x96", "200", "\x1b[200~", "\x1b[201~", "$", " ", "]", "P", "\a", "\\"};
  std::mt19937 random(12345);
  for (int round = 0; round < 200; ++round) {
    std::string input;
    int pieces = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < pieces; ++k) input += kPieces[random() % std::size(kPieces)];
    Descriptions whole = decodeReads({input});
    size_t split = random() % (input.size() + 1);
    std::string_view view = input;
    EXPECT_EQ(decodeReads({view.substr(0, split), view.substr(split)}), whole)
        << "\"" << visible(input) << "\" split at " << split;
  }
}

}  // namespace
}  // namespace tui
