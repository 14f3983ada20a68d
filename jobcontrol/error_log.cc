/*
 * Finds, empties and extends the error log of failed jobs. Both writers resolve the path anew
 * through ErrorLogPath and pass the job's own files to the platform call, which keeps the log
 * apart from the data.
 */
#include "common/text_format.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/pauses.h"
#include "platform/platform.h"

namespace jobcontrol {

std::string ErrorLogPath() {
  // An unset variable and one set to nothing both fall back to the default name.
  std::string path = platform::EnvironmentVariable(ErrorLogVariable);
  return path.empty() ? std::string(ErrorLogName) : path;
}

void ResetErrorLog(const JobHooks* hooks, const std::vector<platform::FileIdentity>& jobFiles,
                   bool pause) {
  const platform::EmptyResult emptied =
      platform::EmptyPlainFile(ErrorLogPath().c_str(), jobFiles);
  // Leaving here skips the pause too; a failed emptying, by contrast, prints its line and still
  // pauses.
  if (emptied == platform::EmptyResult::NoPlainFile) return;
  if (emptied == platform::EmptyResult::Failed) platform::StdOut("Cannot empty previous log file");
  if (pause) Pause(hooks, 500);
}

void AppendErrorReport(const std::string& programFileName, const std::string& commandTail,
                       const std::string& errorDescription, int fileErrorFlag,
                       int32_t returnCode, const std::vector<platform::FileIdentity>& jobFiles) {
  const std::string date = platform::LocalDateText();
  const std::string time = platform::LocalTimeText();
  std::string report = "Error Running Program " + programFileName + " on " + date + " at " +
                       time + "\r\n";
  report += "COMMAND LINE: '" + commandTail + "'\r\n";
  report += "ERROR DESCRIPTION:\r\n";
  report += errorDescription + "\r\n";
  // Only the value 1 adds this line; any other flag leaves it out.
  if (fileErrorFlag == 1) report += "File Error is " + common::BlankSignedText(1) + " \r\n";
  report += "SEGSWEEP ends with return code" + common::BlankSignedText(returnCode) + "\r\n";
  // The end line shows the default name even when the variable sends the log elsewhere.
  report += std::string(" ** END OF ") + ErrorLogName + " **\r\n";
  const std::string log = ErrorLogPath();
  std::string reason;
  // The console may be gone or be the job's data; standard error is where a
  // lost report is named.
  if (!platform::AppendToPlainFile(log.c_str(), report, jobFiles, &reason))
    platform::WriteStandardError(
        common::FormatMask("Cannot write error log '&': &", {log, reason}));
}

}  // namespace jobcontrol
