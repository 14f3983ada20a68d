// The job driver: one command line, one job, one exit code.
#include <new>
#include <string>
#include <vector>

#include "jobcontrol/file_job.h"
#include "jobcontrol/job.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/job_request.h"
#include "jobcontrol/pauses.h"
#include "jobcontrol/report.h"
#include "platform/platform.h"

namespace jobcontrol {
namespace {

// A quiet run's console: every line is dropped, for as long as it lives.
struct QuietConsole {
  explicit QuietConsole(bool quiet) : quiet(quiet) {
    if (quiet) platform::SetConsoleCapture(&Drop, nullptr);
  }
  ~QuietConsole() {
    if (quiet) platform::SetConsoleCapture(nullptr, nullptr);
  }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
  static void Drop(void*, std::string_view) {}
  const bool quiet;
};

// Answers --help and --version on the standard output.
int32_t AnswerInformationRequest(const ProgramOptions& options) {
  // The answer is the data of such a run: a standard output that the caller
  // closed fails it.
  const std::string reason = platform::StandardStreamClosedReason(platform::StandardStream::Output);
  if (!reason.empty()) {
    platform::WriteStandardError(ProgramFileName() + ": Cannot write standard output: " + reason);
    return 1;
  }
  // Not the job's console report: plain LF lines, as other programs answer,
  // written in one piece, so that a failed write (a full device) is seen.
  platform::OutputFile output;
  output.PrepareStandardOutput();
  platform::SystemError error;
  if (!output.WriteWhole(options.help ? HelpText(ProgramFileName()) : VersionText(), &error)) {
    // As a `-` output whose reader went away: quietly, by that signal.
    if (output.ReaderGone()) return 128 + platform::BrokenPipeSignal();
    platform::WriteStandardError(ProgramFileName() + ": write error: " + error.text);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t RunProgram(const ProgramOptions& options, const JobHooks* hooks) {
  if (!options.refusal.empty()) {
    const std::string program = ProgramFileName();
    platform::WriteStandardError(program + ": " + options.refusal);
    platform::WriteStandardError("Try '" + program + " --help' for more information.");
    return 1;
  }
  if (options.help || options.version) return AnswerInformationRequest(options);
  if (options.outDir.empty() && !options.test &&
      (!options.layout.empty() || options.keepPaths || options.jobs != 0)) {
    platform::WriteStandardError(ProgramFileName() +
                                 ": --layout, --keep-paths and --jobs go with --out-dir or -t");
    return 1;
  }
  if (!options.split.empty() && (options.outDir.empty() || options.test)) {
    platform::WriteStandardError(ProgramFileName() + ": --split goes with --out-dir, not with -t");
    return 1;
  }
  if (options.test || !options.outDir.empty() || !options.files0From.empty())
    return RunBatch(options, hooks);
  JobSettings settings = options.settings;
  settings.report = options.report;
  settings.hint = HintForOperands(options.operands);
  const std::string tail = CommandTailFromOperands(options.operands);
  if (settings.report == "-" && ParseJobRequest(tail).output == StandardStreamName) {
    platform::WriteStandardError(ProgramFileName() +
                                 ": the report and the output cannot both be the standard output");
    return 1;
  }
  return RunJob(tail, hooks, settings);
}

bool CheckOutputPath(const std::string& name) {
  platform::OutputFile output;
  output.Prepare(name.c_str());
  return output.Usable();
}

namespace {

// The pauses of a run: none when quiet or asked for none.
bool Pauses(const JobSettings& settings) { return !settings.quiet && !settings.noPause; }

// The end of a run's console: the return code, the final pause (a key ends
// it early) and the close. A failure is one line on standard error too when
// the run is quiet, or when the console lines go where nobody may look (the
// standard output is no terminal) and the standard error is elsewhere; an
// interruption is said by the exit status alone there.
void EndRun(Job& job) {
  // A report that could not be written has said so already.
  if (job.returnCode != 0 && job.returnCode <= 128 && !job.errorDescription.empty() &&
      (job.settings.quiet || FailureAlsoOnStandardError(job.consoleOnError))) {
    platform::WriteStandardError(job.programFileName + ": " + job.FailureLine());
    if (job.fileErrorFlag == 1 && !job.settings.hint.empty())
      platform::WriteStandardError(job.programFileName + ": " + job.settings.hint);
  }
  if (job.settings.quiet) return;
  job.meter.Erase();
  SayRunEnd(job.hooks, job.returnCode, Pauses(job.settings), job.finalPause);
}

}  // namespace

int32_t RunJob(const std::string& commandTail, const JobHooks* hooks, const JobSettings& settings) {
  const QuietConsole console(settings.quiet);
  // The command is looked at before anything is printed or emptied: an
  // output that is the standard output takes the console lines to standard
  // error, and neither the input nor the output can serve as the log.
  const std::vector<std::string> items = SplitCommandItems(commandTail);
  NamedFiles files;
  LookAtNames(items, &files);
  const bool consoleOnError =
      settings.report == "-" || (items.size() >= 2 && files.output.IsStandardOutput());
  platform::SetConsoleToStandardError(consoleOnError);
  std::vector<platform::FileIdentity> kept = KeptFiles(files);
  if (!settings.report.empty()) {
    // The standard input is read whole before the report is written, but
    // the caller's file behind it must not be replaced.
    std::vector<platform::FileIdentity> jobFiles = kept;
    platform::FileEntry standardInput;
    if (!items.empty() && items[0] == StandardStreamName &&
        platform::LookupStandardStream(platform::StandardStream::Input, &standardInput) &&
        !standardInput.isTwoWay)
      jobFiles.push_back(standardInput.identity);
    files.reportUsable =
        PrepareReport(settings.report, jobFiles,
                      items.size() >= 2 && items[1] != StandardStreamName
                          ? std::vector<std::string>{items[1]}
                          : std::vector<std::string>{},
                      "job's", &files.report, &files.reportRefusal);
    if (files.report.Identity().Known()) kept.push_back(files.report.Identity());
  }
  ErrorLog log;
  PrepareErrorLog(kept, &log);
  ResetErrorLog(hooks, log, Pauses(settings));
  Job job{hooks, settings, &files, commandTail, ProgramFileName()};
  job.consoleOnError = consoleOnError;
  if (!settings.quiet) {
    ShowBanner();
    if (Pauses(settings)) Pause(hooks, BannerPause);
    job.Say("Command line:" + commandTail);
  }
  if (int signal = platform::InterruptSignal(); signal != 0) {
    job.Interrupted(signal);
  } else {
    try {
      job.Run();
    } catch (const std::bad_alloc&) {
      // Memory ran out in the clean job (its record arrays grow with the
      // input). The unwinding has removed whatever it had made: the output's
      // temporary file is gone and an existing output is as it was.
      job.Fail("Not enough memory for the job");
    }
  }
  if (job.silentEnd) return job.returnCode;
  if (job.returnCode != 0)
    AppendErrorReport(job.programFileName, job.commandTail, job.errorDescription, job.fileErrorFlag,
                      job.returnCode, log);
  if (files.reportUsable) {
    FileJobOutcome outcome;
    outcome.returnCode = job.returnCode;
    outcome.description = job.errorDescription;
    outcome.cleanRan = job.cleanRan;
    outcome.clean = job.cleanResult;
    outcome.strict = settings.strict;
    // A command text that cannot run still names its input in the report.
    const std::string input =
        job.inputName.empty() && job.returnCode != 0 && !items.empty() ? items[0] : job.inputName;
    const std::string line = items.empty() ? RefusalReportLine(job.errorDescription)
                                           : ReportLine(input, job.outputName, outcome);
    switch (WriteReport(settings.report, &files.report, line)) {
      case ReportWritten::Written: break;
      case ReportWritten::Failed:
        if (job.returnCode == 0) job.returnCode = 1;
        break;
      case ReportWritten::ReaderGone:
        // As a `-` output whose reader went away: the run ends quietly.
        return 128 + platform::BrokenPipeSignal();
    }
  }
  EndRun(job);
  return job.returnCode;
}

}  // namespace jobcontrol
