// Searches that the scanner and the set read-back share, so that both cut
// segments at exactly the same bytes.
#include "scanengine/segment_search.h"

#include <algorithm>
#include <cstring>

namespace scanengine {

const char* FindSegmentEnd(const char* at, const char* end, char terminator, bool* lineBreak) {
  bool seen = false;
#if defined(__SSE2__)
  const __m128i terminators = _mm_set1_epi8(terminator);
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  for (; end - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const unsigned atEnd =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, terminators)));
    const unsigned atBreak = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, crs), _mm_cmpeq_epi8(bytes, lfs))));
    if (atEnd != 0) {
      const unsigned before = (atEnd & (~atEnd + 1)) - 1;
      *lineBreak = seen || (atBreak & before) != 0;
      return at + std::countr_zero(atEnd);
    }
    seen = seen || atBreak != 0;
  }
#endif
  for (; at < end; ++at) {
    if (*at == terminator) break;
    if (*at == '\r' || *at == '\n') seen = true;
  }
  *lineBreak = seen;
  return at;
}

namespace {

// Bit k of each mask tells about byte k of a chunk of up to 64 bytes.
struct ChunkMasks {
  uint64_t terminators;
  uint64_t crs;
  uint64_t lfs;
  uint64_t starts;  // capital letters and digits
};

ChunkMasks MasksOf(const char* at, size_t length, char terminator) {
  ChunkMasks masks{0, 0, 0, 0};
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i terminators = _mm_set1_epi8(terminator);
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  // Capital letters and digits, as signed compares after moving each range
  // to the bottom of the signed byte range.
  const __m128i upperBase = _mm_set1_epi8(static_cast<char>('A' + 128));
  const __m128i upperLimit = _mm_set1_epi8(static_cast<char>(-128 + 26));
  const __m128i digitBase = _mm_set1_epi8(static_cast<char>('0' + 128));
  const __m128i digitLimit = _mm_set1_epi8(static_cast<char>(-128 + 10));
  for (; k + 16 <= length; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
    auto bits = [](__m128i m) {
      return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
    };
    const __m128i upper = _mm_cmplt_epi8(_mm_sub_epi8(bytes, upperBase), upperLimit);
    const __m128i digit = _mm_cmplt_epi8(_mm_sub_epi8(bytes, digitBase), digitLimit);
    masks.terminators |= bits(_mm_cmpeq_epi8(bytes, terminators)) << k;
    masks.crs |= bits(_mm_cmpeq_epi8(bytes, crs)) << k;
    masks.lfs |= bits(_mm_cmpeq_epi8(bytes, lfs)) << k;
    masks.starts |= bits(_mm_or_si128(upper, digit)) << k;
  }
#endif
  for (; k < length; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    const char c = at[k];
    if (c == terminator) masks.terminators |= bit;
    if (c == '\r') masks.crs |= bit;
    if (c == '\n') masks.lfs |= bit;
    if (StartsSegment(static_cast<unsigned char>(c))) masks.starts |= bit;
  }
  return masks;
}

}  // namespace

bool IsPlainRun(const char* at, size_t length, char terminator, PlainRun* run) {
  if (length == 0 || StartsSegment(static_cast<unsigned char>(terminator)) ||
      terminator == '\r' || terminator == '\n' ||
      !StartsSegment(static_cast<unsigned char>(at[0])) || at[length - 1] != terminator)
    return false;
  // The separator is whatever follows the first terminator.
  const char* first = static_cast<const char*>(std::memchr(at, terminator, length));
  const size_t afterFirst = static_cast<size_t>(first - at) + 1;
  const char* separator = "";
  if (afterFirst + 1 < length && at[afterFirst] == '\r' && at[afterFirst + 1] == '\n')
    separator = "\r\n";
  else if (afterFirst < length && at[afterFirst] == '\n')
    separator = "\n";
  else if (afterFirst < length && at[afterFirst] == '\r')
    separator = "\r";
  const size_t separatorLength = std::strlen(separator);
  const bool crFirst = separator[0] == '\r';
  const int lfAt = separatorLength == 2 ? 2 : separator[0] == '\n' ? 1 : 0;

  // Bits shifted out of one chunk carry into the next: a terminator near a
  // chunk's end has its separator and next segment start in the following
  // chunk.
  int64_t segments = 0;
  uint64_t previous = 0;  // terminators of the previous chunk
  for (size_t offset = 0; offset < length; offset += 64) {
    const size_t size = std::min<size_t>(64, length - offset);
    const ChunkMasks m = MasksOf(at + offset, size, terminator);
    const uint64_t valid = size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
    auto shifted = [&](int by) {
      return by == 0 ? m.terminators : ((m.terminators << by) | (previous >> (64 - by)));
    };
    const uint64_t wantCr = crFirst ? shifted(1) & valid : 0;
    const uint64_t wantLf = lfAt > 0 ? shifted(lfAt) & valid : 0;
    const uint64_t wantStart = shifted(static_cast<int>(separatorLength) + 1) & valid;
    if (m.crs != wantCr || m.lfs != wantLf || (wantStart & ~m.starts) != 0) return false;
    segments += std::popcount(m.terminators);
    previous = m.terminators;
  }
  run->segments = segments;
  run->separator = separator;
  run->separatorLength = separatorLength;
  return true;
}

void AppendWithoutBreaks(const char* at, const char* stop, std::string& text) {
  ForEachPieceWithoutBreaks(at, stop,
                            [&](const char* piece, size_t length) { text.append(piece, length); });
}

}  // namespace scanengine
