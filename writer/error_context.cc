// The bytes on both sides of a position in the input, for the report of a
// misplaced envelope segment, and the line and column of a position.
#include <algorithm>
#include <cstring>

#include "common/text_format.h"
#include "platform/read_only_file.h"
#include "platform/system_error.h"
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
  size_t got = 0;
  if (!file.ReadAt(offset, bytes->data(), bytes->size(), &got, error)) return false;
  if (got == count) return true;
  *error = platform::InputOutputError();
  return false;
}

// How often a byte occurs in some bytes, and the offset just after its last
// occurrence (0 for none).
struct ByteCount {
  uint64_t count = 0;
  uint64_t afterLast = 0;
};

constexpr uint64_t EveryByte = 0x0101010101010101;

// 1 in each byte of the 8 bytes at `data` that equals the byte of `pattern`
// (repeated in each of its bytes), 0 in the others.
inline uint64_t MatchesAt(const char* data, uint64_t pattern) {
  constexpr uint64_t Low7 = EveryByte * 0x7F;
  uint64_t word;
  std::memcpy(&word, data, sizeof word);
  const uint64_t x = word ^ pattern;
  // The high bit of every byte of x that is zero, and of no other.
  return ~(((x & Low7) + Low7) | x | Low7) >> 7;
}

// Thirty-two bytes at a time, the matches added up in eight byte lanes, so
// that gigabytes are counted at memory speed whatever the line length.
ByteCount CountByte(std::string_view bytes, char byte) {
  constexpr uint64_t Block = 32;
  // Blocks whose counts one byte lane holds: at most four a block.
  constexpr int BlocksPerSum = 63;
  const uint64_t pattern = EveryByte * static_cast<unsigned char>(byte);
  const char* data = bytes.data();
  const uint64_t size = bytes.size();
  ByteCount result;
  uint64_t lastBlock = size;  // where the last block that holds the byte begins
  uint64_t at = 0;
  while (at + Block <= size) {
    uint64_t lanes = 0;
    for (int i = 0; i < BlocksPerSum && at + Block <= size; ++i, at += Block) {
      const uint64_t matches = MatchesAt(data + at, pattern) + MatchesAt(data + at + 8, pattern) +
                               MatchesAt(data + at + 16, pattern) +
                               MatchesAt(data + at + 24, pattern);
      lanes += matches;
      lastBlock = matches != 0 ? at : lastBlock;
    }
    constexpr uint64_t EvenLanes = 0x00FF00FF00FF00FF;
    const uint64_t pairs = (lanes & EvenLanes) + ((lanes >> 8) & EvenLanes);
    result.count += (pairs * 0x0001000100010001) >> 48;
  }
  for (; at < size; ++at)
    if (data[at] == byte) {
      ++result.count;
      result.afterLast = at + 1;
    }
  if (result.afterLast == 0 && lastBlock != size)
    for (uint64_t i = lastBlock + Block; i > lastBlock; --i)
      if (data[i - 1] == byte) {
        result.afterLast = i;
        break;
      }
  return result;
}

}  // namespace

namespace {

// The bytes before an offset are counted in stretches of this many; where
// they are a mapped file's, the pages of each are let go of once counted,
// so that an error near the end of a huge input maps no more of it again.
constexpr uint64_t CountStretch = uint64_t{4} << 20;

// LineAndColumn of `input`, whose bytes are `mapped`'s when it is given.
TextPosition CountPosition(std::string_view input, uint64_t offset,
                           const platform::MappedFile* mapped) {
  const uint64_t end = std::min<uint64_t>(offset, input.size());
  ByteCount lfs;
  ByteCount crs;
  for (uint64_t start = 0; start < end; start += CountStretch) {
    const std::string_view stretch =
        input.substr(static_cast<size_t>(start), static_cast<size_t>(std::min(CountStretch, end - start)));
    const ByteCount found = CountByte(stretch, '\n');
    lfs.count += found.count;
    if (found.afterLast != 0) lfs.afterLast = start + found.afterLast;
    // CRs matter only as long as no LF came before them.
    if (lfs.count == 0) {
      const ByteCount crsFound = CountByte(stretch, '\r');
      crs.count += crsFound.count;
      if (crsFound.afterLast != 0) crs.afterLast = start + crsFound.afterLast;
    }
    if (mapped != nullptr) mapped->ReleasePages(start, stretch.size());
  }
  ByteCount breaks = lfs;
  // With no line break before it the byte lies on the first line by either
  // rule: the bytes after it are read only to tell CR lines from LF ones,
  // and no further than a line of any CR LF file reaches, so that an error
  // near the start of a huge file with CR lines reads no more of it.
  if (lfs.count == 0 && crs.count > 0 &&
      input.substr(static_cast<size_t>(end), LineRuleLookAhead).find('\n') == std::string_view::npos)
    breaks = crs;
  return TextPosition{breaks.count + 1, end - breaks.afterLast + 1};
}

}  // namespace

TextPosition LineAndColumn(std::string_view input, uint64_t offset) {
  return CountPosition(input, offset, nullptr);
}

TextPosition LineAndColumn(const platform::MappedFile& input, uint64_t offset) {
  return CountPosition(
      std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), offset,
      &input);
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
