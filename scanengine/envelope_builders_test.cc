// Rebuilding TA1, GS, GE and IEA segments from the records a scan made of
// small interchanges.
#include <gtest/gtest.h>

#include <string>

#include "scanengine/scan_engine.h"
#include "tests/support/scan_harness.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::ScanData;
using testsupport::ScanRun;

// An interchange holding `body` (segments, each with its "~"), closed by an
// IEA whose values are deliberately wrong: the rebuilt one must not use them.
std::string Interchange(const std::string& body, std::string_view isa13 = "000000001") {
  // The wrong IEA still scans without error: its values are not compared with the ISA when the
  // segment has its terminator, and IEA01 is merely stored.
  return testsupport::MakeIsa('*', ':', isa13) + "~\r\n" + body + "IEA*99*999999999~\r\n";
}

std::string Sets(int count) {
  std::string text;
  // ST02 counts up from 0001 while SE02 stays 0001. The scan reads only SE01 from an SE, so the
  // mismatch does not disturb it. A count of 0 yields an empty string.
  for (int i = 1; i <= count; ++i) text += "ST*850*000" + std::to_string(i) + "~SE*2*0001~";
  return text;
}

// Each case scans one group and rebuilds both of its segments from the same record, so GE02 must
// repeat the number that GS06 was read as, even where that is 0 for A123 or negative.
TEST(BuildGroupSegmentsTest, RebuildsGsAndRecountsGe) {
  const struct {
    const char* name;
    const char* gs;
    // The number of sets put into the group, and so the expected GE01. With six elements and 3
    // sets, GS07 and GS08 are empty, which gives the trailing "**" in the GS and GE*3*7.
    int sets;
    const char* wantGs;
    const char* wantGe;
  } kCases[] = {
      {"GS06 with leading zeros", "GS*PO*SENDER*RECEIVER*20210101*1200*000000123*X*005010", 2,
       "GS*PO*SENDER*RECEIVER*20210101*1200*123*X*005010", "GE*2*123"},
      {"GS06 starting with a letter", "GS*PO*SENDER*RECEIVER*20210101*1200*A123*X*005010", 1,
       "GS*PO*SENDER*RECEIVER*20210101*1200*0*X*005010", "GE*1*0"},
      {"negative GS06", "GS*PO*S*R*20210101*1200*-42*X*005010", 1,
       "GS*PO*S*R*20210101*1200*-42*X*005010", "GE*1*-42"},
      {"only six elements", "GS*PO*SENDER*RECEIVER*20210101*1200*7", 3,
       "GS*PO*SENDER*RECEIVER*20210101*1200*7**", "GE*3*7"},
      {"GS02 over 15 and GS08 over 12 characters cut",
       "GS*PO*ABCDEFGHIJKLMNOPQRS*RECEIVER*20210101*1200*1*X*005010X222A1XYZ", 1,
       "GS*PO*ABCDEFGHIJKLMNO*RECEIVER*20210101*1200*1*X*005010X222A1", "GE*1*1"},
      {"blanks of stored texts kept, empty elements written",
       "GS*PO* SENDER **20210101**5*X*005010", 0, "GS*PO* SENDER **20210101**5*X*005010",
       "GE*0*5"},
      {"elements beyond GS08 not reproduced", "GS*PO*A*B*20210101*1200*9*X*005010*EXTRA*MORE",
       1, "GS*PO*A*B*20210101*1200*9*X*005010", "GE*1*9"},
  };
  for (const auto& c : kCases) {
    // The input GE disagrees with the group in both elements.
    const ScanRun run =
        ScanData(Interchange(std::string(c.gs) + "~\r\n" + Sets(c.sets) + "GE*55*66~\r\n"));
    // The assertions leave the test at the first failure, because the lines below index records
    // that a failed scan may not have made.
    ASSERT_EQ(StatusNoError, run.status) << c.name;
    // Records are numbered from 1 and slot 0 stays unused, so one group means a size of 2.
    ASSERT_EQ(2u, run.groups.size()) << c.name;
    EXPECT_EQ(c.wantGs, BuildGsSegment(run.interchanges[1], run.groups[1])) << c.name;
    EXPECT_EQ(c.wantGe, BuildGeSegment(run.interchanges[1], run.groups[1])) << c.name;
  }
}

// The scan cuts or pads each TA1 element to its field width before the builder trims it, so these
// cases cover both steps together.
TEST(BuildTa1SegmentTest, TrimsAllButTheDate) {
  const struct {
    const char* name;
    const char* ta1;
    // For TA1*1 the missing date becomes six blanks, which are kept, while the missing time and
    // codes trim to nothing. That leaves the blanks followed by three separators.
    const char* want;
  } kCases[] = {
      {"full width", "TA1*000000001*210101*1200*A*000", "TA1*000000001*210101*1200*A*000"},
      {"short values: padding trimmed, TA102 keeps its blanks", "TA1*12345*2101*12*R*5",
       "TA1*12345*2101  *12*R*5"},
      {"leading blanks trimmed too", "TA1*  77*210101* 12 *E* 1 ",
       "TA1*77*210101*12*E*1"},
      {"missing elements written empty", "TA1*1", "TA1*1*      ***"},
      {"values cut to the field widths", "TA1*0000000012*2101011*123456*AB*0123",
       "TA1*000000001*210101*1234*A*012"},
  };
  for (const auto& c : kCases) {
    // The TA1 stands directly after the ISA, outside any group, since the scan refuses one inside
    // a group.
    const ScanRun run = ScanData(Interchange(std::string(c.ta1) + "~\r\n"));
    ASSERT_EQ(StatusNoError, run.status) << c.name;
    ASSERT_EQ(2u, run.ta1s.size()) << c.name;
    EXPECT_EQ(c.want, BuildTa1Segment(run.interchanges[1], run.ta1s[1])) << c.name;
  }
}

// ISA13 is varied together with the number of groups, so neither expected element can come from
// the fixed IEA*99*999999999 of the input.
TEST(BuildIeaSegmentTest, CountsGroupsAndRepeatsIsa13) {
  const struct {
    int groups;
    const char* isa13;
    const char* want;
  } kCases[] = {
      {0, "000000001", "IEA*0*000000001"},
      {2, "000000077", "IEA*2*000000077"},
      {3, "ABC 12   ", "IEA*3*ABC 12   "},
  };
  for (const auto& c : kCases) {
    std::string body;
    // With 0 groups the body stays empty and the IEA follows the ISA at once; GroupCount then
    // keeps the 0 it was given when the record was cleared.
    for (int g = 1; g <= c.groups; ++g)
      body += "GS*PO*A*B*20210101*1200*" + std::to_string(g) + "*X*005010~" + Sets(1) +
              "GE*1*" + std::to_string(g) + "~";
    const ScanRun run = ScanData(Interchange(body, c.isa13));
    ASSERT_EQ(StatusNoError, run.status) << c.want;
    EXPECT_EQ(99, int32_t{run.interchanges[1].IeaGroupCount});  // IEA01 as it stood
    EXPECT_EQ(c.want, BuildIeaSegment(run.interchanges[1])) << c.want;
  }
}

// Each interchange's segments are rebuilt with its own element separator.
TEST(EnvelopeBuildersTest, UseTheSeparatorOfTheirInterchange) {
  // Both interchanges end their segments with "~" and differ in the element separator, "|" against
  // "*". The first GS06 is 0012, so the rebuilt GS and GE show 12.
  const std::string data =
      testsupport::MakeIsa('|', '>', "000000005") + "~" +
      "TA1|000000004|210101|1200|A|000~GS|IN|A|B|20210101|1200|0012|X|004010~" +
      "ST|810|0001~SE|2|0001~GE|1|12~IEA|1|000000005~\r\n" +
      testsupport::MakeIsa('*', ':', "000000006") + "~" +
      "TA1*000000005*210102*1300*R*005~GS*IN*A*B*20210102*1300*13*X*004010~" +
      "ST*810*0002~SE*2*0002~GE*1*13~IEA*1*000000006~";
  const ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  // Two interchanges and the unused slot 0.
  ASSERT_EQ(3u, run.interchanges.size());
  const InterchangeRecord& pipe = run.interchanges[1];
  const InterchangeRecord& star = run.interchanges[2];
  // The separator comes from the interchange passed in, so each record must be paired with its own
  // interchange.
  EXPECT_EQ("TA1|000000004|210101|1200|A|000", BuildTa1Segment(pipe, run.ta1s[1]));
  EXPECT_EQ("GS|IN|A|B|20210101|1200|12|X|004010", BuildGsSegment(pipe, run.groups[1]));
  EXPECT_EQ("GE|1|12", BuildGeSegment(pipe, run.groups[1]));
  EXPECT_EQ("IEA|1|000000005", BuildIeaSegment(pipe));
  // TA1 and group records run on across interchanges instead of starting again at 1, so those of
  // the second interchange have index 2.
  EXPECT_EQ("TA1*000000005*210102*1300*R*005", BuildTa1Segment(star, run.ta1s[2]));
  EXPECT_EQ("GS*IN*A*B*20210102*1300*13*X*004010", BuildGsSegment(star, run.groups[2]));
  EXPECT_EQ("GE*1*13", BuildGeSegment(star, run.groups[2]));
  EXPECT_EQ("IEA*1*000000006", BuildIeaSegment(star));
}

}  // namespace
}  // namespace scanengine
