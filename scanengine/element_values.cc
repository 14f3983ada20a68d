#include <cstring>
#include <limits>

#include "scanengine/scan_internal.h"

namespace scanengine {

int32_t NumberFromElement(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  auto isDigit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  if (!isDigit(i)) return 0;
  // Anything past 2^31 saturates, so the magnitude is capped well above it.
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t magnitude = 0;
  for (; isDigit(i); ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kCap) magnitude = kCap;
  }
  if (i < text.size() && text[i] == '.' && isDigit(i + 1) && text[i + 1] >= '5')
    ++magnitude;
  int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// An element the segment does not reach is an empty view whose data() may be
// null, which memcpy must not be given even for zero bytes.
void SetFixedText(char* field, size_t width, std::string_view value) {
  size_t n = value.size() < width ? value.size() : width;
  if (n > 0) std::memcpy(field, value.data(), n);
  std::memset(field + n, ' ', width - n);
}

void SetTerminatedText(char* field, size_t size, std::string_view value) {
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  if (n > 0) std::memcpy(field, value.data(), n);
  std::memset(field + n, 0, size - n);
}

std::string_view TerminatedText(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return std::string_view(
      field, nul == nullptr ? size : static_cast<size_t>(static_cast<const char*>(nul) - field));
}

}  // namespace scanengine
