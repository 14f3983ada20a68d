// The bytes written after each segment, by format option and terminator.
#include <gtest/gtest.h>

#include "writer/writer.h"

namespace writer {
namespace {

TEST(SegmentEndTest, EveryFormatAndTerminator) {
  const struct {
    const char* format;
    int32_t terminator;
    const char* want;
  } kCases[] = {
      {"/W", '~', "~"},        {"/W", '\r', "\r"},       {"/W", '\n', "\n"},
      {"/U", '~', "~\r\n"},    {"/U", '\r', "\r\n"},     {"/U", '\n', "\r\n"},
      {"/LS", '~', "~\n"},     {"/LS", '\r', "\r\n"},    {"/LS", '\n', "\n\n"},
      {"/M", '~', "\r\n"},     {"/M", '\r', "\r\n"},     {"/M", '\n', "\r\n"},
      {"/L", '~', "\n"},       {"/L", '\r', "\n"},       {"/L", '\n', "\n"},
      {"/B", '~', "~"},        {"/B", '\r', "\r"},       {"/B", '\n', "\n"},
      {"/BL", '~', "~"},       {"/BL", '\r', "\r"},      {"/BL", '\n', "\n"},
      {"/U", 0x85, "\x85\r\n"}, {"/LS", 0xFF, "\xFF\n"}, {"/W", 0x85, "\x85"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, SegmentEnd(c.format, c.terminator))
        << c.format << " " << c.terminator;
}

TEST(SegmentEndTest, OptionsMatchWholeAndCaseSensitive) {
  for (const char* format : {"/l", "/u", "/LSX", "/BLL", "/", ""})
    EXPECT_EQ("", SegmentEnd(format, '~')) << format;
}

}  // namespace
}  // namespace writer
