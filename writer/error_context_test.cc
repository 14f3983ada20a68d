// The raw bytes shown on both sides of a misplaced envelope segment, and the
// line and column of an offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/clean_oracle.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

using testsupport::ScopedTempDir;

// Spelled out again, because the constants with this text in error_context.cc sit in an unnamed
// namespace and cannot be reached from here.
constexpr std::string_view Start = "<start of file>";
constexpr std::string_view End = "<end of file>";

// Bytes whose value tells their offset apart within any 62-byte stretch.
std::string Numbered(size_t size) {
  // 62 distinct characters, more than the 48 bytes of one window, so a window that is off by a few
  // bytes cannot compare equal.
  static constexpr std::string_view kDigits =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += kDigits[i % kDigits.size()];
  return bytes;
}

// The start marker appears when the position is 48 or less: 48 gives the marker and bytes 0 to 47,
// 49 gives bytes 1 to 48 alone. The end marker appears when position plus 48 passes the size: of
// 500 bytes, 452 reaches exactly 500 and has none, while 453 has 47 bytes and the marker.
TEST(GetErrorContextTest, WindowsAroundThePosition) {
  const std::string data = Numbered(500);
  // The range is half open: bytes(52, 100) is the 48 bytes before offset 100.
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
  // The length 14 is passed because the piece holds a NUL, where a C string would end. Replacing
  // 14 bytes by 14 leaves the later offsets as they were.
  data.replace(90, 14, "~\r\nGS*\t&#_\0\xFF~\n", 14);
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", data);
  std::string preceding;
  std::string following;
  std::string failure;
  // Offset 93 is the G; the ~, CR and LF at 90 to 92 end the preceding piece, from its index 45.
  EXPECT_TRUE(GetErrorContext(file.c_str(), 93, preceding, following, &failure));
  EXPECT_EQ(data.substr(45, 48), preceding);
  EXPECT_EQ(data.substr(93, 48), following);
  EXPECT_EQ(std::string_view("~\r\n"), std::string_view(preceding).substr(45));
  EXPECT_EQ(std::string_view("GS*\t&#_\0\xFF~\n", 11), std::string_view(following).substr(0, 11));
}

TEST(GetErrorContextTest, MissingFileGivesOneLineAndKeepsThePieces) {
  SKIP_UNLESS_POSIX("the C library's words for errno values");
  ScopedTempDir dir;
  std::string preceding = "as passed";
  std::string following;
  std::string failure;
  // The open fails, so both reads are skipped and the pieces stay as passed; the error's number
  // and text fill the # and & of the mask.
  EXPECT_FALSE(GetErrorContext(dir.File("gone.x12").c_str(), 300, preceding, following, &failure));
  EXPECT_EQ("as passed", preceding);
  EXPECT_EQ("", following);
  EXPECT_EQ("Error getting data for control segment error. Error Code 2 "
            "No such file or directory",
            failure);
}

TEST(LineAndColumnTest, LinesByLfOrElseByCr) {
  const std::string perLine = "ISA*00~\nGS*PO~\nST*850~\n";
  const std::string crLf = "ISA*00~\r\nGS*PO~\r\nST*850~\r\n";
  const std::string crOnly = "ISA*00~\rGS*PO~\rST*850~\r";
  const std::string oneLine = "ISA*00~" + std::string(300, 'x') + "GS*PO~";
  const struct {
    const char* name;
    std::string input;
    uint64_t offset;
    std::string want;
  } kCases[] = {
      {"the first byte", perLine, 0, "At line 1, column 1"},
      {"a segment per line", perLine, 15, "At line 3, column 1"},
      {"inside a line", perLine, 18, "At line 3, column 4"},
      {"on the line's LF", perLine, 7, "At line 1, column 8"},
      {"the end of the input", perLine, perLine.size(), "At line 4, column 1"},
      {"CR LF counts once", crLf, 17, "At line 3, column 1"},
      {"on the CR of a CR LF", crLf, 15, "At line 2, column 7"},
      {"CR alone where there is no LF", crOnly, 15, "At line 3, column 1"},
      {"a single line", oneLine, 307, "At line 1, column 308"},
      // One LF anywhere makes the CRs part of the lines.
      {"CRs before an LF after the offset", "A~\rB~\rC~\nD~", 6, "At line 1, column 7"},
      {"CRs after the last LF", "A~\nB~\rC~\rD~", 9, "At line 2, column 7"},
      // Past the look-ahead an LF is not looked for: the CRs before count.
      {"an LF at the look-ahead's last byte",
       "A~\rB~\rC" + std::string(LineRuleLookAhead - 2, 'x') + "\nD~", 6, "At line 1, column 7"},
      {"an LF past the look-ahead",
       "A~\rB~\rC" + std::string(LineRuleLookAhead - 1, 'x') + "\nD~", 6, "At line 3, column 1"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, LineAndColumnText(LineAndColumn(c.input, c.offset))) << c.name;
}

// The count goes many bytes at a time: every offset of inputs with line
// ends at every alignment, in runs longer than one sum holds, and none at
// all, gives what a byte-by-byte count gives.
TEST(LineAndColumnTest, EveryOffsetAsCountedByteByByte) {
  std::string mixed;
  // The fixed seed and unsigned wraparound give the same input on every run.
  uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245 + 12345;
    mixed += (state >> 16) % 9 == 0 ? '\n' : static_cast<char>('A' + (state >> 16) % 26);
  }
  // One sum covers 63 blocks of 32 bytes, 2016 in all, so 5000 LFs need a third sum. The 73 bytes
  // after them leave the last LF outside the tail loop, so that its offset must come from the
  // search back through its block.
  const std::string inputs[] = {mixed, std::string(5000, '\n') + "ISA" + std::string(70, 'x'),
                                std::string(4100, '\r') + "x", std::string(4100, 'x')};
  for (const std::string& input : inputs)
    for (uint64_t offset = 0; offset <= input.size(); ++offset)
      ASSERT_EQ(testsupport::OraclePositionLine(input, offset),
                LineAndColumnText(LineAndColumn(input, offset)))
          << offset << " of " << input.size();
}

// A mapped input larger than the stretches the count goes in (a few MiB,
// each let go of once counted): LF lines, and CR lines with one LF at the
// end, at offsets on both sides of every MiB, as the bytes in memory
// give them and as a count of the whole prefix at once gives them.
TEST(LineAndColumnTest, MappedInputCountedInStretches) {
  constexpr size_t MiB = size_t{1} << 20;
  auto counted = [](const std::string& input, size_t offset) {
    const std::string_view before(input.data(), offset);
    const bool byLf = before.find('\n') != std::string_view::npos ||
                      input.find('\n', offset) < offset + LineRuleLookAhead;
    const char lineEnd = byLf ? '\n' : '\r';
    const size_t last = before.rfind(lineEnd);
    const size_t lineStart = last == std::string_view::npos ? 0 : last + 1;
    return LineAndColumnText(
        TextPosition{static_cast<uint64_t>(std::count(before.begin(), before.end(), lineEnd)) + 1,
                     offset - lineStart + 1});
  };
  std::string lines;
  for (size_t i = 0; lines.size() < 100000; ++i) lines += Numbered(i % 97) + '\n';
  std::string lfLines;
  while (lfLines.size() < 5 * MiB) lfLines += lines;
  std::string crThenLf = lfLines;
  std::replace(crThenLf.begin(), crThenLf.end(), '\n', '\r');
  crThenLf += '\n';
  ScopedTempDir dir;
  for (const std::string* input : {&lfLines, &crThenLf}) {
    dir.Write("in.x12", *input);
    platform::MappedFile mapped;
    platform::SystemError error;
    ASSERT_EQ(scanengine::StatusNoError, OpenInput(dir.File("in.x12"), &mapped, &error))
        << error.text;
    for (size_t mib = 0; mib * MiB <= input->size(); ++mib)
      for (size_t offset : {mib * MiB - (mib > 0 ? 1 : 0), mib * MiB, mib * MiB + 1}) {
        if (offset > input->size()) continue;
        const std::string want = counted(*input, offset);
        EXPECT_EQ(want, LineAndColumnText(LineAndColumn(mapped, offset))) << offset;
        EXPECT_EQ(want, LineAndColumnText(LineAndColumn(*input, offset))) << offset;
      }
    ASSERT_TRUE(mapped.Unmap(&error)) << error.text;
  }
}

}  // namespace
}  // namespace writer
