// Runs whole segsweep jobs inside a test: in a chosen current directory (the
// error log lives there), with every console line captured and the pauses and
// the key wait recorded instead of taken. Header only: it is used by binaries
// that link the job control layer and test_overrides themselves.
#ifndef SEGSWEEP_TESTS_SUPPORT_JOB_HARNESS_H_
#define SEGSWEEP_TESTS_SUPPORT_JOB_HARNESS_H_

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/job_control.h"
#include "tests/support/expected_console.h"
#include "tests/support/scoped_overrides.h"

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
// as StdOut received it, so a line with a CR LF inside is one element), the
// pauses it asked for and how often it waited for a key.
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
// it puts into `run` when it goes away.
class Recording {
 public:
  Recording(JobRun* run, int keyResult) : run_(run) {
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
// console captured; the key wait returns `keyResult` at once.
inline JobRun RunRecordedJob(const std::string& commandTail, int keyResult = 0) {
  JobRun run;
  {
    jobharness::Recording recording(&run, keyResult);
    run.returnCode = jobcontrol::RunJob(commandTail, recording.hooks());
  }
  return run;
}

// The console lines that `print` produces, e.g. the banner.
template <typename Print>
std::vector<std::string> CapturedLines(Print print) {
  ScopedConsoleCapture capture;
  print();
  return capture.lines();
}

// `text` cut at every CR LF; a final CR LF ends the last line and adds none.
inline std::vector<std::string> SplitCrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t cut = text.find("\r\n");
    if (cut == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut + 2);
  }
  return lines;
}

// The base name of the running test binary: the program file name that the
// job shows in the usage text and the error log.
inline std::string TestProgramFileName() {
  return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// The console of a whole job: the banner, the echo of `commandTail`, `body`
// and the end-of-job line for `returnCode`.
inline std::vector<std::string> ExpectedJobConsole(const std::string& commandTail,
                                                   const std::vector<std::string>& body,
                                                   int32_t returnCode) {
  std::vector<std::string> lines = ExpectedBannerLines();
  lines.push_back("Command line:" + commandTail);
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("End of Job with Return Code " + std::to_string(returnCode));
  return lines;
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
