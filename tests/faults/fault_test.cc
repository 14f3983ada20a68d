// Whole segsweep jobs that meet real faults: an output or a temporary folder
// on a full file system, an output folder that is missing or read-only, an
// input that is shortened under the job or is no plain file, an error log
// that cannot be written. Each job runs in-process (RunJob, the pauses and
// the key wait skipped) in a fresh current directory with TMPDIR on a fresh
// folder, and must end with a clear message on the console and in the error
// log, return code 1, the input as it was and no temporary file left. One
// test runs the built program instead, to shorten its input from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobcontrol/job_control.h"
#include "tests/support/job_harness.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ExpectedCleanLines;
using testsupport::ExpectedJobConsole;
using testsupport::HasLineStartingWith;
using testsupport::ExpectedReport;
using testsupport::JobRun;
using testsupport::MakeInterchange;
using testsupport::MaskReportClock;
using testsupport::Quoted;
using testsupport::ReadFile;
using testsupport::RunRecordedJob;
using testsupport::ScopedCurrentDir;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScopedTempDir;
using testsupport::ScopedTmpfs;
using testsupport::Shell;
using testsupport::TempFilesIn;
using testsupport::TestProgramFileName;
using Lines = std::vector<std::string>;

const std::string kLog = jobcontrol::ErrorLogName;
const std::string kProgram = SEGSWEEP_PROGRAM;
const char kNoSpace[] = "No space left on device";
const char kScan105[] = "Error in Scan (105):Unexpected End of File - file is likely corrupt";
const char kReadBackFailed[] =
    "KORAX API cannot get segment array from API; should never occur.";

Lines Plus(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// The description a job left in the log, or "" when the log holds no single
// report.
std::string LoggedDescription() {
  const Lines lines = testsupport::SplitCrLfLines(ReadFile(kLog));
  return lines.size() >= 4 && lines[2] == "ERROR DESCRIPTION:" ? lines[3] : std::string();
}

// Each test runs in a fresh current directory (the error log lives there)
// with TMPDIR on its empty folder "tmp". At the end the input must be as the
// test wrote it, and no temporary file may be left in either folder.
class FaultTest : public testing::Test {
 protected:
  FaultTest() : tmp_(MakeFolder(dir_.path() / "tmp")) {}

  static fs::path MakeFolder(const fs::path& folder) {
    fs::create_directory(folder);
    return folder;
  }

  // Writes the input `name` (in the current directory), which every job must
  // leave as it is unless the test changes it itself.
  void WriteInput(const std::string& name, const std::string& bytes) {
    input_ = bytes;
    inputPath_ = dir_.Write(name, bytes);
  }

  void TearDown() override {
    if (!inputPath_.empty() && !inputChangedByTest_) {
      EXPECT_EQ(input_, ReadFile(inputPath_)) << "the input was changed";
    }
    EXPECT_EQ(Lines{}, TempFilesIn(tmp_));
    EXPECT_EQ(Lines{}, TempFilesIn(dir_.path()));
  }

  // What every failed job shows: return code 1 (never 0), the console of
  // the whole job with `body` between the echo and the end line, and one
  // report in the log.
  static void ExpectFailedJob(const JobRun& run, const std::string& tail, const Lines& body,
                              const std::string& description, bool fileError = false) {
    EXPECT_EQ(1, run.returnCode);
    EXPECT_EQ(ExpectedJobConsole(tail, body, 1), run.console);
    EXPECT_EQ(ExpectedReport(TestProgramFileName(), tail, description, fileError),
              MaskReportClock(ReadFile(kLog)));
  }

  // What a job that meets no fault writes for `input` and `option` (the
  // format, with its record length), in "good.x12".
  std::string GoodOutput(const std::string& input, const std::string& option) {
    const JobRun run = RunRecordedJob(input + ";good.x12;" + option);
    EXPECT_EQ(0, run.returnCode);
    return ReadFile("good.x12");
  }

  ScopedTempDir dir_;
  fs::path tmp_;
  ScopedEnvironmentVariable tmpdir_{"TMPDIR", tmp_.string()};
  ScopedCurrentDir cwd_{dir_.path()};
  std::string input_;
  std::string inputPath_;
  bool inputChangedByTest_ = false;
};

// About 110 KiB in and out: more than the small file systems hold.
std::string LargerThanSmallFileSystem() { return MakeInterchange(2000, "~\r\n"); }

const char* const kAllFormats[] = {"/W", "/U", "/LS", "/M", "/L", "/B;80", "/BL;1"};

// Both a large input and a small one whose output fits in the buffer, so
// that it is written only when the output is closed: that write must be
// checked as well.
TEST_F(FaultTest, OutputOnAFullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const struct {
    const char* name;
    std::string input;
  } kInputs[] = {{"large input", LargerThanSmallFileSystem()},
                 {"small input", MakeInterchange(1, "~")}};
  for (const auto& input : kInputs) {
    WriteInput("in.x12", input.input);
    for (const char* format : kAllFormats) {
      SCOPED_TRACE(std::string(input.name) + " " + format);
      const std::string tail = std::string("in.x12;/dev/full;") + format;
      const std::string description =
          std::string("Cannot write output file '/dev/full': ") + kNoSpace;
      ExpectFailedJob(RunRecordedJob(tail), tail,
                      Plus(ExpectedCleanLines("in.x12", "/dev/full"), {description}), description);
    }
    EXPECT_EQ(input.input, ReadFile(inputPath_)) << "the input was changed";
  }
}

TEST_F(FaultTest, OutputOnAFullFileSystem) {
  WriteInput("in.x12", LargerThanSmallFileSystem());
  ScopedTmpfs small(dir_.path() / "small", "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  for (const char* format : {"/W", "/U", "/L", "/B;80", "/BL;100"}) {
    SCOPED_TRACE(format);
    const std::string tail = std::string("in.x12;small/out.x12;") + format;
    const std::string description =
        std::string("Cannot write output file 'small/out.x12': ") + kNoSpace;
    // No output at all rather than a cut-off one, and an old one as it was.
    fs::remove("small/out.x12");
    ExpectFailedJob(RunRecordedJob(tail), tail,
                    Plus(ExpectedCleanLines("in.x12", "small/out.x12"), {description}), description);
    EXPECT_FALSE(fs::exists("small/out.x12"));
    EXPECT_EQ(Lines{}, TempFilesIn(small.path()));
    dir_.Write("small/out.x12", "previous contents");
    ExpectFailedJob(RunRecordedJob(tail), tail,
                    Plus(ExpectedCleanLines("in.x12", "small/out.x12"), {description}), description);
    EXPECT_EQ("previous contents", ReadFile("small/out.x12"));
    EXPECT_EQ(Lines{}, TempFilesIn(small.path()));
  }
}

// The blocked layouts cut their records as they write and need no
// temporary folder: a full one changes nothing, and nothing is made there.
TEST_F(FaultTest, TemporaryFolderOnAFullFileSystem) {
  WriteInput("in.x12", LargerThanSmallFileSystem());
  ScopedTmpfs small(dir_.path() / "small", "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir_.Write("small/filler", std::string(60 * 1024, 'x'));
  for (const char* format : {"/B;80", "/BL;80", "/B;1"}) {
    SCOPED_TRACE(format);
    const std::string good = GoodOutput("in.x12", format);
    ScopedEnvironmentVariable tmpdir("TMPDIR", small.path().string());
    dir_.Write("out.x12", "previous contents");
    const JobRun run = RunRecordedJob(std::string("in.x12;out.x12;") + format);
    EXPECT_EQ(0, run.returnCode);
    EXPECT_EQ(good, ReadFile("out.x12"));
    EXPECT_EQ(Lines{}, TempFilesIn(small.path()));
  }
}

TEST_F(FaultTest, OutputFolderMissing) {
  WriteInput("in.x12", MakeInterchange(2, "~\r\n"));
  for (const char* format : {"/U", "/B;80", "/BL;80"}) {
    SCOPED_TRACE(format);
    const std::string output = "no such folder/out.x12";
    const std::string tail = "in.x12;" + output + ";" + format;
    const std::string description = "Invalid / unavailable output file path or filename '" +
                                    output + "': No such file or directory";
    ExpectFailedJob(RunRecordedJob(tail), tail, {description}, description, true);
    EXPECT_FALSE(fs::exists("no such folder"));
  }
}

TEST_F(FaultTest, OutputFolderReadOnly) {
  WriteInput("in.x12", MakeInterchange(2, "~\r\n"));
  ScopedTmpfs folder(dir_.path() / "ro", "64k");
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir_.Write("ro/old.x12", "previous contents");
  if (!folder.MakeReadOnly()) GTEST_SKIP() << "cannot remount the tmpfs read-only";
  for (const char* format : {"/U", "/W", "/B;80", "/BL;80"}) {
    SCOPED_TRACE(format);
    // A new output file cannot be made there: the output check refuses it.
    std::string tail = std::string("in.x12;ro/new.x12;") + format;
    std::string description =
        "Invalid / unavailable output file path or filename 'ro/new.x12': Read-only file system";
    ExpectFailedJob(RunRecordedJob(tail), tail, {description}, description, true);
    EXPECT_FALSE(fs::exists("ro/new.x12"));

    // An existing file there cannot be replaced either: the same check
    // refuses it before the job starts.
    tail = std::string("in.x12;ro/old.x12;") + format;
    description =
        "Invalid / unavailable output file path or filename 'ro/old.x12': Read-only file system";
    ExpectFailedJob(RunRecordedJob(tail), tail, {description}, description, true);
    EXPECT_EQ("previous contents", ReadFile("ro/old.x12"));
  }
}

// The input shortened after its scan, before its sets are read back: at the
// moment the scan line is printed. Whatever the cut, the job must fail, and
// what it wrote must be the start of the real output.
TEST_F(FaultTest, InputShortenedBetweenTheScanAndTheReadBack) {
  const std::string input = MakeInterchange(50, "~\r\n");
  const size_t set30 = input.find("ST*850*1030~");
  const size_t beg30 = input.find("BEG*", set30);
  const size_t se30End = input.find("~", input.find("SE*3*1030", set30));
  const size_t set31 = input.find("ST*850*1031~");
  ASSERT_NE(std::string::npos, set31);
  const std::string changed =
      "Input file 'in.x12' changed after it was scanned: transaction set at offset " +
      std::to_string(set30) + " no longer reads back as scanned";
  const struct {
    const char* name;
    size_t cut;
    std::string description;
    bool printed;  // the description is shown on the console too
  } kCases[] = {
      {"inside a segment of a set", beg30 + 5, changed, true},
      {"before the terminator of a set's SE", se30End, changed, true},
      // No byte of the set is left: the read-back itself fails.
      {"between two sets", set31, kReadBackFailed, false},
      {"to nothing", 0, kReadBackFailed, false},
  };
  for (const auto& c : kCases) {
    for (const char* format : {"/U", "/B;80", "/BL;100"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << format);
      WriteInput("in.x12", input);
      const std::string tail = std::string("in.x12;out.x12;") + format;
      const JobRun run = RunRecordedJob(tail, 0, [&](std::string_view line) {
        if (line.starts_with("Scan of file")) fs::resize_file("in.x12", c.cut);
      });
      Lines body = ExpectedCleanLines("in.x12", "out.x12");
      if (c.printed) body.push_back(c.description);
      ExpectFailedJob(run, tail, body, c.description);
      EXPECT_EQ(input.substr(0, c.cut), ReadFile("in.x12"));
      EXPECT_FALSE(fs::exists("out.x12"));
    }
  }
  inputChangedByTest_ = true;
}

// The job holds its input from the scan to the last byte written: a name
// moved away or given to another file meanwhile (as transfer tools do)
// changes nothing, and the output is the scanned file's alone.
TEST_F(FaultTest, InputRenamedOrReplacedDuringTheJob) {
  const std::string input = MakeInterchange(5, "~\r\n");
  const std::string other = MakeInterchange(7, "~\n", '|');
  const struct {
    const char* name;
    std::function<void()> change;
  } kCases[] = {
      {"moved away", [] { fs::rename("in.x12", "moved.x12"); }},
      {"replaced", [&] {
         fs::rename("in.x12", "moved.x12");
         dir_.Write("new.x12", other);
         fs::rename("new.x12", "in.x12");
       }},
  };
  for (const auto& c : kCases) {
    for (const char* format : {"/U", "/B;80"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << format);
      fs::remove("in.x12");
      WriteInput("in.x12", input);
      const std::string good = GoodOutput("in.x12", format);
      const std::string tail = std::string("in.x12;out.x12;") + format;
      const JobRun run = RunRecordedJob(tail, 0, [&](std::string_view line) {
        if (line.starts_with("Scan of file")) c.change();
      });
      EXPECT_EQ(0, run.returnCode);
      EXPECT_EQ(good, ReadFile("out.x12"));
      EXPECT_EQ(input, ReadFile("moved.x12"));
    }
  }
  inputChangedByTest_ = true;
}

TEST_F(FaultTest, InputShortenedBeforeTheErrorContextIsRead) {
  std::string input = MakeInterchange(3, "~\r\n");
  const size_t at = input.find("GE*3*1~");
  input[at + 1] = 'S';  // a GS inside the group
  WriteInput("in.x12", input);
  inputChangedByTest_ = true;
  std::ostringstream hex;
  hex << std::uppercase << std::hex << at;
  const std::string offset = std::to_string(at) + " (0x'" + hex.str() + "')";
  const std::string scanError = "Error in Scan (110):GS segment not allowed here";
  const std::string tail = "in.x12;out.x12;/U";
  const JobRun run = RunRecordedJob(tail, 0, [&](std::string_view line) {
    if (line.starts_with("Scan of file")) fs::resize_file("in.x12", 10);
  });
  ExpectFailedJob(run, tail,
                  Plus(ExpectedCleanLines("in.x12", "out.x12", 110),
                       {scanError,
                        "The invalid control segment was detected at file offset " + offset,
                        "Error getting data for control segment error. Error Code 5 "
                        "Input/output error"}),
                  scanError + ". File offset " + offset);
  EXPECT_FALSE(fs::exists("out.x12"));
}

// An input of a few MiB: its scan takes long enough for a shortening to
// land in the middle of it often, and its 100000 sets make the read-back
// longer still.
struct BigInput {
  BigInput() : data(MakeInterchange(100000, "~\r\n")) {
    // Inside a BEG segment about a third of the way in.
    cut = data.find("BEG*", data.size() / 3) + 5;
    const size_t set = data.rfind("ST*850*", cut);
    changed = "Input file 'big.x12' changed after it was scanned: transaction set at offset " +
              std::to_string(set) + " no longer reads back as scanned";
  }
  std::string data;
  size_t cut;
  std::string changed;
};

// Shortens `path` to `size` from another thread as soon as this process has
// the file mapped (as /proc/self/maps shows it), or at the latest when
// Finish() is called.
class ShortenWhenMapped {
 public:
  ShortenWhenMapped(fs::path path, uintmax_t size)
      : path_(fs::canonical(path)), size_(size) {}
  ~ShortenWhenMapped() { Finish(); }
  ShortenWhenMapped(const ShortenWhenMapped&) = delete;
  ShortenWhenMapped& operator=(const ShortenWhenMapped&) = delete;

  void Start() {
    watcher_ = std::thread([this] {
      const std::string name = " " + path_.string() + "\n";
      while (!finish_.load()) {
        std::ifstream maps("/proc/self/maps");
        std::ostringstream text;
        text << maps.rdbuf();
        if (text.str().find(name) != std::string::npos) {
          fs::resize_file(path_, size_);
          whileMapped_ = true;
          return;
        }
        std::this_thread::yield();
      }
      fs::resize_file(path_, size_);
    });
  }

  // Stops watching; the file is shortened when this returns. True when it
  // was shortened while the mapping was seen.
  bool Finish() {
    if (!watcher_.joinable()) return whileMapped_;
    finish_.store(true);
    watcher_.join();
    return whileMapped_;
  }

 private:
  fs::path path_;
  uintmax_t size_;
  std::thread watcher_;
  std::atomic<bool> finish_{false};
  bool whileMapped_ = false;
};

// The input is shortened by another thread while the scan has it mapped.
// Whether the cut lands during the scan or just after it is up to the
// scheduler, so this test proves no more than this: the job never crashes
// and always fails, with status 105 when the scan saw the change and with a
// changed-input message when only the read-back did. The shortening is done
// by the time the read-back starts, so an unnoticed change cannot pass.
TEST_F(FaultTest, InputShortenedWhileTheScanHasItMapped) {
  const BigInput big;
  WriteInput("big.x12", big.data);
  inputChangedByTest_ = true;
  ShortenWhenMapped shorten("big.x12", big.cut);
  bool whileMapped = false;
  const std::string tail = "big.x12;out.x12;/U";
  const JobRun run = RunRecordedJob(tail, 0, [&](std::string_view line) {
    if (line == "Cleaning file...") shorten.Start();
    if (line.starts_with("Scan of file")) whileMapped = shorten.Finish();
  });
  EXPECT_EQ(big.data.substr(0, big.cut), ReadFile("big.x12"));
  if (HasLineStartingWith(run.console, "Scan of file 'big.x12' complete with return code 105")) {
    RecordProperty("seen_by", "the scan");
    EXPECT_TRUE(whileMapped);
    ExpectFailedJob(run, tail, Plus(ExpectedCleanLines("big.x12", "out.x12", 105), {kScan105}),
                    kScan105);
    EXPECT_FALSE(fs::exists("out.x12"));
  } else {
    RecordProperty("seen_by", "the read-back");
    ExpectFailedJob(run, tail, Plus(ExpectedCleanLines("big.x12", "out.x12"), {big.changed}),
                    big.changed);
  }
}

// The built program, shortened from outside while it runs: as soon as it
// prints "Cleaning file..." (just before the scan), the test cuts its input.
// Where the program then stands is up to the scheduler: in the scan (status
// 105), in the read-back (a changed-input message) or, in principle, done
// (exit code 0, and then its output must be right). What this proves is
// that the real process, with its real signal handling, never crashes,
// never reports a sanitizer finding and never succeeds with a wrong output.
TEST_F(FaultTest, InputShortenedUnderTheRunningProgram) {
  const BigInput big;
  WriteInput("big.x12", big.data);
  inputChangedByTest_ = true;
  const std::string good = GoodOutput("big.x12", "/U");
  fs::remove(kLog);

  const std::string script = "cd " + Quoted(dir_.path().string()) +
                             " && TMPDIR=" + Quoted(tmp_.string()) + " " + Quoted(kProgram) +
                             " 'big.x12;out.x12;/U' < /dev/null > stdout.txt 2> stderr.txt;"
                             " echo $? > exit-code.txt";
  std::thread program([&] { Shell(script); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadFile("stdout.txt").find("Cleaning file...\r\n") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  fs::resize_file("big.x12", big.cut);
  program.join();

  const std::string code = ReadFile("exit-code.txt");
  ASSERT_FALSE(code.empty());
  const int exitCode = std::stoi(code);
  // The standard output is no terminal: a failure is one line there too.
  const std::string stderrText = ReadFile("stderr.txt");
  EXPECT_TRUE(exitCode == 0 ? stderrText.empty() : stderrText.starts_with("segsweep: big.x12"))
      << stderrText;
  const std::string console = ReadFile("stdout.txt");
  const Lines lines = testsupport::SplitCrLfLines(console);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("End of Job with Return Code " + std::to_string(exitCode), lines.back());
  if (exitCode == 0) {
    RecordProperty("seen_by", "nothing: the job was done");
    EXPECT_EQ(good, ReadFile("out.x12"));
    return;
  }
  ASSERT_EQ(1, exitCode) << console;
  EXPECT_FALSE(HasLineStartingWith(lines, "Wrote ")) << console;
  const std::string description = LoggedDescription();
  if (HasLineStartingWith(lines, "Scan of file 'big.x12' complete with return code 105")) {
    RecordProperty("seen_by", "the scan");
    EXPECT_EQ(kScan105, description);
  } else {
    RecordProperty("seen_by", "the read-back");
    EXPECT_TRUE(HasLineStartingWith(lines, "Scan of file 'big.x12' complete with return code 0"))
        << console;
    EXPECT_EQ(big.changed, description);
  }
  EXPECT_EQ(lines[lines.size() - 2], description) << console;
}

// A job that waits for `fifo` longer than a minute has hung; the FIFO is then
// opened for reading and writing, which releases a job waiting to open it
// from either side, so that the test fails instead of hanging.
JobRun RunWithoutHanging(const std::string& tail, const std::string& fifo) {
  std::future<JobRun> job = std::async(std::launch::async, [&] { return RunRecordedJob(tail); });
  if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the job hangs on the FIFO " << fifo;
    Shell("exec 3<> " + Quoted(fifo));
  }
  return job.get();
}

// Only a plain file is an input; anything else is not found, and the
// reason says what it is.
TEST_F(FaultTest, InputThatIsNoPlainFile) {
  fs::create_directory("folder");
  const struct {
    const char* name;
    const char* reason;
  } kCases[] = {
      {"folder", "is a folder"}, {"folder/", "is a folder"}, {"/dev/null", "is not a plain file"}};
  for (const auto& [name, reason] : kCases) {
    for (const char* format : {"/U", "/B;80"}) {
      SCOPED_TRACE(testing::Message() << name << " " << format);
      const std::string tail = std::string(name) + ";out.x12;" + format;
      const std::string description =
          std::string("Can't Find Input File '") + name + "': " + reason;
      ExpectFailedJob(RunRecordedJob(tail), tail, {description}, description, true);
      EXPECT_FALSE(fs::exists("out.x12"));
    }
  }
}

// A FIFO is no plain file either, and it is never opened: without a writer
// it cannot block the job.
TEST_F(FaultTest, InputThatIsAFifoWithoutAWriter) {
  if (!Shell("mkfifo pipe.x12 2>/dev/null")) GTEST_SKIP() << "cannot make a FIFO here";
  for (const char* format : {"/U", "/B;80"}) {
    SCOPED_TRACE(format);
    const std::string tail = std::string("pipe.x12;out.x12;") + format;
    const std::string description = "Can't Find Input File 'pipe.x12': is not a plain file";
    ExpectFailedJob(RunWithoutHanging(tail, "pipe.x12"), tail, {description}, description, true);
    EXPECT_FALSE(fs::exists("out.x12"));
  }
}

// Runs `command`, a shell command that reads the FIFO "out.fifo", on a
// thread of its own, and gives it time to be waiting in its open of the
// FIFO before the job starts: a job that opened the FIFO early and closed it
// again would end such a reader before writing anything. The wait is a
// guess; when it is too short the reader opens later and the test proves
// less, but it never fails for it.
class FifoReader {
 public:
  explicit FifoReader(const std::string& command)
      : thread_([command] { Shell("echo > reader-started; exec " + command); }) {
    while (!fs::exists("reader-started"))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Releases a reader that still waits for a writer, and waits for its end.
  ~FifoReader() {
    Shell("exec 3<> out.fifo");
    thread_.join();
    fs::remove("reader-started");
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

 private:
  std::thread thread_;
};

// A FIFO as the output is written as it stands, opened once: its reader,
// already waiting, gets the whole output and then the end of it, in every
// layout.
TEST_F(FaultTest, OutputToAFifo) {
  WriteInput("in.x12", MakeInterchange(50, "~\r\n"));
  if (!Shell("mkfifo out.fifo 2>/dev/null")) GTEST_SKIP() << "cannot make a FIFO here";
  for (const char* format : {"/U", "/W", "/B;80", "/BL;100"}) {
    SCOPED_TRACE(format);
    const std::string good = GoodOutput("in.x12", format);
    JobRun run;
    {
      FifoReader reader("cat out.fifo > got.txt");
      run = RunWithoutHanging(std::string("in.x12;out.fifo;") + format, "out.fifo");
    }
    EXPECT_EQ(0, run.returnCode);
    ASSERT_FALSE(run.console.empty());
    EXPECT_EQ("End of Job with Return Code 0", run.console.back());
    EXPECT_EQ(good, ReadFile("got.txt"));
  }
}

// A reader that leaves after the first bytes: the rest of the output cannot
// be written, and the job must say so and fail, not die of the signal that
// the write raises.
TEST_F(FaultTest, OutputToAFifoWhoseReaderLeaves) {
  // Several times what a pipe holds, so that most of it must wait for the
  // reader.
  WriteInput("in.x12", MakeInterchange(8000, "~\r\n"));
  if (!Shell("mkfifo out.fifo 2>/dev/null")) GTEST_SKIP() << "cannot make a FIFO here";
  for (const char* format : {"/U", "/W", "/B;80", "/BL;100"}) {
    SCOPED_TRACE(format);
    const std::string tail = std::string("in.x12;out.fifo;") + format;
    JobRun run;
    {
      FifoReader reader("head -c 100 out.fifo > got.txt");
      run = RunWithoutHanging(tail, "out.fifo");
    }
    const std::string description = "Cannot write output file 'out.fifo': Broken pipe";
    ExpectFailedJob(run, tail, Plus(ExpectedCleanLines("in.x12", "out.fifo"), {description}),
                    description);
    EXPECT_EQ(100u, ReadFile("got.txt").size());
  }
}

TEST_F(FaultTest, EmptyInput) {
  WriteInput("empty.x12", "");
  dir_.Write("out.x12", "previous contents");
  for (const char* format : {"/U", "/B;80"}) {
    SCOPED_TRACE(format);
    const std::string tail = std::string("empty.x12;out.x12;") + format;
    const std::string description = "Error in Scan (103):File too small to contain an interchange";
    ExpectFailedJob(RunRecordedJob(tail), tail,
                    Plus(ExpectedCleanLines("empty.x12", "out.x12", 103), {description}),
                    description);
    EXPECT_EQ("previous contents", ReadFile("out.x12"));
  }
}

// The error log cannot take the report: the job still prints its result and
// returns it. Each job here also fails to write its output, so it must end
// with 1 whatever happens to the log.
class ErrorLogFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    WriteInput("in.x12", MakeInterchange(2, "~\r\n"));
  }

  // The job "in.x12;/dev/full;/U" with absolute names, so that it can run
  // in any current directory.
  std::string Tail() const { return inputPath_ + ";/dev/full;/U"; }

  static std::string Description() {
    return std::string("Cannot write output file '/dev/full': ") + kNoSpace;
  }

  void ExpectResultShown(const JobRun& run, const Lines& before = {}) const {
    EXPECT_EQ(1, run.returnCode);
    EXPECT_EQ(Plus(before, ExpectedJobConsole(
                               Tail(),
                               Plus(ExpectedCleanLines(inputPath_, "/dev/full"), {Description()}),
                               1)),
              run.console);
  }
};

TEST_F(ErrorLogFaultTest, LogIsAFolder) {
  fs::create_directory(kLog);
  ExpectResultShown(RunRecordedJob(Tail()));
  EXPECT_TRUE(fs::is_directory(kLog));
  EXPECT_TRUE(fs::is_empty(kLog));
  // A job that succeeds is not disturbed by it either.
  const JobRun good = RunRecordedJob("in.x12;out.x12;/U");
  EXPECT_EQ(0, good.returnCode);
  EXPECT_EQ("End of Job with Return Code 0", good.console.back());
}

TEST_F(ErrorLogFaultTest, LogOnAFullDevice) {
  fs::create_symlink("/dev/full", kLog);
  ExpectResultShown(RunRecordedJob(Tail()));
}

TEST_F(ErrorLogFaultTest, CurrentFolderReadOnly) {
  ScopedTmpfs folder(dir_.path() / "ro", "64k");
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  if (!folder.MakeReadOnly()) GTEST_SKIP() << "cannot remount the tmpfs read-only";
  ScopedCurrentDir inside(folder.path());
  ExpectResultShown(RunRecordedJob(Tail()));
  EXPECT_FALSE(fs::exists(kLog));
}

// An old log that cannot be emptied is reported first; the job goes on, and
// its own report, which cannot be appended either, is lost.
TEST_F(ErrorLogFaultTest, OldLogInAReadOnlyCurrentFolder) {
  ScopedTmpfs folder(dir_.path() / "ro", "64k");
  if (!folder.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string oldReport = "an old report\r\n";
  dir_.Write("ro/" + kLog, oldReport);
  if (!folder.MakeReadOnly()) GTEST_SKIP() << "cannot remount the tmpfs read-only";
  ScopedCurrentDir inside(folder.path());
  const JobRun run = RunRecordedJob(Tail());
  ExpectResultShown(run, {"Cannot empty previous log file"});
  EXPECT_EQ((std::vector<int>{500, 1000, 5000}), run.pauses);
  EXPECT_EQ(oldReport, ReadFile(kLog));
}

// The output's name as it stands when the job starts decides what is
// written: a symbolic link is followed then, once; a link planted under the
// name during the scan (between the checks and the writing) is replaced,
// never followed, so it cannot lead the job into the input or anywhere else.
TEST_F(FaultTest, OutputNameChangedIntoALink) {
  WriteInput("in.x12", MakeInterchange(50, "~\r\n"));
  const struct {
    const char* name;
    std::function<void()> before;        // before the job
    std::function<void()> duringScan;    // while it scans
    std::function<void(const std::string& good)> check;
  } kCases[] = {
      {"link to the input planted, no output before", [] {},
       [] { fs::create_symlink("in.x12", "out.x12"); },
       [](const std::string& good) {
         EXPECT_FALSE(fs::is_symlink("out.x12"));
         EXPECT_EQ(good, ReadFile("out.x12"));
       }},
      {"existing output replaced by a link to the input",
       [this] { dir_.Write("out.x12", "previous contents"); },
       [] {
         fs::remove("out.x12");
         fs::create_symlink(fs::absolute("in.x12"), "out.x12");
       },
       [](const std::string& good) {
         EXPECT_FALSE(fs::is_symlink("out.x12"));
         EXPECT_EQ(good, ReadFile("out.x12"));
       }},
      {"link to another file planted",
       [this] { dir_.Write("victim.txt", "not to be touched"); },
       [] { fs::create_symlink("victim.txt", "out.x12"); },
       [](const std::string& good) {
         EXPECT_EQ("not to be touched", ReadFile("victim.txt"));
         EXPECT_EQ(good, ReadFile("out.x12"));
       }},
      {"link that stood there from the start is followed",
       [this] {
         dir_.Write("target.x12", "previous contents");
         fs::create_symlink("target.x12", "out.x12");
       },
       [] {},
       [](const std::string& good) {
         EXPECT_TRUE(fs::is_symlink("out.x12"));
         EXPECT_EQ(good, ReadFile("target.x12"));
       }},
      {"link to a file yet to be made", [] { fs::create_symlink("made.x12", "out.x12"); }, [] {},
       [](const std::string& good) {
         EXPECT_TRUE(fs::is_symlink("out.x12"));
         EXPECT_EQ(good, ReadFile("made.x12"));
       }},
  };
  for (const auto& c : kCases) {
    for (const char* format : {"/U", "/B;80"}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << format);
      const std::string good = GoodOutput("in.x12", format);
      for (const char* name : {"out.x12", "victim.txt", "target.x12", "made.x12"})
        fs::remove(name);
      c.before();
      const JobRun run =
          RunRecordedJob(std::string("in.x12;out.x12;") + format, 0, [&](std::string_view line) {
            if (line == "Cleaning file...") c.duringScan();
          });
      EXPECT_EQ(0, run.returnCode);
      c.check(good);
    }
  }
}

// Files named like the error log that are no plain log: a link that stands
// there when the job starts is followed once, as an output's is; one planted
// during the job is never followed, and a FIFO is never waited for. Each
// job here fails, so it appends its report where it may.
TEST_F(FaultTest, ErrorLogThatIsNoPlainLog) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  WriteInput("in.x12", MakeInterchange(2, "~\r\n"));
  dir_.Write("victim.txt", "not to be touched");
  const std::string tail = "in.x12;/dev/full;/U";
  const std::string description = std::string("Cannot write output file '/dev/full': ") + kNoSpace;
  const struct {
    const char* name;
    std::function<bool()> before;
    std::function<void()> duringScan;
    bool followed;  // the victim is the log: emptied, then given the report
  } kCases[] = {
      {"a link to another file", [] {
         fs::create_symlink("victim.txt", kLog);
         return true;
       }, [] {}, true},
      {"a link planted during the scan", [] { return true; },
       [] { fs::create_symlink("victim.txt", kLog); }, false},
      {"a FIFO without a reader", [] { return Shell("mkfifo " + kLog + " 2>/dev/null"); }, [] {},
       false},
      {"a FIFO planted during the scan", [] { return true; },
       [] { Shell("mkfifo " + kLog); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(kLog);
    if (!c.before()) GTEST_SKIP() << "cannot make a FIFO here";
    std::future<JobRun> job = std::async(std::launch::async, [&] {
      return RunRecordedJob(tail, 0, [&](std::string_view line) {
        if (line == "Cleaning file...") c.duringScan();
      });
    });
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the job hangs on the log";
      Shell("exec 3<> " + kLog);
    }
    const JobRun run = job.get();
    EXPECT_EQ(1, run.returnCode);
    EXPECT_EQ(ExpectedJobConsole(tail, Plus(ExpectedCleanLines("in.x12", "/dev/full"), {description}),
                                 1),
              run.console);
    const std::string victim = ReadFile("victim.txt");
    if (c.followed) {
      EXPECT_TRUE(victim.starts_with("Error Running Program ")) << victim;
    } else {
      EXPECT_EQ("not to be touched", victim);
    }
    dir_.Write("victim.txt", "not to be touched");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(kLog)));
  }
}

// A log name that is the job's own input or output: never emptied, never
// written into.
TEST_F(FaultTest, ErrorLogThatIsTheInputOrTheOutput) {
  // Two segments only: the job scans its input, then fails at its count
  // without making an output.
  const std::string tooShort = testsupport::MakeIsa() + "~IEA*0*000000001~";
  const struct {
    const char* name;
    std::string tail;
    std::string inputName;
    std::string input;
    std::string output;  // what the output holds afterwards ("" for none)
  } kCases[] = {
      {"the input, job fails in the scan", kLog + ";out.x12;/U", kLog, std::string(200, 'x'),
       ""},
      {"the input, job fails at its count", kLog + ";out.x12;/U", kLog, tooShort, ""},
      {"the output, an old log", "in.x12;" + kLog + ";/U", "in.x12", tooShort,
       "old report\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove("out.x12");
    WriteInput(c.inputName, c.input);
    if (c.inputName != kLog) dir_.Write(kLog, "old report\r\n");
    const JobRun run = RunRecordedJob(c.tail);
    EXPECT_EQ(1, run.returnCode);
    EXPECT_EQ(c.input, ReadFile(c.inputName));
    // The log name keeps its old content, with no report; or the input
    // stays it.
    const std::string holder = c.inputName == kLog ? "out.x12" : kLog;
    EXPECT_EQ(c.output, ReadFile(holder));
  }
}

}  // namespace
