// The built program on inputs where X12 content could be lost or changed
// without a word: padding and damaged headers between interchanges, bytes
// that begin no segment, indented lines, other encodings, a final IEA
// without its terminator, envelope segments of any length. Each small
// fixture stands before, between or after two good interchanges, or inside
// a set, and the run either writes every segment as it came or fails and
// says where.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::JoinSegments;
using testsupport::MakeIsa;

const std::string kLog = "SEGSWEEP_ERROR_LOG.TXT";

// An interchange of control number `n`: ISA, GS, an 850 set, GE, IEA, each
// segment followed by `end`; `inSet` stands right after the set's BEG.
std::string Interchange(int n, const std::string& end = "~\r\n", const std::string& inSet = "") {
  const std::string control = "00000000" + std::to_string(n);
  return JoinSegments({MakeIsa('*', ':', control), "GS*PO*SENDER*RECEIVER*20210101*1200*" +
                                                       std::to_string(n) + "*X*005010",
                       "ST*850*0001", "BEG*00*SA*PO1**20210101"},
                      end) +
         inSet +
         JoinSegments({"N1*ST*NORTH CLINIC", "SE*4*0001", "GE*1*" + std::to_string(n),
                       "IEA*1*" + control},
                      end);
}

// What a run of the program did.
struct RunOf {
  int exitCode;
  std::string console;
  std::string log;
  bool wroteOutput;
  std::string output;
};

// Cleans `input` into the layout `option` with the real program.
RunOf Clean(const std::string& input, const std::string& option = "/W") {
  testsupport::Folder folder;
  folder.Write("in.x12", input);
  RunOf run;
  run.exitCode = folder.Shell("segsweep in.x12 out.x12 " + option + " > console.txt");
  run.console = folder.Read("console.txt");
  run.log = folder.Exists(kLog) ? folder.Read(kLog) : std::string();
  run.wroteOutput = folder.Exists("out.x12");
  run.output = run.wroteOutput ? folder.Read("out.x12") : std::string();
  folder.ExpectNoTemporaryFiles();
  return run;
}

std::string Where(size_t offset) {
  return std::to_string(offset) + " (0x'" + testsupport::Hex(static_cast<uint32_t>(offset)) + "')";
}

// A run that failed with `status` at `offset`: said on the console and in
// the log, with the bytes from there on, and no output made.
void ExpectFailedAt(const RunOf& run, int status, size_t offset, const std::string& input) {
  EXPECT_EQ(1, run.exitCode);
  EXPECT_FALSE(run.wroteOutput);
  const std::string said = "Error in Scan (" + std::to_string(status) + "):";
  EXPECT_NE(std::string::npos, run.console.find(said)) << run.console;
  EXPECT_NE(std::string::npos, run.log.find(said)) << run.log;
  EXPECT_NE(std::string::npos,
            run.console.find("The invalid control segment was detected at file offset " +
                             Where(offset) + "\r\nAt line "))
      << run.console;
  EXPECT_NE(std::string::npos, run.log.find("File offset " + Where(offset))) << run.log;
  EXPECT_NE(std::string::npos,
            run.console.find("Data following error '" + input.substr(offset, 12)))
      << run.console;
}

enum class Place { Before, Between, After, InSet, OutsideSets };

const char* NameOf(Place place) {
  switch (place) {
    case Place::Before: return "before the interchanges";
    case Place::Between: return "between them";
    case Place::After: return "after them";
    case Place::InSet: return "inside a set";
    case Place::OutsideSets: return "inside an interchange, outside sets";
  }
  return "";
}

// Two good interchanges with `fixture` at `place`; *at becomes where the
// fixture begins.
std::string Placed(const std::string& fixture, Place place, size_t* at) {
  const std::string one = Interchange(1);
  const std::string two = Interchange(2);
  switch (place) {
    case Place::Before: *at = 0; return fixture + one + two;
    case Place::Between: *at = one.size(); return one + fixture + two;
    case Place::After: *at = one.size() + two.size(); return one + two + fixture;
    case Place::InSet: {
      const std::string withFixture = Interchange(1, "~\r\n", fixture);
      *at = withFixture.find("N1*ST") - fixture.size();
      return withFixture + two;
    }
    case Place::OutsideSets: {
      std::string first = one;
      *at = first.find("IEA*");
      first.insert(*at, fixture);
      return first + two;
    }
  }
  return std::string();
}

// The "/W" output of the two good interchanges.
std::string BothWritten() { return Interchange(1, "~") + Interchange(2, "~"); }

struct Case {
  const char* name;
  std::string fixture;
  std::vector<Place> places;
  int status;           // 0 for a good run that writes both interchanges
  size_t faultInFixture;  // where the failure is, from the fixture's start
};

void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (Place place : c.places) {
      SCOPED_TRACE(std::string(c.name) + ", " + NameOf(place));
      size_t at = 0;
      const std::string input = Placed(c.fixture, place, &at);
      const RunOf run = Clean(input);
      if (c.status == 0) {
        EXPECT_EQ(0, run.exitCode) << run.console;
        EXPECT_EQ(BothWritten(), run.output);
        EXPECT_EQ(std::string::npos, run.console.find("Left out")) << run.console;
      } else {
        ExpectFailedAt(run, c.status, at + c.faultInFixture, input);
      }
    }
  }
}

// A damaged interchange on one line whose ISA is one byte short (ISA01
// "0"): its GS follows its own terminator, not a line break.
std::string ShortIsaInterchange() {
  std::string damaged = Interchange(3, "~") + "\r\n";
  damaged.erase(4, 1);
  return damaged;
}

// The same with the ISA's first separator changed.
std::string ChangedSeparatorInterchange() {
  std::string damaged = Interchange(3, "~") + "\r\n";
  damaged[3] = '#';
  return damaged;
}

const std::vector<Place> kGaps = {Place::Before, Place::Between, Place::After};

// Padding is passed over like a line break, so a damaged ISA after it is
// looked at; an ISA that looks like a header fails whatever its bytes 3 and
// 6 hold. Where the two rules meet, text that begins with "ISA" (a file
// name, a mail header) still passes: it holds no run of one separator.
TEST(AccountingTest, GapsBetweenInterchanges) {
  const std::string shortIsa = ShortIsaInterchange();
  const std::string changed = ChangedSeparatorInterchange();
  RunCases({
      {"16 NUL bytes, then an ISA one byte short", std::string(16, '\0') + shortIsa + "\r\n",
       kGaps, 116, 16},
      {"Ctrl-Z padding, then an ISA one byte short", "\x1A\x1A" + shortIsa, kGaps, 116, 2},
      {"a byte order mark, then an ISA one byte short", "\xEF\xBB\xBF" + shortIsa, kGaps, 116, 3},
      {"blanks and a tab, then an ISA one byte short", "  \t" + shortIsa, kGaps, 116, 3},
      {"an ISA one byte short on its own", shortIsa, kGaps, 116, 0},
      {"an ISA whose first separator was changed", changed, kGaps, 116, 0},
      {"NUL padding, then an ISA whose first separator was changed",
       std::string(4, '\0') + changed, kGaps, 116, 4},
      {"a GS after NUL padding", std::string(3, '\0') + "GS*PO*A*B*1*1*1*X*1~\r\n", kGaps, 110,
       3},
      {"NUL padding", std::string(16, '\0'), kGaps, 0, 0},
      {"Ctrl-Z padding", "\x1A\x1A\x1A", kGaps, 0, 0},
      {"a byte order mark", "\xEF\xBB\xBF", {Place::Before, Place::Between}, 0, 0},
      {"blank lines", "\r\n  \r\n\t\r\n", kGaps, 0, 0},
      {"a file name", "ISA_0001.edi\r\n", kGaps, 0, 0},
      {"a mail header", "ISA-Version: 1.0\r\nSubject: ISA and IEA\r\n", kGaps, 0, 0},
      {"prose", "The ISA segment comes first; ISA*00* is its start.\r\n", kGaps, 0, 0},
      {"a segment of no envelope", "abc*1*2~\r\nXYZ*1~\r\n", kGaps, 0, 0},
  });
  // An ISA that the end of the file cuts off after padding.
  const std::string cut = Interchange(1) + std::string(8, '\0') + "ISA*00*    ";
  const RunOf run = Clean(cut);
  EXPECT_EQ(1, run.exitCode);
  EXPECT_NE(std::string::npos,
            run.console.find("Error in Scan (105):Unexpected End of File - file is likely corrupt"))
      << run.console;
  EXPECT_FALSE(run.wroteOutput);
}

// Inside an interchange only line breaks, blanks, tabs and empty segments
// stand between segments; any other byte begins one, and its ID must be
// capital letters and digits.
TEST(AccountingTest, SegmentIdsInsideInterchanges) {
  const std::vector<Place> inside = {Place::InSet, Place::OutsideSets};
  RunCases({
      {"a doubled terminator, then the separator", "NM1*X~~*A*B~", inside, 118, 7},
      {"terminator, blank, terminator, separator", "NM1*X~ ~*A*B~", inside, 118, 8},
      {"terminator, CR LF, terminator, separator", "NM1*X~\r\n~*A*B~", inside, 118, 9},
      {"a tripled terminator, then the separator", "NM1*X~~~*A*B~", inside, 118, 8},
      {"a NUL as the second terminator", std::string("NM1*X~\0*A*B~", 12), inside, 119, 6},
      {"a Ctrl-Z as the second terminator", "NM1*X~\x1A*A*B~", inside, 119, 6},
      {"a lower-case ID", "nm1*A*B~", inside, 119, 0},
      {"a lower-case acknowledgement ID", "ak2*X~", inside, 119, 0},
      {"an ID after a stray byte", "#NM1*A*B~", inside, 119, 0},
      {"a one-letter lower-case ID", "x*y~", inside, 119, 0},
      {"lower-case letters after a capital one", "Nm1*A*B~", inside, 119, 0},
      {"an ID of three elements", "abc*1*2~", inside, 119, 0},
      {"empty segments, blanks and tabs", "~ ~\r\n~\t~~", inside, 0, 0},
  });
}

// A file whose terminator is a line break and whose lines are indented is
// read with the line break as its terminator, not the blank after it.
TEST(AccountingTest, IndentedLinesKeepTheLineBreakAsTerminator) {
  const struct {
    const char* name;
    std::string end;          // after each segment of the indented interchange
    std::string terminator;   // what the "/W" output ends its segments with
  } kCases[] = {
      {"CR and a blank", "\r ", "\r"},
      {"LF and a tab", "\n\t", "\n"},
      {"CR LF and blanks", "\r\n   ", "\r"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string indented = Interchange(2, c.end);
    // The lines after the ISA begin with the indentation; the last ends
    // with a plain line break.
    indented.erase(indented.size() - (c.end.size() - c.terminator.size()));
    if (c.end == "\r\n   ") indented += "\n";
    const std::string input = Interchange(1) + indented + Interchange(3);
    const RunOf run = Clean(input);
    EXPECT_EQ(0, run.exitCode) << run.console;
    EXPECT_EQ(Interchange(1, "~") + Interchange(2, c.terminator) + Interchange(3, "~"),
              run.output);
    EXPECT_EQ(std::string::npos, run.console.find("had no terminator")) << run.console;
  }
  // A blank terminator with no line break before it stays the terminator.
  const std::string blanks = Interchange(2, " ");
  const RunOf run = Clean(Interchange(1) + blanks);
  EXPECT_EQ(0, run.exitCode) << run.console;
}

// The bytes of `text` in EBCDIC (code page 037) for the characters an
// interchange of Interchange() holds.
std::string Ebcdic(const std::string& text) {
  std::string out;
  for (char c : text) {
    unsigned char e = 0x6F;  // '?'
    if (c >= 'A' && c <= 'I') e = static_cast<unsigned char>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') e = static_cast<unsigned char>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') e = static_cast<unsigned char>(0xE2 + (c - 'S'));
    if (c >= '0' && c <= '9') e = static_cast<unsigned char>(0xF0 + (c - '0'));
    if (c == ' ') e = 0x40;
    if (c == '*') e = 0x5C;
    if (c == '~') e = 0xA1;
    if (c == ':') e = 0x7A;
    if (c == '^') e = 0xB0;
    if (c == '\r') e = 0x0D;
    if (c == '\n') e = 0x25;
    out += static_cast<char>(e);
  }
  return out;
}

std::string Utf16(const std::string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

// Inputs converted to another encoding fail, saying what they seem to be
// and how to convert them back.
TEST(AccountingTest, EncodingsAreSaid) {
  std::string ellipsis = Interchange(2, "\xE2\x80\xA6\n");
  std::string accented = Interchange(2);
  // ISA06 gets an E with an accent, which UTF-8 writes in two bytes.
  accented.replace(accented.find("SENDER"), 6, "SEND\xC3\x89R");
  const struct {
    const char* name;
    std::string input;
    int status;
    std::string said;
    size_t at;  // where the run fails, npos for no offset
  } kCases[] = {
      {"a terminator converted to UTF-8, first", ellipsis + Interchange(1), 120,
       "iconv -f UTF-8 -t WINDOWS-1252", 0},
      {"a terminator converted to UTF-8, between", Interchange(1) + ellipsis + Interchange(3),
       120, "iconv -f UTF-8 -t WINDOWS-1252", Interchange(1).size()},
      {"an ISA holding a UTF-8 character, between",
       Interchange(1) + accented + Interchange(3), 120, "iconv -f UTF-8 -t WINDOWS-1252",
       Interchange(1).size()},
      {"an ISA holding a UTF-8 character, alone", accented, 120,
       "iconv -f UTF-8 -t WINDOWS-1252", 0},
      {"UTF-16, little-endian", Utf16(Interchange(1), false), 121,
       "iconv -f UTF-16LE -t WINDOWS-1252", std::string::npos},
      {"UTF-16, big-endian", Utf16(Interchange(1), true), 121, "iconv -f UTF-16BE -t WINDOWS-1252",
       std::string::npos},
      {"EBCDIC", Ebcdic(Interchange(1) + Interchange(2)), 122, "iconv -f IBM037 -t WINDOWS-1252",
       std::string::npos},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunOf run = Clean(c.input);
    if (c.at != std::string::npos) {
      ExpectFailedAt(run, c.status, c.at, c.input);
    } else {
      EXPECT_EQ(1, run.exitCode);
      EXPECT_FALSE(run.wroteOutput);
      EXPECT_NE(std::string::npos,
                run.console.find("Error in Scan (" + std::to_string(c.status) + "):"))
          << run.console;
    }
    EXPECT_NE(std::string::npos, run.console.find(c.said)) << run.console;
    EXPECT_NE(std::string::npos, run.log.find(c.said)) << run.log;
  }
}

// A complete final IEA without its terminator is taken whatever number it
// holds, and rebuilt as any IEA is; a shorter one is a cut file.
TEST(AccountingTest, FinalIeaWithoutTerminator) {
  const std::string two = Interchange(2, "~\n");
  const std::string body = two.substr(0, two.rfind("IEA*"));
  const struct {
    const char* name;
    std::string last;
    bool taken;
  } kCases[] = {
      {"IEA02 the ISA13", "IEA*1*000000002", true},
      {"IEA02 another nine digits", "IEA*1*123456789", true},
      {"IEA02 after a blank", "IEA*1* 000000002", true},
      {"IEA02 and a line break", "IEA*1*123456789\r\n", true},
      {"IEA02 five digits", "IEA*1*12345", false},
      {"IEA01 alone", "IEA*1", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunOf run = Clean(Interchange(1) + body + c.last);
    if (c.taken) {
      EXPECT_EQ(0, run.exitCode) << run.console;
      EXPECT_EQ(BothWritten(), run.output);
      EXPECT_NE(std::string::npos,
                run.console.find("The last segment had no terminator; one was added"))
          << run.console;
    } else {
      EXPECT_EQ(1, run.exitCode);
      EXPECT_NE(std::string::npos, run.console.find("Error in Scan (105):")) << run.console;
      EXPECT_FALSE(run.wroteOutput);
    }
  }
}

// An envelope segment longer than any X12 one fails where it begins, in
// front of, between and after interchanges' segments and inside sets.
TEST(AccountingTest, ControlSegmentsAreBoundedInLength) {
  const std::string longText(2000, 'Z');
  std::string longGs = Interchange(2);
  longGs.insert(longGs.find("*X*005010"), longText);
  std::string longSe = Interchange(2);
  longSe.insert(longSe.find("SE*4*") + 5, longText);
  std::string longSt = Interchange(2);
  longSt.insert(longSt.find("ST*850*") + 7, longText);
  const std::string one = Interchange(1);
  const struct {
    const char* name;
    std::string input;
    size_t at;
  } kCases[] = {
      {"a GS, first", longGs + one, longGs.find("GS*")},
      {"a GS, second", one + longGs, one.size() + longGs.find("GS*")},
      {"an ST", one + longSt, one.size() + longSt.find("ST*")},
      {"an SE inside a set", one + longSe, one.size() + longSe.find("SE*")},
      {"a GS cut by the end of the file", one + longGs.substr(0, longGs.find("ZZZZ") + 1500),
       one.size() + longGs.find("GS*")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectFailedAt(Clean(c.input), 123, c.at, c.input);
  }
}

}  // namespace
