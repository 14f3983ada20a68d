// Searches that the scanner and the set read-back share, so that both cut
// segments at exactly the same bytes.
#include "scanengine/segment_search.h"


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

bool IsPlainRun(const char* at, size_t length, char terminator, PlainRun* run) {
  return CutPlainRun(at, length, terminator, run, [](const char*, size_t) {});
}

void AppendWithoutBreaks(const char* at, const char* stop, std::string& text) {
  ForEachPieceWithoutBreaks(at, stop,
                            [&](const char* piece, size_t length) { text.append(piece, length); });
}

}  // namespace scanengine
