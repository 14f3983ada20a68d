// The built program in shell pipelines and batch jobs: "-" as the input and
// the output, no pauses without a terminal (seen through the sleeps the
// program asks for), a log per job, --help and --version, and the README's
// batch recipes run as they stand over the public sample corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/expected_console.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Folder;
using testsupport::HasLine;
using testsupport::ReadmeRecipe;
namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using Lines = std::vector<std::string>;

const std::string kProgram = SEGSWEEP_PROGRAM;
const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";
const std::string kCorpus = SEGSWEEP_CORPUS_DIR;
const std::string kLog = "SEGSWEEP_ERROR_LOG.TXT";

const char* const kLayouts[] = {"/W", "/U", "/LS", "/M", "/L", "/B;80", "/BL;100"};

// The input from a pipe or a redirection gives the bytes a file gives, in
// every layout; the output to a pipe holds the data alone, the console
// going to standard error, and names "-" as the user wrote it.
TEST(PipelineTest, StandardInputAndOutput) {
  Folder run;
  run.Write("claims.x12", ReadFile(kExample));
  for (const char* layout : kLayouts) {
    SCOPED_TRACE(layout);
    const std::string option = std::string(";") + layout;
    ASSERT_EQ(0, run.Shell("segsweep " + testsupport::Quoted("claims.x12;file.out" + option) + " > /dev/null"));
    const std::string want = run.Read("file.out");
    const struct {
      const char* name;
      std::string command;
      const char* data;
      const char* console;
      const char* shown;  // the "Cleaning file" line
    } kCases[] = {
        {"input from a pipe",
         "cat claims.x12 | segsweep " + testsupport::Quoted("-;piped.out" + option) + " > console.txt",
         "piped.out", "console.txt", "Cleaning file - ==> piped.out"},
        {"input redirected",
         "segsweep " + testsupport::Quoted("-;piped.out" + option) + " < claims.x12 > console.txt",
         "piped.out", "console.txt", "Cleaning file - ==> piped.out"},
        {"output to a pipe",
         "segsweep " + testsupport::Quoted("claims.x12;-" + option) + " 2> console.txt | cat > piped.out",
         "piped.out", "console.txt", "Cleaning file claims.x12 ==> -"},
        {"pipe to pipe",
         "cat claims.x12 | segsweep " + testsupport::Quoted("-;-" + option) +
             " 2> console.txt | cat > piped.out",
         "piped.out", "console.txt", "Cleaning file - ==> -"},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      fs::remove(run.File(c.data));
      EXPECT_EQ(0, run.Shell(c.command + " && test ${PIPESTATUS[0]} = 0"));
      EXPECT_EQ(want, run.Read(c.data));
      const Lines console = testsupport::SplitCrLfLines(run.Read(c.console));
      EXPECT_TRUE(HasLine(console, c.shown));
      EXPECT_TRUE(HasLine(console, std::string("Scan of file '") +
                                       (std::string(c.shown).find("- ==>") != std::string::npos
                                            ? "-"
                                            : "claims.x12") +
                                       "' complete with return code 0"));
      ASSERT_FALSE(console.empty());
      EXPECT_EQ("End of Job with Return Code 0", console.back());
      run.ExpectNoTemporaryFiles();
    }
  }
  EXPECT_EQ(ReadFile(kExample), run.Read("claims.x12"));
}

// A file named "-" is reached as "./-"; standard input that is a terminal
// is refused rather than waited for.
TEST(PipelineTest, DashNamesAndATerminalAsInput) {
  Folder run;
  run.Write("-", ReadFile(kExample));
  EXPECT_EQ(0, run.Shell("segsweep ./- out.x12 > console.txt"));
  EXPECT_TRUE(HasLine(testsupport::SplitCrLfLines(run.Read("console.txt")), "Cleaning file ./- ==> out.x12"));
  EXPECT_EQ(ReadFile(kExample), run.Read("-"));

  if (run.Shell("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  run.Shell("timeout 60 script -qefc 'segsweep - out2.x12' /dev/null > tty.txt");
  const std::string tty = run.Read("tty.txt");
  if (tty.find("Quorvel") == std::string::npos) GTEST_SKIP() << "script(1) cannot run here";
  const std::string refusal =
      "Can't read the input from a terminal: name an input file, or pipe or redirect the "
      "input into segsweep";
  EXPECT_NE(std::string::npos, tty.find(refusal)) << tty;
  EXPECT_NE(std::string::npos, tty.find("End of Job with Return Code 1"));
  EXPECT_FALSE(run.Exists("out2.x12"));
  EXPECT_NE(std::string::npos, run.Read(kLog).find(refusal));
}

// A standard output that the caller closed (`>&-`) cannot take the data: a
// job that writes its output there fails with the system's reason, and so
// do --help and --version, whose answer is their data.
TEST(PipelineTest, ClosedStandardOutput) {
  Folder run;
  run.Write("claims.x12", ReadFile(kExample));
  const std::string closed = "Bad file descriptor";
  const struct {
    const char* command;
    std::string message;
    bool job;  // a job, with its end line and log report
  } kCases[] = {
      {"segsweep claims.x12 - >&- 2> console.txt", "Cannot create output file '-': " + closed,
       true},
      {"cat claims.x12 | segsweep - - /B 80 >&- 2> console.txt",
       "Cannot create output file '-': " + closed, true},
      {"segsweep claims.x12 /dev/stdout >&- 2> console.txt",
       "Cannot create output file '/dev/stdout': " + closed, true},
      {"segsweep --version >&- 2> console.txt", "Cannot write standard output: " + closed,
       false},
      {"segsweep --help >&- 2> console.txt", "Cannot write standard output: " + closed, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    fs::remove(run.File(kLog));
    EXPECT_EQ(1, run.Shell(c.command));
    const std::string console = run.Read("console.txt");
    EXPECT_NE(std::string::npos, console.find(c.message)) << console;
    if (c.job) {
      const Lines lines = testsupport::SplitCrLfLines(console);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ("End of Job with Return Code 1", lines.back());
      EXPECT_NE(std::string::npos, run.Read(kLog).find(c.message));
    } else {
      EXPECT_FALSE(run.Exists(kLog));
    }
    run.ExpectNoTemporaryFiles();
  }
}

// Standard input and output that are one file, or a spooled standard input
// that is the output, are refused before anything is written, and the file
// stays as it was. A socket carries two streams: one end of a socketpair
// (fed and read by a few lines of perl) may be both, and so may /dev/null.
TEST(PipelineTest, StandardInputThatIsTheOutput) {
  Folder run;
  const std::string claims = ReadFile(kExample);
  run.Write("claims.x12", claims);
  ASSERT_EQ(0, run.Shell("segsweep claims.x12 want.x12 > /dev/null"));
  const std::string refusal = "Input file is the output file: ";
  const struct {
    const char* command;
    const char* shown;  // the output name in the refusal; null: not refused
  } kCases[] = {
      {"segsweep - - < f 1<> f 2> console.txt", "-"},
      {"segsweep - - < f >> f 2> console.txt", "-"},
      {"segsweep - /dev/stdout < f 1<> f 2> console.txt", "/dev/stdout"},
      {"segsweep - f < f > console.txt", "f"},
      {"segsweep - - < /dev/null > /dev/null 2> console.txt", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    run.Write("f", claims);
    EXPECT_EQ(1, run.Shell(c.command));
    const Lines console = testsupport::SplitCrLfLines(run.Read("console.txt"));
    const bool refused = HasLine(console, refusal + (c.shown ? c.shown : ""));
    EXPECT_EQ(c.shown != nullptr, refused);
    if (c.shown != nullptr) {
      EXPECT_FALSE(HasLine(console, "Cleaning file..."));
      EXPECT_NE(std::string::npos, run.Read(kLog).find(refusal + c.shown));
    }
    EXPECT_EQ(claims, run.Read("f"));
    run.ExpectNoTemporaryFiles();
  }

  EXPECT_EQ(0, run.Shell(
                   "perl -MSocket -e 'socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, PF_UNSPEC)"
                   " or die; my $pid = fork(); if ($pid == 0) { close($a);"
                   " open(STDIN, \"<&\", $b) or die; open(STDOUT, \">&\", $b) or die;"
                   " exec(\"segsweep\", \"-\", \"-\"); } close($b);"
                   " open(my $in, \"<\", \"claims.x12\"); local $/; syswrite($a, <$in>);"
                   " shutdown($a, 1); open(my $out, \">\", \"got.x12\");"
                   " while (sysread($a, my $buffer, 65536)) { print $out $buffer; }"
                   " close($out); waitpid($pid, 0); exit($? >> 8)' 2> console.txt"));
  EXPECT_EQ(run.Read("want.x12"), run.Read("got.x12"));
  run.ExpectNoTemporaryFiles();
}

// The pauses are asked for only when the standard input and output are both
// terminals; batch runs never sleep.
TEST(PipelineTest, PausesOnlyOnATerminal) {
  Folder run;
  run.Write("claims.x12", ReadFile(kExample));
  const bool haveScript = run.Shell("command -v script > /dev/null") == 0;
  const struct {
    const char* name;
    std::string command;
    const char* sleeps;
    bool terminal;
  } kCases[] = {
      {"output redirected", "segsweep claims.x12 out.x12 > console.txt", "", false},
      {"output piped", "segsweep claims.x12 out.x12 | cat > console.txt", "", false},
      {"failing job, old log emptied",
       "echo old > " + kLog + "; segsweep missing.x12 out.x12 > console.txt", "", false},
      {"on a terminal", "script -qefc 'segsweep claims.x12 out.x12' /dev/null > tty.txt",
       "1000\n5000\n", true},
      {"on a terminal, old log emptied",
       "echo old > " + kLog + "; script -qefc 'segsweep claims.x12 out.x12' /dev/null > tty.txt",
       "500\n1000\n5000\n", true},
      {"on a terminal, --no-pause",
       "script -qefc 'segsweep --no-pause claims.x12 out.x12' /dev/null > tty.txt", "", true},
      {"on a terminal, quiet", "script -qefc 'segsweep -q claims.x12 out.x12' /dev/null > tty.txt",
       "", true},
      {"output redirected from a terminal",
       "script -qefc 'segsweep claims.x12 out.x12 > console.txt' /dev/null > tty.txt", "",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.terminal && !haveScript) continue;
    fs::remove(run.File(kLog));
    run.TakeSleeps();
    run.Shell(c.command);
    EXPECT_EQ(c.sleeps, run.TakeSleeps());
  }
}

// Jobs side by side, each with its own log: each keeps its own report, and
// the log of the current folder is not touched.
TEST(PipelineTest, ALogPerJob) {
  Folder run;
  run.Write(kLog, "kept\r\n");
  run.Write("good.x12", ReadFile(kExample));
  EXPECT_EQ(0, run.Shell(
                   "SEGSWEEP_ERROR_LOG=a.log segsweep missing-a.x12 a.out > /dev/null & a=$!; "
                   "SEGSWEEP_ERROR_LOG=b.log segsweep missing-b.x12 b.out > /dev/null & b=$!; "
                   "SEGSWEEP_ERROR_LOG=c.log segsweep good.x12 c.out > /dev/null & c=$!; "
                   "wait $a; a=$?; wait $b; b=$?; wait $c; c=$?; test $a$b$c = 110"));
  EXPECT_NE(std::string::npos, run.Read("a.log").find("Can't Find Input File 'missing-a.x12'"));
  EXPECT_EQ(std::string::npos, run.Read("a.log").find("missing-b"));
  EXPECT_NE(std::string::npos, run.Read("b.log").find("Can't Find Input File 'missing-b.x12'"));
  EXPECT_EQ(std::string::npos, run.Read("b.log").find("missing-a"));
  EXPECT_FALSE(run.Exists("c.log"));
  EXPECT_EQ("kept\r\n", run.Read(kLog));
  // An empty value means the usual log.
  EXPECT_EQ(1, run.Shell("SEGSWEEP_ERROR_LOG= segsweep missing.x12 out > /dev/null"));
  EXPECT_NE(std::string::npos, run.Read(kLog).find("Can't Find Input File 'missing.x12'"));
}

// A log that cannot take the report is named on standard error with the
// system's reason; the job's console and exit status stay as they are.
TEST(PipelineTest, ALogThatCannotBeWrittenIsNamed) {
  Folder run;
  fs::create_directory(run.path() / "folder");
  const std::string tooLong(300, 'n');
  const struct {
    std::string log;
    std::string reason;
  } kCases[] = {
      {"missing/job.log", "No such file or directory"},
      {tooLong + ".log", "File name too long"},
      {"folder", "Is a directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(1, run.Shell("SEGSWEEP_ERROR_LOG=" + testsupport::Quoted(c.log) +
                           " segsweep missing.x12 out.x12 > console.txt 2> stderr.txt"));
    // The failure's own line follows: the console is no terminal.
    EXPECT_EQ("segsweep: Cannot write error log '" + c.log + "': " + c.reason +
                  "\nsegsweep: missing.x12: No such file or directory\n",
              run.Read("stderr.txt"));
    EXPECT_TRUE(run.Read("console.txt").ends_with(
        "Can't Find Input File 'missing.x12': No such file or directory\r\n"
        "End of Job with Return Code 1\r\n"));
  }
  EXPECT_FALSE(run.Exists("missing"));
  EXPECT_TRUE(fs::is_empty(run.path() / "folder"));
  // A device is written in place, as an output is: /dev/null takes it.
  EXPECT_EQ(1, run.Shell("SEGSWEEP_ERROR_LOG=/dev/null segsweep missing.x12 out.x12 > console.txt "
                         "2> stderr.txt"));
  EXPECT_EQ("segsweep: missing.x12: No such file or directory\n", run.Read("stderr.txt"));
}

// --help and --version answer at once with status 0, wait for no key and
// touch no log. --help is the whole usage: both command forms, every
// layout, "-", the options, the log, the exit status.
TEST(PipelineTest, HelpAndVersion) {
  Folder run;
  run.Write(kLog, "kept\r\n");
  const struct {
    const char* argument;
    std::string want;  // the whole answer, or for --help its first line
  } kCases[] = {
      {"--help", "Usage: segsweep [OPTION]... INPUT OUTPUT [LAYOUT [LENGTH]]\n"},
      {"--version", "Quorvel SEGSWEEP utility version  1.3.0\nEDI Scan Engine Version 3.2.0\n"},
  };
  const char* const helpHolds[] = {
      "'INPUT;OUTPUT[;LAYOUT[;LENGTH]]'", "segsweep -t [OPTION]... INPUT...", "/W ", "/U ",
      "/LS ", "/M ", "/L ", "/B LENGTH", "/BL LENGTH", "INPUT \"-\" is the standard input",
      "./-name", "-q, --quiet", "-t, --test", "--no-pause", "--progress", "--version",
      "SEGSWEEP_ERROR_LOG", "Exit status:", "128+N"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(0, run.Shell(std::string("segsweep ") + c.argument + " > out.txt"));
    const std::string answer = run.Read("out.txt");
    if (c.argument == std::string("--help")) {
      EXPECT_TRUE(answer.starts_with(c.want)) << answer;
      for (const char* part : helpHolds) EXPECT_NE(std::string::npos, answer.find(part)) << part;
    } else {
      EXPECT_EQ(c.want, answer);
    }
    EXPECT_EQ("", run.TakeSleeps());
    EXPECT_EQ("kept\r\n", run.Read(kLog));
    if (run.Shell("command -v script > /dev/null") == 0) {
      // On a terminal too it ends without a key.
      EXPECT_EQ(0, run.Shell(std::string("timeout 60 script -qefc 'segsweep ") + c.argument +
                             "' /dev/null > tty.txt"));
      EXPECT_EQ("", run.TakeSleeps());
    }
  }
}


// The batch recipes of the README, as they stand, over the sample corpus:
// every output equals what the one-file job writes for that file, a file
// that fails has no output and a report in its own log.
TEST(PipelineTest, ReadmeBatchRecipesOverTheCorpus) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  Folder run;
  const bool haveParallel = run.Shell("command -v parallel > /dev/null") == 0;
  const std::vector<std::string> names = testsupport::LinkCorpus(run, kCorpus);
  ASSERT_FALSE(names.empty());
  // What the one-file job writes for each.
  fs::create_directory(run.path() / "want");
  std::map<std::string, int> status;
  for (const std::string& name : names)
    status[name] = run.Shell("segsweep " + testsupport::Quoted("in/" + name) + " " +
                             testsupport::Quoted("want/" + name) + " /U > /dev/null");

  for (const char* recipe : {"loop", "xargs", "parallel"}) {
    SCOPED_TRACE(recipe);
    if (std::string(recipe) == "parallel" && !haveParallel) {
      std::cout << "GNU parallel is not installed: its recipe is not run\n";
      continue;
    }
    const std::string script = ReadmeRecipe(recipe);
    ASSERT_FALSE(script.empty()) << "no recipe " << recipe << " in the README";
    fs::remove_all(run.path() / "out");
    fs::remove_all(run.path() / "logs");
    run.Write("recipe.sh", script);
    run.Shell("bash recipe.sh > recipe.txt 2>&1");
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const bool made = status[name] == 0;
      EXPECT_EQ(made, run.Exists("out/" + name));
      if (made) {
        EXPECT_EQ(run.Read("want/" + name), run.Read("out/" + name));
      }
      const std::string log = run.Read("logs/" + name + ".log");
      EXPECT_EQ(made, log.empty());
      if (!made) {
        EXPECT_NE(std::string::npos, log.find("SEGSWEEP ends with return code 1"));
      }
    }
    run.ExpectNoTemporaryFiles();
  }
}

}  // namespace
