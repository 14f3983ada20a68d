/*
 * Turns integers into text through snprintf and fills message masks from a list of arguments.
 * BlankSignedText, GroupedCountText and the numeric arguments of FormatMask all go through
 * DecimalText, so a change there shows in each of them. No function keeps state between calls.
 */
#include "common/text_format.h"

#include <cstdio>

namespace common {

std::string DecimalText(int64_t value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld",
                        static_cast<long long>(value));
  return std::string(digits, static_cast<size_t>(n));
}

std::string HexText(int32_t value) {
  char digits[16];
  int n = std::snprintf(digits, sizeof digits, "%X",
                        static_cast<unsigned>(static_cast<uint32_t>(value)));
  return std::string(digits, static_cast<size_t>(n));
}

std::string HexText(uint64_t value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(value));
  return std::string(digits, static_cast<size_t>(n));
}

std::string BlankSignedText(int32_t value) {
  std::string text(value >= 0 ? " " : "");
  text += DecimalText(value);
  return text;
}

std::string GroupedCountText(int64_t value) {
  if (value <= 0) return "0";
  std::string digits = DecimalText(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in front of a digit when the digits left, itself included, are a multiple of
    // three: 1234567 gets one at i = 1 (6 left) and i = 4 (3 left).
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  if (grouped.size() < 3) grouped.insert(0, 3 - grouped.size(), ' ');
  return grouped;
}

std::string FormatMask(std::string_view mask,
                       std::initializer_list<MaskArgument> arguments) {
  std::string result;
  const MaskArgument* next = arguments.begin();
  auto argumentText = [&]() -> std::string {
    if (next == arguments.end()) return std::string();
    const MaskArgument& a = *next++;
    return a.isNumber ? DecimalText(a.number) : std::string(a.text);
  };
  for (size_t i = 0; i < mask.size() && result.size() < MaxMaskResult; ++i) {
    char c = mask[i];
    if (c == '&' || c == '#') {
      result += argumentText();
    } else if (c == '_') {
      if (++i < mask.size()) result += mask[i];
    } else {
      result += c;
    }
  }
  // The loop tests the length only before each mask character, so one long text argument can
  // overshoot the limit and still has to be cut.
  if (result.size() > MaxMaskResult) result.resize(MaxMaskResult);
  return result;
}

}  // namespace common
