/*
 * Checks how the 105-character ISA header is recognised, from single bytes up to whole scans. The
 * first tests call IsIsaHeader and AcceptIsa directly on exact-size buffers, made by damaging,
 * wrapping or cutting the text MakeIsa returns. CheckAccept runs the rows of the AcceptCase tables
 * and compares the outcome, the bytes occupied, the terminator and the cleaned text. The later
 * tests pass data through ScanData and check what an accepted or rejected header does to the
 * scan's status and records. Each test builds its own input.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "scanengine/scan_engine.h"
#include "scanengine/scan_internal.h"
#include "tests/support/scan_harness.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::InsertAt;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;
using testsupport::ScanData;

// The bytes on the heap in a block of exactly their size, so that the
// sanitizer build catches any read past the end.
std::vector<unsigned char> Exact(std::string_view bytes) {
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Overwrites one byte and keeps the length, so all other offsets stay valid. The text is taken by
// value, which leaves the caller's copy intact, and the count-and-character form of replace also
// works for a NUL byte.
std::string WithByte(std::string text, size_t position, char byte) {
  return text.replace(position, 1, 1, byte);
}

TEST(IsIsaHeaderTest, ChecksOnlyTheMarkedPositions) {
  const std::string isa = MakeIsa();
  EXPECT_TRUE(IsIsaHeader(Exact(isa).data(), 105));

  // These are the offsets of the separators after the first one, fixed by the ISA's element
  // widths: 3 + 1 + 2 = 6, then 6 + 1 + 10 = 17, and so on up to 103, just before ISA16 at 104.
  // Offset 3 is left out because its byte is the one the others must equal.
  for (size_t position : {6, 17, 20, 31, 34, 50, 53, 69, 76, 81, 83, 89, 99, 101, 103})
    EXPECT_FALSE(IsIsaHeader(Exact(WithByte(isa, position, 'X')).data(), 105)) << position;

  // The third row puts a '*' into the first element and a '~' into ISA13. Both stand between
  // separator positions, so the header still passes. The NUL row shows that ISA16 is only compared
  // with the separator.
  const struct {
    const char* name;
    std::string bytes;
    bool want;
  } kCases[] = {
      {"ISA16 equal to the separator", WithByte(isa, 104, '*'), false},
      {"ISA16 any other byte", WithByte(isa, 104, '\0'), true},
      {"element values are not looked at", WithByte(WithByte(isa, 4, '*'), 90, '~'), true},
      {"another separator everywhere", MakeIsa('|', '>'), true},
      {"lower-case isa", "isa" + isa.substr(3), false},
      {"mixed case", "IsA" + isa.substr(3), false},
      {"first letter wrong", "JSA" + isa.substr(3), false},
  };
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid during the call.
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, IsIsaHeader(Exact(c.bytes).data(), 105)) << c.name;
}

// The second argument is the number of readable bytes, not an exact length: 106 passes as well as
// 105, while 104 fails even though the buffer really holds a whole ISA. A null pointer must give
// false whatever the count says.
TEST(IsIsaHeaderTest, FalseWhenFewerThan105BytesAreReadable) {
  const std::vector<unsigned char> isa = Exact(MakeIsa());
  EXPECT_FALSE(IsIsaHeader(isa.data(), 104));
  EXPECT_FALSE(IsIsaHeader(isa.data(), 0));
  EXPECT_FALSE(IsIsaHeader(nullptr, 105));
  EXPECT_TRUE(IsIsaHeader(isa.data(), 106));
}

struct AcceptCase {
  const char* name;
  std::string bytes;  // the candidate at offset 0 and everything after it
  IsaOutcome want;
  // Counts the bytes from the candidate up to its terminator, which is not included. It is 105 for
  // a raw ISA and grows by each line-break byte left out, so one CR LF inside gives 107.
  int32_t occupied;  // when accepted
  // An int, so that a terminator byte of 0xff compares as 255 and not as a negative char.
  int terminator;    // when accepted
  // Rows that leave this out expect the default ISA; only a row with another separator has to give
  // its own text.
  std::string text = MakeIsa();  // when accepted
};

// Runs one row with the candidate at offset 0. The buffer ends exactly where the row's bytes end,
// which is what makes the NoRoom rows meaningful.
void CheckAccept(const AcceptCase& c) {
  const std::string& wantText = c.text;
  const std::vector<unsigned char> buffer = Exact(c.bytes);
  AcceptedIsa isa{};
  const IsaOutcome outcome =
      AcceptIsa(buffer.data(), static_cast<int64_t>(buffer.size()), 0, &isa);
  EXPECT_EQ(c.want, outcome) << c.name;
  // The result fields are compared only when acceptance was both wanted and given. A differing
  // outcome has already been reported above, and the zeros in the other rows are placeholders.
  if (outcome != IsaOutcome::Accepted || c.want != IsaOutcome::Accepted) return;
  EXPECT_EQ(c.occupied, isa.occupied) << c.name;
  EXPECT_EQ(c.terminator, isa.terminator) << c.name;
  EXPECT_EQ(wantText, std::string(isa.text, sizeof isa.text)) << c.name;
  EXPECT_EQ(wantText[3], static_cast<char>(isa.elementSeparator)) << c.name;
}

TEST(AcceptIsaTest, RawAndWrappedForms) {
  const std::string isa = MakeIsa();
  const std::string crLf = InsertAt(isa, 50, "\r\n");
  const std::string cr = InsertAt(isa, 50, "\r");
  const std::string lf = InsertAt(isa, 50, "\n");
  // Where two breaks are inserted, the later offset goes first, so the earlier one still refers to
  // the unwrapped text. At 10 columns, breaks follow characters 10, 20 and so on to 100: ten CR LF
  // pairs, 20 bytes. The CR LF after character 105 adds 2 more, giving 127.
  const AcceptCase kCases[] = {
      {"raw, tilde", isa + "~GS", IsaOutcome::Accepted, 105, '~'},
      {"raw, CR LF after it: CR is the terminator", isa + "\r\nGS", IsaOutcome::Accepted,
       105, '\r'},
      {"raw, tilde CR LF", isa + "~\r\nGS", IsaOutcome::Accepted, 105, '~'},
      {"raw, LF", isa + "\nGS", IsaOutcome::Accepted, 105, '\n'},
      {"raw, any byte value", isa + "\xff" + "GS", IsaOutcome::Accepted, 105, 0xff},
      {"CR LF inside, tilde", crLf + "~GS", IsaOutcome::Accepted, 107, '~'},
      {"CR LF inside, CR", crLf + "\r\nGS", IsaOutcome::Rejected, 0, 0},
      {"CR LF inside, LF", crLf + "\nGS", IsaOutcome::Rejected, 0, 0},
      {"CR inside, tilde", cr + "~GS", IsaOutcome::Accepted, 106, '~'},
      {"CR inside, CR", cr + "\rGS", IsaOutcome::Rejected, 0, 0},
      // An ISA that held a line break cannot end with CR or LF.
      {"CR inside, LF", cr + "\nGS", IsaOutcome::Rejected, 0, 0},
      {"LF inside, tilde", lf + "~GS", IsaOutcome::Accepted, 106, '~'},
      {"LF inside, LF", lf + "\nGS", IsaOutcome::Rejected, 0, 0},
      {"LF inside, CR", lf + "\rGS", IsaOutcome::Rejected, 0, 0},
      {"a line break between the letters", InsertAt(isa, 2, "\n") + "~GS",
       IsaOutcome::Accepted, 106, '~'},
      {"CR LF right after ISA", InsertAt(isa, 3, "\r\n") + "~GS", IsaOutcome::Accepted, 107,
       '~'},
      {"CR LF in front of the last separator", InsertAt(isa, 103, "\r\n") + "~GS",
       IsaOutcome::Accepted, 107, '~'},
      // Line breaks are left out first: a file wrapped at 104 columns.
      {"CR LF in front of ISA16", InsertAt(isa, 104, "\r\n") + "~GS", IsaOutcome::Accepted,
       107, '~'},
      {"CR as the element separator", MakeIsa('\r') + "~GS", IsaOutcome::Accepted, 105, '~',
       MakeIsa('\r')},
      {"two single LFs", InsertAt(InsertAt(isa, 70, "\n"), 30, "\n") + "~GS",
       IsaOutcome::Accepted, 107, '~'},
      // Wrapped at 80 columns, an ISA that starts past column 54 holds two.
      {"three line-break bytes", InsertAt(InsertAt(isa, 80, "\n"), 50, "\r\n") + "~GS",
       IsaOutcome::Accepted, 108, '~'},
      {"four line-break bytes", InsertAt(InsertAt(isa, 80, "\r\n"), 50, "\r\n") + "~GS",
       IsaOutcome::Accepted, 109, '~'},
      {"wrapped at 10 columns", testsupport::Wrapped(isa, 10, "\r\n") + "\r\n~GS*",
       IsaOutcome::Accepted, 105 + 2 * 10 + 2, '~'},
      {"ISA16 equal to the separator", WithByte(isa, 104, '*') + "~GS", IsaOutcome::Rejected,
       0, 0},
      {"ISA16 equal to the separator, wrapped", InsertAt(WithByte(isa, 104, '*'), 50, "\r\n") +
       "~GS", IsaOutcome::Rejected, 0, 0},
      {"separator missing", WithByte(isa, 17, 'X') + "~GS", IsaOutcome::Rejected, 0, 0},
      {"separator missing, wrapped", InsertAt(WithByte(isa, 17, 'X'), 50, "\r\n") + "~GS",
       IsaOutcome::Rejected, 0, 0},
      {"wrapped but no line break", InsertAt(isa, 50, "  ") + "~GS", IsaOutcome::Rejected, 0,
       0},
  };
  for (const auto& c : kCases) CheckAccept(c);
}

// A line break right after the 105th character is a wrap only when the
// next byte is followed by GS, TA1 or IEA and the ISA's element separator.
TEST(AcceptIsaTest, LineBreakRightAfterTheLastCharacter) {
  const std::string isa = MakeIsa();
  const std::string wrapped = InsertAt(isa, 50, "\n");
  // When the bytes after the break do not match the rule, a raw ISA falls back to the break itself
  // as terminator and occupies 105. An ISA that already held a break has no such fallback and is
  // rejected. The same split applies at the end of the data: after "\n~G" the raw form is accepted
  // with LF, but the wrapped form gives NoRoom.
  const AcceptCase kCases[] = {
      {"LF, tilde, GS", isa + "\n~GS*", IsaOutcome::Accepted, 106, '~'},
      {"CR LF, tilde, GS", isa + "\r\n~GS*", IsaOutcome::Accepted, 107, '~'},
      {"CR, tilde, TA1", isa + "\r~TA1*", IsaOutcome::Accepted, 106, '~'},
      {"LF, tilde, IEA", isa + "\n~IEA*", IsaOutcome::Accepted, 106, '~'},
      {"the next segment wrapped too", isa + "\n~G\r\nS*", IsaOutcome::Accepted, 106, '~'},
      {"the next ID wrapped after its letters", isa + "\n~GS\n*", IsaOutcome::Accepted, 106,
       '~'},
      {"held breaks, LF, tilde, GS", wrapped + "\n~GS*", IsaOutcome::Accepted, 107, '~'},
      // A file whose segments end with CR keeps CR.
      {"CR LF, then GS", isa + "\r\nGS*", IsaOutcome::Accepted, 105, '\r'},
      {"LF, tilde, ST", isa + "\n~ST*", IsaOutcome::Accepted, 105, '\n'},
      {"LF, tilde, GS with another separator", isa + "\n~GS|", IsaOutcome::Accepted, 105,
       '\n'},
      {"LF, LF", isa + "\n\nGS*", IsaOutcome::Accepted, 105, '\n'},
      {"held breaks, LF, tilde, ST", wrapped + "\n~ST*", IsaOutcome::Rejected, 0, 0},
      {"held breaks, CR LF, GS", wrapped + "\r\nGS*", IsaOutcome::Rejected, 0, 0},
      // Cut off by the end before the rule can tell.
      {"raw, LF, tilde, G", isa + "\n~G", IsaOutcome::Accepted, 105, '\n'},
      {"held breaks, LF, tilde, G", wrapped + "\n~G", IsaOutcome::NoRoom, 0, 0},
      {"held breaks, LF", wrapped + "\n", IsaOutcome::NoRoom, 0, 0},
  };
  for (const auto& c : kCases) CheckAccept(c);
}

TEST(AcceptIsaTest, BytesLeftFromTheCandidate) {
  const std::string isa = MakeIsa();
  const std::string lf = InsertAt(isa, 50, "\n");
  // The room needed is 105 characters, plus the breaks between them, plus one terminator byte: 106
  // raw, 107 with one LF, 108 with CR LF. Cutting the LF form to 105 bytes leaves only 104
  // characters once the break is dropped.
  const AcceptCase kCases[] = {
      {"105: no room for a terminator", isa, IsaOutcome::NoRoom, 0, 0},
      {"106, raw", isa + "~", IsaOutcome::Accepted, 105, '~'},
      {"107, raw", isa + "~\n", IsaOutcome::Accepted, 105, '~'},
      {"106, wrapped: no room for a terminator", lf, IsaOutcome::NoRoom, 0, 0},
      {"107, wrapped", lf + "~", IsaOutcome::Accepted, 106, '~'},
      {"wrapped, fewer than 105 characters", lf.substr(0, 105), IsaOutcome::NoRoom, 0, 0},
      {"108, wrapped", lf + "~G", IsaOutcome::Accepted, 106, '~'},
      {"108, wrapped, terminator is the last byte", InsertAt(isa, 50, "\r\n") + "~",
       IsaOutcome::Accepted, 107, '~'},
  };
  for (const auto& c : kCases) CheckAccept(c);
}

TEST(AcceptIsaTest, CandidateInsideALargerBuffer) {
  const std::string data = "xx\r\n" + InsertAt(MakeIsa(), 60, "\r\n") + "~GS";
  const std::vector<unsigned char> buffer = Exact(data);
  AcceptedIsa isa{};
  // The size argument is the end of the whole buffer, while 4 is where the candidate starts, just
  // past "xx\r\n". The occupied count runs from the candidate, so it is 107 and not 111.
  ASSERT_EQ(IsaOutcome::Accepted,
            AcceptIsa(buffer.data(), static_cast<int64_t>(buffer.size()), 4, &isa));
  EXPECT_EQ(107, isa.occupied);
  EXPECT_EQ('~', isa.terminator);
  EXPECT_EQ(MakeIsa(), std::string(isa.text, sizeof isa.text));
  // The same candidate with the buffer cut right after its terminator.
  EXPECT_EQ(IsaOutcome::Accepted, AcceptIsa(buffer.data(), 4 + 108, 4, &isa));
  // One byte less than above: the last ISA character is still readable, but its terminator is not.
  EXPECT_EQ(IsaOutcome::NoRoom, AcceptIsa(buffer.data(), 4 + 107, 4, &isa));
  // The 105 bytes left include the CR LF, so they hold only 103 ISA characters.
  EXPECT_EQ(IsaOutcome::NoRoom, AcceptIsa(buffer.data(), 4 + 105, 4, &isa));
}

// Inside a word a rejected candidate is passed over; at a segment start it
// fails the scan (envelope_scanner_test).
TEST(IsaSearchTest, ResumesAfterARejectedCandidate) {
  const std::string valid = MakeInterchange();
  // The leading 'x' keeps the damaged candidates away from a segment start, where they would end
  // the scan with 116. The bare "ISA" may stand at the start of the buffer because the byte after
  // it is the letter 'I', which cannot be a separator, so it is no candidate.
  const struct {
    const char* name;
    std::string prefix;
  } kCases[] = {
      {"a bare ISA in front", "ISA"},
      {"ISA16 equal to the separator", std::string(1, 'x').append(WithByte(MakeIsa(), 104, '*')).append("~")},
      {"wrapped with a clashing terminator",
       std::string(1, 'x').append(InsertAt(MakeIsa(), 50, "\r\n")).append("\r\n")},
  };
  for (const auto& c : kCases) {
    testsupport::ScanRun run = ScanData(c.prefix + valid);
    EXPECT_EQ(StatusNoError, run.status) << c.name;
    // Element 0 is the caller's all-zero record, so a size of 2 means one interchange. The
    // assertion must come before the reads of element 1.
    ASSERT_EQ(2u, run.interchanges.size()) << c.name;
    // The unary plus copies the field into a temporary. EXPECT_EQ takes its arguments by
    // reference, and a reference cannot bind to a field of a byte-packed record.
    EXPECT_EQ(static_cast<int32_t>(c.prefix.size()), +run.interchanges[1].Offset) << c.name;
    EXPECT_EQ(static_cast<int32_t>(valid.size()), +run.interchanges[1].Length) << c.name;
  }
}

TEST(IsaSearchTest, RejectedCandidatesAloneFindNoInterchange) {
  // Dropping 106 bytes removes the 105-character ISA and its terminator, leaving the segments that
  // follow. Although they stand outside any interchange, the scan must report 101 and no nesting
  // error, because those checks apply only when the buffer holds an interchange.
  const std::string body = MakeInterchange().substr(106);
  const struct {
    const char* name;
    std::string data;
  } kCases[] = {
      {"ISA16 equal to the separator", WithByte(MakeIsa(), 104, '*') + "~" + body},
      {"lower-case isa", "isa" + MakeIsa().substr(3) + "~" + body},
      {"Isa", "Isa" + MakeIsa().substr(3) + "~" + body},
      {"ends 105 bytes after the candidate", "junk\r\n" + MakeIsa()},
      {"wrapped, 106 bytes left", InsertAt(MakeIsa(), 50, "\n")},
  };
  for (const auto& c : kCases) {
    testsupport::ScanRun run = ScanData(c.data);
    EXPECT_EQ(StatusNoInterchange, run.status) << c.name;
    EXPECT_EQ(1u, run.interchanges.size()) << c.name;
    EXPECT_EQ(1u, run.groups.size()) << c.name;
    EXPECT_EQ(1u, run.sets.size()) << c.name;
  }
}

TEST(IsaSearchTest, AcceptedWithNothingAfterTheTerminatorEndsUnexpectedly) {
  // These inputs are just long enough for the ISA to be accepted, so the status changes from "no
  // interchange" to "unexpected end". The record made for the ISA is kept, with Length still 0
  // because no IEA was reached.
  const struct {
    const char* name;
    std::string data;
    int32_t terminator;
  } kCases[] = {
      {"raw, 106 bytes", MakeIsa() + "~", '~'},
      {"raw, LF after the terminator", MakeIsa() + "~\r\n", '~'},
      {"wrapped, 108 bytes", InsertAt(MakeIsa(), 50, "\n") + "~\n", '~'},
      {"wrapped, 107 bytes", InsertAt(MakeIsa(), 50, "\n") + "~", '~'},
  };
  for (const auto& c : kCases) {
    testsupport::ScanRun run = ScanData(c.data);
    EXPECT_EQ(StatusUnexpectedEnd, run.status) << c.name;
    ASSERT_EQ(2u, run.interchanges.size()) << c.name;
    EXPECT_EQ(c.terminator, +run.interchanges[1].SegmentTerminator) << c.name;
    EXPECT_EQ(0, +run.interchanges[1].Length) << c.name;
  }
}

TEST(IsaSearchTest, CrTerminatorLeavesTheLfBetweenSegments) {
  const std::string data = MakeInterchange(2, "\r\n");
  testsupport::ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  ASSERT_EQ(2u, run.interchanges.size());
  EXPECT_EQ('\r', +run.interchanges[1].SegmentTerminator);
  // The LF left in front of each following segment must not be counted as a segment of its own.
  EXPECT_EQ(10, +run.interchanges[1].SegmentCount);
  // The interchange ends with the IEA's CR; the LF after it is not part of it.
  EXPECT_EQ(static_cast<int32_t>(data.size()) - 1, +run.interchanges[1].Length);
  // IsaSegment has no closing NUL, so the length has to be given.
  EXPECT_EQ(MakeIsa(), std::string(run.interchanges[1].IsaSegment, 105));
}

TEST(IsaSearchTest, WrappedIsaIsStoredWithoutItsLineBreaks) {
  const std::string isa = InsertAt(MakeIsa(), 80, "\r\n");
  // The tail is cut at 105, not 106, so it still begins with the '~' that ends the wrapped ISA.
  const std::string data = isa + MakeInterchange(1, "~").substr(105);
  testsupport::ScanRun run = ScanData(data);
  ASSERT_EQ(StatusNoError, run.status);
  ASSERT_EQ(2u, run.interchanges.size());
  EXPECT_EQ(MakeIsa(), std::string(run.interchanges[1].IsaSegment, 105));
  EXPECT_EQ('~', +run.interchanges[1].SegmentTerminator);
  // Length counts raw bytes, so the two line-break bytes missing from IsaSegment are still part of
  // it.
  EXPECT_EQ(static_cast<int32_t>(data.size()), +run.interchanges[1].Length);
}

}  // namespace
}  // namespace scanengine
