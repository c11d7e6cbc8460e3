#pragma once

// Turns the bytes read from a terminal into key and mouse messages. Pure: no I/O and no clock
// of its own (the reader says when bytes came and what time it is); bytes may arrive split at
// any point across reads, and every split decodes the same.
//
// The contract, case by case, is key_decoder_test.cpp: the DecodeTest table (control bytes,
// Alt, the cursor and function keys of xterm, VT220, rxvt, tmux and the Linux console with
// their modifiers, bracketed paste, SGR and X10 mouse, 8-bit controls, and what is dropped:
// terminal replies, focus reports, sequences that name no key), TimeOutsAcrossReads for what
// a pause makes of unfinished input, and ReplyPastItsBoundIsDroppedWhole. In short: a lone
// ESC is "esc" only after the escape time-out; a paste is one message and is cut only after
// the paste time-out without a byte; a reply string is dropped whole without being held in
// memory.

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
