// Steps of the scan that the engine's own files share: ISA recognition,
// element values and record text fields. Not part of the engine's interface.
#ifndef SEGSWEEP_SCANENGINE_SCAN_INTERNAL_H_
#define SEGSWEEP_SCANENGINE_SCAN_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scanengine/scan_input.h"
#include "scanengine/segment_search.h"

namespace scanengine {

inline constexpr int IsaLength = 105;

// CR and LF: the bytes a wrapped file puts anywhere, inside segments too.
inline bool IsLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }

// NUL and Ctrl-Z: the bytes that pad the stretches between interchanges,
// passed over there as line breaks are.
inline bool IsPadding(unsigned char c) { return c == '\0' || c == 0x1A; }

// Whether the bytes at `p` are a UTF-8 byte order mark (EF BB BF).
inline bool IsByteOrderMark(const unsigned char* p, int64_t readable) {
  return readable >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

// Whether the byte `c` may stand between two segments of an interchange.
inline bool IsSegmentGap(unsigned char c) { return c == ' ' || c == '\t' || IsLineBreak(c); }

// Whether the bytes of a segment ID are capital letters and digits only.
inline bool IsValidSegmentId(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!StartsSegment(static_cast<unsigned char>(c))) return false;
  return true;
}

// Whether the segment `text` (without its terminator) has a valid ID: the
// bytes before its first `separator`, line breaks left out (a separator
// that is itself a CR or LF ends the ID all the same).
inline bool HasValidId(std::string_view text, char separator) {
  size_t characters = 0;
  for (char c : text) {
    if (c == separator) break;
    if (IsLineBreak(static_cast<unsigned char>(c))) continue;
    if (!StartsSegment(static_cast<unsigned char>(c))) return false;
    ++characters;
  }
  return characters > 0;
}

// The length of the multi-byte UTF-8 character that begins at `p` (a lead
// byte followed by all of its continuation bytes), 0 when none begins there.
inline int Utf8CharacterAt(const unsigned char* p, int64_t readable) {
  if (readable < 2) return 0;
  const unsigned char lead = p[0];
  const int size = lead >= 0xC2 && lead <= 0xDF ? 2
                   : lead >= 0xE0 && lead <= 0xEF ? 3
                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                  : 0;
  if (size == 0 || readable < size) return 0;
  for (int k = 1; k < size; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return size;
}

// True when `c` can be an element separator: no letter, digit, blank, tab,
// CR or LF.
inline bool CanSeparateElements(unsigned char c) {
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == ' ' || c == '\t' || IsLineBreak(c));
}

// Reads the bytes of buffer[0, length) from `at` on with the line breaks
// left out, as a wrapped segment is read.
struct UnwrappedReader {
  const unsigned char* buffer;
  int64_t length;
  int64_t at;

  // The next byte that is no line break, -1 at the end of the buffer.
  int Next() {
    while (at < length && IsLineBreak(buffer[at])) ++at;
    return at < length ? buffer[at++] : -1;
  }
};

// True when the IsaLength bytes at `p` hold "ISA", fifteen more copies of the
// byte at 3 at the element separator positions, and a byte at 104 that
// differs from it. False when fewer than IsaLength bytes are readable.
bool IsIsaHeader(const unsigned char* p, int64_t readable);

// Whether the "ISA" at `offset`, followed by a byte that can separate
// elements, is meant as an interchange header, damaged or not: its bytes 3
// and 6 agree, or the end of the buffer comes before its byte 6, or one
// byte that can separate elements stands at least eight times among its
// first 105 characters, line breaks left out (a header holds sixteen). The
// characters are counted up to a line break that is followed by another
// "ISA". Text that begins with "ISA" (a file name such as ISA_0001.edi, a
// mail header) is none.
bool LooksLikeIsa(const unsigned char* buffer, int64_t length, int64_t offset);

// Whether the bytes from `offset` on, as far as an ISA spans (line breaks
// left out) and a few more, hold a multi-byte UTF-8 character.
bool HoldsUtf8Character(const unsigned char* buffer, int64_t length, int64_t offset);

enum class IsaOutcome { Accepted, Rejected, NoRoom };

// What an accepted ISA gives the scanner.
struct AcceptedIsa {
  char text[IsaLength];        // CR and LF removed
  int64_t occupied;            // buffer bytes the ISA spans: 105 or more
  unsigned char terminator;    // the byte right after those bytes
  unsigned char elementSeparator;
};

// Decides whether an interchange starts at `offset`, where the bytes are
// "ISA" (line breaks may stand between the letters). The ISA is the 105
// characters collected from `offset` on, leaving out every CR and LF,
// however many there are, and it occupies the bytes they span; when they
// fail the header test, the raw 105 bytes at `offset` are tried, for an ISA
// whose delimiters are themselves CR or LF. The
// terminator is the byte after those bytes, with two rules for a line break
// there:
// - the break (CR, LF or CR LF) is a wrap, and the byte after it the
//   terminator, when that byte is no CR or LF and is followed at once (line
//   breaks left out) by "GS", "TA1" or "IEA" and the ISA's element
//   separator;
//   But a blank or tab there is no terminator when the interchange reads
//   whole to its IEA with the line break as its terminator and the blanks
//   and tabs as indentation: a raw ISA then takes the CR or LF;
// - otherwise an ISA that held a line break is rejected (its terminator
//   cannot be CR or LF), and a raw ISA takes the CR or LF as its terminator.
// NoRoom when the ISA is cut off by the end of the buffer: fewer than 105
// characters, no terminator, or a break rule that needs bytes past the end.
// Rejected when neither form passes the header test or the terminator is
// refused; Accepted with *isa filled otherwise. Never reads outside
// buffer[0, length).
IsaOutcome AcceptIsa(const unsigned char* buffer, int64_t length, int64_t offset,
                     AcceptedIsa* isa);

// ScanBuffer that also follows `options` and fills `notes`, each when it is
// not null.
ScanStatus ScanBufferNoted(const char* buffer, int32_t length, const char* segmentFileName,
                           InterchangeArray& interchanges, Ta1Array& ta1s, GroupArray& groups,
                           TransactionSetArray& sets, ScanControlBlock& block,
                           const ScanProgressTarget* progress, const ScanOptions* options,
                           ScanNotes* notes);

// The numeric value of an element's text: leading space, tab and LF skipped,
// an optional sign, digits and an optional fraction, rounded half away from
// zero and saturated to the 32-bit range. 0 when the text does not start
// with such a number.
int32_t NumberFromElement(std::string_view text);

// Stores `value` in a fixed text field of `width` characters: cut, or padded
// with blanks.
void SetFixedText(char* field, size_t width, std::string_view value);

// Stores `value` in a NUL-terminated field of `size` bytes: at most size - 1
// characters, then NUL; the rest of the field is zeroed.
void SetTerminatedText(char* field, size_t size, std::string_view value);

// The characters of a NUL-terminated field up to its NUL (at most `size`).
std::string_view TerminatedText(const char* field, size_t size);

}  // namespace scanengine

#endif  // SEGSWEEP_SCANENGINE_SCAN_INTERNAL_H_
