// Fuzzes the key decoder. Any bytes must decode without a crash, and how they are split into
// reads must not matter: fed whole, byte by byte, or cut at any point, they give the same
// messages (and the same ones again once flush() resolves what is left). A bracketed paste
// after them must come out as one message holding exactly its bytes, none lost or repeated.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/key_decoder.h"

namespace {

// Every read comes at the same moment: no time-out is ever due.
const tui::Instant kAnyTime{};

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "key decoder check failed: %s\n", what);
    std::abort();
  }
}

// A message as text, so that two runs can be compared.
std::string describe(const tui::Msg& message) {
  if (const auto* key = std::get_if<tui::KeyMsg>(&message)) {
    std::string text = key->kind == tui::KeyMsg::Kind::Named ? "key " + key->named : "chars ";
    for (char32_t c : key->characters) text += std::to_string(static_cast<uint32_t>(c)) + ",";
    if (key->alt) text += " alt";
    if (key->paste) text += " paste";
    return text;
  }
  if (const auto* mouse = std::get_if<tui::MouseMsg>(&message)) {
    return "mouse " + std::to_string(mouse->x) + " " + std::to_string(mouse->y) + " " +
           std::to_string(static_cast<int>(mouse->action)) + " " +
           std::to_string(static_cast<int>(mouse->button)) + " " + std::to_string(mouse->alt) +
           std::to_string(mouse->ctrl) + std::to_string(mouse->shift);
  }
  return "other " + std::to_string(message.index());
}

void append(std::vector<std::string>& to, const std::vector<tui::Msg>& messages) {
  for (const tui::Msg& message : messages) to.push_back(describe(message));
}

struct Decoded {
  std::vector<std::string> fed;      // what the feeds gave
  std::vector<std::string> flushed;  // what flush() gave afterwards
  bool inPaste = false;
  bool operator==(const Decoded&) const = default;
};

// Feeds `bytes` cut at the given offsets (ascending), then flushes.
Decoded decodeInPieces(std::string_view bytes, const std::vector<size_t>& cuts) {
  tui::KeyDecoder decoder;
  Decoded result;
  size_t from = 0;
  for (size_t cut : cuts) {
    append(result.fed, decoder.feed(bytes.substr(from, cut - from), kAnyTime));
    from = cut;
  }
  append(result.fed, decoder.feed(bytes.substr(from), kAnyTime));
  result.inPaste = decoder.inPaste();
  append(result.flushed, decoder.flush());
  check(!decoder.hasPending(), "flush() leaves nothing pending");
  return result;
}

// Every split of `bytes` into two reads, and into single bytes, against one read. Long inputs
// take a spread of split points, so a run stays quick.
void checkSplits(std::string_view bytes) {
  const Decoded whole = decodeInPieces(bytes, {});
  const size_t step = bytes.size() <= 256 ? 1 : bytes.size() / 128;
  for (size_t cut = 1; cut < bytes.size(); cut += step) {
    check(decodeInPieces(bytes, {cut}) == whole, "a split into two reads changes nothing");
  }
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < bytes.size(); ++i) everyByte.push_back(i);
  check(decodeInPieces(bytes, everyByte) == whole, "byte-by-byte reads change nothing");
}

// The payload made valid UTF-8 (each byte above 0x7F becomes the two-byte form of U+0080 plus
// its low bits) and free of the paste's end marker.
std::string pastePayload(std::string_view bytes) {
  std::string payload;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      payload += static_cast<char>(c);
    } else {
      payload += static_cast<char>(0xC2 + ((c - 0x80) >> 6));
      payload += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  for (size_t at; (at = payload.find("\x1b[201~")) != std::string::npos;) payload[at + 5] = 'x';
  return payload;
}

std::u32string decodeValidUtf8(std::string_view text) {
  std::u32string result;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      result += lead;
      i += 1;
    } else {
      result += static_cast<char32_t>((lead & 0x1F) << 6 | (text[i + 1] & 0x3F));
      i += 2;
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkSplits(bytes);

  // Whatever came before, once it is resolved, a paste is delivered whole.
  const size_t prefixLength = size == 0 ? 0 : data[0] % 16;
  const std::string_view prefix = bytes.substr(0, std::min(prefixLength, size));
  const std::string payload = pastePayload(bytes.substr(prefix.size()));
  const std::string paste = "\x1b[200~" + payload + "\x1b[201~";
  tui::KeyDecoder decoder;
  decoder.feed(prefix, kAnyTime);
  decoder.flush();
  if (decoder.inPaste()) return 0;  // the prefix opened a paste of its own
  std::vector<size_t> cuts;
  for (size_t cut = 1 + size % 7; cut < paste.size(); cut += 1 + (cut * 31 + size) % 13) {
    cuts.push_back(cut);
  }
  for (const std::vector<size_t>& pieces : {std::vector<size_t>{}, cuts}) {
    tui::KeyDecoder copy = decoder;
    std::vector<tui::Msg> messages;
    size_t from = 0;
    for (size_t cut : pieces) {
      for (tui::Msg& m : copy.feed(std::string_view(paste).substr(from, cut - from), kAnyTime)) {
        messages.push_back(std::move(m));
      }
      from = cut;
    }
    for (tui::Msg& m : copy.feed(std::string_view(paste).substr(from), kAnyTime)) {
      messages.push_back(std::move(m));
    }
    check(!copy.inPaste() && !copy.hasPending(), "the paste has ended");
    if (payload.empty()) {
      check(messages.empty(), "an empty paste gives no message");
      continue;
    }
    check(messages.size() == 1, "a paste is one message");
    const auto* key = std::get_if<tui::KeyMsg>(&messages[0]);
    check(key != nullptr && key->paste && key->kind == tui::KeyMsg::Kind::Characters,
          "a paste is a pasted characters message");
    check(key->characters == decodeValidUtf8(payload), "a paste keeps every byte once");
  }
  return 0;
}
