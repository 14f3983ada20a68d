/*
 * Pins the exact texts of the mask and number functions, since callers put them into messages
 * unchanged. The mask tests cover field order, escapes, missing or surplus arguments and the
 * length limit; the number tests run tables of edge values through each form.
 */
#include "common/text_format.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(FormatMaskTest, FillsFieldsLeftToRight) {
  // The first "_" is dropped and the second copied literally, so "__0x&" gives "_0x2A".
  EXPECT_EQ("Error at offset 42 (_0x2A) in in.x12",
            FormatMask("Error at offset # (__0x&) in &", {42, "2A", "in.x12"}));
  EXPECT_EQ("a-7b", FormatMask("a#b", {-7}));
  EXPECT_EQ("[] tail", FormatMask("[&] tail", {""}));
  EXPECT_EQ("0x", FormatMask("_0x", {}));
  EXPECT_EQ("&#", FormatMask("_&_#", {"unused"}));
  EXPECT_EQ("x=", FormatMask("x=#", {}));  // a field without argument is empty
  EXPECT_EQ("end", FormatMask("end_", {}));
}

TEST(FormatMaskTest, CutsAt1024Characters) {
  std::string big(2000, 'x');
  // Here a single argument overshoots and is cut afterwards; in the next check the literal mask
  // characters stop the loop at the limit.
  EXPECT_EQ(1024u, FormatMask("&", {big}).size());
  EXPECT_EQ(1024u, FormatMask(big, {}).size());
  EXPECT_EQ("ab" + std::string(1022, 'x'), FormatMask("ab&", {big}));
}

TEST(NumberTextTest, AllForms) {
  const struct {
    int32_t value;
    const char* decimal;
    const char* hex;
    const char* blankSigned;
  } kCases[] = {
      {0, "0", "0", " 0"},
      {255, "255", "FF", " 255"},
      {-1, "-1", "FFFFFFFF", "-1"},
      {INT32_MIN, "-2147483648", "80000000", "-2147483648"},
      {INT32_MAX, "2147483647", "7FFFFFFF", " 2147483647"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.decimal, DecimalText(c.value));
    // The int32_t type of value selects the 32-bit overload, which is why -1 gives eight digits
    // and not sixteen.
    EXPECT_EQ(c.hex, HexText(c.value));
    EXPECT_EQ(c.blankSigned, BlankSignedText(c.value));
  }
}

TEST(NumberTextTest, GroupedCount) {
  const struct {
    int64_t value;
    const char* want;
  } kCases[] = {
      {-5, "0"},      {0, "0"},          {3, "  3"},
      {42, " 42"},    {999, "999"},      {1000, "1,000"},
      {123456, "123,456"}, {1234567, "1,234,567"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.want, GroupedCountText(c.value));
}

}  // namespace
}  // namespace common
