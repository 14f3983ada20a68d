// The clean job: the input opened and mapped once, scanned, and streamed
// from the same view to the output.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_format.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "scanengine/segment_search.h"
#include "writer/writer.h"

namespace writer {
namespace {

using namespace scanengine;

// No position to report.
constexpr uint64_t NoOffset = UINT64_MAX;
// The check of the input stopped by a signal; no engine status.
constexpr ScanStatus ScanInterrupted = -1;

void SetDescription(std::string& description, std::string text) {
  if (text.size() > MaxDescription) text.resize(MaxDescription);
  description = std::move(text);
}

// Stores a failure's description and shows it on the console.
int32_t Fail(std::string& description, std::string text) {
  SetDescription(description, std::move(text));
  platform::StdOut(description);
  return -1;
}

// The input's file name for the scan line: empty when the file cannot be
// found, else the last part of the name as given, so that a symbolic link is
// named as the user named it rather than by its target.
std::string FoundName(const std::string& inputName) {
  std::string fullPath;
  if (!platform::FullPathName(inputName.c_str(), &fullPath)) return std::string();
  std::string_view name = inputName;
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  name.remove_prefix(name.rfind('/') + 1);
  // "." and ".." say where a folder lies, not what it is called.
  if (name.empty() || name == "." || name == "..") return fullPath.substr(fullPath.rfind('/') + 1);
  return std::string(name);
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

void ReportLeftOut(const platform::MappedFile& input, const InputNotes& notes) {
  if (notes.leftOutSegments == 0) return;
  std::string quote;
  scanengine::AppendWithoutBreaks(
      reinterpret_cast<const char*>(input.data() + notes.firstLeftOut),
      reinterpret_cast<const char*>(input.data() + notes.firstLeftOut +
                                    std::min(notes.firstLeftOutLength, LeftOutQuote)),
      quote);
  platform::StdOut(common::FormatMask(
      "Left out # segment(s) outside transaction sets, the first at file offset # (_0x'&'): '&'",
      {notes.leftOutSegments, static_cast<int64_t>(notes.firstLeftOut),
       common::HexText(notes.firstLeftOut), quote}));
}

// `offset` is where in the whole input the offending segment, or for 106
// the interchange too large to scan, begins.
int32_t ReportScanFailure(const platform::MappedFile& input, ScanStatus status, uint64_t offset,
                          const InputNotes& notes, std::string& description) {
  SetDescription(description,
                 common::FormatMask("Error in Scan (#):&", {status, ScanStatusText(status)}));
  platform::StdOut(description);
  if (status == StatusUnexpectedEnd && notes.open != OpenEnvelope::None) {
    const std::string open = OpenEnvelopeText(notes);
    platform::StdOut(open);
    SetDescription(description, description + ". " + open);
  }
  const int64_t p = static_cast<int64_t>(offset);
  const std::string h = common::HexText(offset);
  const bool tooLarge = status == StatusFileTooLarge && offset != NoOffset;
  if (tooLarge || IsNestingError(status))
    SetDescription(description,
                   description + common::FormatMask(". File offset # (_0x'&')", {p, h}));
  if (tooLarge)
    platform::StdOut(common::FormatMask(
        "The interchange at file offset # (_0x'&') holds 2 GiB or more", {p, h}));
  if (IsNestingError(status)) {
    platform::StdOut(common::FormatMask(
        "The invalid control segment was detected at file offset # (_0x'&')", {p, h}));
    std::string preceding;
    std::string following;
    // The context comes from the scanned view; a file shortened or rewritten
    // since the scan cannot show the bytes that were scanned.
    if (input.Changed()) {
      ReportErrorContextFailure(platform::InputOutputError());
    } else {
      GetErrorContext(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()),
                      offset, preceding, following);
    }
    // The input's own line breaks stay line breaks, also on a terminal.
    if (!preceding.empty())
      platform::StdOutLines(common::FormatMask("Data preceding error '&'", {preceding}));
    if (!following.empty())
      platform::StdOutLines(common::FormatMask("Data following error '&'", {following}));
  }
  return -1;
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

// The check of the input must begin again: an interchange is to be kept
// whole (ScanNotes::lateTa1). No engine status.
constexpr ScanStatus ScanAgain = -2;

// What every scan of a job's windows is given: the records' budget, the
// interchanges kept whole (their offsets in the whole input), and the input
// whose pages are let go of as the scan passes them.
struct ScanLimits {
  uint64_t recordBudget;
  std::vector<uint64_t> keptWhole;
};

// Lets go of the input's pages behind a scan or the streaming pass.
struct PageRelease {
  const platform::MappedFile& input;
  uint64_t base;  // where in the input the scanned or streamed bytes begin

  static void Scanned(void* context, int64_t offset) {
    const PageRelease& release = *static_cast<const PageRelease*>(context);
    release.input.ReleasePages(release.base, static_cast<uint64_t>(offset));
  }
};

// Scans `window` into *records; `afterInterchanges` tells that an earlier
// window held interchanges, `carried` is the interchange that the scan of
// the window before it left open.
ScanStatus ScanWindow(const platform::MappedFile& input, const Window& window,
                      bool afterInterchanges, const ScanLimits& limits,
                      const OpenInterchange& carried, ScanRecords* records) {
  *records = ScanRecords();
  ScanNotes& notes = records->notes;
  notes.afterInterchanges = afterInterchanges;
  notes.endsInput = window.start + window.scanned == input.size();
  notes.recordBudget = limits.recordBudget;
  for (uint64_t offset : limits.keptWhole)
    notes.keptWhole.push_back(static_cast<int64_t>(offset) - static_cast<int64_t>(window.start));
  notes.carriedIn = carried;
  PageRelease release{input, window.start};
  notes.passed = &PageRelease::Scanned;
  notes.passedContext = &release;
  const ScanStatus status =
      ScanMappedInput(input, window.start, static_cast<int32_t>(window.scanned), nullptr,
                      records->interchanges, records->ta1s, records->groups, records->sets,
                      records->block, nullptr, &notes);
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

// Called with each window that holds interchanges, in order, as soon as
// it is checked; `records` hold its closed interchanges only, and the one
// the budget left open.
using WindowChecked = std::function<void(const Window& window, const ScanRecords& records)>;

// Checks the whole input window by window, with the result a single scan of
// it would give. Returns 0 with the windows that hold interchanges in
// *windows and the records of the last window scanned in *records; or the
// failing status, with *errorOffset set to the position in the whole input
// for 106, 108 to 114 and 116; or ScanAgain with the interchange to keep
// whole added to `limits`. *notes gets what the scans noted. Calls
// `checked`, when given, for each window.
ScanStatus CheckInput(const platform::MappedFile& input, uint64_t windowLength,
                      ScanLimits* limits, std::vector<Window>* windows, ScanRecords* records,
                      uint64_t* errorOffset, InputNotes* notes, const WindowChecked& checked) {
  const uint64_t size = input.size();
  OpenInterchange carried;
  uint64_t carriedStart = 0;  // where the carried interchange begins
  for (uint64_t start = 0;;) {
    // A signal stops a long check between two windows.
    if (start > 0 && platform::InterruptSignal() != 0) return ScanInterrupted;
    uint64_t length = std::min(size - start, windowLength);
    if (carried.open) length = std::min(length, carriedStart + windowLength - start);
    Window window{start, length, length};
    ScanStatus status = ScanWindow(input, window, !windows->empty(), *limits, carried, records);
    const ScanNotes& scan = records->notes;
    if (scan.lateTa1) {
      limits->keptWhole.push_back(carriedStart);
      return ScanAgain;
    }
    if (status == StatusNoError && scan.stopOffset >= 0) {
      // The records reached the budget: the window ends there, and the
      // next one goes on with what it left open.
      AddNotes(window, scan, notes);
      window.length = static_cast<uint64_t>(scan.stopOffset);
      windows->push_back(window);
      if (checked) checked(window, *records);
      input.ReleasePages(window.start, window.length);
      // The offset is negative for an interchange that began in an earlier
      // window.
      if (scan.carriedOut.open)
        carriedStart = window.start + static_cast<uint64_t>(
                                          int64_t{scan.carriedOut.interchange.Offset});
      carried = CarriedOver(scan);
      start = window.start + window.length;
      continue;
    }
    if (window.start + window.length == size) {
      notes->terminatorAdded = scan.terminatorAdded;
      AddNotes(window, scan, notes);
      if (status == StatusUnexpectedEnd && scan.open != OpenEnvelope::None) {
        notes->open = scan.open;
        // Negative for an envelope that began in an earlier window.
        notes->openOffset = window.start + static_cast<uint64_t>(scan.openOffset);
      }
      // What stands after the last interchange of an earlier window is
      // junk, which a single scan would have passed over too.
      if (status == StatusNoInterchange && !windows->empty()) return StatusNoError;
      if (status == StatusNoError) {
        windows->push_back(window);
        if (checked) checked(window, *records);
      }
      if (IsNestingError(status)) *errorOffset = window.start + records->block.ScanOffset;
      return status;
    }
    // Binary data that runs past the window's end is cut like any segment.
    if (IsNestingError(status) && !(status == StatusInvalidBinary && scan.binaryPastEnd)) {
      *errorOffset = window.start + static_cast<uint64_t>(records->block.ScanOffset);
      return status;
    }
    // The window's end cut the input: it ends after its last closed
    // interchange, and the next one begins there, or where the interchange
    // that the end cut begins.
    uint64_t closedEnd = 0;
    bool open = false;
    int64_t openStart = 0;
    for (size_t i = 1; i < records->interchanges.size(); ++i) {
      const InterchangeRecord& interchange = records->interchanges[i];
      if (interchange.Length > 0) {
        closedEnd = static_cast<uint64_t>(int64_t{interchange.Offset} + interchange.Length);
      } else {
        open = true;
        openStart = interchange.Offset;
      }
    }
    if (closedEnd > 0) {
      AddNotes(window, scan, notes);
      windows->push_back(Window{window.start, closedEnd, closedEnd});
      // Only the last interchange can be open; the rest is what a scan of
      // the window up to closedEnd gives.
      if (open) records->interchanges.pop_back();
      if (checked) checked(windows->back(), *records);
      input.ReleasePages(window.start, closedEnd);
      start = window.start + closedEnd;
      carried = OpenInterchange();
    } else if (open && openStart > 0) {
      start = window.start + static_cast<uint64_t>(openStart);
    } else if (open) {
      // One interchange fills the window and goes on: no record can hold
      // it. It began here or, carried over, in an earlier window.
      *errorOffset = carried.open ? carriedStart : window.start;
      return StatusFileTooLarge;
    } else {
      start = window.start + window.length - IsaMargin;
    }
  }
}

// The sink of a job's streaming pass: the output file, and the input's view,
// which is checked at every buffer for a file rewritten or shortened under
// the job, so that the bytes written are the bytes scanned.
struct FileSink {
  platform::BufferedWriter& target;
  const platform::MappedFile& input;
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
  }
};

std::string ChangedInputText(const std::string& inputName, int64_t setOffset) {
  return common::FormatMask(
      "Input file '&' changed after it was scanned: transaction set at offset # no longer reads "
      "back as scanned",
      {inputName, setOffset < 0 ? int64_t{0} : setOffset});
}

// `openedInput`, when not null, is the input the caller opened, shown as
// `inputName`.
int64_t Clean(const std::string& inputName, platform::MappedFile* openedInput,
              const std::string& outputName, platform::OutputFile& output,
              const std::string& outputFormat, std::string& errorDescription,
              int32_t blockedRecordLength, uint64_t windowLength, int64_t fewestSegments) {
  platform::StdOut("Cleaning file...");
  ScanRecords records;
  records.block.VersionStamp = ScanVersionStamp;
  platform::MappedFile ownInput;
  platform::MappedFile& input = openedInput != nullptr ? *openedInput : ownInput;
  // Any size the machine can map: the scan goes window by window.
  ScanStatus status = openedInput != nullptr
                          ? MapScanInput(openedInput, UINT64_MAX)
                          : OpenScanInput(inputName.c_str(), UINT64_MAX, &ownInput);
  std::vector<Window> windows;
  uint64_t errorOffset = NoOffset;
  InputNotes notes;
  std::string reason;
  platform::BufferedWriter target;
  platform::FileEntry inputEntry{};
  input.Describe(&inputEntry);
  FileSink sink{target, input};
  StreamResult result{StreamOutcome::Written, 0, -1};
  int64_t segmentsWritten = 0;
  // The bytes of the blocked record that a window ending inside an
  // interchange left open.
  uint64_t recordFill = 0;
  bool opened = false;
  bool openFailed = false;
  auto stream = [&](const Window& window, const ScanRecords& windowRecords) {
    if (result.outcome != StreamOutcome::Written || openFailed) return;
    if (!opened) {
      openFailed = !target.Create(&output, inputEntry, &reason);
      if (openFailed) return;
      opened = true;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(input.data() + window.start),
                                 window.length);
    sink.windowStart = window.start;
    result = StreamInterchanges(bytes, windowRecords, outputFormat, blockedRecordLength,
                                OutputSink{&sink, &FileSink::Write, &FileSink::Passed},
                                &recordFill);
    segmentsWritten += result.segmentsWritten;
    if (result.setOffset >= 0) result.setOffset += static_cast<int64_t>(window.start);
    input.ReleasePages(window.start, window.length);
  };
  // An input larger than one window whose output is replaced whole is
  // written while it is checked: until the check is through, the output
  // under its name is untouched, and a failure discards what was written.
  // So is one that the records' budget cuts into windows, from its first
  // window on, rather than scanning every window twice. Any other output
  // waits for the whole check, and each window is scanned again as it is
  // written, so that the records of only one are held.
  const bool onePass = status == StatusNoError && input.size() > windowLength &&
                       output.ReplacedWhole();
  int64_t segmentsToWrite = 0;
  bool streaming = onePass;
  auto checkedWindow = [&](const Window& window, const ScanRecords& windowRecords) {
    segmentsToWrite += SegmentsToWrite(windowRecords);
    if (!streaming && window.start == 0 && window.length != window.scanned &&
        output.ReplacedWhole())
      streaming = true;
    if (streaming) stream(window, windowRecords);
  };
  ScanLimits limits{windowLength / RecordBudgetShare, {}};
  while (status == StatusNoError || status == ScanAgain) {
    streaming = onePass;
    status = CheckInput(input, windowLength, &limits, &windows, &records, &errorOffset, &notes,
                        checkedWindow);
    if (status != ScanAgain) break;
    // The check begins again with an interchange kept whole; what was
    // written of the output so far is thrown away.
    windows.clear();
    notes = InputNotes();
    errorOffset = NoOffset;
    if (opened) {
      std::string ignored;
      target.Close(&ignored);
      output.Discard();
      opened = false;
    }
    sink.inputChanged = false;
    result = StreamResult{StreamOutcome::Written, 0, -1};
    segmentsWritten = 0;
    segmentsToWrite = 0;
    recordFill = 0;
  }

  if (status == ScanInterrupted)
    return Fail(errorDescription, "Scan of file '" + inputName + "' " +
                                      platform::InterruptionText(platform::InterruptSignal()));
  SetDescription(errorDescription,
                 common::FormatMask("Scan of file '&' complete with return code #",
                                    {openedInput != nullptr ? inputName : FoundName(inputName),
                                     status}));
  platform::StdOut(errorDescription);
  errorDescription.clear();
  if (status != StatusNoError)
    return ReportScanFailure(input, status, errorOffset, notes, errorDescription);
  ReportLeftOut(input, notes);
  if (notes.terminatorAdded) platform::StdOut("The last segment had no terminator; one was added");
  // Too few segments make no output: one written while it was checked is
  // discarded, and any other is never opened.
  if (segmentsToWrite < fewestSegments) {
    target.Close(&reason);
    output.Discard();
    return segmentsToWrite;
  }

  if (!streaming) {
    OpenInterchange carried;
    for (size_t w = 0; w < windows.size() && result.outcome == StreamOutcome::Written; ++w) {
      const Window& window = windows[w];
      if (windows.size() > 1) {
        // The scan ends where it ended in the check, or the input changed.
        const int64_t stop = window.scanned != window.length
                                 ? static_cast<int64_t>(window.length)
                                 : int64_t{-1};
        if (ScanWindow(input, window, w > 0, limits, carried, &records) != StatusNoError ||
            records.notes.stopOffset != stop) {
          result = StreamResult{StreamOutcome::SetChanged, 0, -1};
          break;
        }
        carried = CarriedOver(records.notes);
      }
      stream(window, records);
      if (openFailed) break;
    }
  }
  if (openFailed)
    return Fail(errorDescription,
                common::FormatMask("Cannot create output file '&': &", {outputName, reason}));
  const bool closed = target.Close(&reason);
  auto writeFailed = [&] {
    return Fail(errorDescription,
                common::FormatMask("Cannot write output file '&': &", {outputName, reason}));
  };
  switch (result.outcome) {
    case StreamOutcome::Written: break;
    case StreamOutcome::SetUnreadable:
      // Described in the log only, as a failure that should never occur.
      SetDescription(errorDescription,
                     "KORAX API cannot get segment array from API; should never occur.");
      return -1;
    case StreamOutcome::SetChanged:
      return Fail(errorDescription, ChangedInputText(inputName, result.setOffset));
    case StreamOutcome::OutOfMemory: throw std::bad_alloc();
    case StreamOutcome::OutputFailed:
      if (sink.inputChanged)
        return Fail(errorDescription, ChangedInputText(inputName, result.setOffset));
      break;
  }
  if (!closed) return writeFailed();
  if (input.Changed()) return Fail(errorDescription, ChangedInputText(inputName, result.setOffset));
  if (!output.Commit(&reason)) return writeFailed();
  return segmentsWritten;
}

}  // namespace

int64_t CleanFileInWindows(const std::string& inputName, const std::string& outputName,
                           const std::string& outputFormat, std::string& errorDescription,
                           int32_t blockedRecordLength, uint64_t windowLength,
                           const OpenedFiles* opened) {
  errorDescription.clear();
  // The output's name is looked at once, now: nothing that appears under it
  // during the scan can redirect the write. Whatever ends the job before the
  // output is committed discards it.
  platform::OutputFile ownOutput;
  platform::OutputFile& output =
      opened != nullptr && opened->output != nullptr ? *opened->output : ownOutput;
  if (&output == &ownOutput) output.Prepare(outputName.c_str());
  platform::MappedFile* openedInput = opened != nullptr ? opened->input : nullptr;
  // Memory can run out in the scan's records, the envelope texts or the
  // output buffer; that ends this job as a failure like any other.
  try {
    return Clean(inputName, openedInput, outputName, output, outputFormat, errorDescription,
                 blockedRecordLength, std::clamp(windowLength, MinScanWindow, ScanWindowLength),
                 opened != nullptr ? opened->fewestSegments : 0);
  } catch (const std::bad_alloc&) {
    std::string text = "Not enough memory to clean file '" + inputName + "'";
    errorDescription.clear();
    return Fail(errorDescription, std::move(text));
  }
}

int64_t CleanFile(const std::string& inputName, const std::string& outputName,
                  const std::string& outputFormat, std::string& errorDescription,
                  int32_t blockedRecordLength, const OpenedFiles* opened) {
  return CleanFileInWindows(inputName, outputName, outputFormat, errorDescription,
                            blockedRecordLength, ScanWindowLength, opened);
}

}  // namespace writer
