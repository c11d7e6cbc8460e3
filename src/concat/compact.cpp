#include "concat/compact.h"

#include <algorithm>
#include <array>
#include <cstring>

// The vector methods are left out on Windows: GCC there keeps the stack 16-byte aligned, and a
// spilled 32- or 64-byte vector register would be stored with an aligned move and crash.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#include <immintrin.h>
#define PLYFOLD_COMPACT_BLOCKS 1
#endif

namespace plyfold {

namespace {

enum ByteClass : unsigned char {
  kOrdinary,   // copied as it is
  kTab,        // deleted
  kRun,        // LF FF CR SPACE: a run of them becomes one space
  kTrimAscii,  // VT: kept inside the text, trimmed at the ends
  kTrimLead,   // first byte of a multi-byte white-space character (C2, E1, E2, E3)
};

constexpr std::array<ByteClass, 256> makeClasses() {
  std::array<ByteClass, 256> classes{};
  classes['\t'] = kTab;
  classes['\n'] = kRun;
  classes['\f'] = kRun;
  classes['\r'] = kRun;
  classes[' '] = kRun;
  classes['\v'] = kTrimAscii;
  classes[0xC2] = kTrimLead;
  classes[0xE1] = kTrimLead;
  classes[0xE2] = kTrimLead;
  classes[0xE3] = kTrimLead;
  return classes;
}

constexpr std::array<ByteClass, 256> kClasses = makeClasses();

enum class Match { kNone, kPartial, kComplete };

// Whether bytes are a multi-byte white-space character (U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), the start of one, or neither. These encodings are the
// only valid UTF-8 for those characters, so comparing bytes is the same as decoding.
Match matchWhiteSpace(const unsigned char* b, size_t n) {
  switch (b[0]) {
    case 0xC2:
      if (n == 1) return Match::kPartial;
      return (b[1] == 0x85 || b[1] == 0xA0) ? Match::kComplete : Match::kNone;
    case 0xE1:
      if (n == 1) return Match::kPartial;
      if (b[1] != 0x9A) return Match::kNone;
      if (n == 2) return Match::kPartial;
      return b[2] == 0x80 ? Match::kComplete : Match::kNone;
    case 0xE2:
      if (n == 1) return Match::kPartial;
      if (b[1] == 0x80) {
        if (n == 2) return Match::kPartial;
        return (b[2] <= 0x8A && b[2] >= 0x80) || b[2] == 0xA8 || b[2] == 0xA9 || b[2] == 0xAF
                   ? Match::kComplete
                   : Match::kNone;
      }
      if (b[1] == 0x81) {
        if (n == 2) return Match::kPartial;
        return b[2] == 0x9F ? Match::kComplete : Match::kNone;
      }
      return Match::kNone;
    case 0xE3:
      if (n == 1) return Match::kPartial;
      if (b[1] != 0x80) return Match::kNone;
      if (n == 2) return Match::kPartial;
      return b[2] == 0x80 ? Match::kComplete : Match::kNone;
    default:
      return Match::kNone;
  }
}

#ifdef PLYFOLD_COMPACT_BLOCKS

// Byte masks for pext: 0xFF in each byte whose bit is set in the index.
constexpr std::array<uint64_t, 256> makeByteMasks() {
  std::array<uint64_t, 256> masks{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned i = 0; i < 8; ++i) {
      if (bits & (1u << i)) masks[bits] |= uint64_t{0xFF} << (8 * i);
    }
  }
  return masks;
}

constexpr std::array<uint64_t, 256> kByteMasks = makeByteMasks();

constexpr size_t kBlock = 64;

// What both block methods do once they have a block's masks (a bit per byte: run characters,
// tabs): which bytes are kept, and the state the block leaves. Tabs are dropped, and a space
// whose nearest byte before it (tabs not counted) was a run character too.
struct BlockState {
  uint64_t inRun;     // the last byte that was not a tab was a run character
  uint64_t trailing;  // white space at the end of what was written

  __attribute__((always_inline, target("bmi,bmi2,popcnt,lzcnt"))) uint64_t keep(
      uint64_t runs, uint64_t tabs) const {
    const uint64_t nonTabs = ~tabs;
    const uint64_t afterRun = tabs == 0
                                  ? (runs << 1) | inRun
                                  : _pdep_u64((_pext_u64(runs, nonTabs) << 1) | inRun, nonTabs);
    return nonTabs & ~(runs & afterRun);
  }

  __attribute__((always_inline, target("bmi,bmi2,popcnt,lzcnt"))) void advance(uint64_t runs,
                                                                               uint64_t tabs,
                                                                               uint64_t kept) {
    if (kept & ~runs) {
      // Only the one space of a run can follow the last ordinary byte.
      trailing = (runs >> (63 - __builtin_clzll(kept))) & 1;
    } else {
      trailing += static_cast<uint64_t>(__builtin_popcountll(kept));
    }
    if (~tabs != 0) inRun = (runs >> (63 - __builtin_clzll(~tabs))) & 1;
  }
};

// The common case inside a text, 64 bytes at a time: blocks made only of ordinary bytes, tabs
// and run characters. Run characters become spaces and BlockState says which bytes stay; the
// kept bytes are packed eight at a time. The state afterwards is what the byte-by-byte method would
// leave. Stops before a block holding VT or the first byte of a multi-byte white-space character,
// and before a last partial block; returns the bytes consumed. Writes up to 8 bytes past what it
// keeps.
__attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt"))) size_t compactPlainBlocks(
    const unsigned char* in, size_t size, char*& outRef, bool& inRunRef, uint64_t& trailingRef) {
  // A byte's class bits are highTable[high nibble] & lowTable[low nibble].
  constexpr char kControlRun = 0x01;  // LF FF CR
  constexpr char kSpace = 0x02;
  constexpr char kVerticalTab = 0x04;
  constexpr char kC2 = 0x08;
  constexpr char kE1E2E3 = 0x10;
  constexpr char kTab = static_cast<char>(0x80);  // the sign bit, so movemask reads it directly
  const __m256i lowTable = _mm256_setr_epi8(
      kSpace, kE1E2E3, kC2 | kE1E2E3, kE1E2E3, 0, 0, 0, 0, 0, kTab, kControlRun, kVerticalTab,
      kControlRun, kControlRun, 0, 0, kSpace, kE1E2E3, kC2 | kE1E2E3, kE1E2E3, 0, 0, 0, 0, 0, kTab,
      kControlRun, kVerticalTab, kControlRun, kControlRun, 0, 0);
  const __m256i highTable = _mm256_setr_epi8(
      kControlRun | kVerticalTab | kTab, 0, kSpace, 0, 0, 0, 0, 0, 0, 0, 0, 0, kC2, 0, kE1E2E3, 0,
      kControlRun | kVerticalTab | kTab, 0, kSpace, 0, 0, 0, 0, 0, 0, 0, 0, 0, kC2, 0, kE1E2E3, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i careful = _mm256_set1_epi8(kVerticalTab | kC2 | kE1E2E3);
  const __m256i run = _mm256_set1_epi8(kControlRun | kSpace);
  const __m256i toSignBit = _mm256_set1_epi8(0x7F);
  const __m256i space = _mm256_set1_epi8(' ');

  char* out = outRef;
  BlockState state{inRunRef ? uint64_t{1} : 0, trailingRef};
  size_t i = 0;
  alignas(32) unsigned char mapped[kBlock];
  for (; i + kBlock <= size; i += kBlock) {
    uint64_t runs = 0;
    uint64_t tabs = 0;
    bool stop = false;
    for (size_t half = 0; half < 2; ++half) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 32 * half));
      const __m256i classes = _mm256_and_si256(
          _mm256_shuffle_epi8(lowTable, _mm256_and_si256(v, nibble)),
          _mm256_shuffle_epi8(highTable, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      const __m256i carefulBits = _mm256_and_si256(classes, careful);
      if (!_mm256_testz_si256(carefulBits, carefulBits)) {
        stop = true;
        break;
      }
      // A run character's class is 1 or 2: adding 0x7F with saturation sets its sign bit.
      const __m256i isRun = _mm256_adds_epu8(_mm256_and_si256(classes, run), toSignBit);
      runs |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(isRun))} << (32 * half);
      tabs |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(classes))} << (32 * half);
      _mm256_store_si256(reinterpret_cast<__m256i*>(mapped + 32 * half),
                         _mm256_blendv_epi8(v, space, isRun));
    }
    if (stop) break;
    const uint64_t keep = state.keep(runs, tabs);
    if (keep == ~uint64_t{0}) {
      std::memcpy(out, mapped, kBlock);
      out += kBlock;
    } else {
      for (size_t group = 0; group < kBlock / 8; ++group) {
        const unsigned groupKeep = static_cast<unsigned>(keep >> (8 * group)) & 0xFF;
        uint64_t word;
        std::memcpy(&word, mapped + 8 * group, 8);
        const uint64_t packed = _pext_u64(word, kByteMasks[groupKeep]);
        std::memcpy(out, &packed, 8);
        out += __builtin_popcount(groupKeep);
      }
    }
    state.advance(runs, tabs, keep);
  }
  outRef = out;
  inRunRef = state.inRun != 0;
  trailingRef = state.trailing;
  return i;
}

// The same blocks with AVX-512: masks straight from the comparisons, and the kept bytes packed
// by one compress instruction. Writes up to 64 bytes past what it keeps.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt"))) size_t
compactPlainBlocks512(const unsigned char* in, size_t size, char*& outRef, bool& inRunRef,
                      uint64_t& trailingRef) {
  const __m512i tab = _mm512_set1_epi8('\t'), lineFeed = _mm512_set1_epi8('\n'),
                formFeed = _mm512_set1_epi8('\f'), carriageReturn = _mm512_set1_epi8('\r'),
                space = _mm512_set1_epi8(' '), verticalTab = _mm512_set1_epi8('\v'),
                c2 = _mm512_set1_epi8(static_cast<char>(0xC2)),
                e1 = _mm512_set1_epi8(static_cast<char>(0xE1)),
                e2 = _mm512_set1_epi8(static_cast<char>(0xE2)),
                e3 = _mm512_set1_epi8(static_cast<char>(0xE3));
  char* out = outRef;
  BlockState state{inRunRef ? uint64_t{1} : 0, trailingRef};
  size_t i = 0;
  for (; i + kBlock <= size; i += kBlock) {
    const __m512i v = _mm512_loadu_si512(in + i);
    const uint64_t careful = _mm512_cmpeq_epi8_mask(v, verticalTab) |
                             _mm512_cmpeq_epi8_mask(v, c2) | _mm512_cmpeq_epi8_mask(v, e1) |
                             _mm512_cmpeq_epi8_mask(v, e2) | _mm512_cmpeq_epi8_mask(v, e3);
    if (careful != 0) break;
    const uint64_t runs =
        _mm512_cmpeq_epi8_mask(v, lineFeed) | _mm512_cmpeq_epi8_mask(v, formFeed) |
        _mm512_cmpeq_epi8_mask(v, carriageReturn) | _mm512_cmpeq_epi8_mask(v, space);
    const uint64_t tabs = _mm512_cmpeq_epi8_mask(v, tab);
    const uint64_t keep = state.keep(runs, tabs);
    const __m512i mapped = _mm512_mask_blend_epi8(runs, v, space);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, mapped));
    out += __builtin_popcountll(keep);
    state.advance(runs, tabs, keep);
  }
  outRef = out;
  inRunRef = state.inRun != 0;
  trailingRef = state.trailing;
  return i;
}

#endif  // PLYFOLD_COMPACT_BLOCKS

}  // namespace

bool WhitespaceCompactor::supports(ScanMethod method) {
  switch (method) {
    case ScanMethod::kBest:
    case ScanMethod::kBytes:
      return true;
#ifdef PLYFOLD_COMPACT_BLOCKS
    case ScanMethod::kAvx2Blocks:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    case ScanMethod::kAvx512Blocks:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#endif
    default:
      return false;
  }
}

namespace {

WhitespaceCompactor::ScanMethod bestMethod() {
  using ScanMethod = WhitespaceCompactor::ScanMethod;
  static const ScanMethod best =
      WhitespaceCompactor::supports(ScanMethod::kAvx512Blocks) ? ScanMethod::kAvx512Blocks
      : WhitespaceCompactor::supports(ScanMethod::kAvx2Blocks) ? ScanMethod::kAvx2Blocks
                                                               : ScanMethod::kBytes;
  return best;
}

}  // namespace

WhitespaceCompactor::WhitespaceCompactor(ScanMethod method)
    : method_(method == ScanMethod::kBest || !supports(method) ? bestMethod() : method) {}

void WhitespaceCompactor::writeOther(const unsigned char* bytes, size_t size, char*& out) {
  leading_ = false;
  inRun_ = false;
  trailing_ = 0;
  std::memcpy(out, bytes, size);
  out += size;
}

void WhitespaceCompactor::writeTrimmable(const unsigned char* bytes, size_t size, char*& out) {
  if (leading_) return;
  inRun_ = false;
  trailing_ += size;
  std::memcpy(out, bytes, size);
  out += size;
}

// One byte, in any state. Tabs are dropped before anything else looks at the bytes, so a tab
// neither breaks a run nor a multi-byte character.
void WhitespaceCompactor::step(unsigned char byte, char*& out) {
  const ByteClass byteClass = kClasses[byte];
  if (byteClass == kTab) return;
  if (carryLength_ > 0) {
    unsigned char candidate[4];
    std::memcpy(candidate, carry_, carryLength_);
    candidate[carryLength_] = byte;
    const Match match = matchWhiteSpace(candidate, carryLength_ + 1);
    if (match == Match::kComplete) {
      const size_t length = carryLength_ + 1;
      carryLength_ = 0;
      writeTrimmable(candidate, length, out);
      return;
    }
    if (match == Match::kPartial) {
      carry_[carryLength_++] = byte;
      return;
    }
    // Not white space after all. The held bytes are continuation bytes (or one lead byte), so
    // only this byte can begin another character.
    writeOther(carry_, carryLength_, out);
    carryLength_ = 0;
  }
  switch (byteClass) {
    case kOrdinary:
      writeOther(&byte, 1, out);
      return;
    case kRun:
      if (leading_ || inRun_) return;
      writeTrimmable(reinterpret_cast<const unsigned char*>(" "), 1, out);
      inRun_ = true;
      return;
    case kTrimAscii:
      writeTrimmable(&byte, 1, out);
      return;
    case kTrimLead:
      carry_[0] = byte;
      carryLength_ = 1;
      return;
    case kTab:
      return;
  }
}

void WhitespaceCompactor::compactBytes(const unsigned char*& p, const unsigned char* end,
                                       char*& out) {
  while (p < end) {
    if (carryLength_ == 0 && !leading_) {
      // Inside the text: copy ordinary bytes in a tight loop.
      char* o = out;
      while (p < end && kClasses[*p] == kOrdinary) *o++ = static_cast<char>(*p++);
      if (o != out) {
        out = o;
        inRun_ = false;
        trailing_ = 0;
      }
      if (p == end) break;
    }
    step(*p++, out);
  }
}

size_t WhitespaceCompactor::feed(const char* in, size_t size, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const unsigned char* const end = p + size;
  char* const start = out;
#ifdef PLYFOLD_COMPACT_BLOCKS
  if (method_ != ScanMethod::kBytes) {
    while (p < end) {
      if (carryLength_ == 0 && !leading_) {
        const size_t rest = static_cast<size_t>(end - p);
        p += method_ == ScanMethod::kAvx512Blocks
                 ? compactPlainBlocks512(p, rest, out, inRun_, trailing_)
                 : compactPlainBlocks(p, rest, out, inRun_, trailing_);
      }
      // The block that stopped the fast method, or the leading white space, or the last bytes.
      compactBytes(p, std::min<const unsigned char*>(end, p + kBlock), out);
    }
    return static_cast<size_t>(out - start);
  }
#endif
  compactBytes(p, end, out);
  return static_cast<size_t>(out - start);
}

size_t WhitespaceCompactor::finish(char* out) {
  char* const start = out;
  if (carryLength_ > 0) {
    writeOther(carry_, carryLength_, out);
    carryLength_ = 0;
  }
  return static_cast<size_t>(out - start);
}

std::string removeTabsAndSpaces(std::string_view content) {
  std::string result(content.size() + WhitespaceCompactor::kOutputSlack, '\0');
  WhitespaceCompactor compactor;
  size_t written = compactor.feed(content.data(), content.size(), result.data());
  written += compactor.finish(result.data() + written);
  result.resize(written - compactor.trailingLength());
  return result;
}

}  // namespace plyfold
