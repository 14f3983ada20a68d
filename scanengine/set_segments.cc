// Reading a transaction set back from the input and cutting it into
// segments, by the same rules as the scanner reads them.
#include <bit>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "scanengine/scan_engine.h"

namespace scanengine {
namespace {

// The first byte equal to `terminator` in [at, end), or `end` when there is
// none; *lineBreak tells whether a CR or an LF stands before it. Segments
// are short, so one pass over sixteen bytes at a time is cheaper than a
// library search for the terminator and two more for CR and LF.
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

// Appends the bytes of [at, stop) to `text`, leaving out every CR and LF: the
// pieces between line breaks are appended whole.
void AppendWithoutBreaks(const char* at, const char* stop, std::string& text) {
  const char* piece = at;
  auto cutAt = [&](const char* lineBreak) {
    if (lineBreak > piece) text.append(piece, static_cast<size_t>(lineBreak - piece));
    piece = lineBreak + 1;
  };
#if defined(__SSE2__)
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  for (; stop - at >= 16; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    for (unsigned breaks = static_cast<unsigned>(_mm_movemask_epi8(
             _mm_or_si128(_mm_cmpeq_epi8(bytes, crs), _mm_cmpeq_epi8(bytes, lfs))));
         breaks != 0; breaks &= breaks - 1)
      cutAt(at + std::countr_zero(breaks));
  }
#endif
  for (; at < stop; ++at)
    if (*at == '\r' || *at == '\n') cutAt(at);
  cutAt(stop);
}

}  // namespace

std::string ReadSetBytes(const char* fileName, const TransactionSetRecord& set) {
  std::string bytes;
  if (set.Offset < 0 || set.Length <= 0) return bytes;
  platform::ReadOnlyFile file;
  if (!file.Open(fileName, nullptr)) return bytes;
  bytes.resize(static_cast<size_t>(set.Length));
  int64_t got = file.ReadAt(static_cast<uint64_t>(set.Offset), bytes.data(), bytes.size());
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

int32_t GetTransactionSegments(const char* fileName, const InterchangeRecord& interchange,
                               const TransactionSetRecord& set, SegmentList& segments) {
  const std::string bytes = ReadSetBytes(fileName, set);
  if (bytes.empty()) return -1;
  const char terminator = static_cast<char>(interchange.SegmentTerminator & 0xFF);
  if (bytes.find(terminator) == std::string::npos) return -1;

  // Elements are overwritten in place so that their storage is reused from
  // one set to the next.
  if (segments.empty()) segments.emplace_back();
  segments[0].clear();
  size_t used = 1;
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  auto startsSegment = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  while (at < end) {
    // Outside a segment: everything up to a capital letter or digit is
    // skipped, terminators included.
    while (at < end && (*at == terminator || !startsSegment(static_cast<unsigned char>(*at))))
      ++at;
    if (at == end) break;
    bool lineBreak = false;
    const char* stop = FindSegmentEnd(at, end, terminator, &lineBreak);
    if (stop == end) break;  // an unterminated tail is dropped
    if (used == segments.size()) segments.emplace_back();
    std::string& text = segments[used++];
    const size_t length = static_cast<size_t>(stop - at);
    if (!lineBreak) {
      text.assign(at, length);
    } else {
      text.clear();
      AppendWithoutBreaks(at, stop, text);
    }
    at = stop + 1;
  }
  segments.resize(used);
  return 0;
}

}  // namespace scanengine
