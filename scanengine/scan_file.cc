// The scan entry for a named file, the status texts and the engine version.
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "common/text_format.h"
#include "platform/file_lookup.h"
#include "platform/mapped_file.h"
#include "platform/system_error.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "scanengine/scan_internal.h"

namespace scanengine {
namespace {

ScanStatus CheckSize(uint64_t size, uint64_t largestInput) {
  if (size > largestInput) return StatusFileTooLarge;
  if (size < static_cast<uint64_t>(SmallestInput)) return StatusFileTooSmall;
  return StatusNoError;
}

// Creating the segment file empties any file of its name. A name that leads
// to the input itself (the same name, another path, a link) would destroy
// the input under the scan, so such a segment file counts as one that
// cannot be opened.
bool IsInputFile(const platform::MappedFile& input, const char* segmentFileName) {
  platform::FileEntry entry;
  platform::FileEntry opened;
  return segmentFileName != nullptr && segmentFileName[0] != '\0' &&
         platform::LookupFile(segmentFileName, &entry) && input.Describe(&opened) &&
         platform::SameFile(entry.identity, opened.identity);
}

void ReportReleaseFailure(const LineSink* lines, const std::string& text) {
  if (lines != nullptr) lines->Line(lines->context, "Unexpected Error: " + text);
}

}  // namespace

ScanStatus OpenScanInput(const char* fileName, uint64_t largestInput, platform::MappedFile* input,
                         platform::SystemError* error) {
  *input = platform::MappedFile();
  platform::FileEntry entry;
  if (!platform::LookupFile(fileName, &entry)) return StatusFileNotFound;
  if (ScanStatus status = CheckSize(entry.size, largestInput); status != StatusNoError)
    return status;
  platform::MappedFile view;
  if (!view.Open(fileName, error)) return StatusCannotOpen;
  // The file may have changed since the lookup: map what is there now.
  if (ScanStatus status = MapScanInput(&view, largestInput, error); status != StatusNoError)
    return status;
  *input = std::move(view);
  return StatusNoError;
}

ScanStatus MapScanInput(platform::MappedFile* input, uint64_t largestInput,
                        platform::SystemError* error) {
  uint64_t size = 0;
  if (!input->Size(&size, error)) return StatusCannotOpen;
  if (ScanStatus status = CheckSize(size, largestInput); status != StatusNoError) return status;
  if (!input->Map(size)) return StatusCannotMap;
  return StatusNoError;
}

void ResetScanRecords(ScanRecords* records) {
  auto empty = [](auto& array) {
    array.resize(1);
    array[0] = {};
  };
  empty(records->interchanges);
  empty(records->ta1s);
  empty(records->groups);
  empty(records->sets);
  records->block = ScanControlBlock{};
  records->options = ScanOptions();
  ScanNotes& notes = records->notes;
  std::vector<int32_t> ta1Offsets = std::move(notes.ta1Offsets);
  std::vector<int32_t> binarySets = std::move(notes.binarySets);
  std::vector<SetShape> setShapes = std::move(notes.setShapes);
  notes = ScanNotes();
  empty(ta1Offsets);
  binarySets.clear();
  empty(setShapes);
  notes.ta1Offsets = std::move(ta1Offsets);
  notes.binarySets = std::move(binarySets);
  notes.setShapes = std::move(setShapes);
}

ScanStatus ScanMappedInput(const platform::MappedFile& input, uint64_t offset, int32_t length,
                           ScanRecords* records) {
  ScanNotes& notes = records->notes;
  ScanStatus status = StatusNoError;
  // The records grow with the input; running out of memory for them ends
  // this scan and no other.
  try {
    status = ScanBufferNoted(reinterpret_cast<const char*>(input.data() + offset), length, nullptr,
                             records->interchanges, records->ta1s, records->groups,
                             records->sets, records->block, nullptr, &records->options,
                             &notes);
  } catch (const std::bad_alloc&) {
    notes.outOfMemory = true;
    return StatusUnexpectedEnd;
  }
  // Another process shortened or rewrote the file under the view: what was
  // scanned is not the file, so the result cannot be trusted.
  if (input.Changed()) {
    notes.open = OpenEnvelope::None;
    return StatusUnexpectedEnd;
  }
  return status;
}

ScanStatus ScanFile(const char* fileName, const char* segmentFileName,
                    InterchangeArray& interchanges, Ta1Array& ta1s, GroupArray& groups,
                    TransactionSetArray& sets, ScanControlBlock& block,
                    const ScanProgressTarget* progress, const LineSink* lines) {
  block.VersionStamp = ScanVersionStamp;
  block.ScanOffset = 0;

  platform::MappedFile view;
  if (ScanStatus status = OpenScanInput(fileName, LargestScanLength, &view);
      status != StatusNoError)
    return status;
  if (IsInputFile(view, segmentFileName)) return StatusCannotOpenSegmentFile;

  ScanStatus status =
      ScanBufferNoted(reinterpret_cast<const char*>(view.data()), static_cast<int32_t>(view.size()),
                      segmentFileName, interchanges, ta1s, groups, sets, block, progress, nullptr,
                      nullptr);
  // A file changed under the view, as for ScanMappedInput.
  if (view.Changed()) status = StatusUnexpectedEnd;
  platform::SystemError error;
  if (!view.Unmap(&error))
    ReportReleaseFailure(lines, "Error " +
                                    common::BlankSignedText(static_cast<int32_t>(error.number)) +
                                    " on UnmapViewof File");
  if (!view.Close()) ReportReleaseFailure(lines, "Error on Closehandle/hSysFileIn");
  return status;
}

std::string ScanStatusText(int32_t status) {
  switch (status) {
    case StatusNoError: return "No Error";
    case StatusNoInterchange: return "No Interchange(s) Found (No Valid ISA Segments)";
    case StatusCannotOpen: return "Can't open file or file is zero size";
    case StatusFileTooSmall: return "File too small to contain an interchange";
    case StatusFileNotFound: return "Input File Not found";
    case StatusUnexpectedEnd: return "Unexpected End of File - file is likely corrupt";
    case StatusFileTooLarge: return "File too large for library";
    case StatusCannotMap: return "Cannot create file mapping for input file";
    case StatusIsaNotAllowed: return "ISA segment not allowed here";
    case StatusIeaNotAllowed: return "IEA segment not allowed here";
    case StatusGsNotAllowed: return "GS segment not allowed here";
    case StatusGeNotAllowed: return "GE segment not allowed here";
    case StatusStNotAllowed: return "ST segment not allowed here";
    case StatusSeNotAllowed: return "SE segment not allowed here";
    case StatusTa1NotAllowed: return "TA1 segment not allowed here";
    case StatusCannotOpenSegmentFile: return "Cannot open specified segment file";
    case StatusInvalidIsa: return "Invalid ISA segment (not a valid interchange header)";
    case StatusInvalidBinary: return "Invalid binary segment (its length does not match its data)";
    case StatusNoSegmentId: return "Segment without an ID (it begins with the element separator)";
    case StatusInvalidSegmentId:
      return "Invalid segment ID (only capital letters and digits can begin a segment)";
    case StatusConvertedToUtf8:
      return "Input seems converted to UTF-8 (its delimiters or its ISA hold multi-byte characters)";
    case StatusUtf16Input: return "Input is UTF-16 text, not X12 bytes";
    case StatusEbcdicInput: return "Input is EBCDIC, not ASCII";
    case StatusControlSegmentTooLong:
      return "Control segment too long (over 1024 characters; no X12 envelope segment is)";
    case StatusIeaDisagrees:
      return "IEA segment disagrees with its interchange (IEA01 group count or IEA02 control "
             "number)";
    case StatusGeDisagrees:
      return "GE segment disagrees with its group (GE01 set count or GE02 control number)";
    case StatusSeDisagrees:
      return "SE segment disagrees with its transaction set (SE01 segment count or SE02 control "
             "number)";
    case StatusInterchangeAgain:
      return "Interchange appears again in the file (same sender, receiver and ISA13)";
    case StatusInterchangeInEarlierInput:
      return "Interchange appears in an earlier input of the run (same sender, receiver and ISA13)";
    default: return common::FormatMask("Description not available for status #", {status});
  }
}

const char* ScanEngineVersion() {
  return "3.2.0";
}

}  // namespace scanengine
