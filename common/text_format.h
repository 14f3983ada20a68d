// Message masks and the number texts shared by every subsystem: one
// implementation of each, so the console, the error log and the engine's
// status texts always write numbers the same way.
#ifndef SEGSWEEP_COMMON_TEXT_FORMAT_H_
#define SEGSWEEP_COMMON_TEXT_FORMAT_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace common {

// One argument of FormatMask: a text (for "&") or a number (for "#").
struct MaskArgument {
  MaskArgument(std::string_view text) : isNumber(false), number(0), text(text) {}
  MaskArgument(const char* text) : isNumber(false), number(0), text(text) {}
  MaskArgument(const std::string& text)
      : isNumber(false), number(0), text(text) {}
  MaskArgument(int32_t number) : isNumber(true), number(number) {}
  MaskArgument(int64_t number) : isNumber(true), number(number) {}

  bool isNumber;
  int64_t number;
  std::string_view text;
};

// Largest result of FormatMask; longer results are cut to this length.
inline constexpr size_t MaxMaskResult = 1024;

// Builds a message from `mask`. Every mask character is copied as it stands
// except three: "&" takes the next argument as a text, exactly as it is;
// "#" takes the next argument as a number in plain decimal (DecimalText);
// "_" is dropped and the character after it copied literally. Arguments fill
// the fields from left to right; a field with no argument left gives nothing,
// arguments beyond the last field are ignored. A text argument in a "#" field
// is written as text, a number in a "&" field as decimal. Returns the message,
// cut at MaxMaskResult characters.
std::string FormatMask(std::string_view mask,
                       std::initializer_list<MaskArgument> arguments);

// Plain decimal: as many digits as needed, "-" in front of a negative value.
std::string DecimalText(int64_t value);

// Upper-case hexadecimal without prefix or leading zeros ("0" for 0); a
// negative value is written as its 32-bit two's complement.
std::string HexText(int32_t value);
// The same for a 64-bit position, which is never negative.
std::string HexText(uint64_t value);

// Decimal with one blank in front of a value of 0 or more and "-" in front of
// a negative one (" 0", " 12", "-3").
std::string BlankSignedText(int32_t value);

// The segment count of the "Wrote" line: "0" for 0 or less; otherwise the
// digits grouped by three with commas, right-aligned in a field of three
// characters ("  5", " 42", "999", "1,234").
std::string GroupedCountText(int64_t value);

}  // namespace common

#endif  // SEGSWEEP_COMMON_TEXT_FORMAT_H_
