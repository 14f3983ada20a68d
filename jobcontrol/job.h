// One job of the program, a single job's or a batch's: its names looked at
// once, checked, its input opened and the clean job run, its lines said and
// its result turned into a return code. Internal to jobcontrol.
#ifndef SEGSWEEP_JOBCONTROL_JOB_H_
#define SEGSWEEP_JOBCONTROL_JOB_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/file_job.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/job_request.h"
#include "jobcontrol/pauses.h"
#include "jobcontrol/piece_files.h"
#include "jobcontrol/progress.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "writer/writer.h"

namespace jobcontrol {

// A job that writes fewer segments fails and leaves no output.
inline constexpr int64_t FewestSegments = 3;

// The name that stands for the standard input (as input) and output.
inline constexpr std::string_view StandardStreamName = "-";

// True when `name` is no longer than the platform's paths may be.
bool NameFits(const std::string& name);

// The files a job names, each name looked at once, before anything is
// printed or emptied: the input (or the standard input for "-") and the
// output, prepared here and handed to the writer as it was prepared, so
// that every check of its name asks what Prepare found.
struct NamedFiles {
  bool inputFound = false;  // something of the input's name exists
  platform::FileEntry input{};
  platform::SystemError inputError;  // why nothing was found
  platform::OutputFile output;       // not prepared without a usable name
  // The report (--report), prepared when one is asked for, and the line
  // that refuses the job when it cannot be written or is one of its files.
  platform::OutputFile report;
  bool reportUsable = false;
  std::string reportRefusal;
};

// Looks at the input and output that `items` (the command text's) name,
// into *files.
void LookAtNames(const std::vector<std::string>& items, NamedFiles* files);

// The files the error log never empties or writes into: the job's input and
// output as their names led when the job began.
std::vector<platform::FileIdentity> KeptFiles(const NamedFiles& files);

// The input of a job as the clean job takes it.
struct JobInput {
  platform::MappedFile input;
  scanengine::ScanStatus inputStatus = scanengine::StatusNoError;
  std::string inputReason;  // the system's reason for a 102
};

// One job, and the observer of its clean job: the clean job's lines go to
// the console, its notices also to a quiet run's standard error; a batch's
// job keeps its notices and shows nothing.
struct Job : writer::JobObserver {
  Job(const JobHooks* hooks, const JobSettings& settings, NamedFiles* files,
      std::string commandTail, std::string programFileName)
      : hooks(hooks),
        settings(settings),
        files(files),
        commandTail(std::move(commandTail)),
        programFileName(std::move(programFileName)) {}

  const JobHooks* hooks;
  const JobSettings& settings;
  NamedFiles* files;
  std::string commandTail;
  std::string programFileName;
  ProgressMeter meter{settings};
  // Only the checks before the writing, and no output (a batch's -t).
  bool checkOnly = false;
  std::string inputName;   // the input as the quiet failure line names it
  std::string outputName;  // the output as the report names it
  std::string errorDescription;
  // What the failure's one line (FailureLine) names: the file it is about
  // when that is not the input, and for a file error the system's reason,
  // which the line gives alone.
  std::string failedFile;
  std::string failedReason;
  // The console lines go to standard error (the output or the report is the
  // standard output).
  bool consoleOnError = false;
  int fileErrorFlag = 0;
  int32_t returnCode = 0;
  int finalPause = EndOfJobPause;
  // The output's reader went away: the run ends by the signal a pipeline's
  // programs end by, saying nothing and reporting nothing.
  bool silentEnd = false;
  // A batch's job: nothing on the console, the notices kept here.
  std::vector<std::string>* batchNotices = nullptr;
  // The clean job's result, once it ran.
  bool cleanRan = false;
  writer::CleanResult cleanResult;
  // A batch's split: where its pieces go, and at which level.
  PieceTarget* pieces = nullptr;
  writer::SplitLevel splitLevel = writer::SplitLevel::Interchange;
  // A batch's job: the other inputs' interchanges.
  writer::InterchangeLedger ledger;
  // A batch's job: a replaced output is left finished but unpublished, for
  // the batch to flush with others and publish (writer::CleanRequest).
  bool publishLater = false;

  void Fail(std::string text) { FailInLines({std::move(text)}); }

  // A console line: the progress line makes room for it.
  void Say(std::string_view line) {
    if (batchNotices != nullptr) return;
    meter.Erase();
    platform::StdOut(line);
  }

  // Once a signal has come, what fails because of it is left unsaid: the
  // job says that it was interrupted, and no more.
  void Line(std::string_view line) override {
    if (platform::InterruptSignal() != 0) return;
    Say(line);
  }
  void Text(std::string_view text) override {
    if (batchNotices != nullptr || platform::InterruptSignal() != 0) return;
    meter.Erase();
    platform::StdOutLines(text);
  }
  void Notice(std::string_view line) override {
    if (batchNotices != nullptr)
      batchNotices->emplace_back(line);
    else if (settings.quiet)
      platform::WriteStandardError(programFileName + ": " + inputName + ": " + std::string(line));
    else
      Say(line);
  }
  void Progress(bool writing, uint64_t done, uint64_t total) override {
    if (batchNotices == nullptr) meter.Update(writing, done, total);
  }
  // A signal arrived.
  bool StopNow() override { return platform::InterruptSignal() != 0; }

  // The failure in one line, as compilers and grep place an error, without
  // the program's name: "bad.x12:27:1: GS segment not allowed here (scan
  // status 110, file offset 785)", "nosuch.x12: No such file or directory".
  std::string FailureLine() const;

  // A failure described in `lines`: the description joins them with CR LF
  // (the log shows them as lines of their own) and is cut to MaxDescription;
  // the console shows each of what is left as a line of its own, so that a
  // name inside one cannot break it.
  void FailInLines(const std::vector<std::string>& lines) {
    std::string text;
    bool first = true;
    for (std::string_view line : lines) {
      if (!first) text += "\r\n";
      first = false;
      text += line;
    }
    if (text.size() > writer::MaxDescription) text.resize(writer::MaxDescription);
    errorDescription = std::move(text);
    returnCode = 1;
    // A failure that a signal caused is said as the interruption.
    if (platform::InterruptSignal() != 0) return;
    const std::string_view shown = errorDescription;
    size_t from = 0;
    for (std::string_view line : lines) {
      if (from > shown.size()) break;
      Say(shown.substr(from, line.size()));
      from += line.size() + 2;
    }
  }

  // A job stopped by `signal`: one line says so, in place of whatever the
  // failing step would have said, and the return code tells the caller
  // which signal.
  void Interrupted(int signal) {
    errorDescription = "Job interrupted by " + platform::InterruptionName(signal);
    fileErrorFlag = 0;
    failedFile.clear();
    failedReason.clear();
    if (batchNotices == nullptr) {
      meter.Erase();
      platform::StdOut(errorDescription);
    }
    returnCode = 128 + signal;
    finalPause = 0;
  }

  // Steps 8 to 17; returns with returnCode set. A help request clears the
  // final pause.
  void Run();
  void AnswerHelp();
  // The checks of the names and of the record length, which come after
  // them; false, with the failure reported, when one fails.
  bool CheckNames(const JobRequest& request);
  // Opens the input, runs the clean job on it and the prepared output, and
  // reports it.
  void Clean(const JobRequest& request);
  // False, with the failure reported, when the standard input cannot be
  // read; an input that cannot be opened or mapped is the clean job's to
  // report, by opened->inputStatus.
  bool OpenInput(const JobRequest& request, JobInput* opened);
  // Turns the clean job's result into the job's lines and return code.
  void TakeResult(const JobRequest& request, const writer::CleanResult& result);
};

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_JOB_H_
