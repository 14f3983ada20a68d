// Whole clean jobs on small fixture files: exact output bytes, console lines,
// result and description.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/clean_harness.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

namespace fs = std::filesystem;
using testsupport::BlockedRecords;
using testsupport::Hex;
using testsupport::MakeIsa;
using testsupport::ReadFile;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScopedTempDir;
using Segments = std::vector<std::string>;

// The end follows every segment, the last one too, so a joined interchange is complete with its
// final terminator.
std::string Join(const Segments& segments, std::string_view end) {
  return testsupport::JoinSegments(segments, end);
}

// MakeIsa leaves the terminator off. The text is 105 characters long, which the offsets written
// out further down rest on: with "~\r\n" the GS starts at 108 and the ST at 157, with a bare "~"
// at 106 and 153. These constants must stay above Simple, which copies them while the file's
// globals are initialized in order.
const std::string Isa1 = MakeIsa('*', ':', "000000001");
// Other separators than Isa1, so a job that carried the first interchange's delimiters over to the
// second would show it.
const std::string Isa2 = MakeIsa('|', '>', "000000002");
const std::string Gs1 = "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010";

// One interchange, one group, one set of three segments: as it must come out.
const Segments Simple = {Isa1,     Gs1,      "ST*850*0001", "BEG*00*SA*PO1**20210101",
                         "SE*3*0001", "GE*1*1", "IEA*1*000000001"};

using Outcome = testsupport::CleanOutcome;

// Each test gets its own folder with in.x12, out.x12 and a tmp subfolder that TMPDIR names. Clean
// writes the input and passes it to CleanInput, which runs the job; the outcome carries the
// result, description, console lines and output bytes that the tests compare.
class CleanFileTest : public testing::Test {
 protected:
  // The initializer reads dir_, so dir_ has to be declared before tmpdir_. The folder itself may
  // be created later, in the body, because no job runs before that.
  CleanFileTest() : tmpdir_("TMPDIR", (dir_.path() / "tmp").string()) {
    fs::create_directory(dir_.path() / "tmp");
  }

  // No run leaves a temporary file behind.
  void TearDown() override {
    // The input and output files lie one level higher, so whatever turns up here was put there by
    // a job.
    for (const auto& entry : fs::directory_iterator(dir_.path() / "tmp"))
      ADD_FAILURE() << "left behind: " << entry.path();
  }

  // Rewrites in.x12 on every call but leaves out.x12 alone: a test that wants to see an old output
  // survive has to write one first.
  Outcome Clean(const std::string& data, const std::string& format, int32_t length = 0,
                std::function<void(std::string_view)> onLine = {}) {
    return CleanInput(dir_.Write("in.x12", data), format, length, std::move(onLine));
  }

  // For inputs that Clean cannot make: a file in another folder, a symbolic link, or a name with
  // no file behind it.
  Outcome CleanInput(const std::string& input, const std::string& format, int32_t length = 0,
                     std::function<void(std::string_view)> onLine = {}) {
    // The largest scan length makes the whole file one window, so these tests see a single scan.
    return testsupport::RunCleanFile(input, Output(), format, length, LargestScanLength,
                                     std::move(onLine));
  }

  std::string Input() const { return dir_.File("in.x12"); }
  std::string Output() const { return dir_.File("out.x12"); }

  // The lines of a job with nothing to remark on. Tests that expect a note append it here, since
  // notes come after the scan line. The scan line holds the file's name without its folder.
  static std::vector<std::string> SuccessLines() {
    return {"Cleaning file...", "Scan of file 'in.x12' complete with return code 0"};
  }

  // Members are destroyed in reverse order, so the environment variable goes before the folder it
  // names.
  ScopedTempDir dir_;
  ScopedEnvironmentVariable tmpdir_;
};

TEST_F(CleanFileTest, EveryFormat) {
  // The input has both a terminator and a line break after each segment, so every layout has to
  // drop or replace something, except /U, which gives the same bytes back.
  const std::string input = Join(Simple, "~\r\n");
  // Joined with "~" alone, Simple is 222 bytes. Blocked at 80 that makes three records, of 80, 80
  // and 62 bytes of data; at 1000 it makes one, filled up with 778 blanks before its line end; at
  // 1 every byte stands on a line of its own.
  const struct {
    const char* format;
    int32_t length;
    std::string want;
  } kCases[] = {
      {"/W", 0, Join(Simple, "~")},
      {"/U", 0, Join(Simple, "~\r\n")},
      {"/LS", 0, Join(Simple, "~\n")},
      {"/M", 0, Join(Simple, "\r\n")},
      {"/L", 0, Join(Simple, "\n")},
      {"/B", 80, BlockedRecords(Join(Simple, "~"), 80, "\r\n")},
      {"/BL", 80, BlockedRecords(Join(Simple, "~"), 80, "\n")},
      {"/B", 1000, Join(Simple, "~") + std::string(1000 - Join(Simple, "~").size(), ' ') + "\r\n"},
      {"/BL", 1, BlockedRecords(Join(Simple, "~"), 1, "\n")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.length);
    const Outcome outcome = Clean(input, c.format, c.length);
    // The result of a good job is the number of segments written, here the seven of Simple.
    EXPECT_EQ(7, outcome.result);
    EXPECT_EQ("", outcome.description);
    EXPECT_EQ(SuccessLines(), outcome.lines);
    EXPECT_EQ(c.want, outcome.output);
    EXPECT_EQ(input, ReadFile(Input()));
  }
}

// The second interchange uses the line feed itself as its terminator, which is where layouts that
// add or replace line ends are easiest to get wrong.
TEST_F(CleanFileTest, EachInterchangeKeepsItsOwnDelimiters) {
  const Segments second = {Isa2,        "GS|IN|A|B|20210102|1300|2|X|004010",
                           "ST|810|0001", "BIG|20210102|INV1",
                           "SE|3|0001",   "GE|1|2",
                           "IEA|1|000000002"};
  const std::string input = Join(Simple, "~\r\n") + Join(second, "\n");
  // With a line feed as terminator, /U writes "\r\n" and not "\n\r\n", while /LS adds its own line
  // feed and gives "\n\n". The blocked layouts start each interchange on a new record: at 100 the
  // first one's 222 bytes take three records, the last filled up, and the second does not continue
  // in the space left. Its line feeds are data inside the records.
  const struct {
    const char* format;
    int32_t length;
    std::string want;
  } kCases[] = {
      {"/U", 0, Join(Simple, "~\r\n") + Join(second, "\r\n")},
      {"/W", 0, Join(Simple, "~") + Join(second, "\n")},
      {"/LS", 0, Join(Simple, "~\n") + Join(second, "\n\n")},
      {"/M", 0, Join(Simple, "\r\n") + Join(second, "\r\n")},
      {"/BL", 100,
       BlockedRecords(Join(Simple, "~"), 100, "\n") +
           BlockedRecords(Join(second, "\n"), 100, "\n")},
      {"/B", 300,
       BlockedRecords(Join(Simple, "~"), 300, "\r\n") +
           BlockedRecords(Join(second, "\n"), 300, "\r\n")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.format);
    const Outcome outcome = Clean(input, c.format, c.length);
    // The count runs over both interchanges, seven segments each.
    EXPECT_EQ(14, outcome.result);
    EXPECT_EQ(SuccessLines(), outcome.lines);
    EXPECT_EQ(c.want, outcome.output);
  }
}

// A partner may wrap a file at any width, with line breaks inside segments
// and inside ISA headers (several of them, or one right after the ISA's
// last character): the interchanges clean exactly as the file unwrapped.
TEST_F(CleanFileTest, WrappedAtEveryWidthCleansAsUnwrapped) {
  // Different sizes and three different element separators in one file, so that the breaks fall at
  // other places in each interchange and a header has to be recognized again after every IEA.
  const std::string unwrapped =
      testsupport::MakeSmallInterchange() + testsupport::MakeInterchange(3, "~", '|') +
      testsupport::MakeInterchange(2, "~") + testsupport::MakeSmallInterchange() +
      testsupport::MakeInterchange(1, "~", '^');
  const struct {
    const char* format;
    int32_t length;
  } kLayouts[] = {{"/W", 0}, {"/U", 0},  {"/LS", 0}, {"/M", 0},
                  {"/L", 0}, {"/B", 80}, {"/BL", 33}};
  for (const auto& layout : kLayouts) {
    // The expected bytes come from the job itself on the unwrapped file. This test shows that
    // wrapping makes no difference; the exact bytes of each layout are checked in EveryFormat.
    const Outcome want = Clean(unwrapped, layout.format, layout.length);
    // Two failed jobs could compare equal, so the reference has to be a good one before anything
    // is measured against it.
    ASSERT_GT(want.result, 0) << want.description;
    // An ISA and its terminator take 106 characters, so narrow widths put many breaks into one
    // header, and width 105 puts one between the first ISA's last character and its terminator.
    for (size_t width = 3; width <= 200; ++width) {
      // The kind of break changes with the width: 3 gives a line feed, 4 a carriage return and
      // line feed, 5 a lone carriage return, then the same again.
      const char* lineBreak = width % 3 == 0 ? "\n" : width % 3 == 1 ? "\r\n" : "\r";
      const Outcome got =
          Clean(testsupport::Wrapped(unwrapped, width, lineBreak), layout.format, layout.length);
      // ASSERT ends the test at the first difference; with 198 widths for each of seven layouts,
      // one fault could otherwise print a flood of outputs.
      ASSERT_EQ(want.result, got.result) << layout.format << " " << width << got.description;
      ASSERT_EQ(want.output, got.output) << layout.format << " " << width;
    }
  }
}

TEST_F(CleanFileTest, EnvelopesRebuiltAndTa1sWrittenAfterTheIsa) {
  // The trailers are wrong on purpose. GE*7*99 comes out as GE*1*1, from one set and the group's
  // GS06; GE*1*2 as GE*1*000000002, because GS06 is copied as text and not as a number;
  // IEA*9*999999999 as IEA*2*000000001, from two groups and ISA13. The second TA1 moves up from
  // between the groups and keeps its place behind the first.
  const std::string input = Join(
      {Isa1, "TA1*000000001*210101*1200*A*000", Gs1, "ST*850*0001", "SE*2*0001", "GE*7*99",
       "TA1*000000002*2101*1300*R*5", "GS*IN*SENDER*RECEIVER*20210101*1200*000000002*X*005010",
       "ST*810*0001", "SE*2*0001", "GE*1*2", "IEA*9*999999999"},
      "~\r\n");
  const Outcome outcome = Clean(input, "/U");
  // Moving the TA1 and rebuilding the trailers neither adds nor drops a segment: twelve come in
  // and twelve go out.
  EXPECT_EQ(12, outcome.result);
  EXPECT_EQ(Join({Isa1, "TA1*000000001*210101*1200*A*000", "TA1*000000002*2101*1300*R*5", Gs1,
                  "ST*850*0001", "SE*2*0001", "GE*1*1",
                  "GS*IN*SENDER*RECEIVER*20210101*1200*000000002*X*005010", "ST*810*0001",
                  "SE*2*0001", "GE*1*000000002", "IEA*2*000000001"},
                 "~\r\n"),
            outcome.output);
}

// Headers are written as the input holds them, line breaks left out and
// blanks kept; only GE01 and IEA01 are counted again, GE02 follows GS06's
// text and IEA02 ISA13.
TEST_F(CleanFileTest, HeadersAsTheyCame) {
  const struct {
    const char* name;
    std::string header;  // a GS, or a TA1 in front of a plain GS
    // The text expected as GE02. For the TA1 cases it is the "1" of Gs1, the plain GS that follows
    // the TA1.
    std::string ge02;
  } kCases[] = {
      {"GS06 with leading zeros", "GS*PO*SENDER*RECEIVER*20210101*1200*000005*X*005010", "000005"},
      {"GS06 with a letter", "GS*PO*SENDER*RECEIVER*20210101*1200*A17*X*005010", "A17"},
      {"GS02 of 20 characters", "GS*PO*ABCDEFGHIJKLMNOPQRST*RECEIVER*20210101*1200*5*X*005010",
       "5"},
      {"GS08 of 20 characters", "GS*PO*S*R*20210101*1200*5*X*005010X222A1EXTRAS", "5"},
      {"a GS with 10 elements", "GS*PO*S*R*20210101*1200*5*X*005010*EXTRA*MORE", "5"},
      {"blanks and a line break", "GS*PO* S *R*2021\r\n0101*1200*  7*X*005010", "  7"},
      {"a TA1 with an 8-digit date", "TA1*000000001*20110922*0512*A*000", "1"},
      {"a TA1 with 4 elements", "TA1*000000001*110922*0512*A", "1"},
  };
  for (const auto& c : kCases) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    const bool ta1 = c.header.rfind("TA1", 0) == 0;
    // What the header must look like in the output: "2021\r\n0101" becomes "20210101", while the
    // blanks in " S " and "  7" stay.
    std::string written = c.header;
    std::erase(written, '\r');
    std::erase(written, '\n');
    // Input and expected output are built side by side and differ only in the header's line breaks
    // and in GE02.
    Segments in = {Isa1, c.header};
    Segments out = {Isa1, written};
    if (ta1) {
      in.push_back(Gs1);
      out.push_back(Gs1);
    }
    for (Segments* segments : {&in, &out})
      for (const char* text : {"ST*850*0001", "SE*2*0001"}) segments->push_back(text);
    // The input's GE02 is "1" in every case, so an expected "000005" or "A17" can only have come
    // from GS06.
    in.push_back("GE*1*1");
    out.push_back("GE*1*" + c.ge02);
    in.push_back("IEA*1*000000001");
    out.push_back("IEA*1*000000001");
    const std::string input = Join(in, "~");
    // /W gets the length 40 as well and must ignore it: its expected output is not cut into
    // records.
    for (const char* format : {"/W", "/B"}) {
      const Outcome outcome = Clean(input, format, 40);
      const std::string want = Join(out, "~");
      EXPECT_EQ(std::string(format) == "/W" ? want : BlockedRecords(want, 40, "\r\n"),
                outcome.output)
          << c.name << " " << format;
    }
  }
}

TEST_F(CleanFileTest, OnlyEnvelopesAndSetsReachTheOutput) {
  const std::string input =
      "leading junk\r\nISA*rejected\r\n" +
      Join({Isa1, "REF*ZZ*BEFORE THE GROUP", Gs1, "N1*ST*BETWEEN GS AND ST", "ST*850*0001",
            "BEG*00*SA*PO1**20210101", "SE*3*0001", "NTE*ZZ*BETWEEN SE AND GE", "GE*1*1",
            "REF*ZZ*AFTER THE GROUP", "IEA*1*000000001"},
           "~\r\n") +
      "between interchanges ISA*no\r\n" + Join(Simple, "~") + "\r\ntrailing junk ISA";
  const Outcome outcome = Clean(input, "/U");
  EXPECT_EQ(14, outcome.result);
  // The output has no place for segments outside sets; the job says so.
  std::vector<std::string> lines = SuccessLines();
  lines.push_back(
      "Left out 4 segment(s) outside transaction sets, the first at file offset " +
      std::to_string(input.find("REF*ZZ*BEFORE")) + " (0x'" + Hex(input.find("REF*ZZ*BEFORE")) +
      "'): 'REF*ZZ*BEFORE THE GROUP'");
  lines.push_back("At line 4, column 1");
  // The second interchange is the first again.
  lines.push_back(
      "Interchange 000000001 from ZZ/SENDER to ZZ/RECEIVER appears again at file "
      "offset " +
      std::to_string(input.rfind("ISA*00")) + ", first seen at offset " +
      std::to_string(input.find("ISA*00")));
  EXPECT_EQ(lines, outcome.lines);
  EXPECT_EQ(Join(Simple, "~\r\n") + Join(Simple, "~\r\n"), outcome.output);
}

// A binary segment's data is the number of bytes its length element gives,
// whatever they hold, and comes out unchanged in every layout (the blocked
// ones cut it across records like any other bytes).
TEST_F(CleanFileTest, BinarySegmentsKeepTheirData) {
  const struct {
    const char* name;
    // The length element counts the data's bytes, line breaks included: "1234\r\n5678" is 10. The
    // written form differs in one case, where the break stands inside the length element,
    // "1\r\n2", and is dropped there to give 12.
    std::string segment;  // as the input holds it
    std::string written;
  } kCases[] = {
      {"CR LF in the data", "BIN*10*1234\r\n5678", "BIN*10*1234\r\n5678"},
      {"LF in the data", "BIN*9*1234\n5678", "BIN*9*1234\n5678"},
      {"the terminator and separator in the data", "BIN*7*a~b*c~d", "BIN*7*a~b*c~d"},
      {"leading zeros in the length", "BIN*0003*~~~", "BIN*0003*~~~"},
      {"a line break before the data", "BIN*1\r\n2*123456789012", "BIN*12*123456789012"},
      {"a BDS", "BDS*B64*5*ab~\nc", "BDS*B64*5*ab~\nc"},
  };
  // The blocked lengths are kept small so that the cuts fall close together: ten bytes of data
  // cannot fit into one record of 7.
  const struct {
    const char* format;
    int32_t length;
  } kLayouts[] = {{"/W", 0}, {"/U", 0},  {"/LS", 0}, {"/M", 0},
                  {"/L", 0}, {"/B", 16}, {"/BL", 7}};
  for (const auto& c : kCases) {
    // SE01 is 4 because a binary segment counts as one, whatever terminators its data holds.
    // Splitting the data at a "~" would upset this count and the total of 8.
    const std::string input =
        Join({Isa1, Gs1, "ST*275*0001", "BGN*11*1", c.segment, "SE*4*0001", "GE*1*1",
              "IEA*1*000000001"},
             "~\r\n");
    for (const auto& layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << c.name << " " << layout.format);
      const Outcome outcome = Clean(input, layout.format, layout.length);
      EXPECT_EQ(8, outcome.result) << outcome.description;
      const bool blocked = layout.length > 0;
      // The blocked layouts cut the same stream that /W writes, so their expected text is joined
      // with the terminator alone and split into records afterwards.
      const std::string end = SegmentEnd(testsupport::LayoutOf(blocked ? "/W" : layout.format), '~');
      const std::string want = Join({Isa1, Gs1, "ST*275*0001", "BGN*11*1", c.written,
                                     "SE*4*0001", "GE*1*1", "IEA*1*000000001"},
                                    end);
      EXPECT_EQ(blocked ? BlockedRecords(want, static_cast<size_t>(layout.length),
                                         std::string(layout.format) == "/B" ? "\r\n" : "\n")
                        : want,
                outcome.output);
    }
  }
}

// A complete IEA at the end of the input without its terminator is taken
// whole, and the job says it added one.
TEST_F(CleanFileTest, FinalIeaWithoutTerminatorGetsOne) {
  const std::string input = Join(Simple, "~");
  // The same IEA once as the very last bytes and once followed by a line break, which must not be
  // taken for the missing terminator or for part of IEA02.
  for (const std::string& data : {input.substr(0, input.size() - 1),
                                  input.substr(0, input.size() - 1) + "\r\n"}) {
    const Outcome outcome = Clean(data, "/U");
    EXPECT_EQ(7, outcome.result) << outcome.description;
    std::vector<std::string> lines = SuccessLines();
    lines.push_back("The last segment had no terminator; one was added");
    EXPECT_EQ(lines, outcome.lines);
    EXPECT_EQ(Join(Simple, "~\r\n"), outcome.output);
  }
}

// `pattern` with each "{off:T}", "{hex:T}" and "{pos:T}" replaced by the
// offset in `input` of the text T (its last one for "{off:>T}" and so on),
// that offset in hexadecimal, or "line L, column C" of it.
std::string Placed(std::string pattern, const std::string& input) {
  for (size_t at = pattern.find('{'); at != std::string::npos; at = pattern.find('{', at)) {
    const size_t colon = pattern.find(':', at);
    const size_t close = pattern.find('}', colon);
    const std::string kind = pattern.substr(at + 1, colon - at - 1);
    std::string text = pattern.substr(colon + 1, close - colon - 1);
    const bool last = text[0] == '>';
    if (last) text.erase(0, 1);
    const size_t offset = last ? input.rfind(text) : input.find(text);
    EXPECT_NE(std::string::npos, offset) << text;
    const TextPosition position = LineAndColumn(input, offset);
    const std::string value = kind == "off"   ? std::to_string(offset)
                              : kind == "hex" ? Hex(static_cast<uint32_t>(offset))
                                              : "line " + std::to_string(position.line) +
                                                    ", column " + std::to_string(position.column);
    pattern.replace(at, close - at + 1, value);
    at += value.size();
  }
  return pattern;
}

// Trailers that disagree with what they close and interchanges seen again,
// each kind alone and several in one file: by default the output is written
// with the trailers rebuilt and the SEs as they came, and a line of each
// kind says so after the scan line; a strict job refuses the first of them
// in file order as a failed scan, with its position and the bytes around
// it, and writes nothing.
TEST_F(CleanFileTest, TrailersThatDisagreeAreSaidOrRefused) {
  const std::string gs = "GS*PO*SENDER*RECEIVER*20210101*1200*17*X*005010";
  // One interchange whose set, GE and IEA are given.
  const auto interchange = [&](const char* se, const char* ge, const char* iea) {
    return Join({Isa1, gs, "ST*850*0001", "BEG*00*SA*PO1**20210101", se, ge, iea}, "~\r\n");
  };
  const std::string good = interchange("SE*3*0001", "GE*1*17", "IEA*1*000000001");
  const std::string ge =
      "GE segment disagrees with its group (GE01 set count or GE02 control number)";
  const std::string iea =
      "IEA segment disagrees with its interchange (IEA01 group count or IEA02 control number)";
  const std::string se =
      "SE segment disagrees with its transaction set (SE01 segment count or SE02 control number)";
  const struct {
    const char* name;
    std::string data;
    int32_t status;                    // of the strict job; 0 when it passes
    std::string at;                    // the text where the strict job stops
    std::string detail;                // its line
    std::vector<std::string> notices;  // of the default job (and of a strict one that passes)
    std::string written = "";          // its output when it is not the input
  } kCases[] = {
      {"IEA01",
       interchange("SE*3*0001", "GE*1*17", "IEA*2*000000001"),
       125,
       "IEA*2",
       "The IEA at file offset {off:IEA*2} (0x'{hex:IEA*2}') reads 'IEA*2*000000001' where its "
       "interchange gives 'IEA*1*000000001'",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset {off:IEA*2} "
        "({pos:IEA*2}): 'IEA*2*000000001' became 'IEA*1*000000001'"},
       good},
      {"IEA02",
       interchange("SE*3*0001", "GE*1*17", "IEA*1*000000009"),
       125,
       "IEA*1",
       "The IEA at file offset {off:IEA*1} (0x'{hex:IEA*1}') reads 'IEA*1*000000009' where its "
       "interchange gives 'IEA*1*000000001'",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset {off:IEA*1} "
        "({pos:IEA*1}): 'IEA*1*000000009' became 'IEA*1*000000001'"},
       good},
      {"GE01",
       interchange("SE*3*0001", "GE*3*17", "IEA*1*000000001"),
       126,
       "GE*3",
       "The GE at file offset {off:GE*3} (0x'{hex:GE*3}') reads 'GE*3*17' where its group gives "
       "'GE*1*17'",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset {off:GE*3} "
        "({pos:GE*3}): 'GE*3*17' became 'GE*1*17'"},
       good},
      {"GE02",
       interchange("SE*3*0001", "GE*1*18", "IEA*1*000000001"),
       126,
       "GE*1",
       "The GE at file offset {off:GE*1} (0x'{hex:GE*1}') reads 'GE*1*18' where its group gives "
       "'GE*1*17'",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset {off:GE*1} "
        "({pos:GE*1}): 'GE*1*18' became 'GE*1*17'"},
       good},
      {"SE01",
       interchange("SE*12*0001", "GE*1*17", "IEA*1*000000001"),
       127,
       "SE*12",
       "The SE at file offset {off:SE*12} (0x'{hex:SE*12}') reads 'SE*12*0001' where its "
       "transaction set gives 'SE*3*0001'",
       {"1 transaction set(s) whose SE disagrees with its set (count or control number), the "
        "first at file offset {off:SE*12} ({pos:SE*12}): 'SE*12*0001' for 3 segments"}},
      {"SE01 no number",
       interchange("SE*3X*0001", "GE*1*17", "IEA*1*000000001"),
       127,
       "SE*3X",
       "The SE at file offset {off:SE*3X} (0x'{hex:SE*3X}') reads 'SE*3X*0001' where its "
       "transaction set gives 'SE*3*0001'",
       {"1 transaction set(s) whose SE disagrees with its set (count or control number), the "
        "first at file offset {off:SE*3X} ({pos:SE*3X}): 'SE*3X*0001' for 3 segments"}},
      {"SE02",
       interchange("SE*3*0002", "GE*1*17", "IEA*1*000000001"),
       127,
       "SE*3",
       "The SE at file offset {off:SE*3} (0x'{hex:SE*3}') reads 'SE*3*0002' where its "
       "transaction set gives 'SE*3*0001'",
       {"1 transaction set(s) whose SE disagrees with its set (count or control number), the "
        "first at file offset {off:SE*3} ({pos:SE*3}): 'SE*3*0002' for 3 segments and ST02 "
        "'0001'"}},
      {"SE02 that begins as ST02 does",
       interchange("SE*3*00011", "GE*1*17", "IEA*1*000000001"),
       127,
       "SE*3",
       "The SE at file offset {off:SE*3} (0x'{hex:SE*3}') reads 'SE*3*00011' where its "
       "transaction set gives 'SE*3*0001'",
       {"1 transaction set(s) whose SE disagrees with its set (count or control number), the "
        "first at file offset {off:SE*3} ({pos:SE*3}): 'SE*3*00011' for 3 segments and ST02 "
        "'0001'"}},
      // The same count in another form: the SE agrees.
      {"SE01 with a leading zero", interchange("SE*03*0001", "GE*1*17", "IEA*1*000000001"), 0,
       "", "", {}},
      {"an interchange again",
       good + good,
       128,
       ">ISA",
       "Interchange 000000001 from ZZ/SENDER to ZZ/RECEIVER appears again at file offset "
       "{off:>ISA}, first seen at offset 0",
       {"Interchange 000000001 from ZZ/SENDER to ZZ/RECEIVER appears again at file offset "
        "{off:>ISA}, first seen at offset 0"}},
      // The same count in another form: rebuilt and said, not refused.
      {"GE01 with a leading zero",
       interchange("SE*3*0001", "GE*01*17", "IEA*1*000000001"),
       0,
       "",
       "",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset {off:GE*01} "
        "({pos:GE*01}): 'GE*01*17' became 'GE*1*17'"},
       good},
      {"several in one file",
       interchange("SE*12*0001", "GE*3*18", "IEA*1*000000001") + good + good,
       127,
       "SE*12",
       "The SE at file offset {off:SE*12} (0x'{hex:SE*12}') reads 'SE*12*0001' where its "
       "transaction set gives 'SE*3*0001'",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset {off:GE*3} "
        "({pos:GE*3}): 'GE*3*18' became 'GE*1*17'",
        "1 transaction set(s) whose SE disagrees with its set (count or control number), the "
        "first at file offset {off:SE*12} ({pos:SE*12}): 'SE*12*0001' for 3 segments",
        "Interchange 000000001 from ZZ/SENDER to ZZ/RECEIVER appears again at file offset "
        "{off:" +
            good + "}, first seen at offset 0 (2 interchange(s) appear again in all)"},
       interchange("SE*12*0001", "GE*1*17", "IEA*1*000000001") + good + good},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string& input = c.data;
    dir_.Write("in.x12", input);
    std::vector<std::string> said = SuccessLines();
    for (const std::string& notice : c.notices) said.push_back(Placed(notice, input));
    const Outcome lenient = testsupport::RunCleanFile(Input(), Output(), "/U");
    const std::string& written = c.written.empty() ? input : c.written;
    EXPECT_EQ(said, lenient.lines);
    EXPECT_EQ(written, lenient.output);
    fs::remove(Output());
    const Outcome strict =
        testsupport::RunCleanFile(Input(), Output(), "/U", 0, LargestScanLength, {}, true);
    if (c.status == 0) {
      EXPECT_EQ(said, strict.lines);
      EXPECT_EQ(written, strict.output);
      fs::remove(Output());
      continue;
    }
    const size_t offset = c.at[0] == '>' ? input.rfind(c.at.substr(1)) : input.find(c.at);
    std::string before;
    std::string after;
    GetErrorContext(input, offset, before, after);
    const std::string failure =
        "Error in Scan (" + std::to_string(c.status) + "):" +
        (c.status == 125   ? iea
         : c.status == 126 ? ge
         : c.status == 127
             ? se
             : "Interchange appears again in the file (same sender, receiver and ISA13)");
    const std::string detail = Placed(c.detail, input);
    const std::string position = LineAndColumnText(LineAndColumn(input, offset));
    EXPECT_EQ((std::vector<std::string>{
                  "Cleaning file...",
                  "Scan of file 'in.x12' complete with return code " + std::to_string(c.status),
                  failure, detail, position, "Data preceding error '" + before + "'",
                  "Data following error '" + after + "'"}),
              strict.lines);
    EXPECT_EQ(failure + ". File offset " + std::to_string(offset) + " (0x'" +
                  Hex(static_cast<uint32_t>(offset)) + "')\r\n" + detail + "\r\n" + position,
              strict.description);
    EXPECT_EQ(-1, strict.result);
    EXPECT_FALSE(strict.outputExists);
  }
}

TEST_F(CleanFileTest, InterchangeWithoutGroups) {
  // Both values of the IEA are wrong in the input. With no group to count, IEA01 becomes 0, and
  // IEA02 is taken from ISA13.
  const Outcome outcome = Clean(Isa1 + "~IEA*3*000000009~", "/U");
  EXPECT_EQ(2, outcome.result);
  EXPECT_EQ("", outcome.description);
  EXPECT_EQ(Join({Isa1, "IEA*0*000000001"}, "~\r\n"), outcome.output);
}

TEST_F(CleanFileTest, ScanLineNamesTheInputFile) {
  SKIP_UNLESS_POSIX("symbolic links");
  const std::string data = Join(Simple, "~");
  fs::create_directory(dir_.path() / "a folder");
  const std::string nested = dir_.Write("a folder/in.x12", data);
  const std::string linked = dir_.File("in.x12");
  // The link is called in.x12 and its target is not, so the scan line shows that the name comes
  // from the path given and not from the file it leads to. No in.x12 may exist yet, or making the
  // link would throw.
  fs::create_symlink(dir_.Write("stored-elsewhere.dat", data), linked);
  for (const std::string& input : {nested, linked}) {
    const Outcome outcome = CleanInput(input, "/W");
    EXPECT_EQ(7, outcome.result) << input;
    EXPECT_EQ(SuccessLines(), outcome.lines) << input;
  }
}

// Fixture of a nesting error: the offending segment starts right after
// `before`, at the start of line `line`.
struct NestingCase {
  // Appears twice in the console lines: as the scan's return code and in parentheses in the error
  // line.
  int32_t status;
  const char* text;
  // Its length is the error's offset. It has to hold at least 48 bytes, because the report quotes
  // that many in front of the error; every case begins with an ISA line of 108.
  std::string before;
  std::string offending;
  // Each line of `before` ends with a line break, so this is the number of its lines plus one, and
  // the column is 1.
  int line;
};

TEST_F(CleanFileTest, ScanFailuresAreReportedAndTheOutputKept) {
  const std::string isa = Isa1 + "~\r\n";
  const std::string gs = Gs1 + "~\r\n";
  const std::string st = "ST*850*0001~\r\n";
  // The three 117 cases fail in different ways: X1 is not a number, a length of 4 leaves the "e"
  // of "abcde" where the terminator should stand, and 900 reaches past the end of the file.
  const NestingCase kNesting[] = {
      {108, "ISA segment not allowed here", isa + gs + st, Join(Simple, "~\r\n"), 4},
      {109, "IEA segment not allowed here", isa + gs + st + "SE*2*0001~\r\n",
       "IEA*1*000000001~\r\n", 5},
      {111, "GE segment not allowed here", isa + gs + st + "BEG*00~\r\n",
       "GE*1*1~\r\nIEA*1*000000001~\r\n", 5},
      {112, "ST segment not allowed here", isa, st + "SE*2*0001~\r\nIEA*0*000000001~\r\n", 2},
      {113, "SE segment not allowed here", isa + gs, "SE*2*0001~\r\nGE*0*1~\r\n", 3},
      {114, "TA1 segment not allowed here", isa + gs,
       "TA1*000000001*210101*1200*A*000~\r\nGE*0*1~IEA*1*000000001~", 3},
      {117, "Invalid binary segment (its length does not match its data)", isa + gs + st,
       "BIN*X1*abc~SE*3*0001~\r\nGE*1*1~\r\nIEA*1*000000001~\r\n", 4},
      {117, "Invalid binary segment (its length does not match its data)", isa + gs + st,
       "BIN*4*abcde~SE*3*0001~\r\nGE*1*1~\r\nIEA*1*000000001~\r\n", 4},
      {117, "Invalid binary segment (its length does not match its data)", isa + gs + st,
       "BIN*900*abc~SE*3*0001~\r\nGE*1*1~\r\nIEA*1*000000001~\r\n", 4},
      // Without an ID the next capital letter would start a segment "IC".
      {118, "Segment without an ID (it begins with the element separator)", isa + gs + st,
       "*IC*JANE DOE*TE*5550100~\r\nSE*3*0001~\r\nGE*1*1~\r\nIEA*1*000000001~", 4},
  };
  for (const auto& c : kNesting) {
    // One unblocked and one blocked layout: the report must not depend on how the output would
    // have been written.
    for (const char* format : {"/U", "/BL"}) {
      SCOPED_TRACE(testing::Message() << c.status << " " << format);
      const std::string data = c.before + c.offending;
      const uint32_t p = static_cast<uint32_t>(c.before.size());
      const std::string tail = " (0x'" + Hex(p) + "')";
      // The report quotes 48 bytes from the error on, or what is left of the file followed by a
      // mark. In the SE case 21 bytes remain, so the mark appears; with exactly 48 left it would
      // not.
      const std::string following =
          p + 48 <= data.size() ? data.substr(p, 48) : data.substr(p) + "<end of file>";
      dir_.Write("out.x12", "kept as it was");
      const Outcome outcome = Clean(data, format, 80);
      const std::string error =
          "Error in Scan (" + std::to_string(c.status) + "):" + std::string(c.text);
      const std::string at = "At line " + std::to_string(c.line) + ", column 1";
      EXPECT_EQ(-1, outcome.result);
      // The description packs into one text what the console gets as separate lines: the error,
      // the offset and, after a line break, the line and column.
      EXPECT_EQ(error + ". File offset " + std::to_string(p) + tail + "\r\n" + at,
                outcome.description);
      EXPECT_EQ((std::vector<std::string>{
                    "Cleaning file...",
                    "Scan of file 'in.x12' complete with return code " + std::to_string(c.status),
                    error,
                    "The invalid control segment was detected at file offset " +
                        std::to_string(p) + tail,
                    at,
                    "Data preceding error '" + data.substr(p - 48, 48) + "'",
                    "Data following error '" + following + "'",
                }),
                outcome.lines);
      EXPECT_EQ("kept as it was", outcome.output);
    }
  }
}

TEST_F(CleanFileTest, GsNotAllowedAtOffset300) {
  std::string data = Isa1 + "~\r\n" + Gs1 + "~\r\n";
  // Mask characters in the data must come out as they stand.
  data += "NTE*ZZ*" + std::string(300 - 15 - data.size(), 'X') + "&#_ &~\r\n";
  // The expected texts below spell out 300 and 12C, so a change to the fixture segments stops here
  // with a clear message.
  ASSERT_EQ(300u, data.size());
  // The first group has no GE yet, so this GS is the misplaced one. The NTE in front of it also
  // stands outside a set, but a failed scan prints no line about segments left out.
  data += "GS*PO*SENDER*RECEIVER*20210101*1200*2*X*005010~\r\nGE*1*2~\r\nIEA*1*000000001~\r\n";
  dir_.Write("out.x12", "previous output");
  const Outcome outcome = Clean(data, "/U");
  EXPECT_EQ(-1, outcome.result);
  EXPECT_EQ(
      "Error in Scan (110):GS segment not allowed here. File offset 300 (0x'12C')\r\n"
      "At line 4, column 1",
      outcome.description);
  // The 48 bytes quoted before the error are 40 X and the 8 bytes of the tail. The 48 after it end
  // between the carriage return and the line feed, and both quotes print control characters as
  // they are.
  EXPECT_EQ((std::vector<std::string>{
                "Cleaning file...",
                "Scan of file 'in.x12' complete with return code 110",
                "Error in Scan (110):GS segment not allowed here",
                "The invalid control segment was detected at file offset 300 (0x'12C')",
                "At line 4, column 1",
                "Data preceding error 'XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX&#_ &~\r\n'",
                "Data following error 'GS*PO*SENDER*RECEIVER*20210101*1200*2*X*005010~\r'",
            }),
            outcome.lines);
  EXPECT_EQ("previous output", outcome.output);
}

// Only a 105 that names what it left open gives an offset, and its line
// and column.
TEST_F(CleanFileTest, OtherScanFailuresPrintNoOffset) {
  const struct {
    const char* name;
    std::string data;
    bool exists;
    int32_t status;
    const char* text;
    // Names the innermost part still open: the set if the file ends inside one, the group if it
    // ends after an SE, the interchange if it ends after a GE or within an ISA. Empty for the
    // other codes.
    std::string open = "";  // the line that names what a 105 left open
    std::string at = "";    // and the line that follows it
  } kCases[] = {
      {"no interchange", std::string(200, 'x') + "ISA*00*not an interchange~", true, 101,
       "No Interchange(s) Found (No Valid ISA Segments)"},
      {"too small", "ISA*00*short~", true, 103, "File too small to contain an interchange"},
      {"missing", "", false, 104, "Input File Not found"},
      {"ends after the GE", Join({Isa1, Gs1, "ST*850*0001", "SE*2*0001", "GE*1*1"}, "~\r\n"),
       true, 105, "Unexpected End of File - file is likely corrupt",
       "The interchange starting at file offset 0 (0x'0') has no IEA", "At line 1, column 1"},
      {"ends inside a set", Join({Isa1, Gs1, "ST*850*0001", "BEG*00"}, "~\r\n"), true, 105,
       "Unexpected End of File - file is likely corrupt",
       "The transaction set starting at file offset 157 (0x'9D') has no SE",
       "At line 3, column 1"},
      {"ends after a set", Join({Isa1, Gs1, "ST*850*0001", "SE*2*0001"}, "~\r\n"), true, 105,
       "Unexpected End of File - file is likely corrupt",
       "The functional group starting at file offset 108 (0x'6C') has no GE",
       "At line 2, column 1"},
      {"a second ISA cut off", Join(Simple, "~") + "\r\n" + Isa1.substr(0, 90), true, 105,
       "Unexpected End of File - file is likely corrupt",
       "The interchange starting at file offset " + std::to_string(Join(Simple, "~").size() + 2) +
           " (0x'" + Hex(Join(Simple, "~").size() + 2) + "') has no IEA",
       "At line 2, column 1"},
      {"a set cut off on a single line", Join({Isa1, Gs1, "ST*850*0001", "BEG*00"}, "~"), true,
       105, "Unexpected End of File - file is likely corrupt",
       "The transaction set starting at file offset 153 (0x'99') has no SE",
       "At line 1, column 154"},
  };
  for (const auto& c : kCases) {
    for (const char* format : {"/U", "/B"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << format);
      // The case before has left its input here, and the missing-file case needs it gone. Removing
      // a file that does not exist is no error.
      fs::remove(Input());
      if (c.exists) dir_.Write("in.x12", c.data);
      dir_.Write("out.x12", "kept as it was");
      // Not Clean, which would create the input that one case needs to be missing.
      const Outcome outcome = CleanInput(Input(), format, 80);
      const std::string error =
          "Error in Scan (" + std::to_string(c.status) + "):" + std::string(c.text);
      EXPECT_EQ(-1, outcome.result);
      EXPECT_EQ(c.open.empty() ? error : error + ". " + c.open + "\r\n" + c.at,
                outcome.description);
      // When the input cannot be found, the scan line has an empty name between its quotes.
      std::vector<std::string> lines = {"Cleaning file...",
                                        "Scan of file '" + std::string(c.exists ? "in.x12" : "") +
                                            "' complete with return code " +
                                            std::to_string(c.status),
                                        error};
      if (!c.open.empty()) {
        lines.push_back(c.open);
        lines.push_back(c.at);
      }
      EXPECT_EQ(lines, outcome.lines);
      EXPECT_EQ("kept as it was", outcome.output);
      if (c.exists) {
        EXPECT_EQ(c.data, ReadFile(Input()));
      }
    }
  }
}

// The input is changed by the test right after the scan, when the scan line
// is printed, so the read-back meets a different file.
TEST_F(CleanFileTest, InputChangedAfterTheScan) {
  SKIP_UNLESS_POSIX("Windows refuses to shorten a mapped file");
  const std::string data = Join(Simple, "~\r\n");
  const size_t setOffset = data.find("ST*850");
  std::string merged = data;
  // Replaces one byte with another, so the file keeps its length and every later offset still
  // fits; only the set's segments no longer match what the scan recorded.
  merged[merged.find("~", setOffset)] = '*';  // ST and BEG now read as one segment
  const struct {
    const char* name;
    std::function<void()> change;
    std::string description;
    // Whether the description is also printed as a console line. The shortened file gives it in
    // the outcome alone.
    bool printed;
  } kCases[] = {
      {"shortened before the set",
       [&] { fs::resize_file(Input(), setOffset - 10); },
       "KORAX API cannot get segment array from API; should never occur.", false},
      {"set rewritten", [&] { dir_.Write("in.x12", merged); },
       "Input file '" + Input() + "' changed after it was scanned: transaction set at offset " +
           std::to_string(setOffset) + " no longer reads back as scanned",
       true},
  };
  for (const auto& c : kCases) {
    for (const char* format : {"/U", "/M", "/B", "/BL"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << format);
      // The callback runs inside the job, between the scan and the reading of the set. Clean
      // writes the good data again for each format, which undoes the change made in the round
      // before.
      const Outcome outcome = Clean(data, format, 80, [&](std::string_view line) {
        if (line.starts_with("Scan of file")) c.change();
      });
      EXPECT_EQ(-1, outcome.result);
      EXPECT_EQ(c.description, outcome.description);
      std::vector<std::string> lines = SuccessLines();
      if (c.printed) lines.push_back(c.description);
      EXPECT_EQ(lines, outcome.lines);
      // No run in this test succeeds and none is given an old output, so the file must not exist
      // after any of them, not even with the envelope that was still readable.
      EXPECT_FALSE(fs::exists(Output()));
    }
  }
}

}  // namespace
}  // namespace writer
