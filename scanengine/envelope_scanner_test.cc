#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "scanengine/scan_engine.h"
#include "tests/support/scan_harness.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::AllZero;
using testsupport::FixedText;
using testsupport::InsertAt;
using testsupport::JoinSegments;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;
using testsupport::NulText;
using testsupport::SameRecords;
using testsupport::ScanBytes;
using testsupport::ScanData;
using testsupport::ScanRun;

// Ten segments: ISA, TA1, GS, a five-segment 850 set, GE and IEA. Tests below rely on these counts
// and on its TD1 and GE when they change single bytes.
std::string SmallInterchange() { return testsupport::MakeSmallInterchange(); }

// Offset of the first segment after `from` that begins with `start`
// (segments follow a terminator, so the ISA is never meant).
int32_t At(const std::string& data, std::string_view start, char terminator = '~',
           size_t from = 0) {
  // The lookup reports a miss as -1. The check is an EXPECT because gtest's ASSERT macros return
  // without a value and so cannot stand in a function that returns one; a miss is recorded and -1
  // still goes back to the caller.
  const int32_t found = testsupport::SegmentAt(data, start, terminator, from);
  EXPECT_NE(-1, found) << start;
  return found;
}

// Offset right after the terminator of the segment at `offset`.
int32_t EndOf(const std::string& data, int32_t offset, char terminator = '~') {
  // One past the terminator, so subtracting an envelope's start gives a length that includes its
  // trailer's terminator. Without a terminator, find gives npos and the addition wraps to 0.
  return static_cast<int32_t>(data.find(terminator, static_cast<size_t>(offset)) + 1);
}

// The narrowing gives expected values the same signed 32-bit type as the other offsets and lengths
// compared here, which avoids signed/unsigned comparisons in the macros.
int32_t Size(const std::string& data) { return static_cast<int32_t>(data.size()); }

TEST(ScanBufferTest, RecordsOfASmallInterchange) {
  const std::string data = SmallInterchange();
  ScanControlBlock block{};
  // The block is an input as well as an output. These reserved values must come back unchanged,
  // while the impossible ScanOffset of -99 must be overwritten by the scan.
  block.Reserved5 = 5;
  block.Reserved7[0] = 7;
  block.Reserved7[3] = 10;
  block.ScanOffset = -99;
  const ScanRun run = ScanData(data, nullptr, block);
  ASSERT_EQ(StatusNoError, run.status);
  // The unary plus passes a promoted copy of the field to the macro instead of a reference to the
  // member itself. It also makes a character field such as SegmentTerminator compare and print as
  // a number.
  EXPECT_EQ(197123, +run.block.VersionStamp);
  EXPECT_EQ(5, +run.block.Reserved5);
  EXPECT_EQ(7, run.block.Reserved7[0]);
  EXPECT_EQ(10, run.block.Reserved7[3]);
  // After a successful scan only the range of ScanOffset is pinned down; exact positions are
  // checked in the failing cases.
  EXPECT_GE(+run.block.ScanOffset, 0);
  EXPECT_LE(+run.block.ScanOffset, Size(data));

  // Size 2 means one record, at index 1. These are ASSERTs because the code below indexes the
  // arrays and must not run when a record is absent.
  ASSERT_EQ(2u, run.interchanges.size());
  ASSERT_EQ(2u, run.ta1s.size());
  ASSERT_EQ(2u, run.groups.size());
  ASSERT_EQ(2u, run.sets.size());
  EXPECT_TRUE(AllZero(run.interchanges[0]));
  EXPECT_TRUE(AllZero(run.ta1s[0]));
  EXPECT_TRUE(AllZero(run.groups[0]));
  EXPECT_TRUE(AllZero(run.sets[0]));

  const InterchangeRecord& x = run.interchanges[1];
  EXPECT_EQ(0, +x.Offset);
  EXPECT_EQ(Size(data), +x.Length);
  // The stored ISA is the 105 characters in front of the terminator, which has a field of its own.
  EXPECT_EQ(MakeIsa(), FixedText(x.IsaSegment));
  EXPECT_EQ('~', +x.SegmentTerminator);
  EXPECT_EQ(1, +x.GroupCount);
  EXPECT_EQ(1, +x.IeaGroupCount);
  EXPECT_EQ(1, +x.FirstGroup);
  EXPECT_EQ(0, +x.Reserved);
  // The interchange's count includes its own envelope segments: 7 in the group, plus ISA, TA1 and
  // IEA, make 10.
  EXPECT_EQ(10, +x.SegmentCount);
  EXPECT_EQ(1, +x.Ta1Count);
  EXPECT_EQ(1, +x.FirstTa1);

  const Ta1Record& t = run.ta1s[1];
  EXPECT_EQ("000000001", FixedText(t.ControlNumber));
  EXPECT_EQ("210101", FixedText(t.Date));
  EXPECT_EQ("1200", FixedText(t.Time));
  EXPECT_EQ("A", FixedText(t.AckCode));
  EXPECT_EQ("000", FixedText(t.NoteCode));
  EXPECT_EQ(2, +t.SegmentNumber);

  const GroupRecord& g = run.groups[1];
  const int32_t gs = At(data, "GS*");
  EXPECT_EQ(1, +g.Interchange);
  EXPECT_EQ(gs, +g.Offset);
  // A group is numbered within its interchange, where ISA is 1 and TA1 is 2. A set is numbered
  // within its group instead, so the ST right after the GS gets 2.
  EXPECT_EQ(3, +g.SegmentNumber);
  EXPECT_EQ(EndOf(data, At(data, "GE*")) - gs, +g.Length);
  EXPECT_EQ(1, +g.SetCount);
  EXPECT_EQ(1, +g.GeSetCount);
  EXPECT_EQ(1, +g.FirstSet);
  // GS and GE count too: 5 segments of the set plus these two make 7.
  EXPECT_EQ(7, +g.SegmentCount);
  EXPECT_EQ("PO", NulText(g.FunctionalId));
  EXPECT_EQ("SENDER", NulText(g.SenderCode));
  EXPECT_EQ("RECEIVER", NulText(g.ReceiverCode));
  EXPECT_EQ("20210101", NulText(g.Date));
  EXPECT_EQ("1200", NulText(g.Time));
  EXPECT_EQ(1, +g.ControlNumber);
  EXPECT_EQ("X", NulText(g.AgencyCode));
  EXPECT_EQ("005010", NulText(g.Version));

  const TransactionSetRecord& s = run.sets[1];
  const int32_t st = At(data, "ST*");
  EXPECT_EQ(1, +s.Interchange);
  EXPECT_EQ(1, +s.Group);
  EXPECT_EQ(st, +s.Offset);
  EXPECT_EQ(2, +s.SegmentNumber);
  EXPECT_EQ("850", NulText(s.SetId));
  EXPECT_EQ(EndOf(data, At(data, "SE*")) - st, +s.Length);
  EXPECT_EQ(5, +s.SegmentCount);
  // SeSegmentCount is what the SE declares, here 6, and SegmentCount is what was read, here 5. The
  // scan succeeds although they differ, so the scanner reports both and leaves the comparison to
  // its caller.
  EXPECT_EQ(6, +s.SeSegmentCount);
  EXPECT_EQ(1, +s.ControlNumber);
  EXPECT_EQ("", NulText(s.Reserved));
  EXPECT_EQ("PO1", NulText(s.DetailId1));
  EXPECT_EQ(1, +s.DetailCount1);
  EXPECT_EQ("", NulText(s.DetailId2));
  EXPECT_EQ(0, +s.DetailCount2);
}

// Two groups, two sets, TA1s before and between the groups, a group
// without sets, and declared counts and trailer control numbers that do
// not match what was read.
std::string RichInterchange(std::string_view end = "~") {
  // Positions used by the next test: the first group runs from segment 3 to 17, its sets from 4 to
  // 9 and from 10 to 16. The second TA1 is segment 18, the empty group is 19 and 20, and the IEA
  // is 21.
  return JoinSegments(
      {MakeIsa(), "TA1*000000001*210101*1200*A*000",
       "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010", "ST*850*0001",
       "BEG*00*SA*4500001**20210101", "PO1*1*10*EA", "PO1*2*5*EA", "PO1*3*1*EA", "SE*99*0099",
       "ST*856*0002", "BSN*00*SHIP1*20210101*1200", "HL*1**S", "TD1*CTN*1", "HL*2*1*O",
       "LIN**VP*X1", "SE*7*0002", "GE*2*77", "TA1*000000002*210102*1300*R*024",
       "GS*IN*SENDER*RECEIVER*20210102*1300*2*X*004010", "GE*0*2", "IEA*2*999999999"},
      end);
}

TEST(ScanBufferTest, CountsAndLinksOfSeveralEnvelopes) {
  const std::string data = RichInterchange();
  const ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  ASSERT_EQ(2u, run.interchanges.size());
  ASSERT_EQ(3u, run.ta1s.size());
  ASSERT_EQ(3u, run.groups.size());
  ASSERT_EQ(3u, run.sets.size());

  const InterchangeRecord& x = run.interchanges[1];
  EXPECT_EQ(Size(data), +x.Length);
  EXPECT_EQ(21, +x.SegmentCount);
  EXPECT_EQ(2, +x.GroupCount);
  EXPECT_EQ(2, +x.IeaGroupCount);
  EXPECT_EQ(1, +x.FirstGroup);
  EXPECT_EQ(2, +x.Ta1Count);
  EXPECT_EQ(1, +x.FirstTa1);

  EXPECT_EQ(2, +run.ta1s[1].SegmentNumber);
  EXPECT_EQ(18, +run.ta1s[2].SegmentNumber);
  EXPECT_EQ("000000002", FixedText(run.ta1s[2].ControlNumber));
  EXPECT_EQ("R", FixedText(run.ta1s[2].AckCode));
  EXPECT_EQ("024", FixedText(run.ta1s[2].NoteCode));

  const GroupRecord& g1 = run.groups[1];
  EXPECT_EQ(3, +g1.SegmentNumber);
  // Segments 3 to 17 of the interchange, both ends included, are 15 segments.
  EXPECT_EQ(15, +g1.SegmentCount);
  EXPECT_EQ(2, +g1.SetCount);
  EXPECT_EQ(2, +g1.GeSetCount);
  EXPECT_EQ(1, +g1.FirstSet);
  EXPECT_EQ(EndOf(data, At(data, "GE*2*")) - g1.Offset, +g1.Length);

  const GroupRecord& g2 = run.groups[2];
  const int32_t gs2 = At(data, "GS*IN");
  EXPECT_EQ(1, +g2.Interchange);
  EXPECT_EQ(gs2, +g2.Offset);
  EXPECT_EQ(19, +g2.SegmentNumber);
  EXPECT_EQ(2, +g2.SegmentCount);
  EXPECT_EQ(0, +g2.SetCount);
  EXPECT_EQ(0, +g2.GeSetCount);
  // An empty group has no set to link to, so the link stays 0, the index of the all-zero element,
  // and does not point at where a set would have gone.
  EXPECT_EQ(0, +g2.FirstSet);
  EXPECT_EQ(2, +g2.ControlNumber);
  EXPECT_EQ("IN", NulText(g2.FunctionalId));
  EXPECT_EQ("004010", NulText(g2.Version));
  EXPECT_EQ(EndOf(data, At(data, "GE*0*")) - gs2, +g2.Length);

  const TransactionSetRecord& s1 = run.sets[1];
  EXPECT_EQ(2, +s1.SegmentNumber);
  EXPECT_EQ(6, +s1.SegmentCount);
  // The SE of this set reads SE*99*0099. The declared 99 is kept beside the 6 segments read, and
  // ControlNumber is 1 because it is taken from ST02 and not from the trailer.
  EXPECT_EQ(99, +s1.SeSegmentCount);
  EXPECT_EQ(1, +s1.ControlNumber);
  EXPECT_EQ("PO1", NulText(s1.DetailId1));
  EXPECT_EQ(3, +s1.DetailCount1);
  EXPECT_EQ("", NulText(s1.DetailId2));
  EXPECT_EQ(EndOf(data, At(data, "SE*99")) - s1.Offset, +s1.Length);

  const TransactionSetRecord& s2 = run.sets[2];
  EXPECT_EQ(1, +s2.Interchange);
  EXPECT_EQ(1, +s2.Group);
  EXPECT_EQ(At(data, "ST*856"), +s2.Offset);
  // The second ST is segment 10 of the interchange and the GS is segment 3, so within the group it
  // is 10 - 3 + 1 = 8.
  EXPECT_EQ(8, +s2.SegmentNumber);
  EXPECT_EQ(7, +s2.SegmentCount);
  EXPECT_EQ(7, +s2.SeSegmentCount);
  EXPECT_EQ(2, +s2.ControlNumber);
  // An 856 set counts two different details: the two HL segments go to the first counter and the
  // single LIN to the second. The TD1 belongs to neither and shows up in SegmentCount alone.
  EXPECT_EQ("HL", NulText(s2.DetailId1));
  EXPECT_EQ(2, +s2.DetailCount1);
  EXPECT_EQ("LIN", NulText(s2.DetailId2));
  EXPECT_EQ(1, +s2.DetailCount2);
}

// Offset in the wrapped copy of the byte at `offset` in the original, when
// CR LF was put in front of each byte at a multiple of `width`.
int32_t Wrapped(int32_t offset, int32_t width) { return offset + 2 * (offset / width); }

TEST(ScanBufferTest, LineBreaksInsideSegmentsCountInLengthsOnly) {
  constexpr int32_t kWidth = 80;
  const std::string plain = RichInterchange();
  std::string wrapped;
  for (size_t i = 0; i < plain.size(); ++i) {
    // No break goes in front of byte 0, so the interchange still starts at offset 0. The ISA is
    // 105 characters long, so the first break, at byte 80, falls inside it.
    if (i > 0 && i % kWidth == 0) wrapped += "\r\n";
    wrapped += plain[i];
  }
  // The unwrapped scan serves as the reference. Offsets and lengths are converted from it, while
  // counts and texts must be equal.
  const ScanRun want = ScanData(plain);
  const ScanRun got = ScanData(wrapped);
  ASSERT_EQ(StatusNoError, want.status);
  ASSERT_EQ(StatusNoError, got.status);
  ASSERT_EQ(want.interchanges.size(), got.interchanges.size());
  ASSERT_EQ(want.groups.size(), got.groups.size());
  ASSERT_EQ(want.sets.size(), got.sets.size());

  // Starts move by the breaks in front of them; a length spans the breaks
  // between the first character and the terminator.
  auto span = [&](int32_t offset, int32_t length) {
    // Maps the last byte, not the end, so that a break directly behind the terminator stays out of
    // the length. With offset 0 and length 100 the last byte 99 moves to 101, which gives 102.
    // With length 80 the last byte 79 does not move, and the result stays 80.
    return Wrapped(offset + length - 1, kWidth) + 1 - Wrapped(offset, kWidth);
  };
  const InterchangeRecord& x = got.interchanges[1];
  // The break inside the ISA must be taken out before the text is stored, or the fixed positions
  // behind it would shift by two.
  EXPECT_EQ(MakeIsa(), FixedText(x.IsaSegment));
  EXPECT_EQ(span(0, +want.interchanges[1].Length), +x.Length);
  EXPECT_EQ(+want.interchanges[1].SegmentCount, +x.SegmentCount);
  // Starts at 1 because element 0 holds no group.
  for (size_t i = 1; i < want.groups.size(); ++i) {
    const GroupRecord& w = want.groups[i];
    const GroupRecord& g = got.groups[i];
    EXPECT_EQ(Wrapped(w.Offset, kWidth), +g.Offset) << i;
    EXPECT_EQ(span(w.Offset, +w.Length), +g.Length) << i;
    EXPECT_EQ(+w.SegmentCount, +g.SegmentCount) << i;
    EXPECT_EQ(NulText(w.SenderCode), NulText(g.SenderCode)) << i;
    EXPECT_EQ(NulText(w.ReceiverCode), NulText(g.ReceiverCode)) << i;
    EXPECT_EQ(NulText(w.Version), NulText(g.Version)) << i;
  }
  for (size_t i = 1; i < want.sets.size(); ++i) {
    const TransactionSetRecord& w = want.sets[i];
    const TransactionSetRecord& s = got.sets[i];
    EXPECT_EQ(Wrapped(w.Offset, kWidth), +s.Offset) << i;
    EXPECT_EQ(span(w.Offset, +w.Length), +s.Length) << i;
    EXPECT_EQ(+w.SegmentCount, +s.SegmentCount) << i;
    EXPECT_EQ(+w.DetailCount1, +s.DetailCount1) << i;
    EXPECT_EQ(+w.DetailCount2, +s.DetailCount2) << i;
  }
  // At least one envelope must really have a break inside it.
  EXPECT_NE(+want.interchanges[1].Length, +x.Length);
}

TEST(ScanBufferTest, BytesBetweenSegmentsAreSkipped) {
  const std::string plain = SmallInterchange();
  const struct {
    const char* name;
    std::string between;
  } kCases[] = {
      {"CR LF", "\r\n"},
      {"LF", "\n"},
      {"blanks and tabs", "  \t "},
      {"empty segments", "~ ~\r\n~\t~~"},
  };
  for (const auto& c : kCases) {
    std::string data;
    for (char ch : plain) {
      data += ch;
      if (ch == '~') data += c.between;
    }
    const ScanRun run = ScanData(data);
    ASSERT_EQ(StatusNoError, run.status) << c.name;
    ASSERT_EQ(2u, run.interchanges.size()) << c.name;
    EXPECT_EQ(10, +run.interchanges[1].SegmentCount) << c.name;
    // The interchange ends with the IEA's terminator.
    EXPECT_EQ(Size(data) - static_cast<int32_t>(c.between.size()),
              +run.interchanges[1].Length)
        << c.name;
    EXPECT_EQ(7, +run.groups[1].SegmentCount) << c.name;
    EXPECT_EQ(5, +run.sets[1].SegmentCount) << c.name;
    EXPECT_EQ(1, +run.sets[1].DetailCount1) << c.name;
    EXPECT_EQ(static_cast<int32_t>(data.find("ST*850")), +run.sets[1].Offset) << c.name;
  }
}

// Each case changes one byte so that a segment turns into another kind or loses its meaning. IEA
// with S at byte 1 becomes ISA inside an open interchange; GE with X at byte 0 becomes an unknown
// XE, which leaves the group open, so the error appears later, at the IEA.
TEST(ScanBufferTest, EveryNestingErrorStopsAtTheOffendingSegment) {
  const std::string small = SmallInterchange();
  // The same with its TD1 between the SE and the GE.
  std::string td1InGroup = small;
  td1InGroup.erase(td1InGroup.find("TD1*CTN*1~"), 10);
  // The GE is looked up after the erase, because removing the ten bytes of the TD1 moves it
  // forward. This gives a segment between sets, where a TA1 can be tried inside a group but
  // outside a set.
  td1InGroup.insert(static_cast<size_t>(At(td1InGroup, "GE*")), "TD1*CTN*1~");
  const struct {
    const char* name;
    const std::string* valid;
    const char* segment;  // the segment whose byte is changed
    size_t byte;
    char to;
    ScanStatus want;
    const char* offending;  // the segment ScanOffset must point at
  } kCases[] = {
      {"ISA inside an interchange", &small, "IEA*", 1, 'S', StatusIsaNotAllowed, "IEA*"},
      {"IEA inside a group", &small, "GE*", 0, 'X', StatusIeaNotAllowed, "IEA*"},
      {"GS inside a group", &small, "GE*", 1, 'S', StatusGsNotAllowed, "GE*"},
      {"GE outside a group", &small, "GS*", 1, 'E', StatusGeNotAllowed, "GS*"},
      {"GE inside a set", &small, "SE*", 0, 'G', StatusGeNotAllowed, "SE*"},
      {"GE inside a set whose SE is lost", &small, "SE*", 0, 'X', StatusGeNotAllowed, "GE*"},
      {"ST outside a group", &small, "GS*", 0, 'X', StatusStNotAllowed, "ST*"},
      {"ST inside a set", &small, "SE*", 1, 'T', StatusStNotAllowed, "SE*"},
      {"SE outside a set", &small, "ST*", 1, 'E', StatusSeNotAllowed, "ST*"},
      {"TA1 inside a set", &small, "TD1*", 1, 'A', StatusTa1NotAllowed, "TD1*"},
      {"TA1 inside a group", &td1InGroup, "TD1*", 1, 'A', StatusTa1NotAllowed, "TD1*"},
  };
  for (const auto& c : kCases) {
    const std::string& valid = *c.valid;
    // The starting text must scan without error, so that a failure below can only come from the
    // changed byte.
    ASSERT_EQ(StatusNoError, ScanData(valid).status) << c.name;
    std::string data = valid;
    data[static_cast<size_t>(At(valid, c.segment)) + c.byte] = c.to;
    // Offsets are looked up in the unchanged text, since the change may destroy the tag being
    // searched for. One byte replaces another, so they hold for the changed data too.
    const int32_t offending = At(valid, c.offending);
    const ScanRun run = ScanData(data);
    EXPECT_EQ(c.want, run.status) << c.name;
    EXPECT_EQ(offending, +run.block.ScanOffset) << c.name;
    ASSERT_EQ(2u, run.interchanges.size()) << c.name;
    // Every segment in front of the offending one is counted, it is not.
    const int32_t before = static_cast<int32_t>(
        std::count(data.begin(), data.begin() + offending, '~'));
    EXPECT_EQ(before, +run.interchanges[1].SegmentCount) << c.name;
    // The length is filled in when an interchange closes, so one that was stopped by an error
    // keeps 0.
    EXPECT_EQ(0, +run.interchanges[1].Length) << c.name;
    // The set array keeps its growth step when a set was made.
    const bool madeSet = offending > At(valid, "ST*");
    ASSERT_EQ(madeSet ? 202u : 1u, run.sets.size()) << c.name;
    for (size_t i = 2; i < run.sets.size(); ++i) EXPECT_TRUE(AllZero(run.sets[i])) << i;
    // Everything else is what the data in front of the offending segment
    // gives on its own: open envelopes stay incomplete.
    const ScanRun prefix = ScanData(data.substr(0, static_cast<size_t>(offending)));
    EXPECT_EQ(StatusUnexpectedEnd, prefix.status) << c.name;
    EXPECT_TRUE(SameRecords(prefix.interchanges, run.interchanges)) << c.name;
    EXPECT_TRUE(SameRecords(prefix.ta1s, run.ta1s)) << c.name;
    EXPECT_TRUE(SameRecords(prefix.groups, run.groups)) << c.name;
    // The comparison takes the prefix run's size as its count, because that run's array is cut to
    // the sets found while the failed run's array still has its spare zero elements.
    EXPECT_TRUE(SameRecords(prefix.sets, run.sets, prefix.sets.size())) << c.name;
  }
}

TEST(ScanBufferTest, SecondIsaBeforeTheIea) {
  std::string first = SmallInterchange();
  // Cutting at the IEA leaves nine segments and an open interchange. The ISA of the next one is
  // then an error, reported behind the two skipped bytes of the line break.
  first.resize(static_cast<size_t>(At(first, "IEA*")));
  const std::string data = first + "\r\n" + SmallInterchange();
  const ScanRun run = ScanData(data);
  EXPECT_EQ(StatusIsaNotAllowed, run.status);
  EXPECT_EQ(Size(first) + 2, +run.block.ScanOffset);
  EXPECT_EQ(2u, run.interchanges.size());
  EXPECT_EQ(9, +run.interchanges[1].SegmentCount);
}

// The expected sizes follow from growing by 201 elements at a time: 1 + 201 = 202 holds the unused
// element 0 and sets 1 to 201. Set 202 needs another step, 202 + 201 = 403, which is still enough
// for 250.
TEST(ScanBufferTest, SetArrayAfterANestingErrorKeepsWholeGrowthSteps) {
  const struct {
    int sets;
    size_t want;
  } kCases[] = {{1, 202}, {201, 202}, {202, 403}, {250, 403}};
  for (const auto& c : kCases) {
    std::string data = MakeInterchange(c.sets);
    // Turning the IEA into an ISA puts the error behind the last set, so every set has been
    // recorded when the scan stops.
    data[static_cast<size_t>(At(data, "IEA*")) + 1] = 'S';
    const ScanRun run = ScanData(data);
    EXPECT_EQ(StatusIsaNotAllowed, run.status) << c.sets;
    ASSERT_EQ(c.want, run.sets.size()) << c.sets;
    EXPECT_EQ(c.sets, +run.groups[1].SetCount) << c.sets;
    // The last set sits at the index equal to the set count. Everything behind it must be zero, so
    // a caller finds the real number in SetCount and not in the array size.
    EXPECT_FALSE(AllZero(run.sets[static_cast<size_t>(c.sets)])) << c.sets;
    for (size_t i = static_cast<size_t>(c.sets) + 1; i < run.sets.size(); ++i)
      ASSERT_TRUE(AllZero(run.sets[i])) << c.sets << " " << i;
  }
}

// Success and an unexpected end both cut the array to the sets found plus element 0. The counts
// 199, 200 and 201 lie around one growth step, and 450 needs several.
TEST(ScanBufferTest, SetArrayIsCutToItsCountOtherwise) {
  const struct {
    int sets;
    bool truncated;  // data ends after the GE: status 105
  } kCases[] = {{0, false}, {1, false}, {199, false}, {200, false}, {201, false},
                {450, false}, {450, true}};
  for (const auto& c : kCases) {
    std::string data = MakeInterchange(c.sets);
    if (c.truncated) data.resize(static_cast<size_t>(At(data, "IEA*")));
    const ScanRun run = ScanData(data);
    EXPECT_EQ(c.truncated ? StatusUnexpectedEnd : StatusNoError, run.status) << c.sets;
    ASSERT_EQ(static_cast<size_t>(c.sets) + 1, run.sets.size()) << c.sets;
    EXPECT_EQ(c.sets, +run.groups[1].SetCount) << c.sets;
    for (size_t i = 1; i < run.sets.size(); ++i) {
      // The built sets have control numbers from 1001 upwards, so this also shows that earlier
      // records survive, in order, when the array grows.
      ASSERT_EQ(static_cast<int32_t>(1000 + i), +run.sets[i].ControlNumber) << i;
      ASSERT_EQ(3, +run.sets[i].SegmentCount) << i;
    }
  }
}

TEST(ScanBufferTest, NoInterchange) {
  const std::string valid = SmallInterchange();
  std::string junk;
  // Repeated to 700 bytes so that the result comes from the content and not from the data being
  // too short for an ISA.
  for (int i = 0; i < 20; ++i) junk += "no interchange here, ISA or not ~\r\n";
  std::string badIsa16 = valid;
  // Index 104 is ISA16, the last of the 105 ISA characters. Giving it the value of the element
  // separator makes the whole ISA unusable.
  badIsa16[104] = '*';
  std::string lowerCase = valid;
  lowerCase[0] = 'i';
  const struct {
    const char* name;
    const std::string* data;
    int32_t length;
  } kCases[] = {
      {"empty", &valid, 0},
      {"negative length", &valid, -1},
      {"most negative length", &valid, std::numeric_limits<int32_t>::min()},
      {"fewer than 106 bytes", &valid, 100},
      {"a whole ISA and nothing after it", &valid, 105},
      {"junk only", &junk, Size(junk)},
      {"ISA16 equal to the separator", &badIsa16, Size(badIsa16)},
      {"lower-case isa", &lowerCase, Size(lowerCase)},
  };
  for (const auto& c : kCases) {
    // The length is passed separately from the data, so it can be negative or stop inside the ISA.
    // Zero and negative lengths are both treated as no data.
    const ScanRun run = ScanBytes(c.data->data(), c.length);
    EXPECT_EQ(StatusNoInterchange, run.status) << c.name;
    EXPECT_EQ(197123, +run.block.VersionStamp) << c.name;
    EXPECT_GE(+run.block.ScanOffset, 0) << c.name;
    // For a negative length the upper bound becomes 0, which leaves 0 as the one accepted offset.
    EXPECT_LE(+run.block.ScanOffset, std::max(c.length, 0)) << c.name;
    ASSERT_EQ(1u, run.interchanges.size()) << c.name;
    ASSERT_EQ(1u, run.ta1s.size()) << c.name;
    ASSERT_EQ(1u, run.groups.size()) << c.name;
    ASSERT_EQ(1u, run.sets.size()) << c.name;
    EXPECT_TRUE(AllZero(run.interchanges[0])) << c.name;
    EXPECT_TRUE(AllZero(run.sets[0])) << c.name;
  }
}

// A complete IEA (two elements, IEA02 as many digits as ISA13) that ends the
// input without its terminator closes its interchange; anything less is the
// end of the data inside it.
TEST(ScanBufferTest, FinalIeaWithoutTerminator) {
  const std::string valid = SmallInterchange();
  const std::string noTerminator = valid.substr(0, valid.size() - 1);
  const struct {
    const char* name;
    std::string data;
    bool taken;
  } kCases[] = {
      {"complete", noTerminator, true},
      {"followed by a line break", noTerminator + "\r\n", true},
      {"wrapped inside", InsertAt(noTerminator, noTerminator.size() - 4, "\n"), true},
      // Its number is rebuilt, so any of as many digits will do.
      {"IEA02 not ISA13", noTerminator.substr(0, noTerminator.size() - 1) + "2", true},
      {"followed by a blank", noTerminator + " ", true},
      {"IEA02 after a blank", InsertAt(noTerminator, noTerminator.size() - 9, " "), true},
      {"IEA02 one digit short", noTerminator.substr(0, noTerminator.size() - 1), false},
      {"IEA02 not a number", noTerminator.substr(0, noTerminator.size() - 1) + "X", false},
      {"one element", noTerminator.substr(0, noTerminator.rfind('*')), false},
      {"a third element", noTerminator + "*X", false},
  };
  for (const auto& c : kCases) {
    const ScanRun run = testsupport::ScanNoted(c.data);
    EXPECT_EQ(c.taken ? StatusNoError : StatusUnexpectedEnd, run.status) << c.name;
    EXPECT_EQ(c.taken, run.notes.terminatorAdded) << c.name;
    ASSERT_EQ(2u, run.interchanges.size()) << c.name;
    if (c.taken) {
      EXPECT_EQ(static_cast<int32_t>(c.data.find_last_not_of("\r\n") + 1),
                +run.interchanges[1].Length)
          << c.name;
      EXPECT_EQ(1, +run.interchanges[1].IeaGroupCount) << c.name;
    }
  }
  // Only at the end of the input: cut by a window's edge it is still open.
  ScanOptions windowEdge;
  windowEdge.endsInput = false;
  EXPECT_EQ(StatusUnexpectedEnd, testsupport::ScanNoted(noTerminator, windowEdge).status);
}

TEST(ScanBufferTest, DataEndsInsideAnInterchange) {
  const std::string valid = SmallInterchange();
  const int32_t ge = At(valid, "GE*");
  const int32_t iea = At(valid, "IEA*");
  const int32_t beg = At(valid, "BEG*");
  const int32_t se = At(valid, "SE*");
  std::string letterEnd = valid;
  letterEnd.back() = 'X';
  const struct {
    const char* name;
    std::string data;
    int32_t scanOffset;
    int32_t groupLength;  // 0 while the group is open
  } kCases[] = {
      {"right after the ISA's terminator", valid.substr(0, 106), 0, 0},
      {"after the SE", valid.substr(0, EndOf(valid, se)), se, 0},
      {"after the GE", valid.substr(0, iea), ge, iea - At(valid, "GS*")},
      {"after the GE and CR LF", valid.substr(0, iea) + "\r\n", iea + 1, iea - At(valid, "GS*")},
      {"inside a segment", valid.substr(0, beg + 7), beg, 0},
      {"final IEA cut inside IEA02", valid.substr(0, valid.size() - 2), iea,
       iea - At(valid, "GS*")},
      {"final GE without terminator", valid.substr(0, iea - 1), ge, 0},
      {"IEA terminator changed to a letter", letterEnd, iea, iea - At(valid, "GS*")},
      // A segment may not be empty: a capital letter or digit that is the
      // terminator itself.
      {"a segment that is only its terminator", MakeIsa() + "QQIEA*0*1Q", 106, 0},
  };
  for (const auto& c : kCases) {
    const ScanRun run = ScanData(c.data);
    EXPECT_EQ(StatusUnexpectedEnd, run.status) << c.name;
    EXPECT_EQ(c.scanOffset, +run.block.ScanOffset) << c.name;
    ASSERT_EQ(2u, run.interchanges.size()) << c.name;
    EXPECT_EQ(0, +run.interchanges[1].Length) << c.name;
    if (run.groups.size() > 1) {
      EXPECT_EQ(c.groupLength, +run.groups[1].Length) << c.name;
    }
    // The set array is cut back after 105 as well.
    EXPECT_LE(run.sets.size(), 2u) << c.name;
  }
}

// Junk that holds no envelope content at a segment start: passed over
// before, between and after interchanges.
const char* const kPassedOverJunk[] = {
    "",
    "\r\n\r\n   \t\r\n",
    "\0\0\0\0\x1a\x1a\x1a",
    "From: edi@partner.example\r\nTo: claims@payer.example\r\nSubject: GS and ST files\r\n"
    "MIME-Version: 1.0\r\nContent-Type: application/EDI-X12\r\n"
    "Content-Transfer-Encoding: 7bit\r\n\r\n",
    "Paid by VISA* card; see ISA_0001.edi and ISA1.x12, the ISA and GS totals\r\n",
    "lower case gs*po*1~ st*850~ iea*1~\r\n",
    "GSX*1~ STATUS*ok~ SEQ:4~ GE 12~ IEAx*1~ TA10*\r\n",
    "xxGS*PO*X~yyST*850~ in the middle of a word\r\n",
};

TEST(ScanBufferTest, AnythingAfterTheLastIeaIsIgnored) {
  const std::string valid = SmallInterchange();
  for (const char* junk : kPassedOverJunk) {
    // The entry at index 2 begins with a NUL and would be measured as empty, so its seven bytes
    // are given by hand. The other entries hold no NUL and can be measured as usual.
    const std::string tail(junk, junk == kPassedOverJunk[2] ? 7 : std::string_view(junk).size());
    const ScanRun run = ScanData(valid + tail);
    EXPECT_EQ(StatusNoError, run.status) << tail;
    ASSERT_EQ(2u, run.interchanges.size()) << tail;
    // The tail must not lengthen the last interchange, which ends at the terminator of its IEA.
    EXPECT_EQ(Size(valid), +run.interchanges[1].Length) << tail;
    EXPECT_EQ(2u, run.groups.size()) << tail;
    EXPECT_EQ(2u, run.ta1s.size()) << tail;
  }
}

// Envelope content outside interchanges fails the scan at its first byte,
// wherever it stands; `junk` goes in front of the first interchange, between
// the two or after the second.
TEST(ScanBufferTest, EnvelopeContentOutsideInterchangesFails) {
  const std::string one = SmallInterchange();
  const std::string two = RichInterchange();
  std::string shortIsa = MakeIsa();
  // The ISA has fixed positions, so one missing character shifts everything behind it and it can
  // no longer be read as an ISA.
  shortIsa.erase(40, 1);  // ISA06 one character short
  std::string equalIsa16 = MakeIsa();
  equalIsa16[104] = '*';
  // A group and its trailer with | and line feeds as delimiters, as they look once their ISA is
  // gone. Such segments must be recognised without an ISA to tell which delimiters apply.
  const std::string lostIsaBody = JoinSegments(
      {"GS|PO|A|B|20210101|1200|5|X|004010", "ST|850|0001", "BEG|00", "SE|3|0001", "GE|1|5",
       "IEA|1|000000005"},
      "\n");
  const struct {
    const char* name;
    std::string junk;
    std::string_view at;  // the first bytes of the offending segment in `junk`
    ScanStatus want;
  } kCases[] = {
      {"a pasted group", "GS*PO*A*B*1*1*1*X*1~ST*850*1~SE*2*1~GE*1*1~", "GS*", StatusGsNotAllowed},
      {"a group with other delimiters, its ISA line lost", lostIsaBody, "GS|",
       StatusGsNotAllowed},
      {"a doubled IEA", "IEA*1*000000001~", "IEA", StatusIeaNotAllowed},
      {"a TA1", "\r\nTA1*000000001*210101*1200*A*000~", "TA1", StatusTa1NotAllowed},
      {"a GE after blanks", "\r\n   GE*1*1~", "GE*", StatusGeNotAllowed},
      {"an ST", "ST:850:1~", "ST:", StatusStNotAllowed},
      {"an SE after junk text", "junk line\r\nSE*2*1~", "SE*", StatusSeNotAllowed},
      {"a GS split by a line break", "G\r\nS*PO*A*B*1*1*1*X*1~", "G\r\nS", StatusGsNotAllowed},
      {"an ISA one byte short", shortIsa + "~GS*PO~", "ISA", StatusInvalidIsa},
      {"an ISA whose ISA16 is the separator", equalIsa16 + "~", "ISA", StatusInvalidIsa},
  };
  for (const auto& c : kCases) {
    // The outcome must be the same in all three places, so stray envelope segments are not
    // forgiven because a valid interchange comes before or after them.
    for (int where = 0; where < 3; ++where) {
      const std::string data = where == 0   ? c.junk + one + two
                               : where == 1 ? one + c.junk + two
                                            : one + two + c.junk;
      // The search starts where the junk begins. Otherwise a tag such as GS* would be found in the
      // valid interchange in front of it.
      const size_t junkAt = where == 0 ? 0 : where == 1 ? one.size() : one.size() + two.size();
      const ScanRun run = ScanData(data);
      EXPECT_EQ(c.want, run.status) << c.name << " " << where;
      EXPECT_EQ(static_cast<int32_t>(data.find(c.at, junkAt)), +run.block.ScanOffset)
          << c.name << " " << where;
    }
  }
}

TEST(ScanBufferTest, IsaCutOffByTheEndAfterAnInterchangeEndsUnexpectedly) {
  const std::string one = SmallInterchange();
  const std::string isa = MakeIsa();
  const std::string kTails[] = {"ISA*00*", isa.substr(0, 80), isa, "\r\n" + isa + "\r\n",
                                InsertAt(isa, 60, "\n") + "\n"};
  for (const std::string& tail : kTails) {
    const ScanRun run = testsupport::ScanNoted(one + tail);
    EXPECT_EQ(StatusUnexpectedEnd, run.status) << tail;
    EXPECT_EQ(OpenEnvelope::Interchange, run.notes.open) << tail;
    EXPECT_EQ(static_cast<int64_t>((one + tail).find("ISA", one.size())), run.notes.openOffset)
        << tail;
  }
  // Alone, neither is an interchange.
  EXPECT_EQ(StatusNoInterchange, ScanData(isa).status);
  EXPECT_EQ(StatusNoInterchange, ScanData("GS*PO*A*B~" + isa).status);
}

// The filler here has mail headers and words close to segment tags, such as GSX and TA10. Offsets
// count from the start of the buffer, so both interchanges are displaced by the filler in front of
// them.
TEST(ScanBufferTest, DataBeforeAndBetweenInterchangesIsIgnored) {
  const std::string lead = std::string(kPassedOverJunk[3]) + kPassedOverJunk[4];
  const std::string between = std::string("\r\n") + kPassedOverJunk[6] + kPassedOverJunk[7];
  const std::string one = SmallInterchange();
  const std::string two = RichInterchange();
  const std::string data = lead + one + between + two;
  const ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  ASSERT_EQ(3u, run.interchanges.size());
  EXPECT_EQ(Size(lead), +run.interchanges[1].Offset);
  EXPECT_EQ(Size(one), +run.interchanges[1].Length);
  EXPECT_EQ(Size(lead + one + between), +run.interchanges[2].Offset);
  EXPECT_EQ(Size(two), +run.interchanges[2].Length);
  // The first interchange adds one record of each kind and the second adds two, which with element
  // 0 makes 4. The second one's links therefore start at 2.
  ASSERT_EQ(4u, run.ta1s.size());
  ASSERT_EQ(4u, run.groups.size());
  ASSERT_EQ(4u, run.sets.size());
  EXPECT_EQ(1, +run.interchanges[1].FirstTa1);
  EXPECT_EQ(2, +run.interchanges[2].FirstTa1);
  EXPECT_EQ(2, +run.interchanges[2].Ta1Count);
  EXPECT_EQ(2, +run.interchanges[2].FirstGroup);
  EXPECT_EQ(2, +run.groups[2].Interchange);
  EXPECT_EQ(2, +run.groups[2].FirstSet);
  EXPECT_EQ(2, +run.sets[3].Interchange);
  EXPECT_EQ(2, +run.sets[3].Group);
  EXPECT_EQ(0, +run.groups[3].FirstSet);
  // Segment numbers start again in every interchange and group.
  EXPECT_EQ(2, +run.ta1s[2].SegmentNumber);
  EXPECT_EQ(3, +run.groups[2].SegmentNumber);
  EXPECT_EQ(2, +run.sets[2].SegmentNumber);
}

TEST(ScanBufferTest, InterchangesKeepTheirOwnDelimiters) {
  const std::string one = SmallInterchange();
  // '*' and '~' are plain data here.
  const std::string two = JoinSegments(
      {MakeIsa('|', '>', "000000002"), "GS|IN|A*B~C|RECEIVER|20210101|1200|7|X|004010",
       "ST|810|0001", "IT1|1|2", "SAC|A*~", "IT1|2|2", "SE|5|0001", "GE|1|7",
       "IEA|1|000000002"},
      "\n");
  // The byte right after the ISA is the terminator, so here it is CR, and each LF is filler
  // between segments. The final LF lies behind the IEA's terminator, which is why the expected
  // length below is one byte short of the text.
  const std::string three = MakeInterchange(1, "\r\n");
  const std::string data = one + two + three;
  const ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  ASSERT_EQ(4u, run.interchanges.size());
  EXPECT_EQ('~', +run.interchanges[1].SegmentTerminator);
  EXPECT_EQ('\n', +run.interchanges[2].SegmentTerminator);
  EXPECT_EQ('\r', +run.interchanges[3].SegmentTerminator);
  // Index 3 is the element separator, directly behind the letters ISA, and index 104 is ISA16.
  // Each interchange must keep its own pair.
  EXPECT_EQ('|', run.interchanges[2].IsaSegment[3]);
  EXPECT_EQ('>', run.interchanges[2].IsaSegment[104]);
  EXPECT_EQ(Size(one), +run.interchanges[2].Offset);
  EXPECT_EQ(Size(two), +run.interchanges[2].Length);
  EXPECT_EQ(Size(three) - 1, +run.interchanges[3].Length);
  EXPECT_EQ(9, +run.interchanges[2].SegmentCount);
  ASSERT_EQ(4u, run.groups.size());
  // The * and ~ of the first interchange must not split this element: delimiters are taken anew
  // from each ISA and not carried over.
  EXPECT_EQ("A*B~C", NulText(run.groups[2].SenderCode));
  EXPECT_EQ(7, +run.groups[2].ControlNumber);
  EXPECT_EQ("004010", NulText(run.groups[2].Version));
  ASSERT_EQ(4u, run.sets.size());
  EXPECT_EQ("810", NulText(run.sets[2].SetId));
  // IT1 occurs twice and SAC once, even though the SAC segment ends in the other interchange's
  // terminator.
  EXPECT_EQ(2, +run.sets[2].DetailCount1);
  EXPECT_EQ(1, +run.sets[2].DetailCount2);
  EXPECT_EQ(5, +run.sets[2].SegmentCount);
  EXPECT_EQ(3, +run.sets[3].SegmentCount);
}

TEST(ScanBufferTest, DetailIdsAndCounts) {
  // Each detail ID appears a different number of times inside the set;
  // near misses and detail segments outside the set must not count.
  const struct {
    const char* id;
    int times;
  } kDetails[] = {{"PO1", 1}, {"HL", 2},  {"LIN", 3}, {"IT1", 4},  {"SAC", 5},
                  {"CLP", 6}, {"SVC", 7}, {"CLM", 8}, {"LX", 9},   {"AK2", 10},
                  {"AK3", 11}, {"TRN", 12}, {"EQ", 13}, {"EB", 14}};
  // An empty ID matches no entry and gives 0, which is the count expected of a set type without
  // that detail.
  auto countOf = [&](std::string_view id) {
    for (const auto& d : kDetails)
      if (id == d.id) return d.times;
    return 0;
  };
  // The set type is decided by ST01 after it is cut to three characters. 8501 is stored as 850 and
  // counts PO1, while 0850 becomes 085 and counts nothing.
  const struct {
    const char* st01;
    const char* setId;
    const char* id1;
    const char* id2;
  } kCases[] = {
      {"850", "850", "PO1", ""},    {"856", "856", "HL", "LIN"},  {"810", "810", "IT1", "SAC"},
      {"835", "835", "CLP", "SVC"}, {"837", "837", "CLM", "LX"},  {"997", "997", "AK2", "AK3"},
      {"276", "276", "TRN", "SVC"}, {"277", "277", "TRN", "SVC"}, {"270", "270", "EQ", ""},
      {"271", "271", "EB", ""},     {"8501", "850", "PO1", ""},   {"0850", "085", "", ""},
      {" 850", " 85", "", ""},      {"999", "999", "", ""},       {"ABC", "ABC", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : kCases) {
    // A PO1 stands before the group and another between GS and ST. Neither is inside a set, so
    // neither may be counted.
    std::string data = MakeIsa() + "~PO1*0~GS*PO*S*R*20210101*1200*1*X*005010~PO1*0~";
    data += std::string("ST*") + c.st01 + "*0001~";
    // Starts at 1 for the ST. The 14 IDs add 1 + 2 + ... + 14 = 105 segments and the three near
    // misses bring it to 109; the SE makes 110, the expected SegmentCount.
    int inside = 1;
    for (const auto& d : kDetails)
      for (int i = 0; i < d.times; ++i, ++inside) data += std::string(d.id) + "*" + "1~";
    // Tags that are longer or shorter than a detail ID must not match it: PO11 is not PO1, HLX is
    // not HL and LI is not LIN.
    data += "PO11*1~HLX*1~LI*1~";
    inside += 3;
    data += "SE*" + std::to_string(inside + 1) + "*0001~PO1*0~HL*0~GE*1*1~PO1*0~IEA*1*1~";
    const ScanRun run = ScanData(data);
    ASSERT_EQ(StatusNoError, run.status) << c.st01;
    ASSERT_EQ(2u, run.sets.size()) << c.st01;
    const TransactionSetRecord& s = run.sets[1];
    EXPECT_EQ(c.setId, NulText(s.SetId)) << c.st01;
    EXPECT_EQ(c.id1, NulText(s.DetailId1)) << c.st01;
    EXPECT_EQ(c.id2, NulText(s.DetailId2)) << c.st01;
    // Because the numbers differ, counting the wrong ID or swapping the two counters shows up. An
    // 835 set must give 6 for CLP and 7 for SVC.
    EXPECT_EQ(countOf(c.id1), +s.DetailCount1) << c.st01;
    EXPECT_EQ(countOf(c.id2), +s.DetailCount2) << c.st01;
    EXPECT_EQ(inside + 1, +s.SegmentCount) << c.st01;
  }
}

// TA1 fields are fixed-width text filled with blanks on the right, with widths 9, 6, 4, 1 and 3.
// Longer values lose their right end, so 12345 is stored as 1234, and missing elements become all
// blanks.
TEST(ScanBufferTest, Ta1TextsArePaddedOrCut) {
  const struct {
    const char* segment;
    const char* control;
    const char* date;
    const char* time;
    const char* ack;
    const char* note;
  } kCases[] = {
      {"TA1*000000001*210101*1200*A*000", "000000001", "210101", "1200", "A", "000"},
      {"TA1*1*2*3*4*5", "1        ", "2     ", "3   ", "4", "5  "},
      {"TA1*0000000012345*2101010*12345*AR*0241", "000000001", "210101", "1234", "A", "024"},
      {"TA1**210101***0", "         ", "210101", "    ", " ", "0  "},
      {"TA1", "         ", "      ", "    ", " ", "   "},
  };
  for (const auto& c : kCases) {
    // An interchange with only a TA1 and no group is valid, so it is enough to carry the segment
    // under test.
    const ScanRun run = ScanData(JoinSegments({MakeIsa(), c.segment, "IEA*0*1"}, "~"));
    ASSERT_EQ(StatusNoError, run.status) << c.segment;
    ASSERT_EQ(2u, run.ta1s.size()) << c.segment;
    const Ta1Record& t = run.ta1s[1];
    EXPECT_EQ(c.control, FixedText(t.ControlNumber)) << c.segment;
    EXPECT_EQ(c.date, FixedText(t.Date)) << c.segment;
    EXPECT_EQ(c.time, FixedText(t.Time)) << c.segment;
    EXPECT_EQ(c.ack, FixedText(t.AckCode)) << c.segment;
    EXPECT_EQ(c.note, FixedText(t.NoteCode)) << c.segment;
    EXPECT_EQ(2, +t.SegmentNumber) << c.segment;
  }
}

// Group texts end with a NUL and are cut to 2, 15, 15, 8, 8, 2 and 12 characters. Unlike the TA1
// fields they are not padded, so a missing element reads as an empty text.
TEST(ScanBufferTest, GroupTextsAreCut) {
  const struct {
    const char* segment;
    const char* functionalId;
    const char* sender;
    const char* receiver;
    const char* date;
    const char* time;
    // GS06 is read as a number: 0042 gives 42, while A1 or a missing element gives 0 without
    // failing the scan.
    int32_t control;
    const char* agency;
    const char* version;
  } kCases[] = {
      {"GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010", "PO", "SENDER", "RECEIVER",
       "20210101", "1200", 1, "X", "005010"},
      {"GS*POX*ABCDEFGHIJKLMNOPQRST*0123456789ABCDEFG*202101011*120000001*0042*XYZ*"
       "005010X222A1XYZ",
       "PO", "ABCDEFGHIJKLMNO", "0123456789ABCDE", "20210101", "12000000", 42, "XY",
       "005010X222A1"},
      {"GS*PO*S*R*20210101*1200", "PO", "S", "R", "20210101", "1200", 0, "", ""},
      {"GS*IN*S*R*20210101*1200*A1*T*004010**extra*elements", "IN", "S", "R", "20210101",
       "1200", 0, "T", "004010"},
      {"GS", "", "", "", "", "", 0, "", ""},
  };
  for (const auto& c : kCases) {
    const ScanRun run = ScanData(JoinSegments({MakeIsa(), c.segment, "GE*0*1", "IEA*1*1"}, "~"));
    ASSERT_EQ(StatusNoError, run.status) << c.segment;
    ASSERT_EQ(2u, run.groups.size()) << c.segment;
    const GroupRecord& g = run.groups[1];
    EXPECT_EQ(c.functionalId, NulText(g.FunctionalId)) << c.segment;
    EXPECT_EQ(c.sender, NulText(g.SenderCode)) << c.segment;
    EXPECT_EQ(c.receiver, NulText(g.ReceiverCode)) << c.segment;
    EXPECT_EQ(c.date, NulText(g.Date)) << c.segment;
    EXPECT_EQ(c.time, NulText(g.Time)) << c.segment;
    EXPECT_EQ(c.control, +g.ControlNumber) << c.segment;
    EXPECT_EQ(c.agency, NulText(g.AgencyCode)) << c.segment;
    EXPECT_EQ(c.version, NulText(g.Version)) << c.segment;
  }
}

TEST(ScanBufferTest, SetHeaderValues) {
  const struct {
    const char* st;
    const char* setId;
    // ST02 is converted leniently: leading blanks are skipped, 12.5 is rounded up to 13, and text
    // that is not a number gives 0. A control number of 0 therefore does not prove that the file
    // contained a zero.
    int32_t control;
  } kCases[] = {
      {"ST*850*0001", "850", 1},          {"ST*850*A001", "850", 0},
      {"ST*850*123456789", "850", 123456789}, {"ST*850* 42", "850", 42},
      {"ST*850*12.5", "850", 13},         {"ST*850", "850", 0},
      {"ST*85012*1", "850", 1},           {"ST**7", "", 7},
  };
  for (const auto& c : kCases) {
    const ScanRun run = ScanData(
        JoinSegments({MakeIsa(), "GS*PO*S*R*1*1*1*X*1", c.st, "SE*2*1", "GE*1*1", "IEA*1*1"},
                     "~"));
    ASSERT_EQ(StatusNoError, run.status) << c.st;
    ASSERT_EQ(2u, run.sets.size()) << c.st;
    EXPECT_EQ(c.setId, NulText(run.sets[1].SetId)) << c.st;
    EXPECT_EQ(c.control, +run.sets[1].ControlNumber) << c.st;
  }
}

// The trailer counts go through the same kind of conversion and keep their sign, so a caller may
// see -3 as a declared count. None of these values stops the scan.
TEST(ScanBufferTest, TrailerValuesAreNumbersFromElements) {
  const ScanRun run = ScanData(JoinSegments(
      {MakeIsa(), "GS*PO*S*R*1*1*1*X*1", "ST*850*1", "SE*  12.5*1", "GE*A*1", "IEA*-3*1"},
      "~"));
  ASSERT_EQ(StatusNoError, run.status);
  EXPECT_EQ(13, +run.sets[1].SeSegmentCount);
  EXPECT_EQ(0, +run.groups[1].GeSetCount);
  EXPECT_EQ(-3, +run.interchanges[1].IeaGroupCount);
}

TEST(ScanBufferTest, SegmentLongerThanTheBufferSizeIsHeldWhole) {
  const std::string longNote = "NTE*" + std::string(SegmentBufferSize + 2000, 'N');
  std::string wrappedNote = longNote;
  wrappedNote.insert(SegmentBufferSize / 2, "\r\n");
  wrappedNote.insert(SegmentBufferSize + 100, "\r\n");
  const std::string longSender(LongestControlSegment - 60, 'S');
  const std::string data = JoinSegments(
      {MakeIsa(), "GS*PO*" + longSender + "*RECEIVER*20210101*1200*5*X*005010", "ST*850*0001",
       longNote, wrappedNote, "PO1*1", "SE*5*0001", "GE*1*5", "IEA*1*000000001"},
      "~");
  const ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  EXPECT_EQ(Size(data), +run.interchanges[1].Length);
  EXPECT_EQ(9, +run.interchanges[1].SegmentCount);
  const GroupRecord& g = run.groups[1];
  EXPECT_EQ(std::string(15, 'S'), NulText(g.SenderCode));
  // The elements after the long one are still found.
  EXPECT_EQ("RECEIVER", NulText(g.ReceiverCode));
  EXPECT_EQ(5, +g.ControlNumber);
  EXPECT_EQ("005010", NulText(g.Version));
  const TransactionSetRecord& s = run.sets[1];
  EXPECT_EQ(At(data, "ST*"), +s.Offset);
  EXPECT_EQ(EndOf(data, At(data, "SE*")) - s.Offset, +s.Length);
  EXPECT_EQ(5, +s.SegmentCount);
  EXPECT_EQ(1, +s.DetailCount1);

  // The same segment without its terminator ends the data inside it.
  const std::string cut = data.substr(0, static_cast<size_t>(At(data, "PO1*")) - 1);
  const ScanRun truncated = ScanData(cut);
  EXPECT_EQ(StatusUnexpectedEnd, truncated.status);
  EXPECT_EQ(At(data, "NTE*", '~', static_cast<size_t>(At(data, "NTE*"))),
            +truncated.block.ScanOffset);
}

// An envelope segment longer than any X12 one is refused where it begins,
// however much of the input it would take, wrapped or not; other segments
// of any length are read.
TEST(ScanBufferTest, ControlSegmentTooLongIsRefused) {
  const std::string isa = MakeIsa();
  const std::string longText(LongestControlSegment, 'S');
  std::string wrapped = longText;
  for (size_t at = 70; at < wrapped.size(); at += 72) wrapped.insert(at, "\r\n");
  const struct {
    const char* name;
    std::string data;
    std::string at;
  } kCases[] = {
      {"a GS", JoinSegments({isa, "GS*PO*" + longText, "GE*0*1", "IEA*1*000000001"}, "~"), "GS*"},
      {"a GS without its terminator", isa + "~GS*PO*" + longText + longText, "GS*"},
      {"a wrapped ST",
       JoinSegments({isa, "GS*PO*S*R*1*1*1*X*1", "ST*850*" + wrapped, "SE*2*1", "GE*1*1",
                     "IEA*1*000000001"},
                    "~"),
       "ST*"},
      {"an SE inside a set",
       JoinSegments({isa, "GS*PO*S*R*1*1*1*X*1", "ST*850*1", "PO1*1", "SE*3*" + longText,
                     "GE*1*1", "IEA*1*000000001"},
                    "~"),
       "SE*"},
      {"a TA1", JoinSegments({isa, "TA1*" + longText, "IEA*0*000000001"}, "~"), "TA1*"},
  };
  for (const auto& c : kCases) {
    const ScanRun run = ScanData(c.data);
    EXPECT_EQ(StatusControlSegmentTooLong, run.status) << c.name;
    EXPECT_EQ(At(c.data, c.at.c_str()), +run.block.ScanOffset) << c.name;
  }
  // Just short enough.
  const std::string fits(LongestControlSegment - 8, 'S');
  EXPECT_EQ(StatusNoError,
            ScanData(JoinSegments({isa, "GS*PO*" + fits, "GE*0*1", "IEA*1*000000001"}, "~"))
                .status);
}

TEST(ScanBufferTest, ManyInterchanges) {
  std::string data;
  // The set count cycles through 0, 1 and 2. Every second interchange has line breaks after its
  // terminators, including the one after its IEA, which falls between two interchanges.
  for (int i = 0; i < 300; ++i) data += MakeInterchange(i % 3, i % 2 == 0 ? "~" : "~\r\n");
  const ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  ASSERT_EQ(301u, run.interchanges.size());
  ASSERT_EQ(301u, run.groups.size());
  ASSERT_EQ(301u, run.sets.size());  // 0 + 1 + 2 sets per three interchanges
  int32_t offset = 0;
  for (int i = 0; i < 300; ++i) {
    const InterchangeRecord& x = run.interchanges[static_cast<size_t>(i) + 1];
    ASSERT_EQ(offset, +x.Offset) << i;
    // Each interchange has exactly one group, so the group's index in the shared array equals the
    // interchange's own index.
    ASSERT_EQ(i + 1, +x.FirstGroup) << i;
    // Adds the size of the same text that the first loop appended, with its trailing line break,
    // so both calls must be given the same arguments.
    offset += Size(MakeInterchange(i % 3, i % 2 == 0 ? "~" : "~\r\n"));
  }
}

}  // namespace
}  // namespace scanengine
