#pragma once

// Turns the bytes read from a terminal into key and mouse messages. Pure: no I/O
// and no clock of its own (the reader says when bytes came and what time it is);
// bytes may arrive split at any point across reads.
//
// What each input becomes (names are those a KeyMsg's name() gives):
//
// Single bytes
//   0 "ctrl+@", 1..26 "ctrl+a".."ctrl+z" but 9 "tab" and 13 "enter" (8 is "ctrl+h",
//   10 "ctrl+j"), 27 "esc" (only once the escape time-out says nothing follows), 28 "ctrl+\",
//   29 "ctrl+]", 30 "ctrl+^", 31 "ctrl+_", 127 "backspace".
//   Printable text: one Characters message per code point (a space is " ").
//   UTF-8 is decoded across reads; each byte that cannot start or continue a valid
//   sequence becomes U+FFFD on its own.
//
// Alt
//   ESC followed by a key is that key with alt set: ESC x "alt+x", ESC DEL
//   "alt+backspace", ESC CR "alt+enter", ESC ESC [ A "alt+up". ESC ESC followed by
//   anything that does not start a CSI or SS3 sequence is "esc" and the second ESC
//   is read anew, so two quick presses of Esc are two "esc" keys.
//
// Cursor and editing keys (xterm, VT220, rxvt, tmux/screen, Linux console)
//   up/down/right/left   ESC [ A..D, ESC O A..D
//   home                 ESC [ H, ESC O H, ESC [ 1 ~, ESC [ 7 ~
//   end                  ESC [ F, ESC O F, ESC [ 4 ~, ESC [ 8 ~
//   insert, delete       ESC [ 2 ~, ESC [ 3 ~
//   pgup, pgdown         ESC [ 5 ~, ESC [ 6 ~
//   shift+tab            ESC [ Z
//   f1..f4               ESC O P..S, ESC [ P..S, ESC [ 11..14 ~, ESC [ [ A..D
//   f5                   ESC [ 15 ~, ESC [ [ E
//   f6..f20              ESC [ 17..21 ~, 23..26 ~, 28 ~, 29 ~, 31..34 ~
//   xterm modifiers      ESC [ 1 ; m X, ESC [ n ; m ~, and in older terminals ESC [ m X
//                        and ESC O m X, where m-1 is a bit set: 1 shift, 2 alt, 4 ctrl,
//                        8 meta
//   rxvt                 ESC [ a..d shift+arrow, ESC O a..d ctrl+arrow, and the suffixes
//                        $ (shift), ^ (ctrl), @ (ctrl+shift) instead of ~
// Modifier names: arrows, home and end take "shift+", "ctrl+" and "ctrl+shift+"
// ("ctrl+shift+up"); pgup and pgdown take "ctrl+" only; Alt and Meta set the alt
// flag on any key ("alt+left", "alt+ctrl+up"). Modifiers for which a key has no
// name are dropped and the key keeps its plain name: shift+f1 is "f1", shift+pgup is
// "pgup", ctrl+delete is "delete". Keypad 5 (ESC [ E / ESC [ G) has no name and is
// dropped.
//
// Bracketed paste
//   Everything between ESC [ 200 ~ and ESC [ 201 ~ becomes ONE Characters message
//   with paste set, decoded as UTF-8, however many reads it spans; CR and LF are kept
//   as they came. An empty paste gives no message. A paste that receives no byte
//   for the paste time-out (a start marker whose end never comes: a broken
//   terminal, a program that printed it, a cut connection) ends there: what it
//   collected, held-back bytes included, is delivered as one paste, and later
//   bytes are keys again, so esc and ctrl+c keep working. A paste that keeps
//   arriving is never cut; its end marker coming late is then a stray one.
//
// Mouse
//   SGR ESC [ < b ; x ; y M (press or motion) / m (release), and X10 ESC [ M b x y
//   (three raw bytes, each value + 32), become MouseMsg with zero-based cells.
//
// Terminal reply strings
//   OSC (ESC ]), DCS (ESC P), APC (ESC _), PM (ESC ^) and SOS (ESC X) strings, ended by BEL or
//   ESC \, are dropped whole however many reads they span: the answers a terminal gives to
//   queries (colours, modes, capabilities) that another program sent just before the run. An
//   ESC followed by anything else ends the string too and is read anew. The introducer alone
//   followed by a pause is the Alt key it also is ("alt+]", "alt+P"): after ESC ], ESC P and
//   ESC _, which begin replies, the pause is the reply time-out (a slow link may pause right
//   there), after the others the escape time-out. A string whose end does not come ends after
//   the reply time-out without a byte, its bytes dropped. A string of any length is dropped
//   whole; past 65536 bytes a control byte ends it and is read as a key. Nothing of a string
//   is held in memory.
//
// 8-bit controls
//   C1 controls, raw or in UTF-8 (C2 80..C2 9F), are ESC and a letter in one: CSI 9B, SS3 8F,
//   OSC 9D, DCS 90, APC 9F, PM 9E and SOS 98 begin what ESC [, ESC O, ESC ], ... begin; ST 9C
//   ends a string, and an introducer inside a string ends it as ESC does. A raw byte that is
//   part of a UTF-8 character stays that character's. A C1 introducer names no key: cut off
//   by a pause, it is dropped and what followed it is read anew.
//
// Dropped
//   Focus reports ESC [ I and ESC [ O; a stray ESC [ 201 ~; every other complete
//   escape sequence that names no key above, whole, so its bytes never show up as
//   typed text. A CSI sequence broken by a byte that cannot be part of it (a control
//   byte or a non-ASCII byte) is dropped up to that byte, which is then read anew. A
//   CSI sequence still unfinished after 256 bytes is dropped up to its final byte.
//
// The escape time-out (flush()): what an unfinished sequence means once no more
// bytes come
//   ESC "esc"; ESC ESC "esc", "esc"; ESC [ "alt+[" and ESC O "alt+O", with the bytes
//   after them read anew as keys (so ESC [ 1 ; gives "alt+[", "1", ";"); a partial
//   UTF-8 sequence gives U+FFFD for its lead byte and for each byte after it. The
//   same holds for an introducer followed at once by a control byte (ESC [ CR is
//   "alt+[", "enter").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/message.h"

namespace tui {

using Instant = std::chrono::steady_clock::time_point;

struct KeyDecoderTimeouts {
  // How long a started escape sequence waits for its next byte.
  std::chrono::milliseconds escape{50};
  // How long a bracketed paste waits for its next byte before it ends unfinished.
  std::chrono::milliseconds paste{1000};
  // How long a terminal's reply string waits for its next byte before it ends unfinished, and
  // how long ESC ], ESC P or ESC _ alone waits before it is an Alt key. As long as a paste's: a
  // reply cut by a slow connection must not be typed.
  std::chrono::milliseconds reply{1000};
};

class KeyDecoder {
 public:
  explicit KeyDecoder(KeyDecoderTimeouts timeouts = {}) : timeouts_(timeouts) {}

  // Feeds the bytes of one read that came at `now`; returns the messages they
  // complete, in order.
  std::vector<Msg> feed(std::string_view bytes, Instant now);

  // Resolves what has waited for its next byte past its time-out by `now`: an
  // unfinished sequence or reply string (as flush()) or an unfinished paste.
  std::vector<Msg> expire(Instant now);
  // When expire() will next have something to resolve if no byte comes; nullopt
  // when nothing waits.
  std::optional<Instant> deadline() const;

  // Resolves an unfinished sequence at once, as described above. Never ends a
  // bracketed paste.
  std::vector<Msg> flush();

  // True when flush() would resolve something: bytes are held outside a paste, or a reply
  // string has not ended.
  bool hasPending() const;

  // True while inside a bracketed paste (its end has not arrived yet).
  bool inPaste() const { return inPaste_; }

 private:
  void decode(std::vector<Msg>& out, bool flushing);
  std::vector<Msg> endPaste();
  size_t skipString(std::string_view s, size_t pos);
  // What a byte inside a reply string does: belongs to it, is its last, or ends it and is the
  // first byte after it.
  enum class StringByte { kText, kLast, kFirstAfter };
  StringByte stringByte(unsigned char b);
  bool holdsReplyIntroducer() const;

  KeyDecoderTimeouts timeouts_;
  Instant lastInput_{};  // when the latest byte came
  std::string pending_;  // bytes not yet turned into messages
  bool inPaste_ = false;
  std::string paste_;         // the paste's bytes so far
  bool skippingCsi_ = false;  // inside an over-long CSI sequence, up to its final byte
  bool inString_ = false;     // inside a reply string, dropped up to its end
  size_t stringLength_ = 0;   // the string's bytes so far
  struct StringCharacter {
    unsigned char lead = 0;  // the lead byte of the UTF-8 character under way in the string
    int continuations = 0;   // how many of its bytes are still to come
  };
  StringCharacter stringCharacter_;
};

}  // namespace tui
