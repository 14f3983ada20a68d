// Steps of the scan that the engine's own files share: ISA recognition,
// element values and record text fields. Not part of the engine's interface.
#ifndef SEGSWEEP_SCANENGINE_SCAN_INTERNAL_H_
#define SEGSWEEP_SCANENGINE_SCAN_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scanengine/segment_search.h"

namespace scanengine {

inline constexpr int IsaLength = 105;
inline constexpr int IsaWindowLength = 107;

// True when the IsaLength bytes at `p` hold "ISA", fifteen more copies of the
// byte at 3 at the element separator positions, and a byte at 104 that
// differs from it. False when fewer than IsaLength bytes are readable.
bool IsIsaHeader(const unsigned char* p, int64_t readable);

enum class IsaOutcome { Accepted, Rejected, NoRoom };

// What an accepted ISA gives the scanner.
struct AcceptedIsa {
  char text[IsaLength];        // CR and LF removed
  int32_t occupied;            // buffer bytes the ISA spans: 105 or more
  unsigned char terminator;    // the byte right after those bytes
  unsigned char elementSeparator;
};

// Decides whether an interchange starts at `offset`, where the bytes are
// "ISA". NoRoom when exactly 105 bytes remain (no room for a terminator);
// Rejected when neither the raw nor the wrapped form passes or the
// terminator clashes with a line break inside the ISA; Accepted with *isa
// filled otherwise. Never reads outside buffer[0, length).
// Requires: length - offset >= 105.
IsaOutcome AcceptIsa(const unsigned char* buffer, int64_t length, int64_t offset,
                     AcceptedIsa* isa);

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
