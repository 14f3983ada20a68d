// The bytes written after each segment, by layout and terminator.
#include <gtest/gtest.h>

#include "writer/writer.h"

namespace writer {
namespace {

// The two unwrapped layouts differ when the terminator is itself a line break: Unwrapped gives one
// CR LF for either, while UnwrappedLf still adds its LF, so an LF terminator gives two.
TEST(SegmentEndTest, EveryLayoutAndTerminator) {
  using L = Layout;
  const struct {
    Layout layout;
    // Values above 127, such as 0x85, are passed as positive integers and must come back as that
    // single byte.
    int32_t terminator;
    // Compared as a C string, so an expected text cannot hold a NUL.
    const char* want;
  } kCases[] = {
      {L::Wrapped, '~', "~"},          {L::Wrapped, '\r', "\r"},        {L::Wrapped, '\n', "\n"},
      {L::Unwrapped, '~', "~\r\n"},    {L::Unwrapped, '\r', "\r\n"},   {L::Unwrapped, '\n', "\r\n"},
      {L::UnwrappedLf, '~', "~\n"},    {L::UnwrappedLf, '\r', "\r\n"}, {L::UnwrappedLf, '\n', "\n\n"},
      {L::CrLfOnly, '~', "\r\n"},      {L::CrLfOnly, '\r', "\r\n"},    {L::CrLfOnly, '\n', "\r\n"},
      {L::LfOnly, '~', "\n"},          {L::LfOnly, '\r', "\n"},        {L::LfOnly, '\n', "\n"},
      {L::Blocked, '~', "~"},          {L::Blocked, '\r', "\r"},        {L::Blocked, '\n', "\n"},
      {L::BlockedLf, '~', "~"},        {L::BlockedLf, '\r', "\r"},      {L::BlockedLf, '\n', "\n"},
      {L::Unwrapped, 0x85, "\x85\r\n"}, {L::UnwrappedLf, 0xFF, "\xFF\n"}, {L::Wrapped, 0x85, "\x85"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, SegmentEnd(c.layout, c.terminator))
        << static_cast<int>(c.layout) << " " << c.terminator;
}

}  // namespace
}  // namespace writer
