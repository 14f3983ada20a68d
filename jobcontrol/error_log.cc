#include "common/text_format.h"
#include "jobcontrol/file_job.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/pauses.h"
#include "platform/platform.h"

namespace jobcontrol {

std::string ErrorLogPath() {
  // An unset variable and one set to nothing both fall back to the default name.
  std::string path = platform::EnvironmentVariable(ErrorLogVariable);
  return path.empty() ? std::string(ErrorLogName) : path;
}

namespace {

// Why the log is not written into.
constexpr const char* KeptFileText = "Is one of the run's other files";

}  // namespace

void PrepareErrorLog(const std::vector<platform::FileIdentity>& runFiles, ErrorLog* log) {
  log->file.Prepare(ErrorLogPath().c_str());
  log->isRunFile = false;
  for (const platform::FileIdentity& kept : runFiles)
    log->isRunFile = log->isRunFile || platform::SameFile(kept, log->file.Identity());
}

void ResetErrorLog(const JobHooks* hooks, const ErrorLog& log, bool pause) {
  if (log.isRunFile || !log.file.ReplacedWhole() || !log.file.Identity().Known()) return;
  platform::SystemError reason;
  if (!log.file.EmptyInPlace(&reason)) platform::StdOut("Cannot empty previous log file");
  if (pause) Pause(hooks, 500);
}

void ResetErrorLog(const JobHooks* hooks) {
  ErrorLog log;
  PrepareErrorLog({}, &log);
  ResetErrorLog(hooks, log);
}

void AppendErrorReport(const std::string& programFileName, const std::string& commandTail,
                       const std::string& errorDescription, int fileErrorFlag,
                       int32_t returnCode) {
  ErrorLog log;
  PrepareErrorLog({}, &log);
  AppendErrorReport(programFileName, commandTail, errorDescription, fileErrorFlag, returnCode,
                    log);
}

void AppendErrorReport(const std::string& programFileName, const std::string& commandTail,
                       const std::string& errorDescription, int fileErrorFlag,
                       int32_t returnCode, const ErrorLog& log) {
  const std::string date = platform::LocalDateText();
  const std::string time = platform::LocalTimeText();
  std::string report = "Error Running Program " + programFileName + " on " + date + " at " +
                       time + "\r\n";
  report += "COMMAND LINE: '" + commandTail + "'\r\n";
  report += "ERROR DESCRIPTION:\r\n";
  report += errorDescription + "\r\n";
  if (fileErrorFlag == 1) report += "File Error is " + common::BlankSignedText(1) + " \r\n";
  report += "SEGSWEEP ends with return code" + common::BlankSignedText(returnCode) + "\r\n";
  report += std::string(" ** END OF ") + ErrorLogName + " **\r\n";
  platform::SystemError reason;
  // The console may be gone or be the job's data; standard error is where a
  // lost report is named.
  if (log.isRunFile) reason.text = KeptFileText;
  if (!reason.text.empty() || !log.file.Append(report, &reason))
    platform::WriteStandardError(common::FormatMask(
        "&: Cannot write error log '&': &", {ProgramFileName(), ErrorLogPath(), reason.text}));
}

}  // namespace jobcontrol
