// The options before the command text, through the built program: quiet
// and check runs, options combined, names that begin with "-", the
// progress line on a terminal and elsewhere, a reader of a "-" output that
// goes away, and the README's everyday commands as they stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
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
       "segsweep: damaged.x12: Unexpected End of File - file is likely corrupt. "
       "The interchange starting at file offset 814 (0x'32E') has no IEA; At line 29, column 1 "
       "(scan status 105)\n",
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
      // The standard output is no terminal: each failure on standard error too.
      {"check, one bad", "segsweep -t claims.x12 damaged.x12 missing.x12 > out.txt 2> err.txt", 1,
       "End of Job with Return Code 1", "*", 2, ""},
      {"check, one bad, 2>&1", "segsweep -t claims.x12 damaged.x12 missing.x12 > out.txt 2>&1", 1,
       "missing.x12: No such file or directory\r\n1 file passed, 2 failed", "", 2, ""},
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
      // The files are checked side by side; their lines come in the order
      // the files were named.
      EXPECT_TRUE(err.starts_with("segsweep: damaged.x12: ")) << err;
      EXPECT_TRUE(err.ends_with("\nsegsweep: missing.x12: No such file or directory\n")) << err;
      EXPECT_EQ(2, std::count(err.begin(), err.end(), '\n')) << err;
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

// The sample with a GS inside its first transaction set, right after the
// ST on line 3.
std::string MisplacedGs() {
  std::string bad = ReadFile(kExample);
  const size_t st = bad.find("ST*837");
  bad.insert(bad.find('~', st) + 1, "GS*HC*X*Y*20261218*0930*9*X*005010X222A1~");
  return bad;
}

// How the command line reads, each behaviour a row, through the program:
// the forms --help lists, a failure's one line on standard error (also
// without -q when the standard output is no terminal, never twice into one
// file), options after the operands, long options shortened, the old rule
// under POSIXLY_CORRECT, the hint for words that joined name no file, the
// plain LF answers, and the small texts.
TEST(OptionsTest, CommandLineReadsLikeTheToolsAround) {
  const std::string gsLine =
      "bad.x12:3:26: GS segment not allowed here (scan status 110, file offset 197)";
  const struct {
    const char* name;
    std::string command;  // stdout to out.txt, stderr to err.txt unless it says otherwise
    int status;
    std::string stdoutHolds;  // "" for: nothing at all
    std::string stderrIs;     // exactly
  } kCases[] = {
      {"help lists the batch", "segsweep --help | grep -c -- '--out-dir\\|--jobs\\|--report\\|--layout\\|"
                               "--files0\\|--keep' > out.txt 2> err.txt",
       0, "10\n", ""},
      {"version in LF lines", "segsweep --version > out.txt 2> err.txt", 0,
       "Quorvel SEGSWEEP utility version  1.3.0\nEDI Scan Engine Version 3.2.0\n", ""},
      {"a failure also on standard error", "segsweep bad.x12 out.x12 > out.txt 2> err.txt", 1,
       "End of Job with Return Code 1", "segsweep: " + gsLine + "\n"},
      {"not twice into one file", "segsweep bad.x12 out.x12 > out.txt 2>&1", 1,
       "End of Job with Return Code 1\r\n", ""},
      {"quiet failure placed", "segsweep -q bad.x12 out.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: " + gsLine + "\n"},
      {"a missing file", "segsweep -q nosuch.x12 out.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: nosuch.x12: No such file or directory\n"},
      {"an output folder that is missing", "segsweep -q claims.x12 no/out.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: no/out.x12: No such file or directory\n"},
      {"a check placed", "segsweep -t claims.x12 bad.x12 > out.txt 2> /dev/null", 1,
       "claims.x12: OK, 41 segments\r\n" + gsLine + "\r\n1 file passed, 1 failed\r\n", ""},
      {"a batch's line", "segsweep -q --out-dir o bad.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: " + gsLine + "\n"},
      {"an option after the operands", "segsweep claims.x12 o1.x12 -q > out.txt 2> err.txt", 0, "", ""},
      {"options between them", "segsweep claims.x12 --qu o1.x12 /W --no-p > out.txt 2> err.txt", 0, "", ""},
      {"the old rule", "POSIXLY_CORRECT=1 segsweep claims.x12 o1.x12 -q > out.txt 2> err.txt", 1,
       "Invalid output option '-Q'", "segsweep: Invalid output option '-Q'\n"},
      {"-- ends the options", "segsweep -q -- claims.x12 -o1.x12 > out.txt 2> err.txt && test -s -o1.x12",
       0, "", ""},
      {"a name with - is still an option", "segsweep claims.x12 -o1.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: unknown option '-o'\nTry 'segsweep --help' for more information.\n"},
      {"a hint for the joined words", "segsweep -q - - '/B;80' < claims.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: - - /B: No such file or directory\n"
       "segsweep: The words joined with blanks make the input '- - /B'; give the items as separate "
       "words (- - /B 80) or as one word ('-;-;/B;80')\n"},
      {"the same file", "segsweep -q claims.x12 ./claims.x12 > out.txt 2> err.txt", 1, "",
       "segsweep: claims.x12: Input File name may not equal output filename: claims.x12\n"},
      {"the standard input is the output", "segsweep -q - - < claims.x12 1<> claims.x12 2> err.txt", 1, "",
       "segsweep: -: Input file is the output file: -\n"},
      {"one file passed", "segsweep -t claims.x12 > out.txt 2> err.txt", 0, "1 file passed, 0 failed", ""},
      // An interruption is said in one line, and by the exit status alone
      // when quiet; no failure line on standard error.
      {"interrupted", "mkfifo in; exec 3<> in; segsweep - out.x12 < in > out.txt 2> err.txt & p=$!; "
                      "LD_PRELOAD= sleep 0.5; kill -TERM $p; wait $p",
       143, "Cleaning file - ==> out.x12\r\nJob interrupted by SIGTERM\r\nEnd of Job with Return Code 143\r\n",
       ""},
      {"interrupted, quiet", "mkfifo in; exec 3<> in; segsweep -q - out.x12 < in > out.txt 2> err.txt & p=$!; "
                             "LD_PRELOAD= sleep 0.5; kill -TERM $p; wait $p",
       143, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder run;
    run.Write("claims.x12", ReadFile(kExample));
    run.Write("bad.x12", MisplacedGs());
    EXPECT_EQ(c.status, run.Shell(c.command));
    const std::string out = run.Read("out.txt");
    if (c.stdoutHolds.empty()) {
      EXPECT_EQ("", out);
    } else {
      EXPECT_NE(std::string::npos, out.find(c.stdoutHolds)) << out;
    }
    EXPECT_EQ(c.stderrIs, run.Read("err.txt"));
  }
}

// `text` without the lines that tell an interchange seen again: the files
// of a run that are copies of one sample repeat its interchanges.
std::string WithoutRepeats(const std::string& text) {
  std::string kept;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(from, end - from);
    if (line.find(" appears again at file offset ") == std::string::npos) kept += line;
    from = end;
  }
  return kept;
}

// The lines of -t and of a batch come in the order the files were named,
// however many jobs run and whichever ends first: a large file first, then
// small ones that end long before it, a bad one and a missing one among
// them; the report follows the same order.
TEST(OptionsTest, LinesInTheOrderTheFilesWereNamed) {
  Folder run;
  WriteLargeInput(run, 12);  // about 5 MB
  run.Write("claims.x12", ReadFile(kExample));
  run.Write("bad.x12", MisplacedGs());
  std::string names = "big.x12";
  for (int i = 0; i < 12; ++i) {
    const std::string name = "small" + std::to_string(i) + ".x12";
    run.Write(name, ReadFile(kExample));
    names += " " + name + (i == 3 ? " bad.x12" : "") + (i == 7 ? " nosuch.x12" : "");
  }
  std::string wantCheck;
  std::vector<std::string> wantBatch;  // the beginnings of the lines
  std::string wantErrors;
  std::istringstream words(names);
  for (std::string name; words >> name;) {
    const std::string failure = name == "bad.x12"      ? "bad.x12:3:26: GS segment not allowed here (scan status 110, file offset 197)"
                                : name == "nosuch.x12" ? "nosuch.x12: No such file or directory"
                                                       : "";
    const std::string segments = name == "big.x12" ? "167,936" : "41";
    wantCheck += failure.empty() ? name + ": OK, " + segments + " segments\r\n" : failure + "\r\n";
    wantBatch.push_back(failure.empty()
                            ? name + " ==> out/" + name + ": " + segments + " segments\r\n"
                            : name + ": " + (name == "bad.x12" ? "Error in Scan" : "Can't Find"));
    if (!failure.empty()) wantErrors += "segsweep: " + failure + "\n";
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(1, run.Shell("segsweep -t --jobs 8 " + names + " --report check.json > check.txt 2> err.txt"));
    const std::string check = WithoutRepeats(run.Read("check.txt"));
    EXPECT_NE(std::string::npos, check.find(wantCheck + "13 files passed, 2 failed\r\n")) << check;
    EXPECT_EQ(wantErrors, WithoutRepeats(run.Read("err.txt")));
    EXPECT_EQ(1, run.Shell("segsweep -q --out-dir out --jobs 8 " + names + " 2> err.txt"));
    EXPECT_EQ(wantErrors, WithoutRepeats(run.Read("err.txt")));
    EXPECT_EQ(1, run.Shell("rm -rf out; segsweep --out-dir out --jobs 8 " + names + " > batch.txt 2> /dev/null"));
    // Each line in its place: the failures go on with their words.
    const std::string batch = WithoutRepeats(run.Read("batch.txt"));
    size_t from = 0;
    for (const std::string& wanted : wantBatch) {
      const size_t at = batch.find("\r\n" + wanted, from);
      EXPECT_NE(std::string::npos, at) << wanted << " after offset " << from << ":\n" << batch;
      if (at != std::string::npos) from = at + 2;
    }
    if (run.Shell("command -v jq > /dev/null") == 0) {
      EXPECT_EQ(0, run.Shell("jq -r .input check.json | tr '\\n' ' ' > inputs.txt"));
      EXPECT_EQ(names + " ", run.Read("inputs.txt"));
    }
  }
}


// The percents of the progress lines of `phase` ("Checking", "Writing") in
// `err`, in order.
std::vector<int> Percents(const std::string& err, const std::string& phase) {
  std::vector<int> percents;
  for (size_t at = err.find(phase + " "); at != std::string::npos; at = err.find(phase + " ", at + 1)) {
    const size_t comma = err.find(", ", at);
    if (comma == std::string::npos) break;
    percents.push_back(std::stoi(err.substr(comma + 2)));
  }
  return percents;
}

// On a terminal the progress line comes once a job has run for a second
// (the output's reader here takes its time, sleeping for real), redrawn in
// place and erased; on a pipe only with --progress (also with -q), one line
// per update. Each phase ends at 100% and never goes back; nothing says
// "0.0 of 0.0 MB"; a batch draws its file count alone.
TEST(OptionsTest, ProgressOnATerminalAndWithTheOption) {
  Folder run;
  WriteLargeInput(run, 15);  // about 40 MB
  run.Write("claims.x12", ReadFile(kExample));
  const bool haveScript = run.Shell("command -v script > /dev/null") == 0;
  const struct {
    const char* name;
    std::string command;
    bool terminal;
    bool checks;  // a Checking phase shown (on a terminal it may come too soon)
    bool writes;  // a Writing phase shown
  } kCases[] = {
      {"terminal", "script -qefc 'segsweep --no-pause big.x12 - /U | (LD_PRELOAD= sleep 1.5; cat > /dev/null)' "
                   "/dev/null > err.txt",
       true, false, true},
      {"terminal, quiet", "script -qefc 'segsweep -q big.x12 - /U | (LD_PRELOAD= sleep 1.5; cat > /dev/null)' "
                          "/dev/null > err.txt",
       true, false, false},
      {"pipe", "segsweep big.x12 - /U 2> err.txt | (LD_PRELOAD= sleep 1.5; cat > /dev/null)", false, false, false},
      {"pipe, --progress", "segsweep --progress big.x12 out.x12 2> err.txt > /dev/null", false, true, true},
      {"quiet, --progress", "segsweep -q --progress big.x12 out.x12 2> err.txt", false, true, true},
      {"check, --progress", "segsweep -t --progress big.x12 2> err.txt > /dev/null", false, false, false},
      {"small, --progress", "segsweep --progress claims.x12 out.x12 2> err.txt > /dev/null", false, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.terminal && !haveScript) continue;
    EXPECT_EQ(0, run.Shell(c.command));
    const std::string err = run.Read("err.txt");
    EXPECT_EQ(std::string::npos, err.find("0.0 of 0.0")) << err;
    const std::vector<int> checking = Percents(err, "Checking");
    const std::vector<int> writing = Percents(err, "Writing");
    if (!c.terminal || c.checks) {
      EXPECT_EQ(c.checks, !checking.empty()) << err;
    }
    EXPECT_EQ(c.writes, !writing.empty()) << err;
    for (const std::vector<int>* phase : {&checking, &writing}) {
      if (phase->empty()) continue;
      EXPECT_TRUE(std::is_sorted(phase->begin(), phase->end())) << err;
      EXPECT_EQ(100, phase->back()) << err;
      EXPECT_LT(0, phase->front()) << err;
    }
    // A batch (-t) shows the files it has done.
    EXPECT_EQ(c.command.find(" -t ") != std::string::npos,
              err.find("1 of 1 files, 0 failed") != std::string::npos)
        << err;
    if (checking.empty() && writing.empty()) continue;
    if (c.terminal) {
      // Redrawn in place and erased before the next line.
      EXPECT_NE(std::string::npos, err.find("\r\033[K")) << err;
    } else {
      EXPECT_EQ(std::string::npos, err.find('\033')) << err;
    }
  }
}

// The title a job sets on the terminal is pushed on the terminal's title
// stack first and popped when the program ends: after a job, a failure,
// --help (which sets none) and a signal that stops the job.
TEST(OptionsTest, TerminalTitleIsGivenBack) {
  Folder run;
  if (run.Shell("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  run.Write("claims.x12", ReadFile(kExample));
  const std::string push = "\x1b[22;0t", set = "\x1b]0;Quorvel SEGSWEEP", pop = "\x1b[23;0t";
  const struct {
    const char* name;
    const char* command;  // run on a terminal
    int status;
    bool titled;
  } kCases[] = {
      {"job", "segsweep --no-pause claims.x12 out.x12", 0, true},
      {"failure", "segsweep --no-pause missing.x12 out.x12", 1, true},
      {"quiet", "segsweep -q claims.x12 out.x12", 0, false},
      {"help", "segsweep --help", 0, false},
      // The standard input (a FIFO held open) never ends; SIGTERM stops the
      // job waiting for it. The shell's own word on the stopped job (some
      // shells print "Terminated") is kept off the terminal.
      {"signal",
       "rm -f in; mkfifo in; exec 3<> in; segsweep --no-pause - out.x12 < in & p=$!; "
       "exec 2> /dev/null; LD_PRELOAD= sleep 1; kill -TERM $p; wait $p",
       143, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, run.Shell(std::string("timeout 60 script -qefc ") +
                                  testsupport::Quoted(c.command) + " /dev/null > tty.txt"));
    const std::string tty = run.Read("tty.txt");
    if (!c.titled) {
      EXPECT_EQ(std::string::npos, tty.find("\x1b")) << tty;
      continue;
    }
    const size_t pushed = tty.find(push);
    EXPECT_EQ(pushed, tty.find("\x1b")) << tty;
    EXPECT_EQ(pushed + push.size(), tty.find(set)) << tty;
    EXPECT_TRUE(tty.ends_with(pop)) << tty;
    EXPECT_EQ(c.status == 143, tty.find("SIGTERM") != std::string::npos) << tty;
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
            "appears again at file offset 1210, first seen at offset 0 (8190 "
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
  // One piece per set, each a whole interchange that cleans to itself.
  for (const char* piece : {"claims.1.1.1.x12", "claims.1.1.2.x12", "claims.2.1.1.x12"}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(0, run.Shell(std::string("segsweep -q pieces/") + piece + " - | cmp - pieces/" +
                           piece));
  }
  EXPECT_EQ(0, run.Shell("gunzip -c clean.x12.gz | cmp - <(segsweep -q claims.x12 - /W)"));
}

}  // namespace
