// The windows of a clean job: where each begins and ends, what a scan of one
// carries to the next, and how the check of them adds up to the result of
// one scan of the whole input.
#include "writer/scan_windows.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapped_file.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "writer/record_walk.h"
#include "writer/writer.h"

namespace writer {

using scanengine::InterchangeRecord;
using scanengine::OpenInterchange;
using scanengine::ScanNotes;
using scanengine::ScanOptions;
using scanengine::ScanStatus;

namespace {

// Bytes at the end of a window that may hold an ISA cut off by the window's
// end; a window without any interchange is followed by one that begins this
// much before its end.
constexpr uint64_t IsaMargin = 1024;

// Lets go of the input's pages behind a scan, and tells the check's
// progress.
struct PageRelease {
  const platform::MappedFile& input;
  uint64_t base;  // where in the input the scanned bytes begin
  JobObserver* progress;  // null when the scan's progress is not told

  static void Scanned(void* context, int64_t offset) {
    const PageRelease& release = *static_cast<const PageRelease*>(context);
    release.input.ReleasePages(release.base, static_cast<uint64_t>(offset));
    if (release.progress != nullptr)
      release.progress->Progress(false, release.base + static_cast<uint64_t>(offset),
                                 release.input.size());
  }
};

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

}  // namespace

bool IsNestingError(ScanStatus status) {
  return (status >= scanengine::StatusIsaNotAllowed && status <= scanengine::StatusTa1NotAllowed) ||
         (status >= scanengine::StatusInvalidIsa && status <= scanengine::StatusConvertedToUtf8) ||
         status == scanengine::StatusControlSegmentTooLong;
}

int64_t SegmentsToWrite(const ScanRecords& records) {
  struct Count {
    int64_t segments = 0;

    bool BeginInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
      segments += (edges.opens ? 1 : 0) + interchange.Ta1Count;
      return true;
    }
    bool BeginGroup(const scanengine::GroupRecord&, EnvelopeEdges edges, const std::string&) {
      segments += edges.opens ? 1 : 0;
      return true;
    }
    bool Set(int32_t, const scanengine::TransactionSetRecord& set) {
      segments += set.SegmentCount;
      return true;
    }
    bool EndGroup(const scanengine::GroupRecord&, EnvelopeEdges edges) {
      segments += edges.closes ? 1 : 0;
      return true;
    }
    bool EndInterchange(const InterchangeRecord&, EnvelopeEdges edges) {
      segments += edges.closes ? 1 : 0;
      return true;
    }
  } count;
  WalkRecords(records, count);
  return count.segments;
}

WindowCheck::WindowCheck(const platform::MappedFile& input, uint64_t windowLength,
                         uint64_t cachedLength, JobObserver& observer, WindowTaker taker)
    : input_(input),
      windowLength_(std::clamp(windowLength, MinScanWindow, scanengine::LargestScanLength)),
      cachedLength_(cachedLength),
      observer_(observer),
      taker_(taker),
      limits_{windowLength_ / RecordBudgetShare, {}} {
  records_.block.VersionStamp = scanengine::ScanVersionStamp;
}

// Scans `window` into records_; `afterInterchanges` tells that an earlier
// window held interchanges, `carried` is the interchange that the scan of
// the window before it left open; `progress`, when given, is told how far
// the scan has come.
ScanStatus WindowCheck::ScanWindow(const Window& window, bool afterInterchanges,
                                   const OpenInterchange& carried, JobObserver* progress) {
  scanengine::ResetScanRecords(&records_);
  ScanOptions& options = records_.options;
  options.afterInterchanges = afterInterchanges;
  options.endsInput = window.start + window.scanned == input_.size();
  options.previousTerminator = window.previousTerminator;
  options.recordBudget = limits_.recordBudget;
  options.byteBudget = cachedLength_;
  for (uint64_t offset : limits_.keptWhole)
    options.keptWhole.push_back(static_cast<int64_t>(offset) - static_cast<int64_t>(window.start));
  options.carriedIn = carried;
  PageRelease release{input_, window.start, progress};
  options.passed = &PageRelease::Scanned;
  options.passedContext = &release;
  const ScanStatus status = scanengine::ScanMappedInput(
      input_, window.start, static_cast<int32_t>(window.scanned), &records_);
  options.passed = nullptr;
  return status;
}

// Hands a checked window on; windows bounded by bytes are too short for
// the scan's own word of its progress, so each tells it once.
void WindowCheck::Take(const Window& window) {
  if (cachedLength_ > 0) observer_.Progress(false, window.start + window.length, input_.size());
  taker_.Take(taker_.context, window, records_);
}

// The last window of the input: what a single scan of the input would give.
CheckEnd WindowCheck::LastWindow(Window window, ScanStatus status, ScanStatus* result) {
  const ScanNotes& scan = records_.notes;
  notes_.terminatorAdded = scan.terminatorAdded;
  AddNotes(window, scan, &notes_);
  if (status == scanengine::StatusUnexpectedEnd && scan.open != scanengine::OpenEnvelope::None) {
    notes_.open = scan.open;
    // Negative for an envelope that began in an earlier window.
    notes_.openOffset = window.start + static_cast<uint64_t>(scan.openOffset);
  }
  *result = status;
  // What stands after the last interchange of an earlier window is
  // junk, which a single scan would have passed over too.
  if (status == scanengine::StatusNoInterchange && !windows_.empty())
    *result = scanengine::StatusNoError;
  if (status == scanengine::StatusNoError) {
    windows_.push_back(window);
    Take(window);
  }
  if (IsNestingError(status)) errorOffset_ = window.start + records_.block.ScanOffset;
  return CheckEnd::Complete;
}

// The records of `window` reached the budget: the window ends there, and
// the next one, which begins where this returns, goes on with what it left
// open.
uint64_t WindowCheck::EndAtBudget(Window window) {
  const ScanNotes& scan = records_.notes;
  AddNotes(window, scan, &notes_);
  window.length = static_cast<uint64_t>(scan.stopOffset);
  windows_.push_back(window);
  Take(window);
  input_.ReleasePages(window.start, window.length);
  // The offset is negative for an interchange that began in an earlier
  // window.
  if (scan.carriedOut.open)
    carriedStart_ =
        window.start + static_cast<uint64_t>(int64_t{scan.carriedOut.interchange.Offset});
  carried_ = CarriedOver(scan);
  return window.start + window.length;
}

CheckEnd WindowCheck::Check(ScanStatus* status) {
  const uint64_t size = input_.size();
  carried_ = OpenInterchange();
  carriedStart_ = 0;
  // The terminator of the last interchange closed, for the bytes after it.
  int previousTerminator = -1;
  // How far a window reaches: further, from the same start, while the bytes
  // hold no interchange, so that they are checked as one stretch with the
  // interchange after them, as a single scan checks them.
  uint64_t reach = windowLength_;
  for (uint64_t start = 0;;) {
    if (start > 0 && observer_.StopNow())
      return CheckEnd::Stopped;
    uint64_t length = std::min(size - start, reach);
    if (carried_.open) length = std::min(length, carriedStart_ + windowLength_ - start);
    Window window{start, length, length, previousTerminator};
    ScanStatus scanned = ScanWindow(window, !windows_.empty(), carried_, &observer_);
    const ScanNotes& scan = records_.notes;
    if (scan.outOfMemory) return CheckEnd::OutOfMemory;
    if (scan.lateTa1) {
      limits_.keptWhole.push_back(carriedStart_);
      return CheckEnd::Again;
    }
    if (records_.interchanges.size() > 1) {
      previousTerminator = records_.interchanges.back().SegmentTerminator;
      reach = windowLength_;
    }
    if (scanned == scanengine::StatusNoError && scan.stopOffset >= 0) {
      start = EndAtBudget(window);
      continue;
    }
    if (window.start + window.length == size) return LastWindow(window, scanned, status);
    // Binary data that runs past the window's end is cut like any segment.
    if (IsNestingError(scanned) &&
        !(scanned == scanengine::StatusInvalidBinary && scan.binaryPastEnd)) {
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
      windows_.push_back(
          Window{window.start, cut.closedEnd, cut.closedEnd, window.previousTerminator});
      // Only the last interchange can be open; the rest is what a scan of
      // the window up to closedEnd gives.
      if (cut.open) records_.interchanges.pop_back();
      previousTerminator = records_.interchanges.back().SegmentTerminator;
      Take(windows_.back());
      input_.ReleasePages(window.start, cut.closedEnd);
      start = window.start + cut.closedEnd;
      carried_ = OpenInterchange();
    } else if (cut.open && cut.openStart > 0) {
      start = window.start + static_cast<uint64_t>(cut.openStart);
    } else if (cut.open) {
      // One interchange fills the window and goes on: no record can hold
      // it. It began here or, carried_ over, in an earlier window.
      errorOffset_ = carried_.open ? carriedStart_ : window.start;
      *status = scanengine::StatusFileTooLarge;
      return CheckEnd::Complete;
    } else if (reach < scanengine::LargestScanLength) {
      reach = std::min(2 * reach, scanengine::LargestScanLength);
    } else {
      // Bytes without an interchange beyond what one scan can address.
      start = window.start + window.length - IsaMargin;
      reach = windowLength_;
    }
  }
}

void WindowCheck::Restart() {
  windows_.clear();
  notes_ = InputNotes();
  errorOffset_ = NoOffset;
}

StreamOutcome WindowCheck::Rescan(size_t w, OpenInterchange* carried) {
  const Window& window = windows_[w];
  // The scan ends where it ended in the check, or the input changed.
  const int64_t stop =
      window.scanned != window.length ? static_cast<int64_t>(window.length) : int64_t{-1};
  const ScanStatus status = ScanWindow(window, w > 0, *carried, nullptr);
  if (records_.notes.outOfMemory) return StreamOutcome::OutOfMemory;
  if (status != scanengine::StatusNoError || records_.notes.stopOffset != stop)
    return StreamOutcome::SetChanged;
  *carried = CarriedOver(records_.notes);
  return StreamOutcome::Written;
}

}  // namespace writer
