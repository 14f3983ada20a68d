// One file's job as a batch runs it, and the names and lines the batch and
// the single job share.
#include "jobcontrol/file_job.h"

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "jobcontrol/job.h"
#include "jobcontrol/job_control.h"
#include "jobcontrol/job_request.h"
#include "platform/platform.h"

namespace jobcontrol {

std::string ProgramFileName() {
  const std::string path = platform::ExecutablePath();
  std::string name(platform::FileNamePart(path));
  if (!NameFits(name)) name.resize(platform::MaxPathLength());
  return name;
}

bool FailureAlsoOnStandardError(bool consoleOnError) {
  return !consoleOnError && !platform::IsTerminal(platform::StandardStream::Output) &&
         !platform::StandardErrorIsStandardOutput();
}

std::string OneLine(const std::string& description) {
  std::string text = description;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.replace(at, 2, "; ");
  return text;
}

FileJobOutcome RunFileJob(const FileJobRequest& request, const JobSettings& settings,
                          const std::vector<platform::FileIdentity>& runFiles,
                          const ErrorLog& log, RunInterchanges* interchanges, size_t input,
                          bool publishLater) {
  FileJobOutcome outcome;
  // However the job ends, the inputs after it need not wait for it.
  struct Passed {
    RunInterchanges* interchanges;
    size_t input;
    ~Passed() {
      if (interchanges != nullptr) interchanges->Pass(input);
    }
  } passed{interchanges, input};
  RunInterchanges::ForInput ledger{interchanges, input};
  std::vector<std::string> items = {request.input};
  if (!request.checkOnly && !request.split) items.push_back(request.output);
  // Kept beyond the job when its output waits to be published.
  const auto files = std::make_shared<NamedFiles>();
  LookAtNames(items, files.get());
  Job job(nullptr, settings, files.get(), request.commandTail, request.programFileName);
  job.publishLater = publishLater && !request.checkOnly && !request.split;
  job.batchNotices = &outcome.notices;
  job.checkOnly = request.checkOnly;
  // A piece is never one of the run's files, nor the error log. Only a
  // split has pieces: the run's files are copied for it alone.
  std::optional<PieceTarget> pieces;
  if (request.split) {
    std::vector<platform::FileIdentity> pieceKept = runFiles;
    if (log.file.Identity().Known()) pieceKept.push_back(log.file.Identity());
    pieces.emplace(request.output, PieceStemOf(request.input), request.splitLevel,
                   std::move(pieceKept));
    pieces->SetFlushed(!settings.noSync);
    job.pieces = &*pieces;
    job.splitLevel = request.splitLevel;
  }
  if (interchanges != nullptr) job.ledger = ledger.Ledger();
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
    AppendErrorReport(job.programFileName, job.commandTail, job.errorDescription, job.fileErrorFlag,
                      job.returnCode, log);
  outcome.returnCode = job.returnCode;
  outcome.description = job.errorDescription;
  if (job.returnCode != 0) outcome.failureLine = job.FailureLine();
  outcome.cleanRan = job.cleanRan;
  outcome.clean = job.cleanResult;
  if (job.returnCode == 0 && pieces) outcome.pieces = pieces->written();
  outcome.strict = settings.strict;
  if (job.returnCode == 0 && job.publishLater)
    outcome.output = std::shared_ptr<platform::OutputFile>(files, &files->output);
  return outcome;
}

void PublishOutputs(const std::vector<const FileJobRequest*>& requests,
                    const std::vector<FileJobOutcome*>& outcomes, const ErrorLog& log) {
  auto fail = [&](size_t k, const platform::SystemError& reason) {
    const FileJobRequest& request = *requests[k];
    FileJobOutcome& outcome = *outcomes[k];
    // As the clean job says a commit that failed.
    outcome.returnCode = 1;
    outcome.description = "Cannot write output file '" + request.output + "': " + reason.text;
    outcome.failureLine = request.output + ": " + outcome.description;
    outcome.clean.outcome = writer::CleanOutcome::OutputFailed;
    outcome.clean.outputError = reason;
    outcome.clean.segmentsWritten = 0;
    AppendErrorReport(request.programFileName, request.commandTail, outcome.description, 0, 1, log);
  };
  std::vector<platform::OutputFile*> files;
  for (FileJobOutcome* outcome : outcomes)
    if (outcome->output != nullptr) files.push_back(outcome->output.get());
  platform::SystemError reason;
  const bool flushed = files.empty() || platform::OutputFile::FlushTogether(files, &reason);
  for (size_t k = 0; k < outcomes.size(); ++k) {
    FileJobOutcome& outcome = *outcomes[k];
    if (outcome.output == nullptr) continue;
    platform::SystemError error;
    if (const int signal = platform::InterruptSignal(); signal != 0) {
      outcome.output->Discard();
      outcome.returnCode = 128 + signal;
    } else if (!flushed) {
      outcome.output->Discard();
      fail(k, reason);
    } else if (!outcome.output->Publish(&error)) {
      fail(k, error);
    }
    outcome.output.reset();
  }
}

}  // namespace jobcontrol
