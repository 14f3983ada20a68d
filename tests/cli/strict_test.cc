// Trailers that disagree and interchanges seen again, through the built
// program: said by default (also with -q), refused with --strict in a single
// job, in the batch form and with -t; an interchange of one file that an
// earlier file of the run holds, whichever job ends first; and the report's
// fields for each, read with jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Folder;
using testsupport::ReadFile;

const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";
constexpr const char* kLog = "SEGSWEEP_ERROR_LOG.TXT";

// The sample with its first GE saying 3 sets where its group holds 2.
std::string WrongGe() {
  std::string claims = ReadFile(kExample);
  claims.replace(claims.find("GE*2*101"), 8, "GE*3*101");
  return claims;
}

bool HaveJq(const Folder& run) {
  if (run.Shell("command -v jq > /dev/null") == 0) return true;
  if (std::getenv("CI") != nullptr) ADD_FAILURE() << "jq is not installed";
  return false;
}

const std::string kGeNotice =
    "Rebuilt 1 trailer(s) that disagreed with the input, the first at file offset 785 (line 27, "
    "column 1): 'GE*3*101' became 'GE*2*101'";
const std::string kGeRefused =
    "Error in Scan (126):GE segment disagrees with its group (GE01 set count or GE02 control "
    "number)";

// One job: the notice by default, on the console or with -q on standard
// error, and the output written; with --strict a failure at the GE, its
// position and the bytes around it, the log's report, no output (an old one
// kept), and the report's fields.
TEST(StrictTest, OneJobSaysOrRefuses) {
  Folder run;
  run.Write("in.x12", WrongGe());
  EXPECT_EQ(0, run.Shell("segsweep in.x12 out.x12 > said.txt 2> err.txt"));
  EXPECT_NE(std::string::npos, run.Read("said.txt").find(kGeNotice + "\r\n"))
      << run.Read("said.txt");
  EXPECT_NE(std::string::npos, run.Read("out.x12").find("GE*2*101~"));
  EXPECT_EQ(0, run.Shell("segsweep -q in.x12 out.x12 > said.txt 2> err.txt"));
  EXPECT_EQ("", run.Read("said.txt"));
  EXPECT_EQ("segsweep: in.x12: " + kGeNotice + "\n", run.Read("err.txt"));
  EXPECT_EQ("", run.Read(kLog));

  run.Write("out.x12", "old\n");
  EXPECT_EQ(1, run.Shell("segsweep --strict in.x12 out.x12 > said.txt 2> err.txt"));
  const std::string said = run.Read("said.txt");
  const std::string detail =
      "The GE at file offset 785 (0x'311') reads 'GE*3*101' where its group gives 'GE*2*101'";
  EXPECT_NE(std::string::npos,
            said.find("Scan of file 'in.x12' complete with return code 126\r\n" + kGeRefused +
                      "\r\n" + detail + "\r\nAt line 27, column 1\r\nData preceding error '"))
      << said;
  EXPECT_EQ(std::string::npos, said.find("Rebuilt ")) << said;
  EXPECT_EQ("old\n", run.Read("out.x12"));
  EXPECT_NE(std::string::npos, run.Read(kLog).find("ERROR DESCRIPTION:\r\n" + kGeRefused +
                                                   ". File offset 785 (0x'311')\r\n" + detail +
                                                   "\r\nAt line 27, column 1\r\n"))
      << run.Read(kLog);
  EXPECT_EQ(1, run.Shell("segsweep -q --strict in.x12 new.x12 > said.txt 2> err.txt"));
  EXPECT_EQ("segsweep: in.x12:27:1: GE segment disagrees with its group (GE01 set count or GE02 "
            "control number) (scan status 126, file offset 785)\n",
            run.Read("err.txt"));
  EXPECT_FALSE(run.Exists("new.x12"));
  run.ExpectNoTemporaryFiles();

  if (!HaveJq(run)) GTEST_SKIP() << "jq is not installed";
  ASSERT_EQ(0, run.Shell("segsweep -q --report lenient.json in.x12 out.x12 2> /dev/null"));
  EXPECT_EQ(0, run.Shell("jq -e '.schema == 2 and .ok and .strict == false and "
                         ".rebuilt[0].written == \"GE*2*101\" and .disagreements == "
                         "[{\"element\": \"GE01\", \"offset\": 785, \"found\": \"3\", "
                         "\"expected\": \"2\"}] and .duplicates == [] and .offset == null' "
                         "lenient.json > /dev/null"))
      << run.Read("lenient.json");
  ASSERT_EQ(1, run.Shell("segsweep -q --strict --report strict.json in.x12 out.x12 2> /dev/null"));
  EXPECT_EQ(0, run.Shell("jq -e '.ok == false and .exit == 1 and .strict and .scan_status == 126 "
                         "and .offset == 785 and .line == 27 and .column == 1 and "
                         "(.after | startswith(\"GE*3*101\")) and .disagreements[0].element == "
                         "\"GE01\" and .interchanges == 2' strict.json > /dev/null"))
      << run.Read("strict.json");
}

// Two files of one run, the second holding the first interchange of the
// first again (and one of its own): said of the second file by default,
// which is still written; with --strict the second fails (129) and the
// first is written. The same with -t. The first file is the large one, so
// that the second's job ends its check first: the answer does not change.
TEST(StrictTest, InterchangeOfAnEarlierFile) {
  Folder run;
  const std::string claims = ReadFile(kExample);
  run.Write("a.x12", claims + std::string(4 << 20, '\n'));
  std::string second = claims.substr(claims.find("ISA|"));
  second.replace(second.find("000000102"), 9, "000000103");
  second.replace(second.find("000000102"), 9, "000000103");
  run.Write("b.x12", second + claims.substr(0, claims.find("ISA|")));
  const std::string again =
      "b.x12: Interchange 000000101 from ZZ/NORTHCLINIC to ZZ/RIVERPAYER appears again at file "
      "offset 396, first seen in a.x12 at offset 0";
  const std::string refused =
      "b.x12:14:1: Interchange appears in an earlier input of the run (same sender, receiver and "
      "ISA13) (scan status 129, file offset 396)";
  const std::string refusedInBatch =
      "b.x12: Error in Scan (129):Interchange appears in an earlier input of the run (same sender, "
      "receiver and ISA13). File offset 396 (0x'18C'); Interchange 000000101 from ZZ/NORTHCLINIC "
      "to ZZ/RIVERPAYER appears again at file offset 396, first seen in a.x12 at offset 0; At "
      "line 14, column 1";
  const struct {
    const char* name;
    std::string command;
    int status;
    std::string says;  // a line of standard output
    bool secondWritten;
  } kCases[] = {
      {"batch", "segsweep --jobs 2 --out-dir out a.x12 b.x12", 0, again, true},
      {"batch, strict", "segsweep --strict --jobs 2 --out-dir out a.x12 b.x12", 1, refusedInBatch,
       false},
      {"check", "segsweep -t --jobs 2 a.x12 b.x12", 0, again, false},
      {"check, strict", "segsweep --strict -t --jobs 2 a.x12 b.x12", 1, refused, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    run.Shell("rm -rf out");
    EXPECT_EQ(c.status, run.Shell("segsweep --report r.jsonl " + c.command.substr(9) +
                                  " > said.txt 2> err.txt"));
    const std::string said = run.Read("said.txt");
    EXPECT_NE(std::string::npos, said.find("\r\n" + c.says)) << said;
    EXPECT_EQ(std::string::npos, said.find("a.x12: Interchange")) << said;
    const bool batch = c.command.find("--out-dir") != std::string::npos;
    EXPECT_EQ(batch, run.Exists("out/a.x12"));
    EXPECT_EQ(c.secondWritten, run.Exists("out/b.x12"));
    EXPECT_EQ(c.status, testsupport::LogReports(run.Read(kLog)));
    if (!HaveJq(run)) continue;
    EXPECT_EQ(0,
              run.Shell("jq -e -s '.[0].duplicates == [] and .[1].duplicates == [{\"offset\": "
                        "396, \"control_number\": \"000000101\", \"sender\": "
                        "\"ZZ/NORTHCLINIC\", \"receiver\": \"ZZ/RIVERPAYER\", "
                        "\"first_input\": \"a.x12\", \"first_offset\": 0}]' r.jsonl > /dev/null"))
        << run.Read("r.jsonl");
  }
  run.ExpectNoTemporaryFiles();
}

// An interchange twice in one file: said with -t and -q, refused (128) with
// --strict.
TEST(StrictTest, InterchangeTwiceInOneFile) {
  Folder run;
  const std::string claims = ReadFile(kExample);
  run.Write("twice.x12", claims + claims.substr(0, claims.find("ISA|")));
  EXPECT_EQ(0, run.Shell("segsweep -qt twice.x12 > said.txt 2> err.txt"));
  EXPECT_EQ(
      "segsweep: twice.x12: Interchange 000000101 from ZZ/NORTHCLINIC to ZZ/RIVERPAYER "
      "appears again at file offset 1210, first seen at offset 0\n",
      run.Read("err.txt"));
  EXPECT_EQ(1, run.Shell("segsweep -qt --strict twice.x12 > said.txt 2> err.txt"));
  EXPECT_EQ("segsweep: twice.x12:42:1: Interchange appears again in the file (same sender, "
            "receiver and ISA13) (scan status 128, file offset 1210)\n",
            run.Read("err.txt"));
}

}  // namespace
