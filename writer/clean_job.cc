// The clean job: the input mapped once, scanned, and streamed from the same
// view to the output.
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
#include "scanengine/segment_search.h"
#include "writer/clean_facts.h"
#include "writer/writer.h"

namespace writer {
namespace {

using namespace scanengine;

// The input's file name for the scan line: empty when the file cannot be
// found, else the last part of the name as given, so that a symbolic link is
// named as the user named it rather than by its target.
std::string FoundName(const std::string& inputName) {
  std::string fullPath;
  if (!platform::FullPathName(inputName.c_str(), &fullPath)) return std::string();
  std::string_view name = platform::FileNamePart(inputName);
  // "." and ".." say where a folder lies, not what it is called.
  if (name.empty() || name == "." || name == "..")
    return std::string(platform::FileNamePart(fullPath));
  return std::string(name);
}

// The job's lines, told to the caller's sink, and its result.
struct Report {
  const LineSink& lines;
  CleanResult result;

  void Line(std::string_view line) const {
    if (lines.Line != nullptr) lines.Line(lines.context, line);
  }
  void Text(std::string_view text) const {
    if (lines.Text != nullptr) {
      lines.Text(lines.context, text);
    } else {
      Line(text);
    }
  }
  void Notice(std::string_view line) const {
    if (lines.Notice != nullptr) {
      lines.Notice(lines.context, line);
    } else {
      Line(line);
    }
  }
  void Describe(std::string text) {
    if (text.size() > MaxDescription) text.resize(MaxDescription);
    result.description = std::move(text);
  }
  // A failure, described and said.
  CleanResult Fail(CleanOutcome outcome, std::string text) {
    Describe(std::move(text));
    Line(result.description);
    result.outcome = outcome;
    return result;
  }
};

// Where `offset` lies in the input as text. False when the input changed
// since it was mapped: its bytes are then no longer those the offset was
// found in.
bool FindPosition(const platform::MappedFile& input, uint64_t offset, TextPosition* position) {
  if (input.Changed()) return false;
  *position = LineAndColumn(
      std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), offset);
  return true;
}

// The line that follows an offset in the job's lines; empty when the
// position cannot be told.
std::string PositionLine(const platform::MappedFile& input, uint64_t offset) {
  TextPosition position;
  return FindPosition(input, offset, &position) ? LineAndColumnText(position) : std::string();
}

// Says `line` and, when there is one, the position line after it.
void LineWithPosition(const Report& report, std::string_view line, const std::string& position) {
  report.Line(line);
  if (!position.empty()) report.Line(position);
}

// `text` for a description, followed by the position line as a line of its
// own: the error log shows a CR LF inside a description as a line break.
std::string WithPosition(std::string text, const std::string& position) {
  if (!position.empty()) text += "\r\n" + position;
  return text;
}

// Statuses that stop the scan at a segment whose offset the scan gives.
bool IsNestingError(ScanStatus status) {
  return (status >= StatusIsaNotAllowed && status <= StatusTa1NotAllowed) ||
         (status >= StatusInvalidIsa && status <= StatusNoSegmentId);
}

// What a whole input's check tells beyond its status, offsets in the whole
// input.
struct InputNotes {
  int64_t leftOutSegments = 0;
  uint64_t firstLeftOut = 0;
  uint64_t firstLeftOutLength = 0;
  OpenEnvelope open = OpenEnvelope::None;
  uint64_t openOffset = 0;
  bool terminatorAdded = false;
};

// The line that names the envelope a 105 left open; empty when none is known.
std::string OpenEnvelopeText(const InputNotes& notes) {
  const char* mask = nullptr;
  switch (notes.open) {
    case OpenEnvelope::None: return std::string();
    case OpenEnvelope::Set: mask = "The transaction set starting at file offset # (_0x'&') has no SE"; break;
    case OpenEnvelope::Group: mask = "The functional group starting at file offset # (_0x'&') has no GE"; break;
    case OpenEnvelope::Interchange:
      mask = "The interchange starting at file offset # (_0x'&') has no IEA";
      break;
  }
  return common::FormatMask(mask, {static_cast<int64_t>(notes.openOffset),
                                   common::HexText(notes.openOffset)});
}

// The segments outside transaction sets that the output leaves out, shown
// from their first one, its line breaks removed; at most this many bytes of
// it are quoted.
constexpr uint64_t LeftOutQuote = 48;

void ReportLeftOut(Report& report, const platform::MappedFile& input,
                   const InputNotes& notes) {
  if (notes.leftOutSegments == 0) return;
  std::string quote;
  scanengine::AppendWithoutBreaks(
      reinterpret_cast<const char*>(input.data() + notes.firstLeftOut),
      reinterpret_cast<const char*>(input.data() + notes.firstLeftOut +
                                    std::min(notes.firstLeftOutLength, LeftOutQuote)),
      quote);
  CleanFacts& facts = report.result.facts;
  facts.leftOut = notes.leftOutSegments;
  facts.firstLeftOut = notes.firstLeftOut;
  facts.firstLeftOutText = quote;
  report.Notice(common::FormatMask(
      "Left out # segment(s) outside transaction sets, the first at file offset # (_0x'&'): '&'",
      {notes.leftOutSegments, static_cast<int64_t>(notes.firstLeftOut),
       common::HexText(notes.firstLeftOut), quote}));
  // The position is a line of the job's own: a caller that shows only the
  // notices keeps each of them on one line.
  const std::string position = PositionLine(input, notes.firstLeftOut);
  if (!position.empty()) report.Line(position);
}

// The bytes on both sides of a nesting error at `offset`, quoted.
void ReportErrorContext(Report& report, const platform::MappedFile& input,
                        uint64_t offset) {
  std::string preceding;
  std::string following;
  // The context comes from the scanned view; a file shortened or rewritten
  // since the scan cannot show the bytes that were scanned.
  if (input.Changed()) {
    report.Line(ErrorContextFailureText(platform::InputOutputError()));
  } else {
    GetErrorContext(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()),
                    offset, preceding, following);
    report.result.facts.context = true;
    report.result.facts.before = preceding;
    report.result.facts.after = following;
  }
  // The input's own line breaks stay line breaks, also on a terminal.
  if (!preceding.empty()) report.Text(common::FormatMask("Data preceding error '&'", {preceding}));
  if (!following.empty()) report.Text(common::FormatMask("Data following error '&'", {following}));
}

// `offset` is where in the whole input the offending segment, or for 106
// the interchange too large to scan, begins; `reason` is the system's
// reason for a 102, which its line ends with.
CleanResult ReportScanFailure(Report& report, const platform::MappedFile& input,
                              ScanStatus status, uint64_t offset, const InputNotes& notes,
                              const std::string& reason) {
  report.result.outcome = CleanOutcome::ScanFailed;
  report.result.scanStatus = status;
  std::string text = common::FormatMask("Error in Scan (#):&", {status, ScanStatusText(status)});
  if (status == StatusCannotOpen && !reason.empty()) text += ": " + reason;
  report.Describe(std::move(text));
  report.Line(report.result.description);
  if (status == StatusUnexpectedEnd && notes.open != OpenEnvelope::None) {
    const std::string open = OpenEnvelopeText(notes);
    const std::string position = PositionLine(input, notes.openOffset);
    LineWithPosition(report, open, position);
    report.Describe(WithPosition(report.result.description + ". " + open, position));
    // The envelope left open is where the failure is placed.
    report.result.offset = notes.openOffset;
    TextPosition at;
    if (FindPosition(input, notes.openOffset, &at)) {
      report.result.facts.line = at.line;
      report.result.facts.column = at.column;
    }
  }
  const int64_t p = static_cast<int64_t>(offset);
  const std::string h = common::HexText(offset);
  const bool tooLarge = status == StatusFileTooLarge && offset != NoOffset;
  if (!tooLarge && !IsNestingError(status)) return report.result;
  report.result.offset = offset;
  TextPosition at;
  std::string position;
  if (FindPosition(input, offset, &at)) {
    report.result.facts.line = at.line;
    report.result.facts.column = at.column;
    position = LineAndColumnText(at);
  }
  report.Describe(WithPosition(
      report.result.description + common::FormatMask(". File offset # (_0x'&')", {p, h}),
      position));
  if (tooLarge)
    LineWithPosition(report,
                     common::FormatMask(
                         "The interchange at file offset # (_0x'&') holds 2 GiB or more", {p, h}),
                     position);
  if (IsNestingError(status)) {
    LineWithPosition(report,
                     common::FormatMask(
                         "The invalid control segment was detected at file offset # (_0x'&')",
                         {p, h}),
                     position);
    ReportErrorContext(report, input, offset);
  }
  return report.result;
}

// A stretch of the input that one scan covers: it begins where an
// interchange may begin, or where the scan of the stretch before it ended
// for the records' budget, and it ends after the last interchange it
// closes or where the budget ended its scan. An interchange longer than a
// window is refused, so that its offsets fit the records.
struct Window {
  uint64_t start;
  uint64_t length;   // the bytes whose records the window holds
  uint64_t scanned;  // the bytes its scan covers: more when the budget ended it
};

// Bytes at the end of a window that may hold an ISA cut off by the window's
// end; a window without any interchange is followed by one that begins this
// much before its end.
constexpr uint64_t IsaMargin = 1024;

// What every scan of a job's windows is given: the records' budget, the
// interchanges kept whole (their offsets in the whole input), and the input
// whose pages are let go of as the scan passes them.
struct ScanLimits {
  uint64_t recordBudget;
  std::vector<uint64_t> keptWhole;
};

// Tells `progress`, when there is one, how far the job has come.
void TellProgress(const ProgressSink* progress, bool writing, uint64_t done, uint64_t total) {
  if (progress != nullptr && progress->Progress != nullptr)
    progress->Progress(progress->context, writing, done, total);
}

// Lets go of the input's pages behind a scan, and tells the check's
// progress.
struct PageRelease {
  const platform::MappedFile& input;
  uint64_t base;  // where in the input the scanned bytes begin
  const ProgressSink* progress;

  static void Scanned(void* context, int64_t offset) {
    const PageRelease& release = *static_cast<const PageRelease*>(context);
    release.input.ReleasePages(release.base, static_cast<uint64_t>(offset));
    TellProgress(release.progress, false, release.base + static_cast<uint64_t>(offset),
                 release.input.size());
  }
};

// Scans `window` into *records; `afterInterchanges` tells that an earlier
// window held interchanges, `carried` is the interchange that the scan of
// the window before it left open; `progress`, when given, is told how far
// the scan has come.
ScanStatus ScanWindow(const platform::MappedFile& input, const Window& window,
                      bool afterInterchanges, const ScanLimits& limits,
                      const OpenInterchange& carried, ScanRecords* records,
                      const ProgressSink* progress) {
  *records = ScanRecords();
  ScanNotes& notes = records->notes;
  notes.afterInterchanges = afterInterchanges;
  notes.endsInput = window.start + window.scanned == input.size();
  notes.recordBudget = limits.recordBudget;
  for (uint64_t offset : limits.keptWhole)
    notes.keptWhole.push_back(static_cast<int64_t>(offset) - static_cast<int64_t>(window.start));
  notes.carriedIn = carried;
  PageRelease release{input, window.start, progress};
  notes.passed = &PageRelease::Scanned;
  notes.passedContext = &release;
  const ScanStatus status =
      ScanMappedInput(input, window.start, static_cast<int32_t>(window.scanned), records);
  notes.passed = nullptr;
  return status;
}

// The interchange that the scan of a window left open where the budget
// ended it, its offsets made relative to the next window, which begins
// there.
OpenInterchange CarriedOver(const ScanNotes& scan) {
  OpenInterchange carried = scan.carriedOut;
  if (!carried.open) return carried;
  const int32_t shift = static_cast<int32_t>(scan.stopOffset);
  carried.interchange.Offset -= shift;
  if (carried.inGroup) carried.group.Offset -= shift;
  if (carried.leftOut > 0) carried.firstLeftOut -= scan.stopOffset;
  return carried;
}

// Adds what the scan of `window` noted about its closed interchanges.
void AddNotes(const Window& window, const ScanNotes& scan, InputNotes* notes) {
  if (scan.leftOutSegments > 0 && notes->leftOutSegments == 0) {
    notes->firstLeftOut = window.start + static_cast<uint64_t>(scan.firstLeftOut);
    notes->firstLeftOutLength = static_cast<uint64_t>(scan.firstLeftOutLength);
  }
  notes->leftOutSegments += scan.leftOutSegments;
}

// The number of segments the streaming pass writes for `records`: per
// interchange its ISA, TA1s and IEA, and per group its GS, GE and the
// segments of its sets; no ISA or GS for what an earlier window began, no
// GE or IEA for what the next one goes on with.
int64_t SegmentsToWrite(const ScanRecords& records) {
  const ScanNotes& notes = records.notes;
  const size_t count = records.interchanges.size() - 1;
  const size_t lastGroup = records.groups.size() - 1;
  int64_t segments = 0;
  for (size_t i = 1; i <= count; ++i) {
    const InterchangeRecord& interchange = records.interchanges[i];
    const bool resumed = i == 1 && notes.carriedIn.open;
    const bool goesOn = i == count && notes.carriedOut.open;
    segments += (resumed ? 0 : 1) + (goesOn ? 0 : 1) + interchange.Ta1Count;
    for (size_t g = static_cast<size_t>(interchange.FirstGroup);
         g != 0 && g <= lastGroup && records.groups[g].Interchange == static_cast<int32_t>(i);
         ++g) {
      segments += (resumed && g == 1 && notes.carriedIn.inGroup ? 0 : 1) +
                  (goesOn && g == lastGroup && notes.carriedOut.inGroup ? 0 : 1);
      for (size_t s = static_cast<size_t>(records.groups[g].FirstSet);
           s != 0 && s < records.sets.size() && records.sets[s].Group == static_cast<int32_t>(g);
           ++s)
        segments += records.sets[s].SegmentCount;
    }
  }
  return segments;
}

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

// How a check of the whole input ended, beside its engine status.
enum class CheckEnd {
  Complete,     // the status says how
  Stopped,      // the stop token stopped it between two windows
  Again,        // an interchange is to be kept whole: the check begins again
  OutOfMemory,  // a scan's records could not grow
};

// Where the end of a window cut the input: after its last closed
// interchange (closedEnd, 0 for none), and whether the last one is open
// and where it begins.
struct WindowCut {
  uint64_t closedEnd = 0;
  bool open = false;
  int64_t openStart = 0;
};

WindowCut CutOf(const ScanRecords& records) {
  WindowCut cut;
  for (size_t i = 1; i < records.interchanges.size(); ++i) {
    const InterchangeRecord& interchange = records.interchanges[i];
    if (interchange.Length > 0) {
      cut.closedEnd = static_cast<uint64_t>(int64_t{interchange.Offset} + interchange.Length);
    } else {
      cut.open = true;
      cut.openStart = interchange.Offset;
    }
  }
  return cut;
}

// One clean job from its checked input to its committed output.
class CleanJob {
 public:
  explicit CleanJob(const CleanRequest& request)
      : request_(request),
        input_(*request.input),
        output_(*request.output),
        report_{request.lines, CleanResult{}},
        windowLength_(std::clamp(request.windowLength, MinScanWindow, LargestScanLength)),
        limits_{windowLength_ / RecordBudgetShare, {}},
        sink_{target_, input_, &request.progress} {
    records_.block.VersionStamp = ScanVersionStamp;
    input_.Describe(&inputEntry_);
  }

  CleanResult Run();

 private:
  CheckEnd CheckAll(ScanStatus* status);
  CheckEnd CheckInput(ScanStatus* status);
  CheckEnd LastWindow(Window window, ScanStatus status, ScanStatus* result);
  uint64_t EndAtBudget(Window window);
  void Restart();
  void Checked(const Window& window, const ScanRecords& records);
  void StreamWindow(const Window& window, const ScanRecords& records);
  void WriteWindows();
  CleanResult Finish();
  CleanResult OutOfMemory();
  std::string ChangedInput() const;

  const CleanRequest& request_;
  const platform::MappedFile& input_;
  platform::OutputFile& output_;
  Report report_;
  const uint64_t windowLength_;
  ScanLimits limits_;
  std::vector<Window> windows_;
  ScanRecords records_;
  // The interchange that the scan of the window before the next one left
  // open, and where it begins.
  OpenInterchange carried_;
  uint64_t carriedStart_ = 0;
  uint64_t errorOffset_ = NoOffset;
  InputNotes notes_;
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

// The last window of the input: what a single scan of the input would give.
CheckEnd CleanJob::LastWindow(Window window, ScanStatus status, ScanStatus* result) {
  const ScanNotes& scan = records_.notes;
  notes_.terminatorAdded = scan.terminatorAdded;
  AddNotes(window, scan, &notes_);
  if (status == StatusUnexpectedEnd && scan.open != OpenEnvelope::None) {
    notes_.open = scan.open;
    // Negative for an envelope that began in an earlier window.
    notes_.openOffset = window.start + static_cast<uint64_t>(scan.openOffset);
  }
  *result = status;
  // What stands after the last interchange of an earlier window is
  // junk, which a single scan would have passed over too.
  if (status == StatusNoInterchange && !windows_.empty()) *result = StatusNoError;
  if (status == StatusNoError) {
    windows_.push_back(window);
    Checked(window, records_);
  }
  if (IsNestingError(status)) errorOffset_ = window.start + records_.block.ScanOffset;
  return CheckEnd::Complete;
}

// The records of `window` reached the budget: the window ends there, and
// the next one, which begins where this returns, goes on with what it left
// open.
uint64_t CleanJob::EndAtBudget(Window window) {
  const ScanNotes& scan = records_.notes;
  AddNotes(window, scan, &notes_);
  window.length = static_cast<uint64_t>(scan.stopOffset);
  windows_.push_back(window);
  Checked(window, records_);
  input_.ReleasePages(window.start, window.length);
  // The offset is negative for an interchange that began in an earlier
  // window.
  if (scan.carriedOut.open)
    carriedStart_ =
        window.start + static_cast<uint64_t>(int64_t{scan.carriedOut.interchange.Offset});
  carried_ = CarriedOver(scan);
  return window.start + window.length;
}

// Checks the whole input window by window, with the result a single scan of
// it would give: Complete with *status 0, the windows that hold
// interchanges in windows_ and the records of the last window scanned in
// records_; or with the failing status and errorOffset_ set to the position
// in the whole input for 106, 108 to 114 and 116. notes_ gets what the
// scans noted. Calls Checked for each window that holds interchanges, in
// order, as soon as it is checked, with its closed interchanges and the one
// the budget left open.
CheckEnd CleanJob::CheckInput(ScanStatus* status) {
  const uint64_t size = input_.size();
  carried_ = OpenInterchange();
  carriedStart_ = 0;
  for (uint64_t start = 0;;) {
    if (start > 0 && request_.stop.StopNow != nullptr &&
        request_.stop.StopNow(request_.stop.context))
      return CheckEnd::Stopped;
    uint64_t length = std::min(size - start, windowLength_);
    if (carried_.open) length = std::min(length, carriedStart_ + windowLength_ - start);
    Window window{start, length, length};
    ScanStatus scanned = ScanWindow(input_, window, !windows_.empty(), limits_, carried_,
                                    &records_, &request_.progress);
    const ScanNotes& scan = records_.notes;
    if (scan.outOfMemory) return CheckEnd::OutOfMemory;
    if (scan.lateTa1) {
      limits_.keptWhole.push_back(carriedStart_);
      return CheckEnd::Again;
    }
    if (scanned == StatusNoError && scan.stopOffset >= 0) {
      start = EndAtBudget(window);
      continue;
    }
    if (window.start + window.length == size) return LastWindow(window, scanned, status);
    // Binary data that runs past the window's end is cut like any segment.
    if (IsNestingError(scanned) && !(scanned == StatusInvalidBinary && scan.binaryPastEnd)) {
      errorOffset_ = window.start + static_cast<uint64_t>(records_.block.ScanOffset);
      *status = scanned;
      return CheckEnd::Complete;
    }
    // The window's end cut the input: it ends after its last closed
    // interchange, and the next one begins there, or where the interchange
    // that the end cut begins.
    const WindowCut cut = CutOf(records_);
    if (cut.closedEnd > 0) {
      AddNotes(window, scan, &notes_);
      windows_.push_back(Window{window.start, cut.closedEnd, cut.closedEnd});
      // Only the last interchange can be open; the rest is what a scan of
      // the window up to closedEnd gives.
      if (cut.open) records_.interchanges.pop_back();
      Checked(windows_.back(), records_);
      input_.ReleasePages(window.start, cut.closedEnd);
      start = window.start + cut.closedEnd;
      carried_ = OpenInterchange();
    } else if (cut.open && cut.openStart > 0) {
      start = window.start + static_cast<uint64_t>(cut.openStart);
    } else if (cut.open) {
      // One interchange fills the window and goes on: no record can hold
      // it. It began here or, carried_ over, in an earlier window.
      errorOffset_ = carried_.open ? carriedStart_ : window.start;
      *status = StatusFileTooLarge;
      return CheckEnd::Complete;
    } else {
      start = window.start + window.length - IsaMargin;
    }
  }
}

// CheckInput, begun again as often as an interchange is to be kept whole.
CheckEnd CleanJob::CheckAll(ScanStatus* status) {
  for (;;) {
    streaming_ = onePass_;
    const CheckEnd end = CheckInput(status);
    if (end != CheckEnd::Again) return end;
    Restart();
  }
}

// The check begins again with an interchange kept whole; what was written
// of the output so far is thrown away.
void CleanJob::Restart() {
  windows_.clear();
  report_.result.facts = CleanFacts();
  notes_ = InputNotes();
  errorOffset_ = NoOffset;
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
void CleanJob::Checked(const Window& window, const ScanRecords& records) {
  segmentsToWrite_ += SegmentsToWrite(records);
  AddWindowFacts(std::string_view(reinterpret_cast<const char*>(input_.data() + window.start),
                                  window.length),
                 window.start, records, &report_.result.facts);
  if (!streaming_ && !request_.checkOnly && window.start == 0 &&
      window.length != window.scanned && output_.ReplacedWhole())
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
  result_ = StreamInterchanges(bytes, records, request_.layout, request_.recordLength,
                               OutputSink{&sink_, &FileSink::Write, &FileSink::Passed},
                               &recordFill_);
  segmentsWritten_ += result_.segmentsWritten;
  if (result_.setOffset >= 0) result_.setOffset += static_cast<int64_t>(window.start);
  input_.ReleasePages(window.start, window.length);
}

// Writes the checked windows, each scanned again (when there are several)
// so that the records of only one are held.
void CleanJob::WriteWindows() {
  OpenInterchange carried;
  for (size_t w = 0; w < windows_.size() && result_.outcome == StreamOutcome::Written; ++w) {
    const Window& window = windows_[w];
    if (windows_.size() > 1) {
      // The scan ends where it ended in the check, or the input changed.
      const int64_t stop =
          window.scanned != window.length ? static_cast<int64_t>(window.length) : int64_t{-1};
      const ScanStatus status =
          ScanWindow(input_, window, w > 0, limits_, carried, &records_, nullptr);
      if (records_.notes.outOfMemory) {
        result_ = StreamResult{StreamOutcome::OutOfMemory, 0, -1};
        break;
      }
      if (status != StatusNoError || records_.notes.stopOffset != stop) {
        result_ = StreamResult{StreamOutcome::SetChanged, 0, -1};
        break;
      }
      carried = CarriedOver(records_.notes);
    }
    StreamWindow(window, records_);
    if (openFailed_) break;
  }
}

std::string CleanJob::ChangedInput() const {
  return common::FormatMask(
      "Input file '&' changed after it was scanned: transaction set at offset # no longer reads "
      "back as scanned",
      {request_.inputName, result_.setOffset < 0 ? int64_t{0} : result_.setOffset});
}

CleanResult CleanJob::OutOfMemory() {
  report_.result.description.clear();
  return report_.Fail(CleanOutcome::OutOfMemory,
                      "Not enough memory to clean file '" + request_.inputName + "'");
}

// Closes the output and commits it when everything was written as scanned.
CleanResult CleanJob::Finish() {
  if (openFailed_)
    return report_.Fail(CleanOutcome::OutputFailed,
                        common::FormatMask("Cannot create output file '&': &",
                                           {request_.outputName, reason_}));
  const bool closed = target_.Close(&reason_);
  // A reader of the standard output that goes away ends the job quietly,
  // as it ends any other program of a pipeline.
  if (!closed && target_.ReaderGone() && output_.IsStandardOutput()) {
    report_.result.outcome = CleanOutcome::ReaderGone;
    return report_.result;
  }
  switch (result_.outcome) {
    case StreamOutcome::Written: break;
    case StreamOutcome::SetUnreadable:
      // Described in the log only, as a failure that should never occur.
      report_.Describe("KORAX API cannot get segment array from API; should never occur.");
      report_.result.outcome = CleanOutcome::SetUnreadable;
      return report_.result;
    case StreamOutcome::SetChanged:
      return report_.Fail(CleanOutcome::InputChanged, ChangedInput());
    case StreamOutcome::OutOfMemory: return OutOfMemory();
    case StreamOutcome::OutputFailed:
      if (sink_.inputChanged) return report_.Fail(CleanOutcome::InputChanged, ChangedInput());
      break;
  }
  if (closed && input_.Changed()) return report_.Fail(CleanOutcome::InputChanged, ChangedInput());
  if (!closed || !output_.Commit(&reason_))
    return report_.Fail(CleanOutcome::OutputFailed,
                        common::FormatMask("Cannot write output file '&': &",
                                           {request_.outputName, reason_}));
  report_.result.segmentsWritten = segmentsWritten_;
  return report_.result;
}

CleanResult CleanJob::Run() {
  report_.Line(request_.checkOnly ? "Checking file..." : "Cleaning file...");
  ScanStatus status = request_.inputStatus;
  // An input larger than one window whose output is replaced whole is
  // written while it is checked: until the check is through, the output
  // under its name is untouched, and a failure discards what was written.
  // Any other output waits for the whole check.
  onePass_ = status == StatusNoError && !request_.checkOnly && input_.size() > windowLength_ &&
             output_.ReplacedWhole();
  if (status == StatusNoError) {
    switch (CheckAll(&status)) {
      case CheckEnd::Complete: break;
      case CheckEnd::Again: break;
      case CheckEnd::Stopped:
        report_.result.outcome = CleanOutcome::Stopped;
        return report_.result;
      case CheckEnd::OutOfMemory: return OutOfMemory();
    }
  }
  report_.Describe(common::FormatMask("Scan of file '&' complete with return code #",
                                      {request_.openedByName ? FoundName(request_.inputName)
                                                             : request_.inputName,
                                       status}));
  report_.Line(report_.result.description);
  report_.result.description.clear();
  if (status != StatusNoError) {
    report_.result.facts = CleanFacts();
    return ReportScanFailure(report_, input_, status, errorOffset_, notes_, request_.inputReason);
  }
  report_.result.facts.scanned = true;
  ReportLeftOut(report_, input_, notes_);
  if (notes_.terminatorAdded) report_.Notice("The last segment had no terminator; one was added");
  // Too few segments make no output: one written while it was checked is
  // discarded, and any other is never opened.
  if (segmentsToWrite_ < request_.fewestSegments) {
    target_.Close(&reason_);
    output_.Discard();
    report_.result.outcome = CleanOutcome::TooFewSegments;
    report_.result.segmentsWritten = segmentsToWrite_;
    return report_.result;
  }
  if (request_.checkOnly) {
    report_.result.segmentsWritten = segmentsToWrite_;
    return report_.result;
  }
  if (!streaming_) WriteWindows();
  return Finish();
}

}  // namespace

ScanStatus OpenInput(const std::string& inputName, platform::MappedFile* input,
                     platform::SystemError* error) {
  return OpenScanInput(inputName.c_str(), UINT64_MAX, input, error);
}

ScanStatus MapInput(platform::MappedFile* input, platform::SystemError* error) {
  return MapScanInput(input, UINT64_MAX, error);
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
    Report report{request.lines, CleanResult{}};
    return report.Fail(CleanOutcome::OutOfMemory,
                       "Not enough memory to clean file '" + request.inputName + "'");
  }
}

CleanResult CleanFile(const std::string& inputName, const std::string& outputName,
                      Layout layout, int32_t recordLength, const LineSink& lines,
                      uint64_t windowLength) {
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
  request.lines = lines;
  return Clean(request);
}

}  // namespace writer
