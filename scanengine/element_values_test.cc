/*
 * Runs tables of inputs through the conversion of element text to a number and through the writing
 * and reading of text fields of a set size. The number cases pin down leading blanks, signs,
 * rounding and saturation. The field cases surround the field with marker characters, so that a
 * write outside it shows up as well as a wrong byte inside. Views that end early or have no data
 * pointer check that no function relies on a final NUL.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "scanengine/scan_internal.h"

namespace scanengine {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// Only the first digit after the point decides the rounding, so "2.4999" stays 2. "2147483646.5"
// rounds up to exactly kMax, while "2147483647.5" goes one past it and is clamped. The 26-digit
// rows would overflow even 64 bits if the magnitude were not capped while the digits are read.
TEST(NumberFromElementTest, Table) {
  const struct {
    std::string_view text;
    int32_t want;
  } kCases[] = {
      // Plain numbers and what may stand in front of them.
      {"0", 0},
      {"7", 7},
      {"0001", 1},
      {"000000001", 1},
      {" 42", 42},
      {"\t42", 42},
      {"\n42", 42},
      {" \t\n 42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      // Anything after the number is ignored.
      {"12abc", 12},
      {"12 34", 12},
      {"1e5", 1},
      {"3-4", 3},
      // The fraction rounds half away from zero.
      {"2.5", 3},
      {"2.49", 2},
      {"2.4999", 2},
      {"2.51", 3},
      {"0.5", 1},
      {"0.05", 0},
      {"-2.5", -3},
      {"-2.49", -2},
      {"-0.5", -1},
      {"-0.4", 0},
      {"9.9", 10},
      {"1.", 1},
      {"1.x", 1},
      {"1.5x", 2},
      // Saturation at both ends of the 32-bit range.
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"2147483646.5", kMax},
      {"2147483647.5", kMax},
      {"99999999999999999999999999", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"-2147483648.5", kMin},
      {"-99999999999999999999999999", kMin},
      // Nothing else is a number.
      {"", 0},
      {" ", 0},
      {"abc", 0},
      {"A001", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"- 5", 0},
      {".5", 0},
      {"-.5", 0},
      {"\r42", 0},
      {"\v42", 0},
      {"x42", 0},
  };
  // The text is added to the message so that a failure names its row.
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, NumberFromElement(c.text)) << '"' << c.text << '"';
}

TEST(NumberFromElementTest, ReadsOnlyTheViewItIsGiven) {
  const char digits[] = "123456";
  // The digits go on after the view, so reading up to the NUL would give 123456.
  EXPECT_EQ(123, NumberFromElement(std::string_view(digits, 3)));
  EXPECT_EQ(1, NumberFromElement(std::string_view("1.59", 2)));  // the 5 lies outside
  EXPECT_EQ(0, NumberFromElement(std::string_view()));
}

TEST(RecordTextTest, FixedTextPadsWithBlanksOrCuts) {
  const struct {
    std::string_view value;
    const char* want;  // all 5 characters
  } kCases[] = {{"", "     "}, {"A", "A    "}, {"ABCDE", "ABCDE"}, {"ABCDEFG", "ABCDE"}};
  for (const auto& c : kCases) {
    // Seven bytes for a field of five: the first and the last must still be '#' after the call.
    char field[7] = {'#', '#', '#', '#', '#', '#', '#'};
    SetFixedText(field + 1, 5, c.value);
    EXPECT_EQ(std::string("#") + c.want + "#", std::string(field, 7)) << c.value;
  }
}

TEST(RecordTextTest, TerminatedTextCutsAndZeroesTheRest) {
  const struct {
    std::string_view value;
    // A std::string with its length given, because a plain C string would end at the first NUL and
    // the zeroed rest would go unchecked.
    std::string want;  // all 4 bytes
  } kCases[] = {{"", std::string(4, '\0')},
                {"AB", std::string("AB\0\0", 4)},
                {"ABC", std::string("ABC\0", 4)},
                {"ABCDEF", std::string("ABC\0", 4)}};
  for (const auto& c : kCases) {
    char field[6] = {'#', 'x', 'x', 'x', 'x', '#'};
    SetTerminatedText(field + 1, 4, c.value);
    EXPECT_EQ("#" + c.want + "#", std::string(field, 6)) << c.value;
    // Four bytes hold three characters and the NUL, so "ABCDEF" reads back as "ABC"; substr leaves
    // shorter values whole.
    EXPECT_EQ(c.value.substr(0, 3), TerminatedText(field + 1, 4)) << c.value;
  }
  // A missing element is a default view: no data pointer at all.
  char fixed[3] = {'#', '#', '#'};
  // The '#' filling shows that an absent value still overwrites the whole field.
  SetFixedText(fixed, 3, std::string_view());
  EXPECT_EQ("   ", std::string(fixed, 3));
  char terminated[3] = {'#', '#', '#'};
  SetTerminatedText(terminated, 3, std::string_view());
  EXPECT_EQ(std::string(3, '\0'), std::string(terminated, 3));

  const char full[3] = {'A', 'B', 'C'};
  EXPECT_EQ("ABC", TerminatedText(full, 3));  // no NUL: the whole field
}

}  // namespace
}  // namespace scanengine
