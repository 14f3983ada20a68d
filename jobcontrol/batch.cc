// The batch form: many inputs, each a job of its own, run side by side on
// threads of one process, with one banner, one log, one summary and one
// report.
//
// Threads rather than processes: a job is mostly the mapped input and one
// output buffer, so a thread per running job costs little, starts at once
// (10,000 small files would otherwise pay for 10,000 process starts), and
// shares one console, one error log and one report without any exchange
// between processes. Nothing a job holds is shared with another: each has
// its own files, records and buffers, and the platform's console and
// signal state are safe to use from every thread. A signal is seen by every
// job at its next write, so one signal stops them all.
//
// A job's output is not flushed and named by the job: one more thread, the
// committer, flushes the outputs of the jobs that ended together and only
// then names them; a file's lines, report line and count wait for that.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text_format.h"
#include "jobcontrol/file_job.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/job_request.h"
#include "jobcontrol/pauses.h"
#include "jobcontrol/progress.h"
#include "jobcontrol/report.h"
#include "jobcontrol/run_interchanges.h"
#include "platform/platform.h"

namespace jobcontrol {
namespace {

// The files one running job holds open at most: its input, its output's
// folder and temporary file, and the error log while a failure is appended.
constexpr uint64_t JobFiles = 4;
// Kept free for the process beyond what it holds when the jobs start (the
// C library, a console that opens the terminal).
constexpr uint64_t SpareFiles = 16;
// The outputs of finished jobs are made durable in groups, as a database
// commits: one flush for a group, then each renamed. A group is flushed
// once it holds GroupOutputs, GroupWait after its first output came, or
// when no job runs any more. A finished output holds no open file.
constexpr size_t GroupOutputs = 64;
constexpr std::chrono::milliseconds GroupWait{50};

// What a batch is to do, each name checked before anything starts.
struct BatchPlan {
  std::vector<FileJobRequest> files;
  std::vector<platform::FileIdentity> kept;  // the inputs, outputs and report
};

// The counts in a line's own words: "41", "1,343,488".
std::string CountText(int64_t n) {
  const std::string text = common::GroupedCountText(n);
  return text.substr(text.find_first_not_of(' '));
}

// The inputs: the operands, then the NUL-separated names of --files0-from.
bool ListInputs(const ProgramOptions& options, std::vector<std::string>* inputs,
                std::string* refusal) {
  *inputs = options.operands;
  if (options.files0From.empty()) return true;
  std::string list;
  platform::SystemError error;
  if (!platform::ReadWholeFile(options.files0From, &list, &error)) {
    *refusal = "Cannot read the list of inputs '" + options.files0From + "': " + error.text;
    return false;
  }
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find('\0', from);
    if (end == std::string::npos) end = list.size();
    if (end == from) {
      *refusal = "The list of inputs '" + options.files0From + "' holds an empty name";
      return false;
    }
    inputs->push_back(list.substr(from, end - from));
    from = end + 1;
  }
  return true;
}

// The path under the output folder that `input` is written to: its last
// part, or with --keep-paths its relative path without "." parts, by the
// system's rules for paths. Refuses an absolute path or one that climbs
// with "..".
bool OutputPart(const std::string& input, bool keepPaths, std::string* part,
                std::string* refusal) {
  if (!keepPaths) {
    *part = platform::FileNamePart(input);
    if (part->empty() || *part == "." || *part == "..") {
      *refusal = "Input '" + input + "' names no file to write under the output folder";
      return false;
    }
    return true;
  }
  if (platform::IsAbsolutePath(input)) {
    *refusal = "Input '" + input + "' is an absolute path: --keep-paths takes relative ones";
    return false;
  }
  if (platform::PathClimbs(input)) {
    *refusal = "Input '" + input + "' climbs out of its folder (\"..\"): --keep-paths refuses it";
    return false;
  }
  part->clear();
  for (std::string_view piece : platform::PathParts(input)) {
    if (!part->empty()) part->push_back('/');
    part->append(piece);
  }
  if (part->empty()) {
    *refusal = "Input '" + input + "' names no file to write under the output folder";
    return false;
  }
  return true;
}

// The identity of the list of inputs (--files0-from), which no file of the
// run may be; unknown when there is none.
platform::FileIdentity ListIdentity(const ProgramOptions& options) {
  platform::FileEntry entry;
  if (options.files0From.empty()) return platform::FileIdentity();
  const bool found = options.files0From == "-"
                         ? platform::LookupStandardStream(platform::StandardStream::Input, &entry) &&
                               !entry.isTwoWay
                         : platform::LookupFile(options.files0From.c_str(), &entry);
  return found ? entry.identity : platform::FileIdentity();
}

bool PlanBatch(const ProgramOptions& options, const std::string& program,
               const std::vector<std::string>& inputs, BatchPlan* plan, std::string* refusal) {
  if (inputs.empty()) {
    *refusal = "No input file named";
    return false;
  }
  FileJobRequest shape;
  shape.checkOnly = options.test;
  shape.programFileName = program;
  if (!ParseLayoutOption(options.layout, &shape.layout, &shape.recordLength, refusal))
    return false;
  shape.split = !options.split.empty();
  if (shape.split && !ParseSplitLevel(options.split, &shape.splitLevel)) {
    *refusal = "Invalid split level '" + options.split + "': interchange, group or set";
    return false;
  }
  std::string folder = options.outDir;
  // Separators at its end are left out, but for a root's ("/", "C:\\").
  while (folder.size() > 1 && platform::IsPathSeparator(folder.back()) &&
         folder[folder.size() - 2] != ':')
    folder.pop_back();
  std::string resolvedFolder;
  const bool folderExists = !folder.empty() && platform::FullPathName(folder.c_str(), &resolvedFolder);
  std::vector<std::pair<std::string, size_t>> outputs;  // output name, input number
  int standardInputs = 0;
  // The inputs found, each looked at once: its identity and its number.
  std::vector<std::pair<platform::FileIdentity, size_t>> inputFiles;
  for (size_t i = 0; i < inputs.size(); ++i) {
    FileJobRequest file = shape;
    file.input = inputs[i];
    if (file.input == "-" && options.files0From == "-") {
      *refusal = "The standard input holds the list of inputs: it cannot be one of them";
      return false;
    }
    // A split names the standard input's pieces "stdin".
    if (file.input == "-" && ((!options.test && !file.split) || ++standardInputs > 1)) {
      *refusal = options.test || file.split
                     ? "The standard input can be read once only"
                     : "The standard input has no name to write under the output folder";
      return false;
    }
    platform::FileEntry entry;
    const bool found = file.input != "-" && platform::LookupFile(file.input.c_str(), &entry);
    if (found) {
      plan->kept.push_back(entry.identity);
      inputFiles.emplace_back(entry.identity, i);
    }
    // An input inside the output folder could be overwritten by its own
    // output or a piece; refused, as the outputs' names are checked.
    const auto insideOutputFolder = [&] {
      std::string resolved;
      if (!folderExists || !found || !platform::FullPathName(file.input.c_str(), &resolved) ||
          !platform::PathInside(resolved, resolvedFolder))
        return false;
      *refusal = "Input '" + file.input + "' lies inside the output folder '" + options.outDir + "'";
      return true;
    };
    if (file.split) {
      // The pieces go into the output folder, or with --keep-paths into
      // the input's folders under it, named after the input.
      std::string part;
      if (file.input != "-" && !OutputPart(file.input, options.keepPaths, &part, refusal))
        return false;
      const size_t slash = part.rfind('/');
      file.output = folder + (options.keepPaths && slash != std::string::npos
                                  ? "/" + part.substr(0, slash)
                                  : std::string());
      if (insideOutputFolder()) return false;
      const PieceStem stem = PieceStemOf(file.input);
      outputs.emplace_back(file.output + "/" + stem.stem + ".*" +
                               (stem.extension.empty() ? "" : "." + stem.extension),
                           i);
      file.commandTail = "--split " + options.split + " --out-dir " + options.outDir + " " +
                         (options.layout.empty() ? "" : "--layout " + options.layout + " ") +
                         file.input;
    } else if (!options.test) {
      std::string part;
      if (!OutputPart(file.input, options.keepPaths, &part, refusal)) return false;
      file.output = folder + "/" + part;
      if (insideOutputFolder()) return false;
      outputs.emplace_back(file.output, i);
      file.commandTail = file.input + ";" + file.output + ";" + (options.layout.empty() ? "/U" : options.layout);
    } else {
      file.commandTail = "-t " + file.input;
    }
    plan->files.push_back(std::move(file));
  }
  std::sort(outputs.begin(), outputs.end());
  for (size_t k = 1; k < outputs.size(); ++k)
    if (outputs[k].first == outputs[k - 1].first) {
      *refusal = "Inputs '" + inputs[outputs[k - 1].second] + "' and '" + inputs[outputs[k].second] +
                 "' would both be written to '" + outputs[k].first + "'";
      return false;
    }
  // An existing output that is one of the inputs under another name, or
  // the list of inputs.
  const platform::FileIdentity list = ListIdentity(options);
  for (const FileJobRequest& file : plan->files) {
    if (file.output.empty() || file.split) continue;
    platform::FileEntry entry;
    if (!platform::LookupFile(file.output.c_str(), &entry)) continue;
    for (const auto& [identity, number] : inputFiles)
      if (platform::SameFile(identity, entry.identity)) {
        *refusal = "Output '" + file.output + "' is the input '" + inputs[number] + "'";
        return false;
      }
    if (platform::SameFile(list, entry.identity)) {
      *refusal = "Output '" + file.output + "' is the list of inputs '" + options.files0From + "'";
      return false;
    }
    plan->kept.push_back(entry.identity);
  }
  return true;
}

// The report of the batch, prepared before anything starts; false, with
// the refusal, when it cannot serve. `planned` false: the plan was refused
// part way, so every input is looked up here.
bool PlanReport(const ProgramOptions& options, const std::vector<std::string>& inputs,
                const BatchPlan& plan, bool planned, platform::OutputFile* report,
                std::string* refusal) {
  std::vector<platform::FileIdentity> files = plan.kept;
  if (!planned)
    for (const std::string& input : inputs) {
      platform::FileEntry entry;
      if (input != "-" && platform::LookupFile(input.c_str(), &entry))
        files.push_back(entry.identity);
    }
  std::vector<std::string> outputs;
  // A split's pieces are named only as they are written: they keep off the
  // report by its identity.
  for (const FileJobRequest& file : plan.files)
    if (!file.output.empty() && !file.split) outputs.push_back(file.output);
  return PrepareReport(options.report, files, outputs, "batch's", report, refusal);
}


// Makes the output folder and, with --keep-paths, the folders under it.
bool MakeFolders(const ProgramOptions& options, const BatchPlan& plan, std::string* refusal) {
  if (options.test) return true;
  std::vector<std::string> folders;
  for (const FileJobRequest& file : plan.files)
    folders.push_back(file.split ? file.output : file.output.substr(0, file.output.rfind('/')));
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) {
    platform::SystemError error;
    if (!platform::CreateFolders(folder, &error)) {
      *refusal = "Cannot create output folder '" + folder + "': " + error.text;
      return false;
    }
  }
  return true;
}

// The order in which a batch takes up its inputs: the standard input first
// (it is read before the others start), then the others as given.
std::vector<size_t> RunOrder(const BatchPlan& plan) {
  std::vector<size_t> order;
  for (size_t i = 0; i < plan.files.size(); ++i)
    if (plan.files[i].input == "-") order.push_back(i);
  for (size_t i = 0; i < plan.files.size(); ++i)
    if (plan.files[i].input != "-") order.push_back(i);
  return order;
}

std::vector<std::string> InputNames(const BatchPlan& plan) {
  std::vector<std::string> names;
  for (const FileJobRequest& file : plan.files) names.push_back(file.input);
  return names;
}

// The running batch: what each file's job did, and the console as files end.
class Batch {
 public:
  Batch(const ProgramOptions& options, const BatchPlan& plan, const ErrorLog& log)
      : options_(options),
        plan_(plan),
        log_(log),
        outcomes_(plan.files.size()),
        done_(plan.files.size(), 0),
        taken_(plan.files.size(), 0),
        meter_(options.settings),
        interchanges_(RunOrder(plan), InputNames(plan)) {}

  void Run() {
    // The standard input is read first, while no other thread runs, so that
    // a signal ends its wait for data as it ends a single job's.
    for (size_t i = 0; i < plan_.files.size(); ++i)
      if (plan_.files[i].input == "-") {
        taken_[i] = 1;
        Ended(i, RunFileJob(plan_.files[i], options_.settings, plan_.kept, log_, &interchanges_, i));
      }
    size_t threads = std::min(JobsAtOnce(), plan_.files.size());
    std::thread committer([this] { Commit(); });
    std::vector<std::thread> workers;
    for (size_t t = 1; t < threads; ++t) workers.emplace_back([this] { Work(); });
    Work();
    for (std::thread& worker : workers) worker.join();
    {
      std::lock_guard<std::mutex> hold(lock_);
      working_ = false;
    }
    waiting_.notify_one();
    committer.join();
    meter_.Erase();
  }

  // The jobs that run side by side: --jobs (or one per processor), as far
  // as the files the process may open allow, which are raised to the most
  // the system grants first; said when that is fewer.
  size_t JobsAtOnce() const {
    const size_t asked = options_.jobs > 0 ? static_cast<size_t>(options_.jobs)
                                           : std::max(1u, std::thread::hardware_concurrency());
    const uint64_t limit = platform::RaiseOpenFileLimit();
    if (limit == 0) return asked;
    const uint64_t held = platform::OpenFileCount() + SpareFiles;
    const uint64_t fit = limit > held + JobFiles ? (limit - held) / JobFiles : 1;
    if (asked <= fit) return asked;
    const std::string line = "Running " + CountText(static_cast<int64_t>(fit)) +
                             " jobs at a time, not " + CountText(static_cast<int64_t>(asked)) +
                             ": the process may open " + CountText(static_cast<int64_t>(limit)) +
                             " files at most";
    if (options_.settings.quiet) {
      platform::WriteStandardError(ProgramFileName() + ": " + line);
    } else {
      platform::StdOut(line);
    }
    return static_cast<size_t>(fit);
  }

  int64_t Succeeded() const { return succeeded_; }
  int64_t Failed() const { return failed_; }

  // The lines of the --report file: one per input, in the order given, up
  // to the first that is not done.
  std::string ReportLines() const {
    std::string report;
    for (size_t i = 0; i < plan_.files.size() && done_[i]; ++i) {
      report += ReportLine(plan_.files[i].input, plan_.files[i].output, outcomes_[i]);
      for (const WrittenPiece& piece : outcomes_[i].pieces)
        report += PieceReportLine(plan_.files[i].input, piece);
    }
    return report;
  }

 private:
  void Work() {
    for (;;) {
      if (platform::InterruptSignal() != 0) return;
      const size_t i = next_++;
      if (i >= plan_.files.size()) return;
      if (taken_[i]) continue;
      FileJobOutcome outcome = RunFileJob(plan_.files[i], options_.settings, plan_.kept, log_,
                                          &interchanges_, i, /*publishLater=*/true);
      if (outcome.output != nullptr) {
        Waits(i, std::move(outcome));
      } else {
        Ended(i, std::move(outcome));
      }
    }
  }

  // File `i`'s job passed, its output left for the committer.
  void Waits(size_t i, FileJobOutcome outcome) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (pending_.empty()) groupStart_ = std::chrono::steady_clock::now();
      outcomes_[i] = std::move(outcome);
      pending_.push_back(i);
      if (pending_.size() != 1 && pending_.size() != GroupOutputs) return;
    }
    waiting_.notify_one();
  }

  // The committer: takes the waiting outputs a group at a time, flushes and
  // names them, and ends their files. A signal discards what waits.
  void Commit() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      waiting_.wait(hold, [this] { return !pending_.empty() || !working_; });
      if (pending_.empty()) return;
      waiting_.wait_until(hold, groupStart_ + GroupWait, [this] {
        return pending_.size() >= GroupOutputs || !working_ || platform::InterruptSignal() != 0;
      });
      const size_t taken = std::min(pending_.size(), GroupOutputs);
      std::vector<size_t> group(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(taken));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(taken));
      groupStart_ = std::chrono::steady_clock::now();
      std::vector<FileJobOutcome> outcomes;
      for (size_t i : group) outcomes.push_back(std::move(outcomes_[i]));
      hold.unlock();
      std::vector<const FileJobRequest*> requests;
      std::vector<FileJobOutcome*> published;
      for (size_t k = 0; k < group.size(); ++k) {
        requests.push_back(&plan_.files[group[k]]);
        published.push_back(&outcomes[k]);
      }
      PublishOutputs(requests, published, log_);
      for (size_t k = 0; k < group.size(); ++k) Ended(group[k], std::move(outcomes[k]));
      hold.lock();
    }
  }

  // One file's job has ended: its lines are said once every file named
  // before it has said its own, so that they come in the order the files
  // were named however the jobs end.
  void Ended(size_t i, FileJobOutcome outcome) {
    std::lock_guard<std::mutex> hold(lock_);
    // A job a signal stopped is not done: the run ends by the signal.
    if (outcome.returnCode > 128) return;
    if (outcome.returnCode != 0) ++endedFailed_;
    outcomes_[i] = std::move(outcome);
    done_[i] = 1;
    ++ended_;
    meter_.Erase();
    for (; said_ < plan_.files.size() && done_[said_]; ++said_) SayFile(said_);
    meter_.UpdateFiles(ended_, plan_.files.size(), endedFailed_);
  }

  // The lines of file `i`: its notices and its result on the console (a
  // quiet run: its notices and a failure on standard error); a failure also
  // on standard error when the console may be unseen (FailureAlsoOnStandardError).
  void SayFile(size_t i) {
    const FileJobRequest& file = plan_.files[i];
    const FileJobOutcome& outcome = outcomes_[i];
    const bool quiet = options_.settings.quiet;
    const std::string program = file.programFileName + ": ";
    for (const std::string& notice : outcome.notices) {
      if (quiet) {
        platform::WriteStandardError(program + file.input + ": " + notice);
      } else {
        platform::StdOut(file.input + ": " + notice);
      }
    }
    if (outcome.returnCode == 0) {
      ++succeeded_;
      const std::string segments = CountText(outcome.clean.segmentsWritten) + " segments";
      if (!quiet && file.split)
        platform::StdOut(file.input + " ==> " + file.output + ": " +
                         CountText(static_cast<int64_t>(outcome.pieces.size())) + " pieces, " +
                         segments);
      else if (!quiet)
        platform::StdOut(file.checkOnly ? file.input + ": OK, " + segments
                                        : file.input + " ==> " + file.output + ": " + segments);
      return;
    }
    ++failed_;
    // A check names the place as the standard error line does.
    if (!quiet)
      platform::StdOut(file.checkOnly ? outcome.failureLine
                                      : file.input + ": " + OneLine(outcome.description));
    if (quiet || alsoOnError_) platform::WriteStandardError(program + outcome.failureLine);
  }

  const ProgramOptions& options_;
  const BatchPlan& plan_;
  const ErrorLog& log_;
  std::vector<FileJobOutcome> outcomes_;
  std::vector<char> done_;
  std::vector<char> taken_;  // run before the others started
  std::atomic<size_t> next_{0};
  std::mutex lock_;
  // The files whose outputs wait for the committer, in the order their
  // jobs ended; when their group began; whether jobs still run.
  std::vector<size_t> pending_;
  std::chrono::steady_clock::time_point groupStart_;
  bool working_ = true;
  std::condition_variable waiting_;
  ProgressMeter meter_;
  RunInterchanges interchanges_;
  const bool alsoOnError_ = FailureAlsoOnStandardError(options_.report == "-");
  // The counts of the files said, and of the files ended.
  int64_t succeeded_ = 0;
  int64_t failed_ = 0;
  size_t said_ = 0;
  uint64_t ended_ = 0;
  int64_t endedFailed_ = 0;
};

}  // namespace

int32_t RunBatch(const ProgramOptions& options, const JobHooks* hooks) {
  const JobSettings& settings = options.settings;
  const bool pauses = !settings.quiet && !settings.noPause;
  // A report on the standard output takes the console to standard error.
  platform::SetConsoleToStandardError(options.report == "-");
  const std::string program = ProgramFileName();
  BatchPlan plan;
  std::string refusal;
  std::vector<std::string> inputs;
  const bool listed = ListInputs(options, &inputs, &refusal);
  bool planned = listed && PlanBatch(options, program, inputs, &plan, &refusal);
  if (const platform::FileIdentity list = ListIdentity(options); list.Known())
    plan.kept.push_back(list);
  // The report is looked at before anything is emptied or made: one that
  // cannot serve refuses the run and is left alone; any other refusal
  // replaces it with this run's lines.
  platform::OutputFile report;
  bool reportUsable = false;
  if (!options.report.empty()) {
    std::string reportRefusal;
    reportUsable = PlanReport(options, inputs, plan, planned, &report, &reportRefusal);
    if (!reportUsable && planned) {
      planned = false;
      refusal = reportRefusal;
    }
    if (report.Identity().Known()) plan.kept.push_back(report.Identity());
  }
  ErrorLog log;
  PrepareErrorLog(plan.kept, &log);
  ResetErrorLog(hooks, log, pauses);
  if (!settings.quiet) {
    ShowBanner();
    if (pauses) Pause(hooks, BannerPause);
  }
  if (!planned || !MakeFolders(options, plan, &refusal)) {
    AppendErrorReport(program, CommandTailFromOperands(options.operands), refusal, 1, 1, log);
    if (!settings.quiet) {
      platform::StdOut(refusal);
      platform::StdOut(EndOfJobText(1));
    }
    if (settings.quiet || FailureAlsoOnStandardError(options.report == "-"))
      platform::WriteStandardError(program + ": " + refusal);
    if (reportUsable) {
      // Each input named, failed with the refusal; one line when none was
      // read.
      std::string lines;
      FileJobOutcome refused;
      refused.returnCode = 1;
      refused.description = refusal;
      for (size_t i = 0; listed && i < inputs.size(); ++i)
        lines += ReportLine(inputs[i], i < plan.files.size() ? plan.files[i].output : std::string(),
                            refused);
      if (lines.empty()) lines = RefusalReportLine(refusal);
      if (WriteReport(options.report, &report, lines) == ReportWritten::ReaderGone)
        return 128 + platform::BrokenPipeSignal();
    }
    // A signal that ended the wait for the list ends the run by it.
    if (const int signal = platform::InterruptSignal(); signal != 0) return 128 + signal;
    return 1;
  }
  Batch batch(options, plan, log);
  batch.Run();
  const int signal = platform::InterruptSignal();
  int32_t code = signal != 0 ? 128 + signal : batch.Failed() > 0 ? 1 : 0;
  if (reportUsable) switch (WriteReport(options.report, &report, batch.ReportLines())) {
      case ReportWritten::Written: break;
      case ReportWritten::Failed:
        if (code == 0) code = 1;
        break;
      case ReportWritten::ReaderGone:
        if (signal == 0) return 128 + platform::BrokenPipeSignal();
        break;
    }
  if (settings.quiet) return code;
  const int64_t succeeded = batch.Succeeded();
  platform::StdOut(CountText(succeeded) + " " + (succeeded == 1 ? "file" : "files") +
                   (options.test ? " passed, " : " cleaned, ") + CountText(batch.Failed()) +
                   " failed");
  if (signal != 0) platform::StdOut("Batch interrupted by " + platform::InterruptionName(signal));
  SayRunEnd(hooks, code, pauses && signal == 0, EndOfJobPause);
  return code;
}

}  // namespace jobcontrol
