// One job of the program: the checks of its names, the clean job and what
// its result says.
#include "jobcontrol/job.h"

#include <string>
#include <vector>

#include "common/text_format.h"
#include "jobcontrol/file_job.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/pauses.h"
#include "platform/platform.h"
#include "writer/writer.h"

namespace jobcontrol {
bool NameFits(const std::string& name) { return name.size() <= platform::MaxPathLength(); }

void LookAtNames(const std::vector<std::string>& items, NamedFiles* files) {
  if (!items.empty())
    files->inputFound =
        items[0] == StandardStreamName
            ? platform::LookupStandardStream(platform::StandardStream::Input, &files->input)
            : NameFits(items[0]) &&
                  platform::LookupFile(items[0].c_str(), &files->input, &files->inputError);
  if (items.size() < 2) return;
  if (items[1] == StandardStreamName)
    files->output.PrepareStandardOutput();
  else if (NameFits(items[1]))
    files->output.Prepare(items[1].c_str());
}

// The files the error log never empties or writes into: the job's input and
// output as their names led when the job began.
std::vector<platform::FileIdentity> KeptFiles(const NamedFiles& files) {
  std::vector<platform::FileIdentity> kept;
  if (files.inputFound) kept.push_back(files.input.identity);
  if (files.output.Identity().Known()) kept.push_back(files.output.Identity());
  return kept;
}

void Job::Run() {
  const JobRequest request = ParseJobRequest(commandTail);
  switch (request.kind) {
    case JobRequest::Kind::Refused:
      FailInLines(request.refusal);
      if (request.showUsage) ShowUsage(programFileName, ";");
      return;
    case JobRequest::Kind::Help:
      return AnswerHelp();
    case JobRequest::Kind::Job:
      inputName = request.input;
      outputName = request.output;
      if (!CheckNames(request)) return;
      return Clean(request);
  }
}

std::string Job::FailureLine() const {
  const std::string& file = failedFile.empty() ? inputName : failedFile;
  const std::string named = file.empty() ? std::string() : file + ": ";
  if (!(cleanRan && cleanResult.outcome == writer::CleanOutcome::ScanFailed))
    return named + (failedReason.empty() ? OneLine(errorDescription) : failedReason);
  const writer::CleanResult& scan = cleanResult;
  const std::string status = std::to_string(scan.scanStatus);
  if (scan.offset == writer::NoOffset || scan.scanStatus == scanengine::StatusUnexpectedEnd) {
    // No segment to point at: the description says what and where in its
    // own words (the envelope left open, the system's reason).
    std::string words = OneLine(errorDescription);
    const std::string prefix = "Error in Scan (" + status + "):";
    if (words.starts_with(prefix)) words.erase(0, prefix.size());
    return named + words + " (scan status " + status + ")";
  }
  const std::string text = scanengine::ScanStatusText(scan.scanStatus) + " (scan status " +
                           status + ", file offset " + std::to_string(scan.offset) + ")";
  if (scan.facts.line == 0) return named + text;
  return file + ":" + std::to_string(scan.facts.line) + ":" + std::to_string(scan.facts.column) +
         ": " + text;
}

void Job::AnswerHelp() {
  ShowUsage(programFileName, ";");
  platform::StdOut("");
  platform::StdOut("Any key to exit...");
  WaitForKey(hooks);
  finalPause = 0;
  // Ctrl-C in the wait is no answer: the run ends by the signal.
  if (int signal = platform::InterruptSignal(); signal != 0) Interrupted(signal);
}

bool Job::CheckNames(const JobRequest& request) {
  const std::string& inputName = request.input;
  const std::string& outputName = request.output;
  // "-" stands for the standard input and output; a file of that name is
  // still reachable as "./-".
  const bool fromStandardInput = inputName == StandardStreamName;
  const bool toStandardOutput = outputName == StandardStreamName;
  const platform::FileEntry& input = files->input;
  platform::OutputFile& output = files->output;
  if (!files->reportRefusal.empty()) {
    fileErrorFlag = 1;
    Fail(files->reportRefusal);
    return false;
  }
  if (fromStandardInput && platform::IsTerminal(platform::StandardStream::Input)) {
    fileErrorFlag = 1;
    Fail("Can't read the input from a terminal: name an input file, or pipe or redirect "
         "the input into segsweep");
    return false;
  }
  // No file counts as hidden; directories, devices, FIFOs and sockets count
  // like system entries: not found. The reason says which.
  if (!fromStandardInput && !(files->inputFound && input.isRegular)) {
    fileErrorFlag = 1;
    const std::string reason = !NameFits(inputName) ? platform::NameTooLongError().text
                               : !files->inputFound ? files->inputError.text
                               : input.isDirectory  ? "is a folder"
                                                    : "is not a plain file";
    failedReason = reason;
    Fail("Can't Find Input File '" + inputName + "': " + reason);
    if (!settings.hint.empty()) Say(settings.hint);
    return false;
  }
  // A split's pieces are named and checked one by one as they are made.
  const bool oneOutput = !checkOnly && pieces == nullptr;
  platform::SystemError reason = platform::NameTooLongError();
  if (oneOutput && !toStandardOutput && !(NameFits(outputName) && output.Usable(&reason))) {
    fileErrorFlag = 1;
    failedFile = outputName;
    failedReason = reason.text;
    Fail("Invalid / unavailable output file path or filename '" + outputName + "': " +
         reason.text);
    return false;
  }
  // Names that are spelled differently can still be one file; writing the
  // output would then destroy the input before it is read back. The standard
  // input is read whole before anything is written, so it may be any file.
  if (oneOutput && !fromStandardInput &&
      (inputName == outputName || platform::SameFile(output.Identity(), input.identity))) {
    Fail("Input File name may not equal output filename: " + inputName);
    return false;
  }
  // The standard input is read whole before anything is written, but the
  // caller's input file would then be written over (`- - < f 1<> f`),
  // added to (`>> f`) or replaced (`- f < f`): refused, unless it carries
  // two streams (a socket, a terminal, /dev/null).
  platform::FileEntry standardInput;
  if (oneOutput && fromStandardInput &&
      platform::LookupStandardStream(platform::StandardStream::Input, &standardInput) &&
      !standardInput.isTwoWay && platform::SameFile(output.Identity(), standardInput.identity)) {
    Fail("Input file is the output file: " + outputName);
    return false;
  }
  if (IsBlocked(request.layout) && request.recordLength == 0) {
    Fail("Non-numeric or zero blocked record length in parameter four");
    return false;
  }
  return true;
}

void Job::Clean(const JobRequest& request) {
  if (checkOnly) {
    Say("Checking file " + request.input);
  } else {
    if (request.defaultLayout) Say("Using default output format option '/U'");
    Say("Cleaning file " + request.input + " ==> " + request.output);
  }
  if (int signal = platform::InterruptSignal(); signal != 0) return Interrupted(signal);
  JobInput input;
  if (!OpenInput(request, &input)) return;
  writer::CleanRequest clean;
  clean.input = &input.input;
  clean.inputStatus = input.inputStatus;
  clean.inputReason = input.inputReason;
  // Prepared when the job began, its name looked at once.
  clean.output = &files->output;
  files->output.SetFlushed(!settings.noSync);
  clean.inputName = request.input;
  clean.outputName = request.output;
  clean.openedByName = request.input != StandardStreamName;
  clean.layout = request.layout;
  clean.recordLength = request.recordLength;
  clean.fewestSegments = FewestSegments;
  clean.checkOnly = checkOnly;
  clean.publishLater = publishLater;
  if (pieces != nullptr) {
    clean.output = nullptr;
    clean.split = true;
    clean.splitLevel = splitLevel;
    clean.pieces = pieces->Files();
  }
  clean.strict = settings.strict;
  clean.ledger = ledger;
  clean.observer = this;
  // A batch draws its file count alone.
  const bool drawn = batchNotices == nullptr;
  if (drawn) meter.Update(false, 0, input.input.size());
  cleanResult = writer::Clean(clean);
  cleanRan = true;
  if (drawn && cleanResult.outcome == writer::CleanOutcome::Cleaned) {
    // Each phase ends at 100%, also one too short to be told.
    if (!checkOnly) meter.Update(true, 0, input.input.size());
    meter.PhaseComplete();
  }
  meter.Erase();
  TakeResult(request, cleanResult);
}

bool Job::OpenInput(const JobRequest& request, JobInput* opened) {
  const bool fromStandardInput = request.input == StandardStreamName;
  if (fromStandardInput) {
    platform::SystemError reason;
    // The clean job takes inputs of any size: all of the standard input is
    // read, as far as the spool's folder holds it.
    if (!platform::SpoolStandardInput(UINT64_MAX, &opened->input, &reason)) {
      fileErrorFlag = 1;
      failedReason = reason.text;
      Fail("Can't read the input from standard input: " + reason.text);
      if (int signal = platform::InterruptSignal(); signal != 0) Interrupted(signal);
      return false;
    }
  }
  platform::SystemError error;
  opened->inputStatus = fromStandardInput
                            ? writer::MapInput(&opened->input, &error)
                            : writer::OpenInput(request.input, &opened->input, &error);
  opened->inputReason = error.text;
  return true;
}

void Job::TakeResult(const JobRequest& request, const writer::CleanResult& result) {
  switch (result.outcome) {
    case writer::CleanOutcome::Cleaned:
    case writer::CleanOutcome::TooFewSegments:
      break;
    case writer::CleanOutcome::Stopped:
      return Interrupted(platform::InterruptSignal());
    case writer::CleanOutcome::ReaderGone:
      silentEnd = true;
      returnCode = 128 + platform::BrokenPipeSignal();
      return;
    default:
      // The clean job has said it already.
      if (result.outcome == writer::CleanOutcome::OutputFailed) failedFile = request.output;
      errorDescription = result.description;
      returnCode = 1;
      if (int signal = platform::InterruptSignal(); signal != 0) Interrupted(signal);
      return;
  }
  const int64_t n = result.segmentsWritten;
  if (checkOnly) {
    if (n >= FewestSegments)
      Say(request.input + ": OK," + common::GroupedCountText(n) + " segments");
  } else {
    Say("Wrote " + common::GroupedCountText(n) + " segments to ouput");
  }
  returnCode = n >= FewestSegments ? 0 : 1;
  if (returnCode == 1)
    Fail("Wrote less than 3 segments, input cannot contain any valid ANSI Interchanges");
}

}  // namespace jobcontrol
