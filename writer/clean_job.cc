// The clean job: the input mapped once, checked window by window, and
// streamed from the same view to the output.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_format.h"
#include "platform/files.h"
#include "platform/output_file.h"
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
  const ProgressSink* progress;
  bool inputChanged = false;
  uint64_t windowStart = 0;  // where the streamed window begins in the input

  static bool Write(void* context, const char* bytes, size_t size) {
    FileSink& sink = *static_cast<FileSink*>(context);
    if (!sink.target.Write(std::string_view(bytes, size))) return false;
    if (sink.input.Changed()) sink.inputChanged = true;
    return !sink.inputChanged;
  }
  // The pages behind the streaming pass are not needed again.
  static void Passed(void* context, size_t offset) {
    const FileSink& sink = *static_cast<const FileSink*>(context);
    sink.input.ReleasePages(sink.windowStart, offset);
    TellProgress(sink.progress, true, sink.windowStart + offset, sink.input.size());
  }
};

// The bytes a window is bounded by: a check's, and where the output is
// replaced whole; none where it is written in place, whose windows would
// all be scanned twice.
uint64_t CachedBytes(const CleanRequest& request) {
  return request.checkOnly || request.output->ReplacedWhole() ? request.cachedWindowLength : 0;
}

// One clean job from its checked input to its committed output.
class CleanJob {
 public:
  explicit CleanJob(const CleanRequest& request)
      : request_(request),
        input_(*request.input),
        output_(*request.output),
        account_{request.lines, CleanResult{}},
        check_(input_, request.windowLength, CachedBytes(request), request.stop,
               &request.progress, WindowTaker{this, &CleanJob::TakeWindow}),
        sink_{target_, input_, &request.progress} {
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
  void WriteWindows();
  CleanResult Finish();
  CleanResult OutOfMemory();
  std::string ChangedInput() const;

  const CleanRequest& request_;
  const platform::MappedFile& input_;
  platform::OutputFile& output_;
  JobAccount account_;
  WindowCheck check_;
  std::string reason_;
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
  if (opened_) {
    std::string ignored;
    target_.Close(&ignored);
    output_.Discard();
    opened_ = false;
  }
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
  AddWindowFacts(
      std::string_view(reinterpret_cast<const char*>(input_.data() + window.start), window.length),
      window.start, records, &account_.result.facts);
  if (!streaming_ && !request_.checkOnly && window.start == 0 && window.length != window.scanned &&
      output_.ReplacedWhole())
    streaming_ = true;
  if (streaming_) StreamWindow(window, records);
}

void CleanJob::StreamWindow(const Window& window, const ScanRecords& records) {
  if (result_.outcome != StreamOutcome::Written || openFailed_) return;
  if (!opened_) {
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

CleanResult CleanJob::OutOfMemory() {
  account_.result.description.clear();
  return account_.Fail(CleanOutcome::OutOfMemory, OutOfMemoryText(request_.inputName));
}

// Closes the output and commits it when everything was written as scanned.
CleanResult CleanJob::Finish() {
  if (openFailed_)
    return account_.Fail(
        CleanOutcome::OutputFailed,
        common::FormatMask("Cannot create output file '&': &", {request_.outputName, reason_}));
  const bool closed = target_.Close(&reason_);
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
      break;
  }
  if (closed && input_.Changed()) return account_.Fail(CleanOutcome::InputChanged, ChangedInput());
  if (!closed || !output_.Commit(&reason_))
    return account_.Fail(
        CleanOutcome::OutputFailed,
        common::FormatMask("Cannot write output file '&': &", {request_.outputName, reason_}));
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
  onePass_ = status == scanengine::StatusNoError && !request_.checkOnly &&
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
  account_.Describe(common::FormatMask(
      "Scan of file '&' complete with return code #",
      {request_.openedByName ? FoundName(request_.inputName) : request_.inputName, status}));
  account_.Line(account_.result.description);
  account_.result.description.clear();
  if (status != scanengine::StatusNoError) {
    account_.result.facts = CleanFacts();
    return SayScanFailure(account_, input_, status, check_.errorOffset(), check_.notes(),
                          request_.inputReason);
  }
  account_.result.facts.scanned = true;
  SayLeftOut(account_, input_, check_.notes());
  if (check_.notes().terminatorAdded)
    account_.Notice("The last segment had no terminator; one was added");
  // Too few segments make no output: one written while it was checked is
  // discarded, and any other is never opened.
  if (segmentsToWrite_ < request_.fewestSegments) {
    target_.Close(&reason_);
    output_.Discard();
    account_.result.outcome = CleanOutcome::TooFewSegments;
    account_.result.segmentsWritten = segmentsToWrite_;
    return account_.result;
  }
  if (request_.checkOnly) {
    account_.result.segmentsWritten = segmentsToWrite_;
    return account_.result;
  }
  if (!streaming_) WriteWindows();
  return Finish();
}

}  // namespace

ScanStatus OpenInput(const std::string& inputName, platform::MappedFile* input,
                     platform::SystemError* error) {
  return scanengine::OpenScanInput(inputName.c_str(), UINT64_MAX, input, error);
}

ScanStatus MapInput(platform::MappedFile* input, platform::SystemError* error) {
  return scanengine::MapScanInput(input, UINT64_MAX, error);
}

CleanResult Clean(const CleanRequest& request) {
  // Memory can run out in the job's own texts and lists as well as in the
  // scan's records and the output buffer; it ends the job like any failure.
  try {
    // A check has no output: the job is given one that it never opens.
    platform::OutputFile none;
    CleanRequest checked = request;
    if (checked.output == nullptr) checked.output = &none;
    CleanJob job(checked);
    return job.Run();
  } catch (const std::bad_alloc&) {
    JobAccount account{request.lines, CleanResult{}};
    return account.Fail(CleanOutcome::OutOfMemory, OutOfMemoryText(request.inputName));
  }
}

CleanResult CleanFile(const std::string& inputName, const std::string& outputName, Layout layout,
                      int32_t recordLength, const LineSink& lines, uint64_t windowLength,
                      uint64_t cachedWindowLength) {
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
  request.cachedWindowLength = cachedWindowLength;
  request.lines = lines;
  return Clean(request);
}

}  // namespace writer
