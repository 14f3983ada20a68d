// Searches that the scanner and the set read-back share, so that both cut
// segments at exactly the same bytes.
#include "scanengine/segment_search.h"


namespace scanengine {

// Tests whole sixteen-byte blocks first and the rest byte by byte. `seen` carries a break over
// from earlier blocks; with no terminator it tells about all of [at, end).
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
      // Keeps the bits below the first terminator: 0b101000 has the lowest bit 8, so the mask is 7
      // and only breaks at bytes 0 to 2 count, the terminator being byte 3.
      const unsigned before = (atEnd & (~atEnd + 1)) - 1;
      *lineBreak = seen || (atBreak & before) != 0;
      return at + std::countr_zero(atEnd);
    }
    seen = seen || atBreak != 0;
  }
#endif
  for (; at < end; ++at) {
    // Tested before the breaks, so a CR or LF that is the terminator does not count as a break
    // before itself.
    if (*at == terminator) break;
    if (*at == '\r' || *at == '\n') seen = true;
  }
  *lineBreak = seen;
  return at;
}

BinarySegment FindBinaryPayload(const char* at, const char* end, char separator, char terminator,
                                const char** payload, const char** stop) {
  // Line breaks are left out, but for one that is the separator or the
  // terminator itself: "BI", a CR terminator and "N*" are two segments.
  auto next = [&]() -> int {
    while (at < end && (*at == '\r' || *at == '\n') && *at != separator && *at != terminator) ++at;
    return at < end ? static_cast<unsigned char>(*at++) : -1;
  };
  if (next() != 'B') return BinarySegment::No;
  const int second = next();
  const int third = next();
  const bool bin = second == 'I' && third == 'N';
  if (!(bin || (second == 'D' && third == 'S'))) return BinarySegment::No;
  if (next() != static_cast<unsigned char>(separator)) return BinarySegment::No;
  if (!bin) {  // BDS01, the filter code
    int c;
    while ((c = next()) >= 0 && c != static_cast<unsigned char>(separator)) {
      if (c == static_cast<unsigned char>(terminator)) return BinarySegment::Invalid;
    }
    if (c < 0) return BinarySegment::PastEnd;
  }
  uint64_t length = 0;
  int digits = 0;
  for (int c = next();; c = next()) {
    if (c < 0) return BinarySegment::PastEnd;
    if (c == static_cast<unsigned char>(separator) && digits > 0) break;
    if (c < '0' || c > '9') return BinarySegment::Invalid;
    // More digits than any input can hold bytes are no length.
    if (++digits > 18) return BinarySegment::Invalid;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  if (length >= static_cast<uint64_t>(end - at)) return BinarySegment::PastEnd;
  if (at[length] != terminator) return BinarySegment::Invalid;
  *payload = at;
  *stop = at + length;
  return BinarySegment::Yes;
}

bool IsPlainRun(const char* at, size_t length, char terminator, PlainRun* run) {
  if (length == 0 || StartsSegment(static_cast<unsigned char>(terminator)) ||
      terminator == '\r' || terminator == '\n' ||
      !StartsSegment(static_cast<unsigned char>(at[0])) || at[length - 1] != terminator)
    return false;
  // The check above found a terminator in the last byte, so this search ends inside the run.
  const char* separator = PlainSeparator(at, length, terminator);
  const size_t separatorLength = separator[0] == '\0' ? 0 : separator[1] == '\0' ? 1 : 2;
  const bool crFirst = separator[0] == '\r';
  const int lfAt = separatorLength == 2 ? 2 : separator[0] == '\n' ? 1 : 0;

  // CR and LF may stand only where the separator puts them; bits shifted out
  // of one chunk carry into the next. The byte after each terminator's
  // separator must start the next segment.
  int64_t segments = 0;
  uint64_t previous = 0;  // terminators of the previous chunk
  for (size_t offset = 0; offset < length; offset += 64) {
    const size_t size = length - offset < 64 ? length - offset : 64;
    const ChunkMasks m = MasksOf(at + offset, size, terminator);
    // Masks off the bits beyond a short last chunk, such as the separator the final terminator
    // would ask for. A shift by 64 is undefined, hence the separate full case.
    const uint64_t valid = size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
    // A terminator at bit 63 asks for a CR at bit 0, or for the LF of a CR LF at bit 1, of the
    // next chunk. `by` must not be 0, which would shift by 64.
    auto shifted = [&](int by) { return (m.terminators << by) | (previous >> (64 - by)); };
    const uint64_t wantCr = crFirst ? shifted(1) & valid : 0;
    const uint64_t wantLf = lfAt > 0 ? shifted(lfAt) & valid : 0;
    // Equality catches both a missing separator and a stray break.
    if (m.crs != wantCr || m.lfs != wantLf) return false;
    for (uint64_t t = m.terminators; t != 0; t &= t - 1) {
      const size_t end = offset + static_cast<size_t>(std::countr_zero(t));
      ++segments;
      const size_t next = end + 1 + separatorLength;
      if (end + 1 < length &&
          (next >= length || !StartsSegment(static_cast<unsigned char>(at[next]))))
        return false;
    }
    previous = m.terminators;
  }
  run->segments = segments;
  // Points to a string literal, so it stays valid after the input is gone.
  run->separator = separator;
  run->separatorLength = separatorLength;
  return true;
}

// `text` keeps what it already holds; [at, stop) must not lie inside it, since growing may move
// its storage.
void AppendWithoutBreaks(const char* at, const char* stop, std::string& text) {
  ForEachPieceWithoutBreaks(at, stop,
                            [&](const char* piece, size_t length) { text.append(piece, length); });
}

}  // namespace scanengine
