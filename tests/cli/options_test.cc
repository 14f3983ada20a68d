// The options before the command text, through the built program: quiet
// and check runs, options combined, names that begin with "-", the
// progress line on a terminal and elsewhere, a reader of a "-" output that
// goes away, and the README's everyday commands as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Folder;
using testsupport::ReadFile;

const std::string kCliData = SEGSWEEP_CLI_DATA;
const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";
const std::string kLog = "SEGSWEEP_ERROR_LOG.TXT";


// A folder with a good file, a damaged one (its IEA gone), the sample with
// a segment outside its sets, and a file whose name begins with "-".
void WriteInputs(const Folder& run) {
  const std::string good = ReadFile(kExample);
  run.Write("claims.x12", good);
  run.Write("-dash.x12", good);
  run.Write("messy.x12", ReadFile(kCliData + "/messy.x12"));
  std::string damaged = good;
  damaged.erase(damaged.rfind("IEA"));
  run.Write("damaged.x12", damaged);
}

TEST(OptionsTest, QuietCheckAndPauseOptionsAloneAndCombined) {
  const std::string goodU = ReadFile(kCliData + "/claims.U.expected");
  const struct {
    const char* name;
    std::string command;  // its stdout to out.txt (or the output), stderr to err.txt
    int status;
    std::string stdoutHolds;  // "" for: nothing at all
    std::string stderrIs;     // exactly, with "*" for: anything
    int reports;              // failure reports in the log
    std::string written;      // the file the run writes, "" for none
  } kCases[] = {
      {"quiet success", "segsweep -q claims.x12 clean.x12 > out.txt 2> err.txt", 0, "", "", 0, "clean.x12"},
      {"quiet failure", "segsweep --quiet damaged.x12 clean.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: damaged.x12: Error in Scan (105):Unexpected End of File - file is likely corrupt. "
       "The interchange starting at file offset 814 (0x'32E') has no IEA; At line 29, column 1\n",
       1, ""},
      {"quiet notice", "segsweep -q messy.x12 clean.x12 > out.txt 2> err.txt", 0, "",
       "segsweep: messy.x12: Left out 1 segment(s) outside transaction sets, the first at file "
       "offset 223 (0x'DF'): 'NTE*stray'\n"
       "segsweep: messy.x12: Rebuilt 3 trailer(s) that disagreed with the input, the first at "
       "file offset 214 (line 6, column 1): 'GE*9*7' became 'GE*1*7'\n",
       0, "clean.x12"},
      {"quiet pipeline", "segsweep -q --no-pause - - /W < claims.x12 > clean.x12 2> err.txt", 0, "", "", 0,
       "clean.x12"},
      {"check", "segsweep -t claims.x12 messy.x12 > out.txt 2> err.txt", 0,
       "claims.x12: OK, 41 segments", "", 0, ""},
      {"check, counted", "segsweep -t claims.x12 messy.x12 > out.txt 2> err.txt", 0,
       "2 files passed, 0 failed", "", 0, ""},
      {"check, one bad", "segsweep -t claims.x12 damaged.x12 missing.x12 > out.txt 2> err.txt", 1,
       "End of Job with Return Code 1", "", 2, ""},
      {"quiet check", "segsweep -qt claims.x12 damaged.x12 missing.x12 > out.txt 2> err.txt", 1, "", "*", 2, ""},
      {"no pause", "segsweep --no-pause claims.x12 clean.x12 > out.txt 2> err.txt", 0, "Wrote  41 segments to ouput", "",
       0, "clean.x12"},
      {"a name after --", "segsweep -q -- -dash.x12 clean.x12 > out.txt 2> err.txt", 0, "", "", 0, "clean.x12"},
      {"a name as ./-", "segsweep -q ./-dash.x12 clean.x12 > out.txt 2> err.txt", 0, "", "", 0, "clean.x12"},
      {"a name taken as an option", "segsweep -dash.x12 clean.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: unknown option '-d'\nTry 'segsweep --help' for more information.\n", 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder run;
    WriteInputs(run);
    EXPECT_EQ(c.status, run.Shell(c.command));
    const std::string out = run.Read("out.txt");
    if (c.stdoutHolds.empty()) {
      EXPECT_EQ("", out);
    } else {
      EXPECT_NE(std::string::npos, out.find(c.stdoutHolds)) << out;
    }
    const std::string err = run.Read("err.txt");
    if (c.stderrIs == "*") {
      EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
      // The files are checked side by side: their lines come as they end.
      EXPECT_NE(std::string::npos, err.find("segsweep: damaged.x12: ")) << err;
      EXPECT_NE(std::string::npos, err.find("segsweep: missing.x12: ")) << err;
    } else if (c.stderrIs.ends_with("\n") || c.stderrIs.empty()) {
      EXPECT_EQ(c.stderrIs, err);
    } else {
      EXPECT_TRUE(err.starts_with(c.stderrIs)) << err;
      EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
    EXPECT_EQ(c.reports, testsupport::LogReports(run.Read(kLog))) << run.Read(kLog);
    EXPECT_EQ("", run.TakeSleeps());
    for (const char* name : {"clean.x12", "clean.txt"})
      EXPECT_EQ(c.written == name, run.Exists(name)) << name;
    if (c.written == "clean.x12" && c.command.find("/W") == std::string::npos &&
        c.command.find("messy") == std::string::npos) {
      EXPECT_TRUE(goodU == run.Read("clean.x12"));
    }
    run.ExpectNoTemporaryFiles();
  }
}

// A file of `copies` times the sample.
void WriteLargeInput(const Folder& run, int doublings) {
  std::string big = ReadFile(kExample);
  for (int i = 0; i < doublings; ++i) big += big;
  run.Write("big.x12", big);
}

// On a terminal the progress line comes once a job has run for a second
// (the output's reader here takes its time, sleeping for real), redrawn in
// place and erased; on a pipe only with --progress, one line per update.
TEST(OptionsTest, ProgressOnATerminalAndWithTheOption) {
  Folder run;
  WriteLargeInput(run, 15);  // about 40 MB
  const bool haveScript = run.Shell("command -v script > /dev/null") == 0;
  const struct {
    const char* name;
    std::string command;
    bool terminal;
    bool shown;
  } kCases[] = {
      {"terminal", "script -qefc 'segsweep --no-pause big.x12 - /U | (LD_PRELOAD= sleep 1.5; cat > /dev/null)' "
                   "/dev/null > err.txt",
       true, true},
      {"terminal, quiet", "script -qefc 'segsweep -q big.x12 - /U | (LD_PRELOAD= sleep 1.5; cat > /dev/null)' "
                          "/dev/null > err.txt",
       true, false},
      {"pipe", "segsweep big.x12 - /U 2> err.txt | (LD_PRELOAD= sleep 1.5; cat > /dev/null)", false, false},
      {"pipe, --progress", "segsweep --progress big.x12 out.x12 2> err.txt > /dev/null", false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.terminal && !haveScript) continue;
    EXPECT_EQ(0, run.Shell(c.command));
    const std::string err = run.Read("err.txt");
    const bool shown = err.find(" MB, ") != std::string::npos;
    EXPECT_EQ(c.shown, shown) << err;
    if (!shown) continue;
    if (c.terminal) {
      // Redrawn in place and erased before the next line.
      EXPECT_NE(std::string::npos, err.find("\r\033[K")) << err;
      EXPECT_NE(std::string::npos, err.find("Writing ")) << err;
    } else {
      EXPECT_NE(std::string::npos, err.find("Checking 0.0 of ")) << err;
      EXPECT_EQ(std::string::npos, err.find('\033')) << err;
    }
  }
}

// A reader of the "-" output that goes away ends the job by SIGPIPE,
// quietly, as it ends the other programs of a pipeline.
TEST(OptionsTest, ReaderThatGoesAwayEndsTheJobBySigpipe) {
  Folder run;
  WriteLargeInput(run, 12);
  EXPECT_EQ(0, run.Shell("segsweep -q big.x12 - /L 2> err.txt | head -1 > first.txt; "
                         "test ${PIPESTATUS[0]} = 141"));
  // Only what the check noticed (the copies repeat their interchanges),
  // nothing of the pipe.
  EXPECT_EQ("segsweep: big.x12: Interchange 000000101 from ZZ/NORTHCLINIC to ZZ/RIVERPAYER "
            "appears again at file offset 1210, first seen in big.x12 at offset 0 (8190 "
            "interchange(s) appear again in all)\n",
            run.Read("err.txt"));
  EXPECT_TRUE(run.Read("first.txt").starts_with("ISA*00*")) << run.Read("first.txt");
  EXPECT_EQ("", run.Read(kLog));
}

// The README's everyday commands, exactly as written.
TEST(OptionsTest, ReadmeEverydayCommands) {
  Folder run;
  run.Write("claims.x12", ReadFile(kExample));
  ASSERT_EQ(0, run.Shell("gzip -c claims.x12 > claims.x12.gz"));
  const std::string script = testsupport::ReadmeRecipe("everyday");
  ASSERT_FALSE(script.empty()) << "no everyday commands in the README";
  ASSERT_EQ(0, run.Shell("set -e\n" + script + "\n> script.out")) << script;
  EXPECT_EQ(ReadFile(kCliData + "/claims.U.expected"), run.Read("clean.x12"));
  EXPECT_EQ(ReadFile(kCliData + "/claims.L.expected"), run.Read("clean.txt"));
  EXPECT_EQ(0, run.Shell("gunzip -c clean.x12.gz | cmp - <(segsweep -q claims.x12 - /W)"));
}

}  // namespace
