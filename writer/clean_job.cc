// The clean job: the input mapped once, checked window by window, and
// streamed from the same view to the output.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_format.h"
#include "platform/buffered_writer.h"
#include "platform/file_lookup.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/system_error.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "writer/clean_facts.h"
#include "writer/clean_messages.h"
#include "writer/scan_windows.h"
#include "writer/writer.h"

namespace writer {

using scanengine::OpenInterchange;
using scanengine::ScanStatus;

namespace {

// The sink of a job's streaming pass: the output file, and the input's view,
// which is checked at every buffer for a file rewritten or shortened under
// the job, so that the bytes written are the bytes scanned.
struct FileSink {
  platform::BufferedWriter& target;
  const platform::MappedFile& input;
  JobObserver& observer;
  // The caller's sink, which takes the bytes in place of `target`.
  const OutputSink* memory;
  bool inputChanged = false;
  uint64_t windowStart = 0;  // where the streamed window begins in the input

  static bool Write(void* context, const char* bytes, size_t size) {
    FileSink& sink = *static_cast<FileSink*>(context);
    const bool taken = sink.memory != nullptr
                           ? sink.memory->Write(sink.memory->context, bytes, size)
                           : sink.target.Write(std::string_view(bytes, size));
    if (!taken) return false;
    if (sink.input.Changed()) sink.inputChanged = true;
    return !sink.inputChanged;
  }
  // The pages behind the streaming pass are not needed again.
  static void Passed(void* context, size_t offset) {
    const FileSink& sink = *static_cast<const FileSink*>(context);
    sink.input.ReleasePages(sink.windowStart, offset);
    sink.observer.Progress(true, sink.windowStart + offset, sink.input.size());
  }
};

// The bytes a window is bounded by: a check's, and where the output is
// replaced whole; none where the whole input is checked before the first
// byte is written (an output in place or in memory, a split), whose windows
// would all be scanned twice.
uint64_t CachedBytes(const CleanRequest& request) {
  if (request.checkOnly) return request.cachedWindowLength;
  const bool replaced = !request.split && request.outputSink == nullptr &&
                        request.output != nullptr && request.output->ReplacedWhole();
  return replaced ? request.cachedWindowLength : 0;
}

// One clean job from its checked input to its committed output.
class CleanJob {
 public:
  // Requires: request.input, request.output and request.observer given.
  explicit CleanJob(const CleanRequest& request)
      : request_(request),
        input_(*request.input),
        output_(*request.output),
        account_{*request.observer, CleanResult{}},
        check_(input_, request.windowLength, CachedBytes(request), *request.observer,
               WindowTaker{this, &CleanJob::TakeWindow}),
        sink_{target_, input_, *request.observer, request.outputSink} {
    input_.Describe(&inputEntry_);
  }

  CleanResult Run();

 private:
  static void TakeWindow(void* context, const Window& window, const ScanRecords& records) {
    static_cast<CleanJob*>(context)->CountAndStream(window, records);
  }
  CheckEnd CheckAll(ScanStatus* status);
  void Restart();
  void CountAndStream(const Window& window, const ScanRecords& records);
  void StreamWindow(const Window& window, const ScanRecords& records);
  void SplitWindow(const Window& window, const ScanRecords& records);
  static bool BeginPiece(void* context, const SplitPiece& piece);
  static bool EndPiece(void* context, const SplitPiece& piece);
  void DiscardPieces();
  void WriteWindows();
  CleanResult Finish();
  CleanResult FinishSplit();
  CleanResult OutOfMemory();
  // The output `name` failed for reason_: `mask` worded with the name and
  // the reason's text, the reason kept in the result.
  CleanResult OutputFailed(const char* mask, const std::string& name);
  std::string ChangedInput() const;

  const CleanRequest& request_;
  const platform::MappedFile& input_;
  platform::OutputFile& output_;
  JobAccount account_;
  WindowCheck check_;
  // The interchanges the checked windows closed, in file order.
  std::vector<InterchangeSighting> interchanges_;
  platform::SystemError reason_;
  platform::BufferedWriter target_;
  platform::FileEntry inputEntry_{};
  FileSink sink_;
  StreamResult result_{StreamOutcome::Written, 0, -1};
  int64_t segmentsWritten_ = 0;
  int64_t segmentsToWrite_ = 0;
  // The bytes of the blocked record that a window ending inside an
  // interchange left open.
  uint64_t recordFill_ = 0;
  bool opened_ = false;
  bool openFailed_ = false;
  bool onePass_ = false;
  bool streaming_ = false;
  // A split: the counts its names take, what its pass carries from window
  // to window, the pieces' files made so far with their names, the one
  // being written, and whether one could not be finished.
  SplitCounts splitCounts_;
  SplitState splitState_;
  std::vector<std::pair<platform::OutputFile*, std::string>> pieceFiles_;
  platform::OutputFile* piece_ = nullptr;
  std::string pieceName_;
  bool pieceFailed_ = false;
};

// The check, begun again as often as an interchange is to be kept whole.
CheckEnd CleanJob::CheckAll(ScanStatus* status) {
  for (;;) {
    streaming_ = onePass_;
    const CheckEnd end = check_.Check(status);
    if (end != CheckEnd::Again) return end;
    Restart();
  }
}

// The check begins again with an interchange kept whole; what was written
// of the output so far is thrown away.
void CleanJob::Restart() {
  check_.Restart();
  account_.result.facts = CleanFacts();
  interchanges_.clear();
  if (opened_) {
    platform::SystemError ignored;
    target_.Close(&ignored);
    output_.Discard();
    opened_ = false;
  }
  DiscardPieces();
  splitCounts_ = SplitCounts();
  splitState_ = SplitState();
  sink_.inputChanged = false;
  result_ = StreamResult{StreamOutcome::Written, 0, -1};
  segmentsWritten_ = 0;
  segmentsToWrite_ = 0;
  recordFill_ = 0;
}

// A window checked: counted, and written at once when the job streams while
// it checks. One whose first window the records' budget ended streams from
// then on when its output is replaced whole, rather than scanning every
// window twice.
void CleanJob::CountAndStream(const Window& window, const ScanRecords& records) {
  segmentsToWrite_ += SegmentsToWrite(records);
  if (request_.split) AddSplitCounts(records, &splitCounts_);
  request_.observer->WindowChecked(
      window.start,
      std::string_view(reinterpret_cast<const char*>(input_.data() + window.start), window.length),
      records);
  AddWindowFacts(
      std::string_view(reinterpret_cast<const char*>(input_.data() + window.start), window.length),
      window.start, records, &account_.result.facts, &interchanges_);
  if (!streaming_ && !request_.checkOnly && !request_.split && window.start == 0 &&
      window.length != window.scanned && output_.ReplacedWhole())
    streaming_ = true;
  if (streaming_) StreamWindow(window, records);
}

void CleanJob::StreamWindow(const Window& window, const ScanRecords& records) {
  if (request_.split) return SplitWindow(window, records);
  if (result_.outcome != StreamOutcome::Written || openFailed_) return;
  if (!opened_ && request_.outputSink == nullptr) {
    openFailed_ = !target_.Create(&output_, inputEntry_, &reason_);
    if (openFailed_) return;
    opened_ = true;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(input_.data() + window.start),
                               window.length);
  sink_.windowStart = window.start;
  result_ =
      StreamInterchanges(bytes, records, request_.layout, request_.recordLength,
                         OutputSink{&sink_, &FileSink::Write, &FileSink::Passed}, &recordFill_);
  segmentsWritten_ += result_.segmentsWritten;
  if (result_.setOffset >= 0) result_.setOffset += static_cast<int64_t>(window.start);
  input_.ReleasePages(window.start, window.length);
}

// A split's window: its pieces written from the same bytes and records,
// each to a file of its own, through the same sink.
void CleanJob::SplitWindow(const Window& window, const ScanRecords& records) {
  if (result_.outcome != StreamOutcome::Written || openFailed_ || pieceFailed_) return;
  const std::string_view bytes(reinterpret_cast<const char*>(input_.data() + window.start),
                               window.length);
  sink_.windowStart = window.start;
  result_ = SplitInterchanges(bytes, window.start, records, request_.splitLevel, request_.layout,
                              request_.recordLength,
                              OutputSink{&sink_, &FileSink::Write, &FileSink::Passed},
                              PieceSink{this, &CleanJob::BeginPiece, &CleanJob::EndPiece},
                              &splitState_);
  segmentsWritten_ += result_.segmentsWritten;
  if (result_.setOffset >= 0) result_.setOffset += static_cast<int64_t>(window.start);
  input_.ReleasePages(window.start, window.length);
}

// A piece begins: its file prepared by the caller and opened.
bool CleanJob::BeginPiece(void* context, const SplitPiece& piece) {
  CleanJob& job = *static_cast<CleanJob*>(context);
  const PieceFiles& pieces = job.request_.pieces;
  job.pieceName_.clear();
  platform::OutputFile* file =
      pieces.Prepare(pieces.context, piece, job.splitCounts_, &job.pieceName_, &job.reason_);
  if (file != nullptr) job.pieceFiles_.emplace_back(file, job.pieceName_);
  if (file == nullptr || !job.target_.Create(file, job.inputEntry_, &job.reason_)) {
    job.openFailed_ = true;
    return false;
  }
  job.piece_ = file;
  return true;
}

// A piece is written whole: its file closed and made ready to publish.
bool CleanJob::EndPiece(void* context, const SplitPiece& piece) {
  CleanJob& job = *static_cast<CleanJob*>(context);
  platform::OutputFile* file = std::exchange(job.piece_, nullptr);
  if (!job.target_.Close(&job.reason_) ||
      !file->Finish(&job.reason_, platform::OutputFile::Finishing::Among)) {
    job.pieceFailed_ = true;
    return false;
  }
  const PieceFiles& pieces = job.request_.pieces;
  if (pieces.Written != nullptr) pieces.Written(pieces.context, piece);
  return true;
}

// Every piece made so far is thrown away: none appears.
void CleanJob::DiscardPieces() {
  if (piece_ != nullptr) {
    platform::SystemError ignored;
    target_.Close(&ignored);
    piece_ = nullptr;
  }
  for (auto& [file, name] : pieceFiles_) file->Discard();
  pieceFiles_.clear();
}

// Writes the checked windows, each scanned again (when there are several)
// so that the records of only one are held.
void CleanJob::WriteWindows() {
  OpenInterchange carried;
  const std::vector<Window>& windows = check_.windows();
  for (size_t w = 0; w < windows.size() && result_.outcome == StreamOutcome::Written; ++w) {
    if (windows.size() > 1) {
      const StreamOutcome rescan = check_.Rescan(w, &carried);
      if (rescan != StreamOutcome::Written) {
        result_ = StreamResult{rescan, 0, -1};
        break;
      }
    }
    StreamWindow(windows[w], check_.records());
    if (openFailed_) break;
  }
}

std::string CleanJob::ChangedInput() const {
  return ChangedInputText(request_.inputName, result_.setOffset);
}

CleanResult CleanJob::OutputFailed(const char* mask, const std::string& name) {
  account_.result.outputError = reason_;
  return account_.Fail(CleanOutcome::OutputFailed, common::FormatMask(mask, {name, reason_.text}));
}

CleanResult CleanJob::OutOfMemory() {
  account_.result.description.clear();
  return account_.Fail(CleanOutcome::OutOfMemory, OutOfMemoryText(request_.inputName));
}

// Closes the output and commits it when everything was written as scanned.
// An output that went to the caller's sink has nothing to close or commit.
CleanResult CleanJob::Finish() {
  if (openFailed_) return OutputFailed("Cannot create output file '&': &", request_.outputName);
  const bool inMemory = request_.outputSink != nullptr;
  const bool closed = inMemory || target_.Close(&reason_);
  // A reader of the standard output that goes away ends the job quietly,
  // as it ends any other program of a pipeline.
  if (!closed && target_.ReaderGone() && output_.IsStandardOutput()) {
    account_.result.outcome = CleanOutcome::ReaderGone;
    return account_.result;
  }
  switch (result_.outcome) {
    case StreamOutcome::Written:
      break;
    case StreamOutcome::SetUnreadable:
      // Described in the log only, as a failure that should never occur.
      account_.Describe("KORAX API cannot get segment array from API; should never occur.");
      account_.result.outcome = CleanOutcome::SetUnreadable;
      return account_.result;
    case StreamOutcome::SetChanged:
      return account_.Fail(CleanOutcome::InputChanged, ChangedInput());
    case StreamOutcome::OutOfMemory:
      return OutOfMemory();
    case StreamOutcome::OutputFailed:
      if (sink_.inputChanged) return account_.Fail(CleanOutcome::InputChanged, ChangedInput());
      if (inMemory)
        return account_.Fail(CleanOutcome::OutputFailed,
                             common::FormatMask("Cannot write output '&': the output was refused",
                                                {request_.outputName}));
      break;
  }
  if (closed && input_.Changed()) return account_.Fail(CleanOutcome::InputChanged, ChangedInput());
  const bool later = request_.publishLater && output_.ReplacedWhole();
  if (!inMemory &&
      (!closed || !(later ? output_.Finish(&reason_, platform::OutputFile::Finishing::Among)
                          : output_.Commit(&reason_))))
    return OutputFailed("Cannot write output file '&': &", request_.outputName);
  account_.result.segmentsWritten = segmentsWritten_;
  return account_.result;
}

// The pieces published when every one was written as scanned; else none.
CleanResult CleanJob::FinishSplit() {
  bool closed = true;
  if (piece_ != nullptr) {
    // A failure stopped the pass inside a piece: its first reason.
    closed = target_.Close(&reason_);
    piece_ = nullptr;
  }
  auto fail = [this](CleanOutcome outcome, std::string text) {
    DiscardPieces();
    return account_.Fail(outcome, std::move(text));
  };
  auto cannot = [this](const char* mask) {
    DiscardPieces();
    return OutputFailed(mask, pieceName_);
  };
  if (openFailed_) return cannot("Cannot create output file '&': &");
  switch (result_.outcome) {
    case StreamOutcome::Written:
      break;
    case StreamOutcome::SetUnreadable:
      DiscardPieces();
      account_.Describe("KORAX API cannot get segment array from API; should never occur.");
      account_.result.outcome = CleanOutcome::SetUnreadable;
      return account_.result;
    case StreamOutcome::SetChanged:
      return fail(CleanOutcome::InputChanged, ChangedInput());
    case StreamOutcome::OutOfMemory:
      DiscardPieces();
      return OutOfMemory();
    case StreamOutcome::OutputFailed:
      if (sink_.inputChanged) return fail(CleanOutcome::InputChanged, ChangedInput());
      break;
  }
  if (input_.Changed()) return fail(CleanOutcome::InputChanged, ChangedInput());
  if (result_.outcome == StreamOutcome::OutputFailed || !closed || pieceFailed_)
    return cannot("Cannot write output file '&': &");
  // Every piece was finished (closed, its attributes given) as it ended;
  // all are flushed together before the first takes its name, so that a
  // failure there leaves none.
  std::vector<platform::OutputFile*> files;
  for (auto& [file, name] : pieceFiles_) files.push_back(file);
  if (!files.empty() && !platform::OutputFile::FlushTogether(files, &reason_)) {
    pieceName_ = pieceFiles_.front().second;
    return cannot("Cannot write output file '&': &");
  }
  for (auto& [file, name] : pieceFiles_) {
    if (!file->Publish(&reason_)) {
      pieceName_ = name;
      return cannot("Cannot write output file '&': &");
    }
  }
  pieceFiles_.clear();
  account_.result.segmentsWritten = segmentsWritten_;
  return account_.result;
}

CleanResult CleanJob::Run() {
  account_.Line(request_.checkOnly ? "Checking file..." : "Cleaning file...");
  ScanStatus status = request_.inputStatus;
  // An input larger than one window, or than a window bounded by bytes,
  // whose output is replaced whole is written while it is checked: until the check is through, the output
  // under its name is untouched, and a failure discards what was written.
  // Any other output waits for the whole check.
  onePass_ = status == scanengine::StatusNoError && !request_.checkOnly && !request_.split &&
             output_.ReplacedWhole() &&
             (input_.size() > check_.windowLength() ||
              (check_.cachedLength() > 0 && input_.size() > check_.cachedLength()));
  if (status == scanengine::StatusNoError) {
    switch (CheckAll(&status)) {
      case CheckEnd::Complete:
        break;
      case CheckEnd::Again:
        break;
      case CheckEnd::Stopped:
        account_.result.outcome = CleanOutcome::Stopped;
        return account_.result;
      case CheckEnd::OutOfMemory:
        return OutOfMemory();
    }
  }
  // A strict job refuses the first disagreement; only an input whose
  // envelopes scan well has trailers to compare.
  Refusal refusal;
  if (status == scanengine::StatusNoError) {
    FindInterchangesAgain(std::move(interchanges_), request_.inputName, request_.ledger,
                          &account_.result.facts);
    if (request_.strict) refusal = FirstDisagreement(account_.result.facts);
    if (refusal.status != scanengine::StatusNoError) status = refusal.status;
  }
  account_.Describe(common::FormatMask(
      "Scan of file '&' complete with return code #",
      {request_.openedByName ? FoundName(request_.inputName) : request_.inputName, status}));
  account_.Line(account_.result.description);
  account_.result.description.clear();
  if (refusal.status != scanengine::StatusNoError) {
    // What was written while the input was checked is discarded.
    target_.Close(&reason_);
    output_.Discard();
    account_.result.facts.scanned = true;
    account_.result.segmentsWritten = segmentsToWrite_;
    return SayRefusal(account_, input_, refusal);
  }
  if (status != scanengine::StatusNoError) {
    account_.result.facts = CleanFacts();
    return SayScanFailure(account_, input_, status, check_.errorOffset(), check_.notes(),
                          request_.inputReason);
  }
  account_.result.facts.scanned = true;
  SayLeftOut(account_, input_, check_.notes());
  if (check_.notes().terminatorAdded)
    account_.Notice("The last segment had no terminator; one was added");
  SayDisagreements(account_, input_);
  // Too few segments make no output: one written while it was checked is
  // discarded, and any other is never opened.
  if (segmentsToWrite_ < request_.fewestSegments) {
    target_.Close(&reason_);
    output_.Discard();
    DiscardPieces();
    account_.result.outcome = CleanOutcome::TooFewSegments;
    account_.result.segmentsWritten = segmentsToWrite_;
    return account_.result;
  }
  if (request_.checkOnly) {
    account_.result.segmentsWritten = segmentsToWrite_;
    return account_.result;
  }
  if (!streaming_) WriteWindows();
  return request_.split ? FinishSplit() : Finish();
}

}  // namespace

ScanStatus OpenInput(const std::string& inputName, platform::MappedFile* input,
                     platform::SystemError* error) {
  return scanengine::OpenScanInput(inputName.c_str(), UINT64_MAX, input, error);
}

ScanStatus MapInput(platform::MappedFile* input, platform::SystemError* error) {
  return scanengine::MapScanInput(input, UINT64_MAX, error);
}

ScanStatus ViewInput(std::string_view bytes, platform::MappedFile* input) {
  *input = platform::MappedFile();
  if (bytes.size() < static_cast<uint64_t>(scanengine::SmallestInput))
    return scanengine::StatusFileTooSmall;
  input->ViewBytes(bytes.data(), bytes.size());
  return scanengine::StatusNoError;
}

CleanResult Clean(const CleanRequest& request) {
  // Memory can run out in the job's own texts and lists as well as in the
  // scan's records and the output buffer; it ends the job like any failure.
  try {
    // A check has no output: the job is given one that it never opens.
    platform::OutputFile none;
    JobObserver silent;
    CleanRequest checked = request;
    if (checked.output == nullptr) checked.output = &none;
    if (checked.observer == nullptr) checked.observer = &silent;
    CleanJob job(checked);
    return job.Run();
  } catch (const std::bad_alloc&) {
    JobObserver silent;
    JobAccount account{request.observer != nullptr ? *request.observer : silent, CleanResult{}};
    return account.Fail(CleanOutcome::OutOfMemory, OutOfMemoryText(request.inputName));
  }
}

CleanResult CleanFile(const std::string& inputName, const std::string& outputName, Layout layout,
                      int32_t recordLength, JobObserver* observer, uint64_t windowLength,
                      bool strict, uint64_t cachedWindowLength) {
  CleanRequest request;
  // The output's name is looked at once, now: nothing that appears under it
  // during the scan can redirect the write. Whatever ends the job before the
  // output is committed discards it.
  platform::OutputFile output;
  output.Prepare(outputName.c_str());
  platform::MappedFile input;
  platform::SystemError error;
  request.inputStatus = OpenInput(inputName, &input, &error);
  request.inputReason = error.text;
  request.input = &input;
  request.output = &output;
  request.inputName = inputName;
  request.openedByName = true;
  request.outputName = outputName;
  request.layout = layout;
  request.recordLength = recordLength;
  request.windowLength = windowLength;
  request.strict = strict;
  request.cachedWindowLength = cachedWindowLength;
  request.observer = observer;
  return Clean(request);
}

}  // namespace writer
