// Reading a transaction set back from the input file and splitting it into
// segment texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scanengine/scan_engine.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::ScopedTempDir;

// GetTransactionSegments reads two things from the interchange, the low eight bits of
// SegmentTerminator and byte 3 of IsaSegment, so these tests set nothing but the terminator. It
// comes in as an unsigned char so that 0x85 is stored as 133 and not as a negative number.
InterchangeRecord WithTerminator(unsigned char terminator) {
  InterchangeRecord interchange{};
  interchange.SegmentTerminator = terminator;
  return interchange;
}

// Offset counts from 0 at the start of the file. ReadSetBytes uses just these two fields, so the
// other fields of the set stay value-initialized.
TransactionSetRecord SetAt(int32_t offset, int32_t length) {
  TransactionSetRecord set{};
  set.Offset = offset;
  set.Length = length;
  return set;
}

// The bytes before and after a set in its file, which the read-back must
// never reach.
constexpr std::string_view Before = "GS*PO*A*B*1*2*3*X*4~\r\n";
// It starts with a capital letter right behind the set: in the '~' cases a read that ran too long
// would show up as an extra segment "GE*1*3".
constexpr std::string_view After = "GE*1*3~\r\nIEA*1*000000001~";

TEST(GetTransactionSegmentsTest, SplitsTheWayTheScannerReads) {
  const struct {
    const char* name;
    std::string bytes;
    unsigned char terminator;
    // The texts in order, without the empty entry at index 0, which the loop below puts in front.
    std::vector<std::string> want;
  } kCases[] = {
      {"CR LF after every terminator",
       "ST*850*0001~\r\nBEG*00*SA*PO1**20210101~\r\nSE*3*0001~\r\n",
       '~',
       {"ST*850*0001", "BEG*00*SA*PO1**20210101", "SE*3*0001"}},
      {"CR LF inside a segment is left out",
       "ST*850*0001~BEG*00*S\r\nA*PO1~SE*3*00\n01~",
       '~',
       {"ST*850*0001", "BEG*00*SA*PO1", "SE*3*0001"}},
      {"terminators in a row add no segment",
       "ST*850*0001~~BEG*00~~~SE*3*0001~",
       '~',
       {"ST*850*0001", "BEG*00", "SE*3*0001"}},
      {"blanks and lower case between segments skipped, kept inside",
       "ST*850*0001~ \t lower case ~ BEG*00*  a b  *x~\r\n  SE*3*0001~",
       '~',
       {"ST*850*0001", "BEG*00*  a b  *x", "SE*3*0001"}},
      {"CR terminator, LF after it skipped",
       "ST*850*0001\r\nBEG*00\r\nSE*3*0001\r\n",
       '\r',
       {"ST*850*0001", "BEG*00", "SE*3*0001"}},
      {"LF terminator, CR before it left out",
       "ST*850*0001\r\nBEG*00\r\nSE*3*0001\r\n",
       '\n',
       {"ST*850*0001", "BEG*00", "SE*3*0001"}},
      {"separators, punctuation and high bytes are ordinary inside",
       "ST|850|0001\x85N1|BT|M\xFCller:&#_~!\x85SE|3|0001\x85",
       0x85,
       {"ST|850|0001", "N1|BT|M\xFCller:&#_~!", "SE|3|0001"}},
      {"a segment may begin with a digit",
       "ST*850*0001~9X*1~SE*3*0001~",
       '~',
       {"ST*850*0001", "9X*1", "SE*3*0001"}},
  };
  for (const auto& c : kCases) {
    ScopedTempDir dir;
    const std::string file =
        dir.Write("in.x12", std::string(Before) + c.bytes + std::string(After));
    // Before is 22 bytes long, so the set starts at offset 22 and not at 0, which also tests that
    // the offset is honoured.
    const TransactionSetRecord set =
        SetAt(static_cast<int32_t>(Before.size()), static_cast<int32_t>(c.bytes.size()));
    SegmentList segments(1);
    ASSERT_EQ(0, GetTransactionSegments(file.c_str(), WithTerminator(c.terminator), set,
                                        segments))
        << c.name;
    // Index 0 of the result is an empty placeholder, so segment n of a set stands at index n and
    // ST at index 1.
    std::vector<std::string> want = {""};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(want, segments) << c.name;
  }
}

TEST(GetTransactionSegmentsTest, ReplacesWhateverTheListHeld) {
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", "ST*1*1~SE*2*1~");
  // The old strings are reused for their storage. Were one not cleared first, the new text would
  // be appended to it and index 1 would read "onesST*1*1".
  SegmentList segments = {"old", "ones", "here"};
  ASSERT_EQ(0, GetTransactionSegments(file.c_str(), WithTerminator('~'), SetAt(0, 14),
                                      segments));
  EXPECT_EQ((SegmentList{"", "ST*1*1", "SE*2*1"}), segments);
}

// GetTransactionSegments touches the list only after the bytes are read and a terminator is found
// in them. Each case here returns before that point, so the caller's entries must survive. Length
// 0 is refused before the file is even opened.
TEST(GetTransactionSegmentsTest, FailuresLeaveTheListAsPassed) {
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", "ST*850*0001~SE*2*0001~ no terminator here");
  // The two terminated segments take 12 + 10 = 22 bytes, so offset 22 is where the text without a
  // terminator begins.
  const struct {
    const char* name;
    std::string fileName;
    TransactionSetRecord set;
  } kCases[] = {
      {"Length 0", file, SetAt(0, 0)},
      {"missing file", dir.File("missing.x12"), SetAt(0, 22)},
      {"no terminator in the bytes", file, SetAt(22, 20)},
      {"set starts past the end of the file", file, SetAt(500, 22)},
  };
  for (const auto& c : kCases) {
    SegmentList segments = {"", "kept"};
    EXPECT_EQ(-1, GetTransactionSegments(c.fileName.c_str(), WithTerminator('~'), c.set,
                                         segments))
        << c.name;
    EXPECT_EQ((SegmentList{"", "kept"}), segments) << c.name;
  }
}

TEST(GetTransactionSegmentsTest, FileShortenedSinceTheScan) {
  ScopedTempDir dir;
  // The set was scanned as 40 bytes at offset 10; 26 of them remain, the
  // last segment without its terminator.
  const std::string file = dir.Write("in.x12", "0123456789ST*850*0001~\r\nBEG*00*S");
  // A short read is not a failure as long as a terminator is among the bytes that came. Only a
  // terminator advances the count of finished segments, so whatever was gathered for the cut
  // "BEG*00*S" lies beyond that count and the final resize drops it.
  SegmentList segments(1);
  ASSERT_EQ(0, GetTransactionSegments(file.c_str(), WithTerminator('~'), SetAt(10, 40),
                                      segments));
  EXPECT_EQ((SegmentList{"", "ST*850*0001"}), segments);
}

TEST(GetTransactionSegmentsTest, SegmentLongerThanTheBufferHeldWhole) {
  ScopedTempDir dir;
  std::string longSegment = "NTE*" + std::string(10000, 'A');
  std::string wrapped = longSegment;
  // The step is 82 because each insertion adds two bytes: breaks go in at 80, 162, 244 and so on,
  // leaving 80 bytes of data on each line.
  for (size_t at = 80; at < wrapped.size(); at += 82) wrapped.insert(at, "\r\n");
  const std::string bytes = "ST*850*0001~" + wrapped + "~SE*3*0001~";
  const std::string file = dir.Write("in.x12", bytes);
  SegmentList segments(1);
  ASSERT_EQ(0, GetTransactionSegments(file.c_str(), WithTerminator('~'),
                                      SetAt(0, static_cast<int32_t>(bytes.size())), segments));
  ASSERT_EQ(4u, segments.size());
  EXPECT_EQ(longSegment.size(), segments[2].size());
  EXPECT_EQ(longSegment, segments[2]);
  // Guards the test itself: should SegmentBufferSize grow past the 10004 bytes of this segment,
  // the case would no longer test what its name says.
  EXPECT_GT(segments[2].size(), static_cast<size_t>(SegmentBufferSize));
}

// A wrapped file with a segment longer than the engine's buffer: every set
// reads back as exactly the segments the scan counted, ST first, SE last.
TEST(GetTransactionSegmentsTest, AgreesWithTheScanOfAWrappedFile) {
  std::string data = testsupport::MakeIsa() + "~";
  data += "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010~";
  // Five segments, ST, BEG, NTE, PO1 and SE. The two blanks before PO1 lie between segments and
  // must not appear in its text.
  data += "ST*850*0001~BEG*00*SA*PO1**20210101~NTE*GEN*" + std::string(9000, 'x') +
          "~  PO1*1*10*EA~SE*5*0001~";
  data += "ST*850*0002~BEG*00*SA*PO2**20210101~SE*3*0002~";
  data += "GE*2*1~IEA*1*000000001~";
  std::string wrapped;
  // The cuts fall every 80 bytes whatever stands there, so line breaks land inside elements and
  // segment names as well as between segments.
  for (size_t at = 0; at < data.size(); at += 80) wrapped += data.substr(at, 80) + "\r\n";

  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", wrapped);
  // The arrays start with one element each, and the scan's records are read from index 1 on, as
  // with the segment list.
  InterchangeArray interchanges(1);
  Ta1Array ta1s(1);
  GroupArray groups(1);
  TransactionSetArray sets(1);
  ScanControlBlock block{};
  ASSERT_EQ(StatusNoError,
            ScanFile(file.c_str(), nullptr, interchanges, ta1s, groups, sets, block));
  ASSERT_EQ(2, int32_t{groups[1].SetCount});
  const int32_t wantCounts[] = {5, 3};
  for (int32_t s = 1; s <= 2; ++s) {
    SCOPED_TRACE(s);
    SegmentList segments(1);
    // The terminator and separator come from the interchange record the scan filled, so both
    // readings split by the same bytes.
    ASSERT_EQ(0, GetTransactionSegments(file.c_str(), interchanges[1], sets[s], segments));
    EXPECT_EQ(wantCounts[s - 1], int32_t{sets[s].SegmentCount});
    // One more than the scan's count, for the empty entry at index 0: 6 entries for the first set,
    // 4 for the second.
    ASSERT_EQ(static_cast<size_t>(sets[s].SegmentCount) + 1, segments.size());
    EXPECT_EQ("", segments[0]);
    EXPECT_EQ("ST*850*000" + std::to_string(s), segments[1]);
    EXPECT_EQ(s == 1 ? "SE*5*0001" : "SE*3*0002", segments.back());
    for (const std::string& text : segments) {
      EXPECT_EQ(std::string::npos, text.find_first_of("\r\n~")) << text.substr(0, 40);
    }
  }
  SegmentList first(1);
  ASSERT_EQ(0, GetTransactionSegments(file.c_str(), interchanges[1], sets[1], first));
  EXPECT_EQ("NTE*GEN*" + std::string(9000, 'x'), first[3]);
}

// The split rules applied one byte at a time, as they are stated.
std::vector<std::string> SplitByTheRules(std::string_view bytes, char terminator) {
  std::vector<std::string> texts = {""};
  std::string text;
  // True from the first capital or digit after a terminator until the next terminator. For "
  // a9*\rA~~" with '~' the blank and 'a' are skipped, '9' starts the segment, CR is dropped, and
  // the second '~' adds nothing: the one text is "9*A".
  bool inside = false;
  for (char c : bytes) {
    const bool startsSegment = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Tested before the line breaks, because CR or LF may itself be the terminator and must then
    // end the segment instead of being dropped.
    if (c == terminator) {
      if (inside) texts.push_back(text);
      text.clear();
      inside = false;
    } else if (c == '\r' || c == '\n') {
    } else if (startsSegment || inside) {
      inside = true;
      text.push_back(c);
    }
  }
  // Text still open at the end is left out, just as GetTransactionSegments keeps only terminated
  // segments.
  return texts;
}

// Sets of every length up to 300 bytes drawn from the bytes the rules tell
// apart, so that terminators and line breaks fall at every place of the
// sixteen-byte steps the split takes, and the terminator is by turns a
// printable byte, CR and LF.
TEST(GetTransactionSegmentsTest, MatchesTheRulesByteForByte) {
  // Repeated bytes weight the draw: of the 19 places '~' has three and 0x85 one, so rounds ending
  // in 0x85 more often have no terminator at all.
  constexpr std::string_view kAlphabet = "~\r\nA9a *:~~\r\n\x85ZZZZ0";
  const char kTerminators[] = {'~', '\r', '\n', '\x85'};
  ScopedTempDir dir;
  // A fixed seed gives the same bytes on each run, so a round number printed by a failure can be
  // reproduced.
  uint64_t random = 837;
  // Kept across rounds on purpose of the check: entries left by a longer result must be cleared or
  // cut off by the next one.
  SegmentList segments(1);
  for (int round = 0; round < 1200; ++round) {
    const char terminator = kTerminators[round % 4];
    // 300 is a multiple of 4, so a length always meets the same terminator: 1, 5 and 9 go with
    // '~', 2 and 6 with CR. Each length comes up four times, with different bytes.
    const size_t length = static_cast<size_t>(round % 300) + 1;
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
      // A linear congruential step that relies on unsigned wraparound. Its low bits repeat with
      // short periods, so the draw uses the bits above 33.
      random = random * 6364136223846793005u + 1442695040888963407u;
      bytes.push_back(kAlphabet[(random >> 33) % kAlphabet.size()]);
    }
    const std::string file = dir.Write("in.x12", bytes);
    const int32_t result =
        GetTransactionSegments(file.c_str(), WithTerminator(static_cast<unsigned char>(terminator)),
                               SetAt(0, static_cast<int32_t>(length)), segments);
    // Without a terminator the call reports failure, whereas SplitByTheRules would return the lone
    // empty entry, so the two cannot be compared.
    if (bytes.find(terminator) == std::string::npos) {
      EXPECT_EQ(-1, result) << round;
      continue;
    }
    ASSERT_EQ(0, result) << round;
    EXPECT_EQ(SplitByTheRules(bytes, terminator), segments) << round;
  }
}

TEST(ReadSetBytesTest, ReadsTheSetsBytesOrWhatRemains) {
  ScopedTempDir dir;
  const std::string file = dir.Write("in.x12", "junk\r\nST*1*1~\r\nSE*2*1~\r\ntail");
  // "junk" and its line break take 6 bytes, and the set is 7 + 2 + 7 = 16 bytes long. The line
  // break inside it is returned as it stands, since leaving it out is the work of the split.
  EXPECT_EQ("ST*1*1~\r\nSE*2*1~", ReadSetBytes(file.c_str(), SetAt(6, 16)));
  // Asks for 100 bytes where 13 remain: the string is shrunk to what was read, with no padding
  // behind it.
  EXPECT_EQ("SE*2*1~\r\ntail", ReadSetBytes(file.c_str(), SetAt(15, 100)));
  EXPECT_EQ("", ReadSetBytes(file.c_str(), SetAt(500, 10)));
  EXPECT_EQ("", ReadSetBytes(dir.File("missing.x12").c_str(), SetAt(0, 10)));
  // Reading must leave the file as it was.
  EXPECT_EQ("junk\r\nST*1*1~\r\nSE*2*1~\r\ntail", testsupport::ReadFile(file));
}

}  // namespace
}  // namespace scanengine
