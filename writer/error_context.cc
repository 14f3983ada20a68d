// The bytes on both sides of a position in the input, for the report of a
// misplaced envelope segment, and the line and column of a position.
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/text_format.h"
#include "platform/files.h"
#include "writer/writer.h"

namespace writer {
namespace {

constexpr uint64_t ContextWindow = 48;
constexpr std::string_view StartMarker = "<start of file>";
constexpr std::string_view EndMarker = "<end of file>";

// Reads exactly `count` bytes at `offset`; false with the reason when the
// read fails or comes up short.
bool ReadExactly(const platform::ReadOnlyFile& file, uint64_t offset, uint64_t count,
                 std::string* bytes, platform::SystemError* error) {
  bytes->resize(static_cast<size_t>(count));
  int64_t got = file.ReadAt(offset, bytes->data(), bytes->size(), error);
  if (got == static_cast<int64_t>(count)) return true;
  if (got >= 0) *error = platform::InputOutputError();
  return false;
}

// How often a byte occurs in some bytes, and the offset just after its last
// occurrence (0 for none).
struct ByteCount {
  uint64_t count = 0;
  uint64_t afterLast = 0;
};

// Eight bytes at a time: an input of gigabytes is counted in about a second,
// whatever its line length.
ByteCount CountByte(std::string_view bytes, char byte) {
  constexpr uint64_t Ones = 0x0101010101010101;
  constexpr uint64_t Low7 = 0x7F7F7F7F7F7F7F7F;
  const uint64_t pattern = Ones * static_cast<unsigned char>(byte);
  const char* data = bytes.data();
  const uint64_t size = bytes.size();
  ByteCount result;
  uint64_t at = 0;
  uint64_t lastWord = size;  // where the last word that holds the byte begins
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    const uint64_t x = word ^ pattern;
    // The high bit of every byte of x that is zero, and of no other.
    const uint64_t matches = ~(((x & Low7) + Low7) | x | Low7);
    if (matches != 0) {
      result.count += static_cast<uint64_t>(std::popcount(matches));
      lastWord = at;
    }
  }
  for (; at < size; ++at)
    if (data[at] == byte) {
      ++result.count;
      result.afterLast = at + 1;
    }
  if (result.afterLast == 0 && lastWord != size)
    for (uint64_t i = lastWord + 8; i > lastWord; --i)
      if (data[i - 1] == byte) {
        result.afterLast = i;
        break;
      }
  return result;
}

}  // namespace

TextPosition LineAndColumn(std::string_view input, uint64_t offset) {
  const size_t end = static_cast<size_t>(std::min<uint64_t>(offset, input.size()));
  const std::string_view before = input.substr(0, end);
  ByteCount breaks = CountByte(before, '\n');
  if (breaks.count == 0 && input.find('\n', end) == std::string_view::npos)
    breaks = CountByte(before, '\r');
  return TextPosition{breaks.count + 1, end - breaks.afterLast + 1};
}

std::string LineAndColumnText(const TextPosition& position) {
  return common::FormatMask("At line #, column #", {static_cast<int64_t>(position.line),
                                                    static_cast<int64_t>(position.column)});
}

std::string ErrorContextFailureText(const platform::SystemError& error) {
  return common::FormatMask("Error getting data for control segment error. Error Code # &",
                            {error.number, error.text});
}

void GetErrorContext(std::string_view input, uint64_t position, std::string& preceding,
                     std::string& following) {
  const uint64_t p = position < input.size() ? position : input.size();
  const uint64_t from = p > ContextWindow ? p - ContextWindow : 0;
  const std::string_view before =
      input.substr(static_cast<size_t>(from), static_cast<size_t>(p - from));
  preceding = p > ContextWindow ? std::string(before) : std::string(StartMarker) += before;
  const bool reachesEnd = p + ContextWindow > input.size();
  following = std::string(input.substr(static_cast<size_t>(p), ContextWindow));
  if (reachesEnd) following += EndMarker;
}

bool GetErrorContext(const char* fileName, uint32_t position, std::string& preceding,
                     std::string& following, std::string* failure) {
  platform::ReadOnlyFile file;
  platform::SystemError error;
  uint64_t size = 0;
  std::string bytes;
  bool ok = file.Open(fileName, &error) && file.Size(&size, &error);
  const uint64_t p = position;
  if (ok) {
    const uint64_t from = p > ContextWindow ? p - ContextWindow : 0;
    ok = ReadExactly(file, from, p - from, &bytes, &error);
    if (ok) preceding = p > ContextWindow ? bytes : std::string(StartMarker) + bytes;
  }
  if (ok) {
    const bool reachesEnd = p + ContextWindow > size;
    const uint64_t count = reachesEnd ? (size > p ? size - p : 0) : ContextWindow;
    ok = ReadExactly(file, p, count, &bytes, &error);
    if (ok) following = reachesEnd ? bytes + std::string(EndMarker) : bytes;
  }
  if (!file.Close() && ok) {
    ok = false;
    error = platform::InputOutputError();
  }
  if (!ok) *failure = ErrorContextFailureText(error);
  return ok;
}

}  // namespace writer
