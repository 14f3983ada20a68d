// Where segments lie in a run of input bytes: the one rule the scanner, the
// set read-back and the writer's streaming pass all cut segments by, so that
// they agree byte for byte. Not part of the engine's installed interface.
#ifndef SEGSWEEP_SCANENGINE_SEGMENT_SEARCH_H_
#define SEGSWEEP_SCANENGINE_SEGMENT_SEARCH_H_

#include <bit>
#include <cstddef>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scanengine {

// True when the byte `c` can be the first byte of a segment: a capital
// letter or a digit.
inline bool StartsSegment(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The first byte in [at, end) that can start a segment, or `end` when there
// is none; everything before it (terminators, line breaks, blanks, stray
// bytes) belongs to no segment. A terminator that is itself a capital letter
// or digit stops the search: the scanner refuses the empty segment it
// begins, and the read-back of a set steps over it.
inline const char* FindSegmentStart(const char* at, const char* end) {
  while (at < end && !StartsSegment(static_cast<unsigned char>(*at))) ++at;
  return at;
}

// The first byte equal to `terminator` in [at, end), or `end` when there is
// none; *lineBreak tells whether a CR or an LF stands before it. Segments are
// short, so one pass over sixteen bytes at a time is cheaper than a library
// search for the terminator and two more for CR and LF.
const char* FindSegmentEnd(const char* at, const char* end, char terminator, bool* lineBreak);

// Binary segments carry raw data whose length an element gives: BIN01 the
// length of BIN02, BDS02 that of BDS03. The data is that many bytes of the
// input, read as they are (line breaks, terminators and separators
// included), starting right after the separator that follows the length;
// the segment's terminator follows the data at once. Everything before the
// data (the ID, BDS01, the length) is read as any segment is, line breaks
// left out (but for a CR or LF that is the separator or the terminator).
enum class BinarySegment {
  No,       // the segment is no BIN or BDS segment
  Yes,      // *payload and *stop are set
  Invalid,  // the length is not all digits, or no terminator follows the data
  PastEnd,  // the data runs past `end`
};

// Whether the segment that starts at `at` (a byte that starts a segment) is
// a binary segment of an interchange with these delimiters: an ID of "BIN"
// or "BDS" followed by `separator`. For Yes, *payload is the data's first
// byte and *stop the terminator after it.
BinarySegment FindBinaryPayload(const char* at, const char* end, char separator, char terminator,
                                const char** payload, const char** stop);

// What a run of bytes looks like when every segment in it is followed by
// its terminator and one and the same separator.
struct PlainRun {
  int64_t segments;     // segments in the run
  const char* separator;  // "", "\r\n", "\n" or "\r": what follows each terminator
  size_t separatorLength;
};

// True when the `length` bytes at `at` are plain: they begin with a byte that
// starts a segment and end with `terminator`, hold no CR or LF but right
// after a terminator, and every terminator but the last is followed by the
// same separator ("", CR LF, LF or CR) and then by a byte that starts a
// segment. Such a run is cut into segments by its terminators alone, with
// nothing between them to skip; *run then tells the count and the
// separator. False, with *run unchanged, for anything else (a terminator
// that is a capital letter, a digit, CR or LF included). One pass over
// sixty-four bytes at a time.
bool IsPlainRun(const char* at, size_t length, char terminator, PlainRun* run);

// The separator a plain run would have: what follows its first terminator,
// CR LF, LF, CR or nothing.
// Requires: the `length` bytes at `at` hold `terminator`.
inline const char* PlainSeparator(const char* at, size_t length, char terminator) {
  size_t afterFirst = 0;
  while (at[afterFirst] != terminator) ++afterFirst;
  ++afterFirst;
  if (afterFirst + 1 < length && at[afterFirst] == '\r' && at[afterFirst + 1] == '\n')
    return "\r\n";
  if (afterFirst < length && at[afterFirst] == '\n') return "\n";
  if (afterFirst < length && at[afterFirst] == '\r') return "\r";
  return "";
}

// Terminators, CRs and LFs of a chunk of up to 64 bytes: bit k tells about
// byte k.
struct ChunkMasks {
  uint64_t terminators;
  uint64_t crs;
  uint64_t lfs;
};

inline ChunkMasks MasksOf(const char* at, size_t length, char terminator) {
  ChunkMasks masks{0, 0, 0};
  size_t k = 0;
#if defined(__SSE2__)
  const __m128i terminators = _mm_set1_epi8(terminator);
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  auto bits = [](__m128i m) {
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
  };
  for (; k + 16 <= length; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
    masks.terminators |= bits(_mm_cmpeq_epi8(bytes, terminators)) << k;
    masks.crs |= bits(_mm_cmpeq_epi8(bytes, crs)) << k;
    masks.lfs |= bits(_mm_cmpeq_epi8(bytes, lfs)) << k;
  }
#endif
  for (; k < length; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    if (at[k] == terminator) masks.terminators |= bit;
    if (at[k] == '\r') masks.crs |= bit;
    if (at[k] == '\n') masks.lfs |= bit;
  }
  return masks;
}

// Cuts a clean run, one whose segments follow each other with nothing
// between them but CR and LF bytes (as in a file wrapped at a fixed width,
// with line breaks inside segments too): calls piece(bytes, length) for each
// stretch of a segment's bytes between line breaks, end() after each
// segment's last piece, and sets *segments to their count. Returns false at
// the first fault: the run does not begin with a byte that starts a segment
// or end with `terminator`, a terminator is followed, after any CR and LF, by
// a byte that starts no segment, or a segment is empty; piece and end may
// then have seen the segments before it. A clean run cuts into the same
// segments as the set read-back; a terminator that is a capital letter, a
// digit, CR or LF makes no clean run.
template <typename Piece, typename End>
inline bool CutCleanRun(const char* at, size_t length, char terminator, int64_t* segments,
                        Piece piece, End end) {
  if (length == 0 || StartsSegment(static_cast<unsigned char>(terminator)) ||
      terminator == '\r' || terminator == '\n' ||
      !StartsSegment(static_cast<unsigned char>(at[0])) || at[length - 1] != terminator)
    return false;
  int64_t count = 0;
  size_t runStart = 0;
  bool afterTerminator = false;
  for (size_t offset = 0; offset < length; offset += 64) {
    const size_t size = length - offset < 64 ? length - offset : 64;
    const ChunkMasks m = MasksOf(at + offset, size, terminator);
    for (uint64_t special = m.terminators | m.crs | m.lfs; special != 0; special &= special - 1) {
      const size_t p = offset + static_cast<size_t>(std::countr_zero(special));
      if (p > runStart) {
        if (afterTerminator) {
          if (!StartsSegment(static_cast<unsigned char>(at[runStart]))) return false;
          afterTerminator = false;
        }
        piece(at + runStart, p - runStart);
      }
      if (at[p] == terminator) {
        if (afterTerminator) return false;
        end();
        ++count;
        afterTerminator = true;
      }
      runStart = p + 1;
    }
  }
  *segments = count;
  return true;
}

// Appends the bytes of [at, stop) to `text`, leaving out every CR and LF; the
// pieces between line breaks are appended whole.
void AppendWithoutBreaks(const char* at, const char* stop, std::string& text);

// Calls put(piece, length) for each run of bytes of [at, stop) between CR
// and LF bytes, in order; empty runs are skipped. Inline so that a caller's
// copy into its own buffer costs no call per piece.
template <typename Put>
inline void ForEachPieceWithoutBreaks(const char* at, const char* stop, Put put) {
  const char* piece = at;
  auto cutAt = [&](const char* lineBreak) {
    if (lineBreak > piece) put(piece, static_cast<size_t>(lineBreak - piece));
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

// Cuts the bytes [at, end) of a transaction set into segments by the rules
// the scanner reads them with: a segment starts at a byte that starts a
// segment and ends before `terminator`; bytes between segments, empty
// segments and an unterminated tail belong to none. Calls piece(bytes,
// length) for each stretch of a segment's bytes, in order, with every CR and
// LF left out but those inside a binary segment's data, which comes as it
// stands, and end() after each segment's last piece. Returns the number of
// segments.
template <typename Piece, typename End>
inline int64_t WalkSegments(const char* at, const char* end, char terminator, char separator,
                            Piece piece, End segmentEnd) {
  int64_t count = 0;
  while (at < end) {
    at = FindSegmentStart(at, end);
    if (at == end) break;
    if (*at == terminator) {  // an empty segment
      ++at;
      continue;
    }
    const char* payload = nullptr;
    const char* stop = nullptr;
    if (*at == 'B' &&
        FindBinaryPayload(at, end, separator, terminator, &payload, &stop) == BinarySegment::Yes) {
      ForEachPieceWithoutBreaks(at, payload, piece);
      if (stop > payload) piece(payload, static_cast<size_t>(stop - payload));
    } else {
      bool lineBreak = false;
      stop = FindSegmentEnd(at, end, terminator, &lineBreak);
      if (stop == end) break;
      if (!lineBreak) {
        piece(at, static_cast<size_t>(stop - at));
      } else {
        ForEachPieceWithoutBreaks(at, stop, piece);
      }
    }
    segmentEnd();
    ++count;
    at = stop + 1;
  }
  return count;
}

}  // namespace scanengine

#endif  // SEGSWEEP_SCANENGINE_SEGMENT_SEARCH_H_
