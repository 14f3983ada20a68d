// Runs whole segsweep jobs inside a test: in a chosen current directory (the
// error log lives there), with every console line captured and the pauses and
// the key wait recorded instead of taken; or in a fresh folder of their own,
// keeping what they left there. Header only: it is used by binaries that link
// the job control layer and test_overrides themselves.
#ifndef SEGSWEEP_TESTS_SUPPORT_JOB_HARNESS_H_
#define SEGSWEEP_TESTS_SUPPORT_JOB_HARNESS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobcontrol/job_control.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/expected_console.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"

namespace testsupport {

// Makes `folder` the current directory while it lives, then restores the
// previous one.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path saved_;
};

// What one job did: its return code, the console lines in order (each line
// as it was printed, so the bytes around an error, printed whole, are one
// element whatever line breaks they hold), the pauses it asked for and how
// often it waited for a key.
struct JobRun {
  int32_t returnCode = -1;
  std::vector<std::string> console;
  std::vector<int> pauses;
  int keyWaits = 0;
};

namespace jobharness {

// The hooks are plain function pointers, so the run being recorded is
// reached through this pointer; jobs run one at a time.
inline JobRun*& Current() {
  static JobRun* run = nullptr;
  return run;
}
inline int& KeyResult() {
  static int result = 0;
  return result;
}
// A pause of 0 ms is no pause, so it is not recorded.
inline void RecordPause(int milliseconds) {
  if (milliseconds != 0) Current()->pauses.push_back(milliseconds);
}
inline int RecordKeyWait() {
  ++Current()->keyWaits;
  return KeyResult();
}

// Records the waits into `run` while it lives, and the console lines, which
// it puts into `run` when it goes away; `onLine`, when set, sees each line as
// it is printed.
class Recording {
 public:
  Recording(JobRun* run, int keyResult, std::function<void(std::string_view)> onLine = {})
      : run_(run), capture_(std::move(onLine)) {
    Current() = run;
    KeyResult() = keyResult;
  }
  ~Recording() {
    run_->console = capture_.lines();
    Current() = nullptr;
  }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  const jobcontrol::JobHooks* hooks() const { return &hooks_; }

 private:
  JobRun* run_;
  ScopedConsoleCapture capture_;
  // As at a terminal, so that the pauses are asked for.
  jobcontrol::JobHooks hooks_{&RecordPause, &RecordKeyWait, [] { return true; }};
};

}  // namespace jobharness

// Runs jobcontrol::RunJob(`commandTail`) in the current directory with the
// console captured; the key wait returns `keyResult` at once. `onLine`, when
// set, sees every console line as it is printed, on the printing thread, so a
// test can act at a chosen step of the job.
inline JobRun RunRecordedJob(const std::string& commandTail, int keyResult = 0,
                             std::function<void(std::string_view)> onLine = {},
                             const jobcontrol::JobSettings& settings = {}) {
  JobRun run;
  {
    jobharness::Recording recording(&run, keyResult, std::move(onLine));
    run.returnCode = jobcontrol::RunJob(commandTail, recording.hooks(), settings);
  }
  return run;
}

// The output name every job of RunJobInFolder writes, relative to its folder.
inline constexpr const char* OutputName = "out.x12";

// What one job of RunJobInFolder left behind. The folder lives as long as
// the result.
struct JobResult {
  std::unique_ptr<ScopedTempDir> folder;
  int32_t returnCode = -1;
  std::vector<std::string> lines;
  std::string log;  // the error log; empty when there is none
  bool outputExists = false;
  std::string output;
  // Names left in the temporary folder, and files in the job's folder other
  // than the output, the log and the temporary folder.
  std::vector<std::string> tempLeftovers;
  std::vector<std::string> strayFiles;

  std::string OutputPath() const { return folder->File(OutputName); }
};

// Runs RunJob(`commandTail`) as RunRecordedJob does, with a fresh folder as
// the current directory and its empty folder "tmp" as TMPDIR, so the error
// log and any temporary file land where the test can see them. When
// `existingOutput` is set, the output file is made with those bytes first.
// `settings` are the options before the command text.
inline JobResult RunJobInFolder(const std::string& commandTail,
                                const std::optional<std::string>& existingOutput = {},
                                const jobcontrol::JobSettings& settings = {}) {
  JobResult result;
  result.folder = std::make_unique<ScopedTempDir>();
  const std::filesystem::path& folder = result.folder->path();
  const std::filesystem::path temp = folder / "tmp";
  std::filesystem::create_directory(temp);
  if (existingOutput) result.folder->Write(OutputName, *existingOutput);
  {
    ScopedCurrentDir inFolder(folder);
    ScopedEnvironmentVariable tempFolder("TMPDIR", temp.string());
    const JobRun run = RunRecordedJob(commandTail, 0, {}, settings);
    result.returnCode = run.returnCode;
    result.lines = run.console;
  }
  result.log = ReadFile(result.folder->File(jobcontrol::ErrorLogName));
  result.outputExists = std::filesystem::exists(folder / OutputName);
  if (result.outputExists) result.output = ReadFile(result.OutputPath());
  result.tempLeftovers = NamesIn(temp);
  for (const std::string& name : NamesIn(folder))
    if (name != OutputName && name != jobcontrol::ErrorLogName && name != "tmp")
      result.strayFiles.push_back(name);
  return result;
}

// The console lines that `print` produces, e.g. the banner.
template <typename Print>
std::vector<std::string> CapturedLines(Print print) {
  ScopedConsoleCapture capture;
  print();
  return capture.lines();
}


// The base name of the running test binary: the program file name that the
// job shows in the usage text and the error log.
inline std::string TestProgramFileName() {
#ifdef _WIN32
  // Windows has no link to the running program to read.
  return std::string(platform::FileNamePart(platform::ExecutablePath()));
#else
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
#endif
}

// The date and time of every report header in `log` replaced by
// "MM-DD-YYYY at HH:MM:SS", so that a log compares with ExpectedReport. A
// header whose clock fields are not two, two and four digits and three times
// two digits keeps its text and so fails the comparison.
inline std::string MaskReportClock(const std::string& log) {
  static const std::regex clock(
      "(^|\\n)(Error Running Program [^\\r\\n]* on )"
      "[0-9]{2}-[0-9]{2}-[0-9]{4} at [0-9]{2}:[0-9]{2}:[0-9]{2}\\r\\n");
  return std::regex_replace(log, clock, "$1$2MM-DD-YYYY at HH:MM:SS\r\n");
}

// One report of a failed job as the error log holds it, its clock masked as
// MaskReportClock does. `description` may hold a CR LF (two log lines).
inline std::string ExpectedReport(const std::string& programFileName,
                                  const std::string& commandTail,
                                  const std::string& description, bool fileError,
                                  int32_t returnCode = 1) {
  std::string report = "Error Running Program " + programFileName +
                       " on MM-DD-YYYY at HH:MM:SS\r\n";
  report += "COMMAND LINE: '" + commandTail + "'\r\n";
  report += "ERROR DESCRIPTION:\r\n";
  report += description + "\r\n";
  if (fileError) report += "File Error is  1 \r\n";
  report += "SEGSWEEP ends with return code " + std::to_string(returnCode) + "\r\n";
  report += " ** END OF SEGSWEEP_ERROR_LOG.TXT **\r\n";
  return report;
}

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_JOB_HARNESS_H_
