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
