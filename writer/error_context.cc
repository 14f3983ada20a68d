// The bytes on both sides of a position in the input, for the report of a
// misplaced envelope segment.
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

}  // namespace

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
