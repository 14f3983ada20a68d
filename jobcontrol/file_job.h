// One file's job as a batch runs it: no console of its own, its result
// handed back whole.
#ifndef SEGSWEEP_JOBCONTROL_FILE_JOB_H_
#define SEGSWEEP_JOBCONTROL_FILE_JOB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobcontrol/job_control.h"
#include "jobcontrol/piece_files.h"
#include "jobcontrol/run_interchanges.h"
#include "platform/file_lookup.h"
#include "platform/output_file.h"
#include "writer/writer.h"

namespace jobcontrol {

struct FileJobRequest {
  std::string input;
  std::string output;  // empty for a check
  writer::Layout layout = writer::Layout::Unwrapped;
  int32_t recordLength = 0;
  bool checkOnly = false;
  // A split (--split): the input written as pieces at `splitLevel` into the
  // folder `output`, named after the input.
  bool split = false;
  writer::SplitLevel splitLevel = writer::SplitLevel::Interchange;
  // The command text the error log shows for this file, and the program's
  // name it gives.
  std::string commandTail;
  std::string programFileName;
};

// What a file's job did: its return code (0, 1 or 128 + N), the failure's
// description, the clean job's result when the clean job ran, and the
// notices that its output differs from its input.
struct FileJobOutcome {
  int32_t returnCode = 0;
  std::string description;
  // A failure in one line, without the program's name, as the standard
  // error and a check's line give it: "bad.x12:27:1: GS segment not allowed
  // here (scan status 110, file offset 785)", "nosuch.x12: No such file or
  // directory"; empty on success.
  std::string failureLine;
  bool cleanRan = false;
  writer::CleanResult clean;
  std::vector<std::string> notices;
  // A split's pieces, once they are published.
  std::vector<WrittenPiece> pieces;
  // The job ran with --strict.
  bool strict = false;
  // A job that passed with `publishLater`: its output, finished but not
  // yet under its name (see PublishOutputs); null otherwise.
  std::shared_ptr<platform::OutputFile> output;
};

// Runs one job for `request` as RunJob runs one, printing nothing: its
// names checked, the input opened and the clean job run (with
// request.checkOnly: everything before the writing). A failure gets its
// report in the run's error log `log`; a split's pieces are never one of
// `runFiles` (the run's inputs, outputs and report) or the log. With
// `interchanges`, the job is input
// `input` of a run whose inputs' interchanges it holds: the job looks its
// interchanges up there after its check, or passes when it ends without
// one. Safe to call from several threads at once, each with its own files.
//
// With `publishLater`, an output that is replaced whole is left finished
// under its temporary name, unflushed, in outcome.output, when the job
// passes; the job's result holds only once PublishOutputs made it durable
// and named it. Dropped unpublished, it is discarded and the old file kept.
FileJobOutcome RunFileJob(const FileJobRequest& request, const JobSettings& settings,
                          const std::vector<platform::FileIdentity>& runFiles,
                          const ErrorLog& log, RunInterchanges* interchanges = nullptr,
                          size_t input = 0, bool publishLater = false);

// Makes the outputs that jobs of `requests` left in `outcomes` durable
// together (one flush for all, platform::OutputFile::FlushTogether) and
// then gives each its name, in order. A job whose flush or rename fails
// fails as a failed commit fails it, its report in `log`; one a signal
// stops before its rename gets 128 + the signal and its output is
// discarded. Each outcome's output is let go.
void PublishOutputs(const std::vector<const FileJobRequest*>& requests,
                    const std::vector<FileJobOutcome*>& outcomes, const ErrorLog& log);

// The executable's file name, as the usage and the log show it.
std::string ProgramFileName();

// Whether a failure goes to standard error as well as to the console: when
// the standard output is no terminal, the console is not on standard error
// already (`consoleOnError`) and standard error is not the standard output.
bool FailureAlsoOnStandardError(bool consoleOnError);

// The description's lines joined into one, for a line of its own.
std::string OneLine(const std::string& description);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_FILE_JOB_H_
