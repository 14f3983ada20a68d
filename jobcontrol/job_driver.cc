// The job driver: one command line, one job, one exit code.
#include <cctype>
#include <new>
#include <string>
#include <vector>

#include "common/text_format.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/file_job.h"
#include "jobcontrol/pauses.h"
#include "jobcontrol/progress.h"
#include "jobcontrol/report.h"
#include "platform/platform.h"
#include "writer/writer.h"

namespace jobcontrol {
namespace {

// The description buffer shares the writer's limit; file names have the
// platform's.
using writer::MaxDescription;
constexpr int BannerPause = 1000;
constexpr int EndOfJobPause = 5000;
// A job that writes fewer segments fails and leaves no output.
constexpr int64_t FewestSegments = 3;

bool NameFits(const std::string& name) { return name.size() <= platform::MaxPathLength(); }

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> SplitItems(const std::string& tail) {
  std::vector<std::string> items;
  if (tail.empty()) return items;
  size_t from = 0;
  for (;;) {
    size_t cut = tail.find(';', from);
    items.push_back(Trimmed(std::string_view(tail).substr(
        from, cut == std::string::npos ? std::string::npos : cut - from)));
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  if (items.size() > 2) items[2] = UpperCase(items[2]);
  return items;
}

// The record length of item 4: digits only, not zero, within 32 bits.
bool ParseRecordLength(const std::string& item, int32_t* length) {
  if (item.find_first_not_of("0123456789") != std::string::npos) return false;
  int64_t value = 0;
  for (char c : item) {
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return false;
  }
  if (value == 0) return false;
  *length = static_cast<int32_t>(value);
  return true;
}

bool IsOneOf(const std::string& text, std::initializer_list<std::string_view> options) {
  for (std::string_view option : options)
    if (text == option) return true;
  return false;
}

// The options of the command text and the layouts they name.
constexpr struct {
  std::string_view option;
  writer::Layout layout;
} LayoutOptions[] = {
    {"/W", writer::Layout::Wrapped},      {"/U", writer::Layout::Unwrapped},
    {"/LS", writer::Layout::UnwrappedLf}, {"/M", writer::Layout::CrLfOnly},
    {"/L", writer::Layout::LfOnly},       {"/B", writer::Layout::Blocked},
    {"/BL", writer::Layout::BlockedLf},
};

bool FindLayout(std::string_view option, writer::Layout* layout) {
  for (const auto& known : LayoutOptions)
    if (known.option == option) {
      *layout = known.layout;
      return true;
    }
  return false;
}

JobRequest Refusal(std::vector<std::string> lines) {
  JobRequest request;
  request.refusal = std::move(lines);
  return request;
}

// The name that stands for the standard input (as input) and output.
constexpr std::string_view StandardStreamName = "-";

// The files a job names, each name looked at once, before anything is
// printed or emptied: the input (or the standard input for "-") and the
// output, prepared here and handed to the writer as it was prepared, so
// that every check of its name asks what Prepare found.
struct NamedFiles {
  bool inputFound = false;  // something of the input's name exists
  platform::FileEntry input{};
  platform::SystemError inputError;  // why nothing was found
  platform::OutputFile output;  // not prepared without a usable name
  // The report (--report), prepared when one is asked for, and the line
  // that refuses the job when it cannot be written or is one of its files.
  platform::OutputFile report;
  bool reportUsable = false;
  std::string reportRefusal;
};

void LookAtNames(const std::vector<std::string>& items, NamedFiles* files) {
  if (!items.empty())
    files->inputFound = items[0] == StandardStreamName
                            ? platform::LookupStandardStream(platform::StandardStream::Input,
                                                             &files->input)
                            : NameFits(items[0]) &&
                                  platform::LookupFile(items[0].c_str(), &files->input,
                                                       &files->inputError);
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

// The input of a job as the clean job takes it.
struct JobInput {
  platform::MappedFile input;
  scanengine::ScanStatus inputStatus = scanengine::StatusNoError;
  std::string inputReason;  // the system's reason for a 102
};

bool SignalArrived(void*) { return platform::InterruptSignal() != 0; }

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

struct Job {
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

  void Fail(std::string text) { FailInLines({std::move(text)}); }

  // A console line: the progress line makes room for it.
  void Say(std::string_view line) {
    if (batchNotices != nullptr) return;
    meter.Erase();
    platform::StdOut(line);
  }

  // The clean job's lines go to the console; its notices also to a quiet
  // run's standard error.
  static void JobLine(void* context, std::string_view line) {
    static_cast<Job*>(context)->Say(line);
  }
  static void JobText(void* context, std::string_view text) {
    Job& job = *static_cast<Job*>(context);
    if (job.batchNotices != nullptr) return;
    job.meter.Erase();
    platform::StdOutLines(text);
  }
  static void JobNotice(void* context, std::string_view line) {
    Job& job = *static_cast<Job*>(context);
    if (job.batchNotices != nullptr)
      job.batchNotices->emplace_back(line);
    else if (job.settings.quiet)
      platform::WriteStandardError(job.programFileName + ": " + job.inputName + ": " +
                                   std::string(line));
    else
      job.Say(line);
  }
  static void JobProgress(void* context, bool writing, uint64_t done, uint64_t total) {
    Job& job = *static_cast<Job*>(context);
    if (job.batchNotices == nullptr) job.meter.Update(writing, done, total);
  }

  // A quiet run's one line for a failure.
  void SayQuietFailure() const {
    platform::WriteStandardError(programFileName + ": " +
                                 (inputName.empty() ? std::string() : inputName + ": ") +
                                 OneLine(errorDescription));
  }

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
    if (text.size() > MaxDescription) text.resize(MaxDescription);
    errorDescription = std::move(text);
    const std::string_view shown = errorDescription;
    size_t from = 0;
    for (std::string_view line : lines) {
      if (from > shown.size()) break;
      Say(shown.substr(from, line.size()));
      from += line.size() + 2;
    }
    returnCode = 1;
  }

  // A job stopped by `signal`: the description says so (unless the failing
  // step already did) and the return code tells the caller which signal.
  void Interrupted(int signal) {
    const std::string text = platform::InterruptionText(signal);
    if (returnCode == 0 || errorDescription.find(text) == std::string::npos)
      Fail("Job " + text);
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
  void Report(const JobRequest& request, const writer::CleanResult& result);
};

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
    Fail("Can't Find Input File '" + inputName + "': " + reason);
    return false;
  }
  std::string reason = platform::NameTooLongError().text;
  if (!checkOnly && !toStandardOutput && !(NameFits(outputName) && output.Usable(&reason))) {
    fileErrorFlag = 1;
    Fail("Invalid / unavailable output file path or filename '" + outputName + "': " + reason);
    return false;
  }
  // Names that are spelled differently can still be one file; writing the
  // output would then destroy the input before it is read back. The standard
  // input is read whole before anything is written, so it may be any file.
  if (!checkOnly && !fromStandardInput &&
      (inputName == outputName || platform::SameFile(output.Identity(), input.identity))) {
    Fail("Input File name may not equal output filename:" + inputName);
    return false;
  }
  // The standard input is read whole before anything is written, but the
  // caller's input file would then be written over (`- - < f 1<> f`),
  // added to (`>> f`) or replaced (`- f < f`): refused, unless it carries
  // two streams (a socket, a terminal, /dev/null).
  platform::FileEntry standardInput;
  if (fromStandardInput &&
      platform::LookupStandardStream(platform::StandardStream::Input, &standardInput) &&
      !standardInput.isTwoWay && platform::SameFile(output.Identity(), standardInput.identity)) {
    Fail("Input file is the output file:" + outputName);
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
  clean.inputName = request.input;
  clean.outputName = request.output;
  clean.openedByName = request.input != StandardStreamName;
  clean.layout = request.layout;
  clean.recordLength = request.recordLength;
  clean.fewestSegments = FewestSegments;
  clean.checkOnly = checkOnly;
  clean.lines = writer::LineSink{this, &JobLine, &JobText, &JobNotice};
  clean.stop = writer::StopToken{nullptr, &SignalArrived};
  clean.progress = writer::ProgressSink{this, &JobProgress};
  // With --progress the line is there from the start.
  meter.Update(false, 0, input.input.size());
  cleanResult = writer::Clean(clean);
  cleanRan = true;
  meter.Erase();
  Report(request, cleanResult);
}

bool Job::OpenInput(const JobRequest& request, JobInput* opened) {
  const bool fromStandardInput = request.input == StandardStreamName;
  if (fromStandardInput) {
    std::string reason;
    // The clean job takes inputs of any size: all of the standard input is
    // read, as far as the spool's folder holds it.
    if (!platform::SpoolStandardInput(UINT64_MAX, &opened->input, &reason)) {
      fileErrorFlag = 1;
      Fail("Can't read the input from standard input: " + reason);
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

void Job::Report(const JobRequest& request, const writer::CleanResult& result) {
  switch (result.outcome) {
    case writer::CleanOutcome::Cleaned:
    case writer::CleanOutcome::TooFewSegments:
      break;
    case writer::CleanOutcome::Stopped:
      Fail("Scan of file '" + request.input + "' " +
           platform::InterruptionText(platform::InterruptSignal()));
      return Interrupted(platform::InterruptSignal());
    case writer::CleanOutcome::ReaderGone:
      silentEnd = true;
      returnCode = 128 + platform::BrokenPipeSignal();
      return;
    default:
      // The clean job has said it already.
      errorDescription = result.description;
      returnCode = 1;
      if (int signal = platform::InterruptSignal(); signal != 0) Interrupted(signal);
      return;
  }
  const int64_t n = result.segmentsWritten;
  if (checkOnly) {
    if (n >= FewestSegments) Say(request.input + ": OK," + common::GroupedCountText(n) + " segments");
  } else {
    Say("Wrote " + common::GroupedCountText(n) + " segments to ouput");
  }
  returnCode = n >= FewestSegments ? 0 : 1;
  if (returnCode == 1)
    Fail("Wrote less than 3 segments, input cannot contain any valid ANSI Interchanges");
}

}  // namespace

JobRequest ParseJobRequest(const std::string& commandTail) {
  const std::vector<std::string> items = SplitItems(commandTail);
  const std::string option = items.size() > 2 ? items[2] : std::string();
  writer::Layout layout = writer::Layout::Unwrapped;
  const bool known = FindLayout(option, &layout);
  const bool blocked = known && IsBlocked(layout);
  switch (items.size()) {
    case 0: {
      JobRequest request = Refusal({"No Command Line Supplied."});
      request.showUsage = true;
      return request;
    }
    case 1:
      if (IsOneOf(UpperCase(Trimmed(commandTail)), {"/H", "-H", "/?", "-?"})) {
        JobRequest request;
        request.kind = JobRequest::Kind::Help;
        return request;
      }
      return Refusal({"When only one parameter suppled, must be help request /H, -H, /? or -?."});
    case 2:
      break;
    case 3:
      if (blocked)
        return Refusal(
            {"Parameter four (blocked record length) required when output option is " + option});
      if (!known) return Refusal({"Invalid output option '" + option + "'"});
      break;
    case 4:
      if (!blocked)
        return Refusal({"Parameter four (blocked record length) used only when output option is "
                        "'/B' or '/BL'"});
      break;
    default:
      return Refusal({"Command line '" + commandTail + "'",
                      "does not contain two, three or four items separated by ';'"});
  }
  JobRequest request;
  request.kind = JobRequest::Kind::Job;
  request.input = items[0];
  request.output = items[1];
  request.layout = layout;
  request.defaultLayout = items.size() == 2;
  if (items.size() == 4 && !ParseRecordLength(items[3], &request.recordLength))
    request.recordLength = 0;
  return request;
}

namespace {

bool Interactive(const JobHooks* hooks) {
  return hooks != nullptr && hooks->interactive != nullptr
             ? hooks->interactive()
             : platform::InteractiveConsole();
}

// A pause through hooks->sleep when set, else the `real` one; only when the
// job is interactive.
void TakePause(const JobHooks* hooks, int milliseconds, void (*real)(int)) {
  if (!Interactive(hooks)) return;
  if (hooks != nullptr && hooks->sleep != nullptr) {
    hooks->sleep(milliseconds);
  } else {
    real(milliseconds);
  }
}

}  // namespace

void Pause(const JobHooks* hooks, int milliseconds) {
  TakePause(hooks, milliseconds, &platform::Sleep);
}

void FinalPause(const JobHooks* hooks, int milliseconds) {
  TakePause(hooks, milliseconds, &platform::PauseUntilKey);
}

int WaitForKey(const JobHooks* hooks) {
  if (!Interactive(hooks)) return 0;
  if (hooks != nullptr && hooks->waitForKeyPress != nullptr) return hooks->waitForKeyPress();
  return platform::WaitForKeyPress();
}

namespace {

// Answers --help and --version on the standard output.
int32_t AnswerInformationRequest(const ProgramOptions& options) {
  // The answer is the data of such a run: a standard output that the caller
  // closed fails it.
  const std::string reason = platform::StandardStreamClosedReason(platform::StandardStream::Output);
  if (!reason.empty()) {
    platform::WriteStandardError(ProgramFileName() + ": Cannot write standard output: " + reason);
    return 1;
  }
  // Gathered and written in one piece, so that a failed write (a full
  // device, a pipe without reader) is seen and fails the run.
  std::string answer;
  platform::SetConsoleCapture(
      [](void* context, std::string_view line) {
        static_cast<std::string*>(context)->append(line).append("\r\n");
      },
      &answer);
  if (options.help) {
    ShowHelp(ProgramFileName());
  } else {
    ShowVersion();
  }
  platform::SetConsoleCapture(nullptr, nullptr);
  platform::OutputFile output;
  output.PrepareStandardOutput();
  std::string error;
  if (output.WriteWhole(answer, &error)) return 0;
  // As a `-` output whose reader went away: quietly, by that signal.
  if (output.ReaderGone()) return 128 + platform::BrokenPipeSignal();
  platform::WriteStandardError(ProgramFileName() + ": write error: " + error);
  return 1;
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
  if (options.test || !options.outDir.empty() || !options.files0From.empty())
    return RunBatch(options, hooks);
  JobSettings settings = options.settings;
  settings.report = options.report;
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
// it early) and the close.
void EndRun(Job& job) {
  if (job.settings.quiet) {
    // A report that could not be written has said so already.
    if (job.returnCode != 0 && !job.errorDescription.empty()) job.SayQuietFailure();
    return;
  }
  job.Say("End of Job with Return Code" + common::BlankSignedText(job.returnCode));
  if (Pauses(job.settings)) FinalPause(job.hooks, job.finalPause);
  job.Say("$CON:CLOSE");
}

}  // namespace

int32_t RunJob(const std::string& commandTail, const JobHooks* hooks,
               const JobSettings& settings) {
  const QuietConsole console(settings.quiet);
  // The command is looked at before anything is printed or emptied: an
  // output that is the standard output takes the console lines to standard
  // error, and neither the input nor the output can serve as the log.
  const std::vector<std::string> items = SplitItems(commandTail);
  NamedFiles files;
  LookAtNames(items, &files);
  platform::SetConsoleToStandardError(settings.report == "-" ||
                                      (items.size() >= 2 && files.output.IsStandardOutput()));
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
    AppendErrorReport(job.programFileName, job.commandTail, job.errorDescription,
                      job.fileErrorFlag, job.returnCode, log);
  if (files.reportUsable) {
    FileJobOutcome outcome;
    outcome.returnCode = job.returnCode;
    outcome.description = job.errorDescription;
    outcome.cleanRan = job.cleanRan;
    outcome.clean = job.cleanResult;
    // A command text that cannot run still names its input in the report.
    const std::string input = job.inputName.empty() && !items.empty() ? items[0] : job.inputName;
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


std::string ProgramFileName() {
  const std::string path = platform::ExecutablePath();
  std::string name(platform::FileNamePart(path));
  if (!NameFits(name)) name.resize(platform::MaxPathLength());
  return name;
}

std::string OneLine(const std::string& description) {
  std::string text = description;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.replace(at, 2, "; ");
  return text;
}

FileJobOutcome RunFileJob(const FileJobRequest& request, const JobSettings& settings,
                          const ErrorLog& log) {
  FileJobOutcome outcome;
  std::vector<std::string> items = {request.input};
  if (!request.checkOnly) items.push_back(request.output);
  NamedFiles files;
  LookAtNames(items, &files);
  Job job(nullptr, settings, &files, request.commandTail, request.programFileName);
  job.batchNotices = &outcome.notices;
  job.checkOnly = request.checkOnly;
  job.inputName = request.input;
  JobRequest named;
  named.kind = JobRequest::Kind::Job;
  named.input = request.input;
  named.output = request.output;
  named.layout = request.layout;
  named.recordLength = request.recordLength;
  try {
    if (int signal = platform::InterruptSignal(); signal != 0) {
      job.Interrupted(signal);
    } else if (job.CheckNames(named)) {
      job.Clean(named);
    }
  } catch (const std::bad_alloc&) {
    job.Fail("Not enough memory for the job");
  }
  if (job.returnCode != 0)
    AppendErrorReport(job.programFileName, job.commandTail, job.errorDescription,
                      job.fileErrorFlag, job.returnCode, log);
  outcome.returnCode = job.returnCode;
  outcome.description = job.errorDescription;
  outcome.cleanRan = job.cleanRan;
  outcome.clean = job.cleanResult;
  return outcome;
}

}  // namespace jobcontrol
