// The built segsweep program as a user runs it, in real processes: stopped
// by real signals at chosen points of a job, under file-size and memory
// limits, two jobs on one output, outputs that are the console, the
// permissions of what it writes, and a terminal that must not be driven by
// the bytes it shows. Every job must leave its input as it was, the output
// whole, absent or as it was, no temporary file anywhere, and say what
// happened on the console, in the log and in its exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/job_harness.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::MakeInterchange;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;
using testsupport::TempFilesIn;
using Lines = std::vector<std::string>;

const std::string kProgram = SEGSWEEP_PROGRAM;
const std::string kLog = "SEGSWEEP_ERROR_LOG.TXT";

using testsupport::Quoted;
using testsupport::Shell;

// Starts a command with /bin/sh in `folder` and records, in files there, the
// process id of what it runs (the shell execs the program, so it is the
// program's) and how it ended: "exit N" or "signal N". The wait status is
// read by a few lines of perl, always present on Debian.
class Process {
 public:
  // `tag` names the files of this process in `folder`; processes that run
  // side by side need tags of their own.
  Process(const fs::path& folder, const std::string& command, const std::string& tag = "job")
      : folder_(folder), pidFile_(folder / (tag + ".pid")), statusFile_(folder / (tag + ".status")) {
    fs::remove(pidFile_);
    fs::remove(statusFile_);
    const fs::path script = folder_ / (tag + ".pl");
    std::ofstream(script)
        << "my $pid = fork();\n"
           "if ($pid == 0) { exec('/bin/sh', '-c', $ARGV[0]) or exit 127; }\n"
           "open(my $p, '>', '" << tag << ".pid.tmp'); print $p $pid; close($p);\n"
           "rename('" << tag << ".pid.tmp', '" << tag << ".pid');\n"
           "waitpid($pid, 0);\n"
           "my $s = $?;\n"
           "open(my $o, '>', '" << tag << ".status.tmp');\n"
           "print $o (($s & 127) ? 'signal ' . ($s & 127) : 'exit ' . ($s >> 8));\n"
           "close($o); rename('" << tag << ".status.tmp', '" << tag << ".status');\n";
    const std::string line = "cd " + Quoted(folder_.string()) + " && perl " +
                             Quoted(script.filename().string()) + " " + Quoted(command) +
                             " < /dev/null";
    thread_ = std::thread([line] { Shell(line); });
  }
  ~Process() {
    if (thread_.joinable()) thread_.join();
    for (const fs::path& file : {pidFile_, statusFile_}) fs::remove(file);
    fs::remove(fs::path(pidFile_).replace_extension(".pl"));
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string Pid() const {
    while (!fs::exists(pidFile_)) std::this_thread::yield();
    return ReadFile(pidFile_.string());
  }
  void Signal(const std::string& name) const { Shell("kill -" + name + " " + Pid()); }
  bool Running() const { return !fs::exists(statusFile_); }
  // Stops the process and returns once it is stopped (or has ended).
  void Stop() const {
    Signal("STOP");
    const std::string stat = "/proc/" + Pid() + "/stat";
    for (;;) {
      const std::string text = ReadFile(stat);
      const size_t close = text.rfind(") ");
      if (close == std::string::npos || text[close + 2] == 'T' || !Running()) return;
      std::this_thread::yield();
    }
  }
  std::string Wait() {
    if (thread_.joinable()) thread_.join();
    return ReadFile(statusFile_.string());
  }

 private:
  fs::path folder_;
  fs::path pidFile_;
  fs::path statusFile_;
  std::thread thread_;
};

// A SHA-256 of a file, by the system's tool: the input is compared by it
// after each job.
std::string Hash(const std::string& file) {
  const fs::path out = fs::temp_directory_path() / ("segsweep-hash-" + std::to_string(
                                                        std::hash<std::string>()(file)));
  Shell("sha256sum < " + Quoted(file) + " > " + Quoted(out.string()));
  std::string hash = ReadFile(out.string());
  fs::remove(out);
  return hash;
}

// One folder per job: the current directory with the input, the output and
// the log, and TMPDIR in its subfolder "tmp".
class ProcessTest : public testing::Test {
 protected:
  ProcessTest() : tmp_(dir_.path() / "tmp") { fs::create_directory(tmp_); }

  void WriteInput(const std::string& bytes) {
    dir_.Write("in.x12", bytes);
    inputHash_ = Hash(File("in.x12"));
  }

  void TearDown() override {
    if (!inputHash_.empty()) {
      EXPECT_EQ(inputHash_, Hash(File("in.x12"))) << "input changed";
    }
    EXPECT_EQ(Lines{}, TempFilesIn(tmp_));
    EXPECT_EQ(Lines{}, TempFilesIn(dir_.path()));
  }

  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string Read(const std::string& name) const { return ReadFile(File(name)); }

  // The shell command that runs the program with `arguments` (shell words)
  // here, its console in stdout.txt and stderr.txt unless `redirections`
  // say otherwise, after `before` (e.g. a ulimit).
  std::string Command(const std::string& arguments, const std::string& before = "",
                      const std::string& redirections = "> stdout.txt 2> stderr.txt") const {
    return before + (before.empty() ? "" : "; ") + "TMPDIR=" + Quoted(tmp_.string()) +
           " exec " + Quoted(kProgram) + " " + arguments + " " + redirections;
  }

  // Starts the program as Command says, with no console file left from an
  // earlier run.
  std::unique_ptr<Process> Start(const std::string& arguments, const std::string& before = "",
                                 const std::string& redirections =
                                     "> stdout.txt 2> stderr.txt") {
    fs::remove(File("stdout.txt"));
    fs::remove(File("stderr.txt"));
    return std::make_unique<Process>(dir_.path(), Command(arguments, before, redirections));
  }

  // Runs the program to its end; returns "exit N" or "signal N".
  std::string Run(const std::string& arguments, const std::string& before = "",
                  const std::string& redirections = "> stdout.txt 2> stderr.txt") {
    return Start(arguments, before, redirections)->Wait();
  }

  // What the job writes for `option` when nothing goes wrong.
  std::string GoodOutput(const std::string& option) {
    EXPECT_EQ("exit 0", Run("'in.x12;good.x12;" + option + "'"));
    std::string good = Read("good.x12");
    fs::remove(File("good.x12"));
    fs::remove(File(kLog));
    return good;
  }

  // The description of the one report in the log.
  std::string LoggedDescription() const {
    const Lines lines = testsupport::SplitCrLfLines(Read(kLog));
    return lines.size() >= 4 ? lines[3] : "<no report>";
  }

  Lines ConsoleLines(const std::string& file = "stdout.txt") const {
    return testsupport::SplitCrLfLines(Read(file));
  }

  ScopedTempDir dir_;
  fs::path tmp_;
  std::string inputHash_;
};

bool HasLine(const Lines& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// About 7 MiB in and out: writing it takes many of the writer's 1 MiB
// flushes, so a job stopped after the first of them is in the middle.
const std::string& LargeInput() {
  static const std::string input = MakeInterchange(200000, "~\r\n");
  return input;
}

// Where a job is stopped and signalled: the cue is seen, the process is
// stopped, and the cue is checked again on the stopped process, so that the
// signal is known to land at that point, however fast the machine.
enum class Cue {
  Spool,           // waiting for standard input that never comes
  Scan,            // "Cleaning file..." printed, the scan line not yet
  OutputWrite,     // the output's new file holds bytes
};

// True when the output being written holds bytes: a temporary file of
// `folder` (".out.x12.SGW..."), or, where the file system makes unnamed
// files, one that the job `pid` holds open in `folder` without a name
// (Linux shows it as "<folder>/#<number> (deleted)").
bool WritingOutput(const fs::path& folder, const std::string& pid) {
  std::error_code error;
  for (const std::string& name : TempFilesIn(folder))
    if (fs::file_size(folder / name, error) > 0 && !error) return true;
  const std::string unnamed = folder.string() + "/#";
  for (fs::directory_iterator it("/proc/" + pid + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    const std::string target = fs::read_symlink(it->path(), error).string();
    if (!error && target.starts_with(unnamed) && fs::file_size(it->path(), error) > 0 && !error)
      return true;
  }
  return false;
}

// Holds jobs at a chosen point and sends them a signal there.
class InterruptTest : public ProcessTest {
 protected:
  bool CueHolds(Cue cue, const std::string& pid) const {
    const std::string console = Read("stdout.txt");
    switch (cue) {
      case Cue::Spool:
        return console.find("Cleaning file - ==> out.x12") != std::string::npos &&
               console.find("Cleaning file...") == std::string::npos;
      case Cue::Scan:
        return console.find("Cleaning file...\r\n") != std::string::npos &&
               console.find("Scan of file") == std::string::npos;
      case Cue::OutputWrite:
        return WritingOutput(dir_.path(), pid);
    }
    return false;
  }

  // Runs the job `tail` after `before` (shell commands), with "out.x12"
  // holding "previous contents" first when `existingOutput` is set, sends
  // it `signal` (a name for kill) at `cue` and lets it go on. Returns how the
  // job ended ("exit N" or "signal N").
  std::string SignalAtCue(const std::string& tail, Cue cue, const std::string& signal,
                          bool existingOutput, const std::string& before = "") {
    // The standard input of a spooling job is a FIFO whose writer, a sleep,
    // never writes.
    const bool spool = cue == Cue::Spool;
    std::string setup = before;
    if (spool)
      setup += std::string(setup.empty() ? "" : "; ") +
               "mkfifo feed && { sleep 600 > feed & echo $! > sleeper.pid; }";
    // The cue is checked on the stopped process; when the job had already
    // gone past it, the run proves nothing and is made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (existingOutput) dir_.Write("out.x12", "previous contents");
      fs::remove(File("feed"));
      std::unique_ptr<Process> process =
          Start(Quoted(tail), setup,
                spool ? "< feed > stdout.txt 2> stderr.txt" : "> stdout.txt 2> stderr.txt");
      const std::string pid = process->Pid();
      while (process->Running() && !CueHolds(cue, pid)) std::this_thread::yield();
      process->Stop();
      const bool landed = process->Running() && CueHolds(cue, pid);
      process->Signal(signal);
      process->Signal("CONT");
      const std::string status = process->Wait();
      if (spool) {
        Shell("kill $(cat " + Quoted(File("sleeper.pid")) + ")");
        fs::remove(File("feed"));
        fs::remove(File("sleeper.pid"));
      }
      if (landed) return status;
    }
    ADD_FAILURE() << "the job always went past the cue before it stopped";
    return std::string();
  }
};

struct SignalCase {
  const char* name;
  const char* option;
  const char* signal;
  int number;
  Cue cue;
  bool existingOutput;
};

class SignalTest : public InterruptTest, public testing::WithParamInterface<SignalCase> {};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// A job stopped by any of the signals that would end the process, at a
// chosen point: it ends by that signal, says so on the console and in the
// log, removes its temporary files and leaves no output, or the old one as
// it was.
TEST_P(SignalTest, StopsTheJobAndEndsByTheSignal) {
  const SignalCase& c = GetParam();
  WriteInput(LargeInput());
  const std::string tail =
      std::string(c.cue == Cue::Spool ? "-" : "in.x12") + ";out.x12;" + c.option;
  EXPECT_EQ("signal " + std::to_string(c.number),
            SignalAtCue(tail, c.cue, c.signal, c.existingOutput));

  // One line says it, whatever step the signal stopped.
  const std::string words = std::string("Job interrupted by SIG") + c.signal;
  const Lines console = ConsoleLines();
  ASSERT_GE(console.size(), 2u);
  EXPECT_EQ("End of Job with Return Code " + std::to_string(128 + c.number), console.back());
  const std::string description = console[console.size() - 2];
  EXPECT_EQ(words, description);
  EXPECT_EQ(description, LoggedDescription());
  for (const std::string& line : console)
    EXPECT_EQ(std::string::npos, line.find("interrupted by signal")) << line;
  EXPECT_NE(std::string::npos,
            Read(kLog).find("SEGSWEEP ends with return code " + std::to_string(128 + c.number)));
  if (c.existingOutput) {
    EXPECT_EQ("previous contents", Read("out.x12"));
  } else {
    EXPECT_FALSE(fs::exists(File("out.x12")));
  }
  EXPECT_EQ("", Read("stderr.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SignalTest,
    testing::Values(
        SignalCase{"IntReadingTheStandardInput", "/U", "INT", 2, Cue::Spool, true},
        SignalCase{"PipeReadingTheStandardInput", "/U", "PIPE", 13, Cue::Spool, false},
        SignalCase{"TermDuringTheScan", "/U", "TERM", 15, Cue::Scan, true},
        SignalCase{"TermWritingU", "/U", "TERM", 15, Cue::OutputWrite, false},
        SignalCase{"IntWritingUOverAnOldOutput", "/U", "INT", 2, Cue::OutputWrite, true},
        SignalCase{"HupWritingU", "/U", "HUP", 1, Cue::OutputWrite, true},
        SignalCase{"QuitWritingU", "/U", "QUIT", 3, Cue::OutputWrite, true},
        SignalCase{"Usr1WritingU", "/U", "USR1", 10, Cue::OutputWrite, false},
        SignalCase{"Usr2WritingW", "/W", "USR2", 12, Cue::OutputWrite, true},
        SignalCase{"AlrmWritingU", "/U", "ALRM", 14, Cue::OutputWrite, true},
        SignalCase{"PipeWritingU", "/U", "PIPE", 13, Cue::OutputWrite, true},
        SignalCase{"XcpuWritingU", "/U", "XCPU", 24, Cue::OutputWrite, false},
        SignalCase{"VtalrmWritingL", "/L", "VTALRM", 26, Cue::OutputWrite, true},
        SignalCase{"ProfWritingU", "/U", "PROF", 27, Cue::OutputWrite, true},
        SignalCase{"TermWritingB80", "/B;80", "TERM", 15, Cue::OutputWrite, true},
        SignalCase{"IntWritingB80", "/B;80", "INT", 2, Cue::OutputWrite, false},
        SignalCase{"HupWritingBL80", "/BL;80", "HUP", 1, Cue::OutputWrite, true},
        SignalCase{"PipeWritingBL80", "/BL;80", "PIPE", 13, Cue::OutputWrite, false}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A signal that was ignored when the program started (nohup, a trap of the
// calling script) stays ignored: the job goes on to its end.
TEST_F(InterruptTest, SignalIgnoredAtStartStaysIgnored) {
  WriteInput(LargeInput());
  const std::string good = GoodOutput("/U");
  for (const char* signal : {"HUP", "TERM", "PIPE", "USR1"}) {
    SCOPED_TRACE(signal);
    EXPECT_EQ("exit 0", SignalAtCue("in.x12;out.x12;/U", Cue::OutputWrite, signal, true,
                                    std::string("trap '' ") + signal));
    EXPECT_TRUE(good == Read("out.x12")) << "the output differs";
    EXPECT_EQ("End of Job with Return Code 0", ConsoleLines().back());
    EXPECT_FALSE(fs::exists(File(kLog)));
  }
}

// A job killed outright while it writes (SIGKILL, which nothing can catch):
// the old output stays whole and, where the file system makes unnamed
// files, no temporary file is left behind.
TEST_F(InterruptTest, KilledOutrightWhileWritingLeavesTheOldOutput) {
  WriteInput(LargeInput());
  for (const char* layout : {"/U", "/B;80"}) {
    SCOPED_TRACE(layout);
    EXPECT_EQ("signal 9",
              SignalAtCue(std::string("in.x12;out.x12;") + layout, Cue::OutputWrite, "KILL", true));
    EXPECT_EQ("previous contents", Read("out.x12"));
    EXPECT_EQ(Lines{}, TempFilesIn(dir_.path()));
  }
}

// A pipe whose reader has gone raises SIGPIPE in the writer itself; that is
// no signal sent to stop the job. A "-" output then ends the job quietly by
// SIGPIPE, as other programs of a pipeline end (no message, no log report);
// another output written into it fails as a write with the system's
// reason; console lines written into it are lost and the job goes on.
TEST_F(ProcessTest, PipeWithoutReaderIsAWriteFailure) {
  WriteInput(LargeInput());
  const std::string good = GoodOutput("/U");
  Shell("mkfifo " + Quoted(File("out.fifo")));
  // The program as one command of a pipeline or list, not exec'ed.
  const std::string program = "TMPDIR=" + Quoted(tmp_.string()) + " " + Quoted(kProgram);
  const struct {
    const char* name;
    std::string command;
    std::string status;
    std::string lastLines;  // the console's last lines, in stderr.txt
  } kCases[] = {
      {"- output",
       "{ " + program + " in.x12 - 2> stderr.txt; echo $? > status.txt; }"
                        " | head -c 100 > /dev/null",
       "141", "Scan of file 'in.x12' complete with return code 0\r\n"},
      {"FIFO output",
       "{ head -c 100 out.fifo > /dev/null & } && " + program +
           " in.x12 out.fifo > stderr.txt 2>&1; echo $? > status.txt",
       "1",
       "Cannot write output file 'out.fifo': Broken pipe\r\nEnd of Job with Return Code 1\r\n"},
      {"console",
       "{ " + program + " in.x12 out.x12 2> stderr.txt; echo $? > status.txt; } | exec 0<&-", "0",
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("out.x12"));
    Shell("cd " + Quoted(dir_.path().string()) + " && " + c.command);
    EXPECT_EQ(c.status + "\n", Read("status.txt"));
    EXPECT_TRUE(Read("stderr.txt").ends_with(c.lastLines)) << Read("stderr.txt");
    if (c.status == "141") {
      EXPECT_EQ("", Read("SEGSWEEP_ERROR_LOG.TXT"));
    }
    if (c.status == "0") {
      EXPECT_TRUE(good == Read("out.x12")) << "the output differs";
    }
  }
  fs::remove(File("out.fifo"));
}

// The waits on a terminal: once the output is complete, a signal only ends
// the final pause and the job keeps its result; in the help request's key
// wait, Ctrl-C (SIGINT) is no key: the run ends by the signal. The waits are
// taken on a terminal only, so the program runs in one.
TEST_F(ProcessTest, SignalInAWaitOnATerminal) {
  if (!Shell("command -v script > /dev/null")) GTEST_SKIP() << "no script(1)";
  WriteInput(MakeInterchange(3, "~\r\n"));
  const std::string good = GoodOutput("/U");
  const struct {
    const char* name;
    const char* arguments;
    const char* waiting;  // shown on the terminal once the program waits
    const char* signal;
    const char* status;  // script(1) gives 128 + N for a program ended by signal N
    const char* lastLine;
    bool output;  // the job's output is there, whole
  } kCases[] = {
      {"final pause", "in.x12 out.x12", "End of Job", "TERM", "exit 0",
       "End of Job with Return Code 0", true},
      {"help request's key wait", "/H", "Any key to exit...", "INT", "exit 130",
       "End of Job with Return Code 130", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("out.x12"));
    fs::remove(File("tty.txt"));
    const std::string inner = "echo $$ > program.pid; TMPDIR=" + Quoted(tmp_.string()) +
                              " exec " + Quoted(kProgram) + " " + c.arguments;
    // The terminal's keyboard is a FIFO that stays open and silent.
    Process process(dir_.path(), "mkfifo keys && exec script -qefc " + Quoted(inner) +
                                     " /dev/null 0<> keys > tty.txt");
    while (process.Running() && Read("tty.txt").find(c.waiting) == std::string::npos)
      std::this_thread::yield();
    if (!process.Running()) GTEST_SKIP() << "script(1) cannot run a terminal here";
    Shell("kill -" + std::string(c.signal) + " $(cat " + Quoted(File("program.pid")) + ")");
    EXPECT_EQ(c.status, process.Wait());
    EXPECT_NE(std::string::npos, Read("tty.txt").find(c.lastLine)) << Read("tty.txt");
    EXPECT_EQ(c.output ? good : "", Read("out.x12"));
    fs::remove(File("program.pid"));
    fs::remove(File("keys"));
  }
  EXPECT_NE(std::string::npos, Read(kLog).find("Job interrupted by SIGINT\r\n"));
}

// A file-size limit fails the write like a full disk: the file's name and
// the system's reason, exit status 1, and an old output as it was.
TEST_F(ProcessTest, FileSizeLimitFailsTheWrite) {
  WriteInput(LargeInput());
  const struct {
    const char* option;
    std::string description;
  } kCases[] = {
      {"/U", "Cannot write output file 'out.x12': File too large"},
      {"/W", "Cannot write output file 'out.x12': File too large"},
      {"/BL;100", "Cannot write output file 'out.x12': File too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.option);
    dir_.Write("out.x12", "previous contents");
    // 1024 blocks of 1 KiB: far less than the output.
    EXPECT_EQ("exit 1", Run(std::string("'in.x12;out.x12;") + c.option + "'", "ulimit -f 1024"));
    const Lines console = ConsoleLines();
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ("End of Job with Return Code 1", console.back());
    const std::string description = console[console.size() - 2];
    EXPECT_TRUE(description.starts_with(c.description)) << description;
    EXPECT_TRUE(description.ends_with("File too large")) << description;
    EXPECT_EQ(description, LoggedDescription());
    EXPECT_EQ("previous contents", Read("out.x12"));
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Memory that runs out in the middle of the job (the scan's records of many
// sets do not fit) is a failure like any other.
TEST_F(ProcessTest, MemoryLimitFailsTheJob) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need more address space than any limit";
  // 600000 sets: about 20 MiB of input and 50 MiB of set records.
  WriteInput(MakeInterchange(600000, "~"));
  for (const char* option : {"/U", "/B;80"}) {
    SCOPED_TRACE(option);
    const std::string good = GoodOutput(option);
    // The standard output is written in place: the whole input is checked
    // first, with the records of all of it.
    EXPECT_EQ("exit 1", Run(std::string("'in.x12;-;") + option + "'", "ulimit -v 65536",
                            "> piped.txt 2> stderr.txt"));
    const Lines console = ConsoleLines("stderr.txt");
    ASSERT_GE(console.size(), 2u);
    EXPECT_EQ("Not enough memory to clean file 'in.x12'", console[console.size() - 2]);
    EXPECT_EQ("Not enough memory to clean file 'in.x12'", LoggedDescription());
    EXPECT_EQ("", Read("piped.txt"));
    fs::remove(File(kLog));
    // A replaced output is checked and written a few MiB at a time, whose
    // records fit.
    dir_.Write("out.x12", "previous contents");
    EXPECT_EQ("exit 0",
              Run(std::string("'in.x12;out.x12;") + option + "'", "ulimit -v 65536"));
    EXPECT_EQ(good, Read("out.x12"));
  }
}

// Two jobs that write one output at the same time: each writes its own
// temporary file, and the name ends up with the whole output of one.
TEST_F(ProcessTest, TwoJobsOnOneOutput) {
  WriteInput(LargeInput());
  dir_.Write("other.x12", MakeInterchange(150000, "~\n"));
  const std::string fromInput = GoodOutput("/U");
  EXPECT_EQ("exit 0", Run("'other.x12;good.x12;/U'"));
  const std::string fromOther = Read("good.x12");
  fs::remove(File("good.x12"));
  ASSERT_NE(fromInput, fromOther);
  for (int round = 0; round < 3; ++round) {
    Process first(dir_.path(), Command("'in.x12;out.x12;/U'", "", "> first.txt"), "first");
    Process second(dir_.path(), Command("'other.x12;out.x12;/U'", "", "> second.txt"),
                   "second");
    EXPECT_EQ("exit 0", first.Wait()) << Read("first.txt");
    EXPECT_EQ("exit 0", second.Wait()) << Read("second.txt");
    const std::string out = Read("out.x12");
    EXPECT_TRUE(out == fromInput || out == fromOther)
        << "mixed output of " << out.size() << " bytes";
  }
}

// Reports of jobs that fail side by side in one folder are whole: each was
// appended in one piece.
TEST_F(ProcessTest, ReportsOfConcurrentJobsNeverInterleave) {
  std::string broken = MakeInterchange(3, "~\r\n");
  broken[broken.find("GE*3*1~") + 1] = 'S';
  WriteInput(broken);
  std::vector<std::thread> jobs;
  for (int i = 0; i < 8; ++i) {
    jobs.emplace_back([this, i] {
      Shell("cd " + Quoted(dir_.path().string()) + " && TMPDIR=" + Quoted(tmp_.string()) + " " +
            Quoted(kProgram) + " 'in.x12;out" + std::to_string(i) +
            ".x12;/U' < /dev/null > /dev/null");
    });
  }
  for (std::thread& job : jobs) job.join();
  const std::string report =
      "Error Running Program segsweep on [0-9-]{10} at [0-9:]{8}\r\n"
      "COMMAND LINE: 'in.x12;out[0-7].x12;/U'\r\n"
      "ERROR DESCRIPTION:\r\n"
      "Error in Scan \\(110\\):GS segment not allowed here. File offset [0-9]+ "
      "\\(0x'[0-9A-F]+'\\)\r\n"
      "At line 12, column 1\r\n"
      "SEGSWEEP ends with return code 1\r\n"
      " \\*\\* END OF SEGSWEEP_ERROR_LOG.TXT \\*\\*\r\n";
  const std::string log = Read(kLog);
  EXPECT_TRUE(std::regex_match(log, std::regex("(" + report + ")+"))) << log;
}

// An output that is the console itself: the data stays clean, the console
// lines go to standard error.
TEST_F(ProcessTest, OutputThatIsTheConsole) {
  WriteInput(MakeInterchange(20, "~\r\n"));
  const std::string good = GoodOutput("/U");
  const struct {
    const char* name;
    const char* arguments;
    const char* redirections;
    const char* data;  // where the output's bytes end up
  } kCases[] = {
      {"redirected into the output", "in.x12 out.x12", "> out.x12 2> stderr.txt", "out.x12"},
      {"/dev/stdout, a file", "in.x12 /dev/stdout", "> out.x12 2> stderr.txt", "out.x12"},
      {"/dev/stdout, a pipe", "in.x12 /dev/stdout", "2> stderr.txt | cat > piped.x12",
       "piped.x12"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string shownOutput = std::string(c.arguments).substr(7);
    Process process(dir_.path(), std::string("TMPDIR=") + Quoted(tmp_.string()) + " " +
                                     Quoted(kProgram) + " " + c.arguments + " " +
                                     c.redirections);
    EXPECT_EQ("exit 0", process.Wait());
    EXPECT_EQ(good, Read(c.data));
    const Lines console = ConsoleLines("stderr.txt");
    EXPECT_TRUE(HasLine(console, "Cleaning file in.x12 ==> " + shownOutput));
    EXPECT_TRUE(HasLine(console, "Wrote  64 segments to ouput"));
    ASSERT_FALSE(console.empty());
    EXPECT_EQ("End of Job with Return Code 0", console.back());
    fs::remove(File(c.data));
  }
}

// A new output takes the input's permission bits less the umask, as cp
// does; an existing one keeps its own mode and owner. An existing output
// with a second hard link is replaced: that link keeps the old content.
TEST_F(ProcessTest, PermissionsOfTheOutput) {
  WriteInput(MakeInterchange(2, "~\r\n"));
  const std::string good = GoodOutput("/U");
  const struct {
    const char* name;
    fs::perms input;
    const char* umask;
    bool existing;
    fs::perms existingMode;
    fs::perms want;
  } kCases[] = {
      {"new from 0600", fs::perms(0600), "022", false, fs::perms(0), fs::perms(0600)},
      {"new from 0664, umask 022", fs::perms(0664), "022", false, fs::perms(0), fs::perms(0644)},
      {"new from 0755, umask 027", fs::perms(0755), "027", false, fs::perms(0), fs::perms(0750)},
      {"existing 0604 from 0600", fs::perms(0600), "077", true, fs::perms(0604),
       fs::perms(0604)},
      {"existing 0640 from 0666", fs::perms(0666), "000", true, fs::perms(0640),
       fs::perms(0640)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::permissions(File("in.x12"), c.input);
    fs::remove(File("out.x12"));
    if (c.existing) {
      dir_.Write("out.x12", "old");
      fs::permissions(File("out.x12"), c.existingMode);
    }
    EXPECT_EQ("exit 0", Run("in.x12 out.x12", std::string("umask ") + c.umask));
    EXPECT_EQ(good, Read("out.x12"));
    EXPECT_EQ(c.want, fs::status(File("out.x12")).permissions() & fs::perms::mask);
  }

  dir_.Write("out.x12", "old");
  fs::create_hard_link(File("out.x12"), File("second-name.x12"));
  EXPECT_EQ("exit 0", Run("in.x12 out.x12"));
  EXPECT_EQ(good, Read("out.x12"));
  EXPECT_EQ("old", Read("second-name.x12"));
}

// The owner of an existing output stays where the job may keep it (a job
// run by root may).
TEST_F(ProcessTest, ExistingOutputKeepsItsOwner) {
  WriteInput(MakeInterchange(2, "~\r\n"));
  dir_.Write("out.x12", "old");
  if (!Shell("chown 12345:23456 " + Quoted(File("out.x12")) + " 2>/dev/null"))
    GTEST_SKIP() << "cannot give a file away here";
  EXPECT_EQ("exit 0", Run("in.x12 out.x12"));
  EXPECT_TRUE(Shell("test \"$(stat -c %u:%g " + Quoted(File("out.x12")) +
                    ")\" = 12345:23456"));
}

// A job that writes fewer than 3 segments fails before anything is
// committed: an old output keeps its content, a new one is not made, and an
// output written in place receives nothing.
TEST_F(ProcessTest, TooFewSegmentsLeaveNoOutput) {
  WriteInput(testsupport::MakeIsa() + "~IEA*0*000000001~");
  const std::string tooFew =
      "Wrote less than 3 segments, input cannot contain any valid ANSI Interchanges";
  const struct {
    const char* name;
    const char* arguments;
    const char* redirections;
    const char* old;      // the output's content before the job; null: none
    const char* console;  // where the console lines go
  } kCases[] = {
      {"new output", "'in.x12;out.x12;/U'", "> stdout.txt 2> stderr.txt", nullptr, "stdout.txt"},
      {"old output", "'in.x12;out.x12;/U'", "> stdout.txt 2> stderr.txt", "precious",
       "stdout.txt"},
      {"old output, blocked", "'in.x12;out.x12;/B;80'", "> stdout.txt 2> stderr.txt",
       "precious", "stdout.txt"},
      {"standard output", "'in.x12;-'", ">> out.x12 2> stderr.txt", "precious", "stderr.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(File("out.x12"));
    if (c.old != nullptr) dir_.Write("out.x12", c.old);
    EXPECT_EQ("exit 1", Run(c.arguments, "", c.redirections));
    const Lines console = ConsoleLines(c.console);
    ASSERT_GE(console.size(), 3u);
    EXPECT_EQ("Wrote   2 segments to ouput", console[console.size() - 3]);
    EXPECT_EQ(tooFew, console[console.size() - 2]);
    EXPECT_EQ("End of Job with Return Code 1", console.back());
    EXPECT_EQ(tooFew, LoggedDescription());
    if (c.old != nullptr) {
      EXPECT_EQ(c.old, Read("out.x12"));
    } else {
      EXPECT_FALSE(fs::exists(File("out.x12")));
    }
  }
}

// An output named through a descriptor link whose file no name leads to (a
// file deleted since, a memfd) is the caller's open file: written through
// that descriptor from its offset, without truncation, and never made again
// under the link's text. A few lines of perl hold the file open, write a
// head before the job and a tail after it, and copy what the file then holds.
TEST_F(ProcessTest, OutputThroughADescriptorToAFileWithoutAName) {
  WriteInput(MakeInterchange(20, "~\r\n"));
  const std::string good = GoodOutput("/U");
  std::ofstream(File("hold.pl"))
      << "my ($kind, $command) = @ARGV;\n"
         "$^F = 1000;\n"  // the file stays open across exec
         "my $h;\n"
         "if ($kind eq 'memfd') {\n"
         "  eval { require 'syscall.ph'; 1 } or exit 77;\n"
         "  my $name = 'segsweep-test';\n"
         "  my $fd = syscall(&SYS_memfd_create(), $name, 0);\n"
         "  exit 77 if $fd < 0;\n"
         "  open($h, '+<&=', $fd) or exit 77;\n"
         "} else {\n"
         "  open($h, '+>', 'v') or die; unlink('v') or die;\n"
         "}\n"
         "syswrite($h, \"head\\n\");\n"
         "$ENV{FD} = fileno($h);\n"
         "system('/bin/sh', '-c', $command);\n"
         "my $status = $?;\n"
         "syswrite($h, \"tail\\n\");\n"
         "sysseek($h, 0, 0);\n"
         "open(my $out, '>', 'got.txt') or die;\n"
         "while (sysread($h, my $buffer, 65536)) { print $out $buffer; }\n"
         "close($out);\n"
         "exit($status >> 8);\n";
  const struct {
    const char* kind;
    const char* output;
    const char* redirections;
    const char* console;
  } kCases[] = {
      {"deleted", "/dev/stdout", ">&$FD 2> stderr.txt", "stderr.txt"},
      {"deleted", "/dev/fd/$FD", "> stdout.txt 2> stderr.txt", "stdout.txt"},
      {"deleted", "/proc/self/fd/$FD", "> stdout.txt 2> stderr.txt", "stdout.txt"},
      {"memfd", "/dev/stdout", ">&$FD 2> stderr.txt", "stderr.txt"},
      {"memfd", "/dev/fd/$FD", "> stdout.txt 2> stderr.txt", "stdout.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.output);
    fs::remove(File("got.txt"));
    Process process(dir_.path(), "perl hold.pl " + std::string(c.kind) + " " +
                                     Quoted(Command(std::string("in.x12 ") + c.output, "",
                                                    c.redirections)));
    const std::string status = process.Wait();
    if (status == "exit 77") GTEST_SKIP() << "no memfd here";
    EXPECT_EQ("exit 0", status);
    EXPECT_EQ("head\n" + good + "tail\n", Read("got.txt"));
    const Lines console = ConsoleLines(c.console);
    ASSERT_FALSE(console.empty());
    EXPECT_EQ("End of Job with Return Code 0", console.back());
    for (const std::string& name : testsupport::NamesIn(dir_.path()))
      EXPECT_EQ(std::string::npos, name.find("deleted")) << name;
    // Made under the link's text, the output would land at the root.
    std::error_code error;
    EXPECT_FALSE(fs::remove("/memfd:segsweep-test (deleted)", error));
  }
  fs::remove(File("hold.pl"));
  fs::remove(File("got.txt"));
}

// A replaced output keeps what the old file had: its ACL (with the mask
// that the mode shows as group bits) and its extended attributes, as the
// system's own tools list them; an ACL that a new file takes from its
// folder does not come in when the old file had none.
TEST_F(ProcessTest, ExistingOutputKeepsItsAclAndAttributes) {
  if (!Shell("command -v setfacl > /dev/null && command -v setfattr > /dev/null"))
    GTEST_SKIP() << "no setfacl or setfattr (Debian packages acl and attr)";
  WriteInput(MakeInterchange(2, "~\r\n"));
  const std::string good = GoodOutput("/U");
  const struct {
    const char* name;
    const char* setup;  // run in the output's own folder, on out.x12
  } kCases[] = {
      {"ACL and attributes",
       "chmod 0640 out.x12 && setfacl -m u:nobody:rw out.x12 && "
       "setfattr -n user.origin -v clinic out.x12 && setfattr -n user.blob -v 0x00ff0a out.x12"},
      {"ACL alone", "chmod 0600 out.x12 && setfacl -m u:nobody:r,g::r out.x12"},
      {"attributes alone", "chmod 0604 out.x12 && setfattr -n user.origin -v clinic out.x12"},
      {"none, in a folder that gives new files an ACL", "setfacl -d -m u:nobody:rw ."},
  };
  int folder = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string sub = "case" + std::to_string(++folder);
    fs::create_directory(File(sub));
    dir_.Write(sub + "/out.x12", "old");
    const std::string in = "cd " + Quoted(File(sub)) + " && ";
    if (!Shell(in + "{ " + c.setup + "; } 2> /dev/null"))
      GTEST_SKIP() << "this file system holds no ACL or user attributes";
    // What the old file has, as getfacl, getfattr and stat show it.
    auto listing = [&] {
      Shell(in + "{ getfacl -c out.x12; getfattr -d -m - -e hex out.x12; stat -c %a out.x12; } > "
                 "../listing.txt 2>&1");
      return Read("listing.txt");
    };
    const std::string before = listing();
    EXPECT_EQ("exit 0", Run("in.x12 " + sub + "/out.x12"));
    EXPECT_EQ(good, Read(sub + "/out.x12"));
    EXPECT_EQ(before, listing());
    EXPECT_EQ(Lines{}, TempFilesIn(File(sub)));
  }
  fs::remove(File("listing.txt"));
}

// A new output made from a spooled standard input takes the input's
// permission bits without execute bits, less the umask; the bits of a pipe
// or a socket say nothing about the data, which gets 0600. The socket is one
// end of a socketpair that a few lines of perl feed with the input.
TEST_F(ProcessTest, PermissionsOfAnOutputFromTheStandardInput) {
  WriteInput(MakeInterchange(2, "~\r\n"));
  const std::string good = GoodOutput("/U");
  const std::string socket =
      "perl -MSocket -e 'socketpair(my $a, my $b, AF_UNIX, SOCK_STREAM, PF_UNSPEC) or die;"
      " my $pid = fork(); if ($pid == 0) { close($a); open(STDIN, \"<&\", $b) or die;"
      " exec(\"/bin/sh\", \"-c\", $ARGV[0]); } close($b); open(my $in, \"<\", \"in.x12\");"
      " local $/; syswrite($a, <$in>); shutdown($a, 1); waitpid($pid, 0); exit($? >> 8)' ";
  const struct {
    const char* name;
    fs::perms input;
    const char* umask;
    std::string feed;  // runs the command given after it with the input as standard input
    fs::perms want;
  } kCases[] = {
      {"a file 0755, umask 022", fs::perms(0755), "022", "", fs::perms(0644)},
      {"a file 0664, umask 002", fs::perms(0664), "002", "", fs::perms(0664)},
      {"a file 0750, umask 027", fs::perms(0750), "027", "", fs::perms(0640)},
      {"a pipe", fs::perms(0755), "000", "cat in.x12 | ", fs::perms(0600)},
      {"a socket", fs::perms(0755), "000", socket, fs::perms(0600)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::permissions(File("in.x12"), c.input);
    fs::remove(File("out.x12"));
    const std::string redirections =
        std::string(c.feed.empty() ? "< in.x12 " : "") + "> stdout.txt 2> stderr.txt";
    const std::string job = Command("- out.x12", "", redirections);
    Process process(dir_.path(), std::string("umask ") + c.umask + "; " + c.feed +
                                     (c.feed == socket ? Quoted(job) : job));
    EXPECT_EQ("exit 0", process.Wait());
    EXPECT_EQ(good, Read("out.x12"));
    EXPECT_EQ(c.want, fs::status(File("out.x12")).permissions() & fs::perms::mask);
  }
}

// The bytes of an input and of a file name that a terminal would act on
// (a clipboard write, a screen clear) are shown escaped on a terminal, and
// so are a CR and an LF in a name, which would otherwise end its line and
// forge one of their own; the line breaks of the input around an error stay
// line breaks. The log and a console that is no terminal keep them raw.
TEST_F(ProcessTest, TerminalSeesControlCharactersEscaped) {
  if (!Shell("command -v script > /dev/null")) GTEST_SKIP() << "no script(1)";
  std::string input = MakeInterchange(2, "~\r\n");
  const size_t ge = input.find("GE*2*1~");
  input.insert(ge, "NTE*\x1b]52;c;aGVsbG8=\x07*\x1b[2J~\r\n");
  input[input.find("GE*2*1~") + 1] = 'S';  // a misplaced GS after them
  WriteInput(input);
  const std::string name = "in\x1b[2J\x9b" "31m\xc2\x9b" "2J\xc3\xa9"
                           "\rFAKE OK\nEnd of Job with Return Code 0.x12";
  fs::copy_file(File("in.x12"), File(name));

  // The console is the terminal; the input is not, so that no pause is taken.
  const std::string command = "TMPDIR=" + Quoted(tmp_.string()) + " " + Quoted(kProgram) + " " +
                              Quoted(name + ";out.x12") + " < /dev/null";
  Shell("cd " + Quoted(dir_.path().string()) + " && timeout 60 script -qefc " +
        Quoted(command) + " /dev/null < /dev/null > tty.txt 2>&1");
  const std::string tty = Read("tty.txt");
  if (tty.find("Quorvel") == std::string::npos) GTEST_SKIP() << "script(1) cannot run here";
  const struct {
    const char* what;
    std::string escaped;
    std::string raw;
  } kCases[] = {
      {"clipboard write", "\\x1B]52;c;aGVsbG8=\\x07", "\x1b]52"},
      {"screen clear", "\\x1B[2J~", "\x1b[2J"},
      {"raw C1 in a name", "\\x9B31m", "\x9b"},
      {"UTF-8 C1 in a name", "\\xC2\\x9B2J", "\xc2\x9b"},
      {"CR in a name", "\\x0DFAKE OK", "\rFAKE OK"},
      {"LF in a name", "\\x0AEnd of Job with Return Code 0.x12", "\nEnd of Job with Return Code 0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(std::string::npos, tty.find(c.escaped)) << tty;
    EXPECT_EQ(std::string::npos, tty.find(c.raw));
  }
  // A letter outside ASCII is no control character.
  EXPECT_NE(std::string::npos, tty.find("\xc3\xa9\\x0D"));
  // The terminal shows a line end CR LF as CR CR LF.
  EXPECT_NE(std::string::npos, tty.find("~\r\r\nNTE*\\x1B]52")) << "the input's line break";
  // The log keeps the name as it is.
  EXPECT_NE(std::string::npos, Read(kLog).find("COMMAND LINE: '" + name + ";out.x12'"));

  // Without a terminal the bytes are written as they are.
  EXPECT_EQ("exit 1", Run(Quoted(name + ";out.x12")));
  EXPECT_NE(std::string::npos, Read("stdout.txt").find("\x1b]52;c;aGVsbG8=\x07"));
  EXPECT_NE(std::string::npos, Read("stdout.txt").find("Cleaning file " + name));
  fs::remove(File(name));
}

}  // namespace
