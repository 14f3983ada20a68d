// The raw bytes shown on both sides of a misplaced envelope segment.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

using testsupport::ScopedTempDir;

constexpr std::string_view Start = "<start of file>";
constexpr std::string_view End = "<end of file>";

// Bytes whose value tells their offset apart within any 62-byte stretch.
std::string Numbered(size_t size) {
  static constexpr std::string_view kDigits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += kDigits[i % kDigits.size()];
  return bytes;
}

TEST(GetErrorContextTest, WindowsAroundThePosition) {
  const std::string data = Numbered(500);
  auto bytes = [&](size_t from, size_t to) { return data.substr(from, to - from); };
  const struct {
    uint32_t position;
    std::string preceding;
    std::string following;
  } kCases[] = {
      {100, bytes(52, 100), bytes(100, 148)},
      {30, std::string(Start) + bytes(0, 30), bytes(30, 78)},
      {48, std::string(Start) + bytes(0, 48), bytes(48, 96)},
      {49, bytes(1, 49), bytes(49, 97)},
      {0, std::string(Start), bytes(0, 48)},
      {480, bytes(432, 480), bytes(480, 500) + std::string(End)},
      {452, bytes(404, 452), bytes(452, 500)},
      {453, bytes(405, 453), bytes(453, 500) + std::string(End)},
      {500, bytes(452, 500), std::string(End)},
  };
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", data);
  for (const auto& c : kCases) {
    std::string preceding;
    std::string following;
    std::string failure;
    EXPECT_TRUE(GetErrorContext(file.c_str(), c.position, preceding, following, &failure));
    EXPECT_EQ(c.preceding, preceding) << c.position;
    EXPECT_EQ(c.following, following) << c.position;
    EXPECT_EQ("", failure) << c.position;
  }
}

TEST(GetErrorContextTest, BothMarkersInASmallFile) {
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", "ISA*00~GS*PO~");
  std::string preceding;
  std::string following;
  std::string failure;
  EXPECT_TRUE(GetErrorContext(file.c_str(), 7, preceding, following, &failure));
  EXPECT_EQ("<start of file>ISA*00~", preceding);
  EXPECT_EQ("GS*PO~<end of file>", following);
}

TEST(GetErrorContextTest, BytesPassThroughUnchanged) {
  std::string data = Numbered(200);
  data.replace(90, 14, "~\r\nGS*\t&#_\0\xFF~\n", 14);
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", data);
  std::string preceding;
  std::string following;
  std::string failure;
  EXPECT_TRUE(GetErrorContext(file.c_str(), 93, preceding, following, &failure));
  EXPECT_EQ(data.substr(45, 48), preceding);
  EXPECT_EQ(data.substr(93, 48), following);
  EXPECT_EQ(std::string_view("~\r\n"), std::string_view(preceding).substr(45));
  EXPECT_EQ(std::string_view("GS*\t&#_\0\xFF~\n", 11), std::string_view(following).substr(0, 11));
}

TEST(GetErrorContextTest, MissingFileGivesOneLineAndKeepsThePieces) {
  ScopedTempDir dir;
  std::string preceding = "as passed";
  std::string following;
  std::string failure;
  EXPECT_FALSE(GetErrorContext(dir.File("gone.x12").c_str(), 300, preceding, following, &failure));
  EXPECT_EQ("as passed", preceding);
  EXPECT_EQ("", following);
  EXPECT_EQ("Error getting data for control segment error. Error Code 2 "
            "No such file or directory",
            failure);
}

}  // namespace
}  // namespace writer
