// End-to-end runs of the built segsweep program: real command lines, real
// files, the real pauses where there is a terminal. Each test is a CTest
// test of its own so that the runs go in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/expected_console.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Quoted;
using testsupport::ReadFile;
using Lines = std::vector<std::string>;

const std::string kData = SEGSWEEP_CLI_DATA;
const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";
const std::string kLog = "SEGSWEEP_ERROR_LOG.TXT";

std::string ExpectedFile(const std::string& name) { return ReadFile(kData + "/" + name); }

// The program's folder of the end-to-end tests, its runs as a user's shell
// runs them.
using ProgramFolder = testsupport::Folder;

// The console of a whole run as the redirected standard output receives it.
std::string ConsoleText(const std::string& commandTail, const Lines& body, int returnCode) {
  return testsupport::CrLfText(testsupport::ExpectedJobConsole(commandTail, body, returnCode));
}

// A redirected standard output: lines ended by CR LF only, and no terminal
// escape (the title is set only on a terminal).
void ExpectPlainCrLfText(const std::string& text) {
  EXPECT_EQ(std::string::npos, text.find('\x1b'));
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ("\r\n", text.substr(text.size() - 2));
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "bare LF at offset " << at;
}

// The lines of a good job on `input` that wrote `segments` (two digits).
Lines CleanLines(const std::string& input, const std::string& output, int segments) {
  Lines lines = testsupport::ExpectedCleanLines(input, output);
  lines.push_back("Wrote  " + std::to_string(segments) + " segments to ouput");
  return lines;
}

struct FormatCase {
  const char* name;    // test name and expected file claims.<name>.expected
  const char* option;  // items 3 and 4
};

// Names the case in test listings instead of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.option; }

class ClaimsFormatTest : public ::testing::TestWithParam<FormatCase> {};

// The example file in every layout. A log left by an earlier run is
// emptied, and a good run writes nothing into it.
TEST_P(ClaimsFormatTest, WritesTheExpectedBytes) {
  ProgramFolder run;
  run.Write("claims.x12", ReadFile(kExample));
  run.Write(kLog, "old report\r\n");
  const std::string tail = std::string("claims.x12;out.x12;") + GetParam().option;
  EXPECT_EQ(0, run.Program(Quoted(tail)));
  EXPECT_EQ(ExpectedFile(std::string("claims.") + GetParam().name + ".expected"),
            run.Read("out.x12"));
  EXPECT_EQ(ConsoleText(tail, CleanLines("claims.x12", "out.x12", 41), 0), run.Stdout());
  ExpectPlainCrLfText(run.Stdout());
  EXPECT_TRUE(run.Exists(kLog));
  EXPECT_EQ("", run.Read(kLog));
  EXPECT_EQ(ReadFile(kExample), run.Read("claims.x12"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ClaimsFormatTest,
                         ::testing::Values(FormatCase{"W", "/W"}, FormatCase{"U", "/U"},
                                           FormatCase{"LS", "/LS"}, FormatCase{"M", "/M"},
                                           FormatCase{"L", "/L"}, FormatCase{"B80", "/B;80"},
                                           FormatCase{"BL80", "/BL;80"}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           return std::string(info.param.name);
                         });

// Noise around and between the envelopes is dropped, a stray segment
// outside the sets too (and said), a line break inside a segment is removed, the TA1
// moves behind its ISA, and GE01 and IEA01 are counted again (and said).
TEST(CliTest, MessyInputIsRebuilt) {
  ProgramFolder run;
  run.Write("messy.x12", ExpectedFile("messy.x12"));
  EXPECT_EQ(0, run.Program("'messy.x12;out.x12'"));
  EXPECT_EQ(ExpectedFile("messy.U.expected"), run.Read("out.x12"));
  Lines body = {"Using default output format option '/U'"};
  for (const std::string& line : CleanLines("messy.x12", "out.x12", 14)) {
    body.push_back(line);
    if (line.rfind("Scan of file", 0) == 0) {
      body.push_back(
          "Left out 1 segment(s) outside transaction sets, the first at file offset 223 "
          "(0x'DF'): 'NTE*stray'");
      body.push_back("At line 7, column 1");
      body.push_back(
          "Rebuilt 3 trailer(s) that disagreed with the input, the first at file offset 214 "
          "(line 6, column 1): 'GE*9*7' became 'GE*1*7'");
    }
  }
  EXPECT_EQ(ConsoleText("messy.x12;out.x12", body, 0), run.Stdout());
  EXPECT_FALSE(run.Exists(kLog));
}

// Separate words without ";" are the items of the command line.
TEST(CliTest, ArgumentsAsSeparateWordsAreTheItems) {
  ProgramFolder run;
  run.Write("claims.x12", ReadFile(kExample));
  EXPECT_EQ(0, run.Program("claims.x12 out.x12 /bl 80"));
  EXPECT_EQ(ExpectedFile("claims.BL80.expected"), run.Read("out.x12"));
  EXPECT_EQ(ConsoleText("claims.x12;out.x12;/bl;80", CleanLines("claims.x12", "out.x12", 41), 0),
            run.Stdout());
}

// Without the flush before the rename, a job, a batch and a split write the
// same files, each whole under its name.
TEST(CliTest, NoSyncWritesTheSameFiles) {
  ProgramFolder run;
  run.Write("claims.x12", ReadFile(kExample));
  EXPECT_EQ(0, run.Program("--no-sync -q claims.x12 out.x12 /U"));
  EXPECT_EQ(ExpectedFile("claims.U.expected"), run.Read("out.x12"));
  EXPECT_EQ(0, run.Program("-q --no-sync --out-dir batch --layout /B:80 claims.x12"));
  EXPECT_EQ(ExpectedFile("claims.B80.expected"), run.Read("batch/claims.x12"));
  EXPECT_EQ(0, run.Program("-q --out-dir pieces --split interchange --no-sync claims.x12"));
  EXPECT_EQ(ExpectedFile("claims.U.expected"),
            run.Read("pieces/claims.1.x12") + run.Read("pieces/claims.2.x12"));
}

TEST(CliTest, MissingInputFailsWithTheLogReport) {
  ProgramFolder run;
  EXPECT_EQ(1, run.Program("'missing.x12;out.x12;/B;0'"));
  EXPECT_EQ(ConsoleText("missing.x12;out.x12;/B;0",
                        {"Can't Find Input File 'missing.x12': No such file or directory"}, 1),
            run.Stdout());
  ExpectPlainCrLfText(run.Stdout());
  EXPECT_FALSE(run.Exists("out.x12"));
  const std::string log = run.Read(kLog);
  const size_t headerEnd = log.find("\r\n");
  ASSERT_NE(std::string::npos, headerEnd);
  EXPECT_TRUE(std::regex_match(
      log.substr(0, headerEnd),
      std::regex("Error Running Program segsweep on [0-9]{2}-[0-9]{2}-[0-9]{4} at "
                 "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << log.substr(0, headerEnd);
  EXPECT_EQ("\r\n"
            "COMMAND LINE: 'missing.x12;out.x12;/B;0'\r\n"
            "ERROR DESCRIPTION:\r\n"
            "Can't Find Input File 'missing.x12': No such file or directory\r\n"
            "File Error is  1 \r\n"
            "SEGSWEEP ends with return code 1\r\n"
            " ** END OF SEGSWEEP_ERROR_LOG.TXT **\r\n",
            log.substr(headerEnd));
}

// The prefix that runs a command as a user who is refused what the file
// permissions refuse: none for an ordinary user; for root, which reads and
// writes whatever the permissions say, "nobody" through setpriv(1), in a
// folder that user may use. Empty with *ready false when neither works.
std::string AsUnprivileged(const ProgramFolder& run, bool* ready) {
  *ready = true;
  if (run.UserShell("test \"$(id -u)\" != 0") == 0) return "";
  const std::string prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  *ready = run.UserShell("chmod 777 . && " + prefix + "\"$SEGSWEEP\" --version > /dev/null") == 0;
  return prefix;
}

// Each failure of a file gives its reason, on the console and in the log: a
// folder as input, an input that cannot be read, an output folder that is
// missing, that refuses a new file or that is the output's name itself, and
// a spool whose temporary folder does not exist.
TEST(CliTest, FileErrorsGiveTheirReason) {
  const std::string scanned = "Scan of file 'in.x12' complete with return code 102";
  const struct {
    const char* name;
    const char* setup;      // shell commands run first in the folder
    bool unprivileged;      // run as a user who gets no more than the permissions give
    const char* arguments;  // the program's, shell words
    const char* input;      // its standard input
    std::string tail;       // the command line the console echoes
    Lines body;             // what the job says after the echo
    bool fileError;
  } kCases[] = {
      {"a folder as input", "mkdir folder", false, "folder out.x12", "/dev/null", "folder;out.x12",
       {"Can't Find Input File 'folder': is a folder"}, true},
      {"an unreadable input", "cp claims.x12 in.x12 && chmod 000 in.x12", true, "in.x12 out.x12",
       "/dev/null", "in.x12;out.x12",
       {"Using default output format option '/U'", "Cleaning file in.x12 ==> out.x12",
        "Cleaning file...", scanned,
        "Error in Scan (102):Can't open file or file is zero size: Permission denied"},
       false},
      {"a missing output folder", "", false, "claims.x12 nodir/out.x12", "/dev/null",
       "claims.x12;nodir/out.x12",
       {"Invalid / unavailable output file path or filename 'nodir/out.x12': No such file or "
        "directory"},
       true},
      {"an output folder that refuses new files", "mkdir ro && chmod 555 ro", true,
       "claims.x12 ro/out.x12", "/dev/null", "claims.x12;ro/out.x12",
       {"Invalid / unavailable output file path or filename 'ro/out.x12': Permission denied"},
       true},
      {"a folder as output", "mkdir folder", false, "claims.x12 folder", "/dev/null",
       "claims.x12;folder",
       {"Invalid / unavailable output file path or filename 'folder': Is a directory"}, true},
      {"a spool folder that does not exist", "", false, "- out.x12", "claims.x12", "-;out.x12",
       {"Using default output format option '/U'", "Cleaning file - ==> out.x12",
        "Can't read the input from standard input: can't create a temporary file in 'none' "
        "(from TMPDIR): No such file or directory"},
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder run;
    run.Write("claims.x12", ReadFile(kExample));
    bool ready = true;
    const std::string prefix = c.unprivileged ? AsUnprivileged(run, &ready) : "";
    if (!ready) {
      std::cout << "skipped " << c.name << ": no way to run without root's rights\n";
      continue;
    }
    // TMPDIR names a folder that does not exist, where only a spool looks.
    EXPECT_EQ(1, run.UserShell(std::string(c.setup) + (c.setup[0] ? " && " : "") + "TMPDIR=none " +
                           prefix + "\"$SEGSWEEP\" " + c.arguments + " < " + c.input +
                           " > stdout.txt"));
    EXPECT_EQ(ConsoleText(c.tail, c.body, 1), run.Stdout());
    const std::string log = run.Read(kLog);
    EXPECT_NE(std::string::npos, log.find("ERROR DESCRIPTION:\r\n" + c.body.back() + "\r\n" +
                                          (c.fileError ? "File Error is  1 \r\n" : "") +
                                          "SEGSWEEP ends with return code 1\r\n"))
        << log;
    EXPECT_FALSE(run.Exists("out.x12"));
  }
}

// An offset is followed by its line and column, on the console and in the
// log: a segment on each line (CR LF or CR alone) or all on one line.
TEST(CliTest, OffsetsComeWithTheirLineAndColumn) {
  const std::string example = ReadFile(kExample);
  // The first interchange, its first set's SE made a GE: a GE inside a set.
  std::string crLf = example.substr(0, example.find("ISA|"));
  crLf.replace(crLf.find("SE*15*0001"), 2, "GE");
  std::string crOnly = crLf;
  std::erase(crOnly, '\n');
  std::string oneLine = crOnly;
  std::erase(oneLine, '\r');
  const size_t oneLineColumn = oneLine.find("GE*15") + 1;
  const struct {
    const char* name;
    std::string input;
    std::string at;
    std::string reported;  // the same in a batch's report
  } kCases[] = {
      {"a segment per line", crLf, "At line 17, column 1", "\"line\":17,\"column\":1,"},
      {"a segment per line ended by CR", crOnly, "At line 17, column 1",
       "\"line\":17,\"column\":1,"},
      {"a single line", oneLine, "At line 1, column " + std::to_string(oneLineColumn),
       "\"line\":1,\"column\":" + std::to_string(oneLineColumn) + ","},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder run;
    run.Write("in.x12", c.input);
    EXPECT_EQ(1, run.Program("in.x12 out.x12 /W"));
    const size_t offset = c.input.find("GE*15");
    const std::string where = std::to_string(offset) + " (0x'" + testsupport::Hex(offset) + "')";
    EXPECT_NE(std::string::npos,
              run.Stdout().find("Error in Scan (111):GE segment not allowed here\r\n"
                                "The invalid control segment was detected at file offset " +
                                where + "\r\n" + c.at + "\r\nData preceding error '"))
        << run.Stdout();
    EXPECT_NE(std::string::npos,
              run.Read(kLog).find("ERROR DESCRIPTION:\r\nError in Scan (111):GE segment not "
                                  "allowed here. File offset " +
                                  where + "\r\n" + c.at + "\r\nSEGSWEEP ends"))
        << run.Read(kLog);
    EXPECT_EQ(1, run.Program("-q --out-dir out --report report.jsonl in.x12"));
    EXPECT_NE(std::string::npos,
              run.Read("report.jsonl")
                  .find("\"offset\":" + std::to_string(offset) + "," + c.reported))
        << run.Read("report.jsonl");
  }
}

// The sample file damaged as partners' files are: an interchange that lost
// its ISA line, an ISA one byte short, a group pasted between interchanges,
// a doubled IEA, a second ISA cut off by the end. Each fails, says where,
// leaves the old output as it was and reports to the log.
TEST(CliTest, DamagedInterchangesFailAndSayWhere) {
  const std::string example = ReadFile(kExample);
  const size_t second = example.find("ISA|");
  const size_t secondEnd = example.find('\n', second) + 1;
  std::string shortIsa = example;
  shortIsa.erase(second + 40, 1);
  std::string pasted = example;
  pasted.insert(second, "GS*HC*A*B*20261218*0930*9*X*005010X222A1~\nGE*0*9~\n");
  std::string doubled = example;
  doubled.insert(second, "IEA*1*000000101~\n");
  const struct {
    const char* name;
    std::string input;
    const char* status;
    std::string at;  // the offending bytes, or the line that names what is open
  } kCases[] = {
      {"ISA line removed", example.substr(0, second) + example.substr(secondEnd),
       "110):GS segment not allowed here", "GS|HC"},
      {"ISA one byte short", shortIsa, "116):Invalid ISA segment (not a valid interchange header)",
       "ISA|"},
      {"a pasted group", pasted, "110):GS segment not allowed here", "GS*HC*A"},
      {"a doubled IEA", doubled, "109):IEA segment not allowed here", "IEA*1*000000101~\nISA"},
      {"a second ISA cut off", example.substr(0, second + 60),
       "105):Unexpected End of File - file is likely corrupt",
       "The interchange starting at file offset " + std::to_string(second) + " (0x'" +
           testsupport::Hex(second) + "') has no IEA"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder run;
    run.Write("in.x12", c.input);
    run.Write("out.x12", "precious\r\n");
    EXPECT_EQ(1, run.Program("in.x12 out.x12 /U"));
    EXPECT_EQ("precious\r\n", run.Read("out.x12"));
    const std::string console = run.Stdout();
    const std::string log = run.Read(kLog);
    EXPECT_NE(std::string::npos, console.find(std::string("Error in Scan (") + c.status));
    EXPECT_NE(std::string::npos, log.find(std::string("Error in Scan (") + c.status)) << log;
    if (std::string(c.status).rfind("105", 0) == 0) {
      EXPECT_NE(std::string::npos, console.find(c.at + "\r\n")) << console;
      EXPECT_NE(std::string::npos, log.find(c.at)) << log;
      continue;
    }
    const size_t offset = c.input.find(c.at, c.at[0] == 'I' && c.at[1] == 'E' ? second - 20 : 1);
    const std::string where =
        std::to_string(offset) + " (0x'" + testsupport::Hex(offset) + "')";
    EXPECT_NE(std::string::npos,
              console.find("The invalid control segment was detected at file offset " + where))
        << console;
    EXPECT_NE(std::string::npos, log.find("File offset " + where)) << log;
    EXPECT_NE(std::string::npos, console.find("Data following error '" + c.input.substr(offset, 48)))
        << console;
  }
}

Lines HelpBody(const std::string& program) {
  Lines body = testsupport::ExpectedUsageRows(program);
  body.push_back("");
  body.push_back("Any key to exit...");
  return body;
}

// With no terminal the key wait ends at once, closed standard input or not;
// a help request writes no log and has no final pause.
TEST(CliTest, HelpRequestWithoutATerminal) {
  const struct {
    const char* input;
  } kCases[] = {{"< /dev/null"}, {"<&-"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    ProgramFolder run;
    EXPECT_EQ(0, run.UserShell(std::string("\"$SEGSWEEP\" /H ") + c.input + " > stdout.txt"));
    EXPECT_EQ(ConsoleText("/H", HelpBody("segsweep"), 0), run.Stdout());
    ExpectPlainCrLfText(run.Stdout());
    EXPECT_FALSE(run.Exists(kLog));
  }
}

// The usage names the program by the file it was started from.
TEST(CliTest, RenamedProgramShowsItsOwnName) {
  ProgramFolder run;
  run.UserShell("cp \"$SEGSWEEP\" sweeper");
  ASSERT_TRUE(run.Exists("sweeper"));
  EXPECT_EQ(0, run.UserShell("./sweeper -? < /dev/null > stdout.txt"));
  EXPECT_EQ(ConsoleText("-?", HelpBody("sweeper"), 0), run.Stdout());
}

// Console lines that cannot be written are lost and the job goes on: a
// reader that went away, or no standard output at all.
TEST(CliTest, LostConsoleDoesNotStopTheJob) {
  const struct {
    const char* name;
    const char* command;
  } kCases[] = {
      {"reader gone", "( \"$SEGSWEEP\" 'claims.x12;out.x12;/W' < /dev/null;"
                      " echo $? > job-exit-code.txt ) | exec 0<&-"},
      // Without a controlling terminal the lines have nowhere to go.
      {"stdout closed", "setsid -w \"$SEGSWEEP\" 'claims.x12;out.x12;/W' < /dev/null >&-;"
                        " echo $? > job-exit-code.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramFolder run;
    run.Write("claims.x12", ReadFile(kExample));
    run.UserShell(c.command);
    EXPECT_EQ("0\n", run.Read("job-exit-code.txt"));
    EXPECT_EQ(ExpectedFile("claims.W.expected"), run.Read("out.x12"));
    EXPECT_FALSE(run.Exists(kLog));
  }
}

// A help request waits for a key only where the pauses are taken: with the
// standard input a terminal but the output a pipe, nobody would see the
// prompt, so it ends at once. The terminal's keyboard stays open and silent.
TEST(CliTest, HelpRequestIntoAPipeDoesNotWait) {
  ProgramFolder run;
  if (run.UserShell("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  const int code = run.UserShell(
      "mkfifo keys && timeout 20 script -qefc '\"$SEGSWEEP\" /H | cat > help.txt' /dev/null"
      " 0<> keys > tty.txt");
  if (code != 0 && !run.Exists("help.txt")) GTEST_SKIP() << "script(1) cannot run here";
  EXPECT_EQ(0, code) << "124: the help request waited for a key";
  EXPECT_EQ(ConsoleText("/H", HelpBody("segsweep"), 0), run.Read("help.txt"));
}

// On a terminal the banner also sets its title, and a help request waits
// for a key without echoing it: the key is typed a second after the prompt
// appeared, once the job has shown that it does not end on its own.
TEST(CliTest, HelpRequestOnATerminalWaitsForAKey) {
  ProgramFolder run;
  if (run.UserShell("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  const int code = run.UserShell(
      "( for i in $(seq 300); do grep -q 'Any key' tty.txt 2>/dev/null && break; sleep 0.1;"
      " done; sleep 1;"
      " if grep -q 'End of Job' tty.txt; then echo early; else echo waited; fi > wait.txt;"
      " printf x ) | timeout 60 script -qefc '\"$SEGSWEEP\" /H' /dev/null > tty.txt");
  const std::string tty = run.Read("tty.txt");
  if (code != 0 && tty.find("Quorvel") == std::string::npos)
    GTEST_SKIP() << "script(1) cannot run a terminal here";
  EXPECT_EQ(0, code);
  EXPECT_NE(std::string::npos, tty.find("\x1b]0;Quorvel SEGSWEEP utility version  1.3.0\x07"));
  const size_t prompt = tty.find("Any key to exit...");
  ASSERT_NE(std::string::npos, prompt);
  EXPECT_EQ("waited\n", run.Read("wait.txt"));
  // The terminal shows each line end CR LF as CR CR LF.
  const std::string rest = tty.substr(prompt + std::string("Any key to exit...").size());
  // The title is given back last.
  EXPECT_EQ("\r\r\nEnd of Job with Return Code 0\r\r\n\x1b[23;0t", rest) << "the key was echoed";
}

}  // namespace
