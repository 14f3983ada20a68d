// Inputs on which X12 tools are known to lose data without a word: each is a
// small fixture of our own, cleaned with its exact expected output, so that a
// change that drops or mangles a segment here shows at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/clean_harness.h"
#include "tests/support/job_harness.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace corpustest {
namespace {

using testsupport::BlockedRecords;
using testsupport::JobResult;
using testsupport::MakeIsa;
using testsupport::NamesIn;
using testsupport::OutputName;
using testsupport::ReadFile;
using testsupport::RunJobInFolder;

// The segments, each followed by `end`.
std::string Join(std::initializer_list<std::string_view> segments,
                 std::string_view end) {
  return testsupport::JoinSegments(segments, end);
}

struct Cleaned : testsupport::CleanOutcome {
  std::vector<std::string> tempLeftovers;
};

// CleanFile on `input` stored as in.x12, writing out.x12 beside it; the
// output is made with `existing` first when that is set.
Cleaned Clean(std::string_view input, const std::string& format,
              int32_t recordLength = 0,
              const std::optional<std::string>& existing = {}) {
  testsupport::ScopedTempDir folder;
  const std::filesystem::path temp = folder.path() / "tmp";
  std::filesystem::create_directory(temp);
  const std::string in = folder.Write("in.x12", input);
  const std::string out = folder.File("out.x12");
  if (existing) folder.Write("out.x12", *existing);
  Cleaned cleaned;
  {
    testsupport::ScopedEnvironmentVariable tempFolder("TMPDIR", temp.string());
    static_cast<testsupport::CleanOutcome&>(cleaned) =
        testsupport::RunCleanFile(in, out, format, recordLength);
  }
  cleaned.tempLeftovers = NamesIn(temp);
  EXPECT_EQ(input, ReadFile(in)) << "the input changed";
  return cleaned;
}

// Expects a good run with exactly `segments` segments and output `want`.
void ExpectClean(std::string_view input, const std::string& format,
                 std::string_view want, int32_t segments,
                 int32_t recordLength = 0) {
  SCOPED_TRACE(format);
  const Cleaned cleaned = Clean(input, format, recordLength);
  EXPECT_EQ(segments, cleaned.result) << cleaned.description;
  EXPECT_EQ("", cleaned.description);
  EXPECT_EQ(want, cleaned.output);
  EXPECT_TRUE(cleaned.tempLeftovers.empty());
}

const std::string Ended105 =
    "Error in Scan (105):Unexpected End of File - file is likely corrupt";

TEST(PeerCasesTest, TwoInterchangesKeepTheirOwnDelimiters) {
  // Each interchange holds the other's terminator and separator as data, so
  // reading the second with the first one's delimiters would cut it apart.
  const std::string isa1 = MakeIsa('*', ':', "000000001");
  const std::string isa2 = MakeIsa('|', '>', "000000002");
  const std::string input =
      Join({isa1, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010",
            "ST*850*0001", "BEG*00*SA*PO!1|2**20210101", "SE*3*0001", "GE*1*1",
            "IEA*1*000000001"},
           "~\n") +
      Join({isa2, "GS|IN|SEND*ER|RECEIVER|20210102|1300|2|X|004010",
            "ST|810|0002", "BIG|20210102|INV~7|*NOTE*", "SE|3|0002", "GE|1|2",
            "IEA|1|000000002"},
           "!");
  auto want = [&](std::string_view end1, std::string_view end2) {
    return Join({isa1, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010",
                 "ST*850*0001", "BEG*00*SA*PO!1|2**20210101", "SE*3*0001",
                 "GE*1*1", "IEA*1*000000001"},
                end1) +
           Join({isa2, "GS|IN|SEND*ER|RECEIVER|20210102|1300|2|X|004010",
                 "ST|810|0002", "BIG|20210102|INV~7|*NOTE*", "SE|3|0002",
                 "GE|1|2", "IEA|1|000000002"},
                end2);
  };
  ExpectClean(input, "/U", want("~\r\n", "!\r\n"), 14);
  ExpectClean(input, "/W", want("~", "!"), 14);
  ExpectClean(input, "/M", want("\r\n", "\r\n"), 14);
}

TEST(PeerCasesTest, EmptySegmentsInsideASetAreDropped) {
  const std::string isa = MakeIsa('*', ':', "000000001");
  const std::string input =
      isa + "~GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010~~" +
      "ST*850*0001~BEG*00*SA*PO1**20210101~~PO1*1*10*EA~ ~\r\n~" +
      "SE*4*0001~GE*1*1~IEA*1*000000001~";
  auto want = [&](std::string_view end) {
    return Join({isa, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010",
                 "ST*850*0001", "BEG*00*SA*PO1**20210101", "PO1*1*10*EA",
                 "SE*4*0001", "GE*1*1", "IEA*1*000000001"},
                end);
  };
  ExpectClean(input, "/U", want("~\r\n"), 8);
  ExpectClean(input, "/L", want("\n"), 8);
}

TEST(PeerCasesTest, BlankLineBetweenInterchangesKeepsBoth) {
  const std::string isa1 = MakeIsa('*', ':', "000000001");
  const std::string isa2 = MakeIsa('*', ':', "000000002");
  auto interchange = [](const std::string& isa, std::string_view control,
                        std::string_view end) {
    return Join({isa, "GS*PO*SENDER*RECEIVER*20210101*1200*7*X*005010",
                 "ST*850*0001", "BEG*00*SA*PO1**20210101", "SE*3*0001",
                 "GE*1*7", "IEA*1*" + std::string(control)},
                end);
  };
  const std::string input = interchange(isa1, "000000001", "~\r\n") +
                            "\r\n   \r\n" +
                            interchange(isa2, "000000002", "~\r\n");
  ExpectClean(input, "/U",
              interchange(isa1, "000000001", "~\r\n") +
                  interchange(isa2, "000000002", "~\r\n"),
              14);
  ExpectClean(
      input, "/W",
      interchange(isa1, "000000001", "~") + interchange(isa2, "000000002", "~"),
      14);
  // Blocked, the second interchange begins a record of its own.
  const std::string first = interchange(isa1, "000000001", "~");
  const std::string second = interchange(isa2, "000000002", "~");
  ASSERT_LT(first.size(), 300u);
  ASSERT_LT(second.size(), 300u);
  ExpectClean(input, "/BL",
              BlockedRecords(first, 100, "\n") + BlockedRecords(second, 100, "\n"),
              14, 100);
}

TEST(PeerCasesTest, InterchangeWithOnlyATa1IsWritten) {
  const std::string isa1 = MakeIsa('*', ':', "000000001");
  const std::string isa2 = MakeIsa('*', ':', "000000002");
  const std::string ackOnly =
      Join({isa1, "TA1*000000050*210101*1200*A*000", "IEA*0*000000001"}, "~\n");
  ExpectClean(ackOnly, "/U",
              Join({isa1, "TA1*000000050*210101*1200*A*000", "IEA*0*000000001"},
                   "~\r\n"),
              3);

  // Followed by an interchange with a set, both come out whole.
  const std::string input =
      ackOnly + Join({isa2, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010",
                      "ST*850*0001", "BEG*00*SA*PO1**20210101", "SE*3*0001",
                      "GE*1*1", "IEA*1*000000002"},
                     "~\n");
  ExpectClean(input, "/U",
              Join({isa1, "TA1*000000050*210101*1200*A*000", "IEA*0*000000001",
                    isa2, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010",
                    "ST*850*0001", "BEG*00*SA*PO1**20210101", "SE*3*0001",
                    "GE*1*1", "IEA*1*000000002"},
                   "~\r\n"),
              10);

  // Three segments are enough for the program to call the job a success.
  testsupport::ScopedTempDir folder;
  const std::string in = folder.Write("ack.x12", ackOnly);
  const JobResult job = RunJobInFolder(in + ";" + OutputName);
  EXPECT_EQ(0, job.returnCode);
  EXPECT_EQ(Join({isa1, "TA1*000000050*210101*1200*A*000", "IEA*0*000000001"},
                 "~\r\n"),
            job.output);
  EXPECT_EQ("", job.log);
}

// Peers read a file that ends with a complete IEA and no terminator after
// it; so does the job, adding the terminator and saying so. An IEA that is
// not complete stays the end of the data inside the interchange.
TEST(PeerCasesTest, FinalIeaWithoutTerminatorGetsOne) {
  const std::string isa1 = MakeIsa('*', ':', "000000001");
  const std::string isa2 = MakeIsa('*', ':', "000000002");
  const std::string body =
      "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010~ST*850*0001~"
      "BEG*00*SA*PO1**20210101~SE*3*0001~GE*1*1~";
  const std::string complete = isa1 + "~" + body + "IEA*1*000000001~";
  const struct {
    const char* name;
    std::string input;
    std::string terminator;  // what the input lacks at its end
  } cases[] = {
      {"one interchange", isa1 + "~" + body + "IEA*1*000000001", "~"},
      {"line break but no terminator", isa1 + "~" + body + "IEA*1*000000001\r\n", "~"},
      {"second interchange", complete + "\r\n" + isa2 + "~" + body + "IEA*1*000000002", "~"},
      {"terminator LF",
       Join({isa1, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010", "ST*850*0001",
             "BEG*00*SA*PO1**20210101", "SE*3*0001", "GE*1*1"},
            "\n") +
           "IEA*1*000000001",
       "\n"},
  };
  const std::string old = "old output\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* format : {"/U", "/B"}) {
      SCOPED_TRACE(format);
      const Cleaned terminated = Clean(c.input + c.terminator, format, 80);
      const Cleaned cleaned = Clean(c.input, format, 80, old);
      EXPECT_GT(cleaned.result, 0) << cleaned.description;
      EXPECT_EQ(terminated.result, cleaned.result);
      EXPECT_EQ(terminated.output, cleaned.output);
      EXPECT_TRUE(cleaned.tempLeftovers.empty());
      std::vector<std::string> lines = terminated.lines;
      lines.push_back("The last segment had no terminator; one was added");
      EXPECT_EQ(lines, cleaned.lines);
    }
  }
  // Anything else cut by the end stays 105, naming what is open.
  const Cleaned cut = Clean(isa1 + "~" + body + "IEA*1*00000000", "/U");
  EXPECT_EQ(-1, cut.result);
  EXPECT_EQ(Ended105 + ". The interchange starting at file offset 0 (0x'0') has no IEA\r\n"
                       "At line 1, column 1",
            cut.description);
  const Cleaned ge = Clean(isa1 + "~" + body.substr(0, body.size() - 1), "/U");
  EXPECT_EQ(-1, ge.result);
  EXPECT_NE(std::string::npos, ge.description.find("functional group starting at file offset "));
}

TEST(PeerCasesTest, Isa11LetterIsNoSeparator) {
  // In version 00401 ISA11 is the standards identifier "U", not a
  // repetition separator: elements holding a U stay whole.
  const std::string isa = MakeIsa('*', ':', "000000001", 'U', "00401");
  ASSERT_EQ('U', isa[82]);
  auto interchange = [&](std::string_view end) {
    return Join(
        {isa, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*004010", "ST*850*0001",
         "BEG*00*SA*PU1**20210101", "N1*ST*UNITED UNIFORMS U.S.*92*U1",
         "SE*4*0001", "GE*1*1", "IEA*1*000000001"},
        end);
  };
  ExpectClean(interchange("~\n"), "/U", interchange("~\r\n"), 8);
  ExpectClean(interchange("~\n"), "/LS", interchange("~\n"), 8);
}

TEST(PeerCasesTest, TerminatorAbove127) {
  for (unsigned char code : {0x85, 0xA7}) {
    const std::string t(1, static_cast<char>(code));
    SCOPED_TRACE(static_cast<int>(code));
    const std::string isa = MakeIsa('*', ':', "000000001");
    // Bytes above 127 in the data stay as they are.
    const std::string name = "N1*ST*CAF\xC9 RENE\xC9 ET FR\xC8RES";
    auto interchange = [&](std::string_view end) {
      return Join({isa, "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010",
                   "ST*850*0001", "BEG*00*SA*PO1**20210101", name, "SE*4*0001",
                   "GE*1*1", "IEA*1*000000001"},
                  end);
    };
    const std::string input = interchange(t + "\r\n");
    ExpectClean(input, "/U", interchange(t + "\r\n"), 8);
    ExpectClean(input, "/W", interchange(t), 8);
    ExpectClean(input, "/M", interchange("\r\n"), 8);
    ExpectClean(interchange(t), "/LS", interchange(t + "\n"), 8);
  }
}

}  // namespace
}  // namespace corpustest
