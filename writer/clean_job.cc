// The clean job: the input opened and mapped once, scanned, and streamed
// from the same view to the output.
#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "writer/writer.h"

namespace writer {
namespace {

using namespace scanengine;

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

int32_t ReportScanFailure(const platform::MappedFile& input, ScanStatus status,
                          const ScanControlBlock& block, std::string& description) {
  SetDescription(description,
                 common::FormatMask("Error in Scan (#):&", {status, ScanStatusText(status)}));
  platform::StdOut(description);
  if (status >= StatusIsaNotAllowed && status <= StatusTa1NotAllowed) {
    const int32_t p = block.ScanOffset;
    const std::string h = common::HexText(p);
    SetDescription(description,
                   description + common::FormatMask(". File offset # (_0x'&')", {p, h}));
    platform::StdOut(common::FormatMask(
        "The invalid control segment was detected at file offset # (_0x'&')", {p, h}));
    std::string preceding;
    std::string following;
    // The context comes from the scanned view; a file shortened or rewritten
    // since the scan cannot show the bytes that were scanned.
    if (input.Changed()) {
      platform::StdOut(
          common::FormatMask("Error getting data for control segment error. Error Code # &",
                             {EIO, platform::ErrorText(EIO)}));
    } else {
      GetErrorContext(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()),
                      static_cast<uint32_t>(p), preceding, following);
    }
    if (!preceding.empty())
      platform::StdOut(common::FormatMask("Data preceding error '&'", {preceding}));
    if (!following.empty())
      platform::StdOut(common::FormatMask("Data following error '&'", {following}));
  }
  return -1;
}

// The sink of a job's streaming pass: the output file, and the input's view,
// which is checked at every buffer for a file rewritten or shortened under
// the job, so that the bytes written are the bytes scanned.
struct FileSink {
  platform::BufferedWriter& target;
  const platform::MappedFile& input;
  bool inputChanged = false;

  static bool Write(void* context, const char* bytes, size_t size) {
    FileSink& sink = *static_cast<FileSink*>(context);
    if (!sink.target.Write(std::string_view(bytes, size))) return false;
    if (sink.input.Changed()) sink.inputChanged = true;
    return !sink.inputChanged;
  }
};

std::string ChangedInputText(const std::string& inputName, int64_t setOffset) {
  return common::FormatMask(
      "Input file '&' changed after it was scanned: transaction set at offset "
      "# no longer "
      "reads back as scanned",
      {inputName, std::to_string(setOffset < 0 ? 0 : setOffset)});
}

int32_t Clean(const std::string& inputName, const std::string& outputName,
              const std::string& outputFormat, std::string& errorDescription,
              int32_t blockedRecordLength) {
  platform::StdOut("Cleaning file...");
  ScanRecords records;
  records.block.VersionStamp = ScanVersionStamp;
  platform::MappedFile input;
  ScanStatus status = OpenScanInput(inputName.c_str(), LargestScanLength, &input);
  if (status == StatusNoError)
    status =
        ScanMappedInput(input, 0, static_cast<int32_t>(input.size()), nullptr, records.interchanges,
                        records.ta1s, records.groups, records.sets, records.block);

  SetDescription(errorDescription,
                 common::FormatMask("Scan of file '&' complete with return code #",
                                    {FoundName(inputName), status}));
  platform::StdOut(errorDescription);
  errorDescription.clear();
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  if (status != StatusNoError)
    return ReportScanFailure(input, status, records.block, errorDescription);

  std::string reason;
  platform::BufferedWriter target;
  if (!target.Create(outputName.c_str(), &reason))
    return Fail(errorDescription,
                common::FormatMask("Cannot create output file '&': &", {outputName, reason}));
  FileSink sink{target, input};
  const StreamResult result = StreamInterchanges(bytes, records, outputFormat, blockedRecordLength,
                                                 OutputSink{&sink, &FileSink::Write});
  const bool closed = target.Close(&reason);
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
  if (!closed)
    return Fail(errorDescription,
                common::FormatMask("Cannot write output file '&': &", {outputName, reason}));
  if (input.Changed()) return Fail(errorDescription, ChangedInputText(inputName, result.setOffset));
  return static_cast<int32_t>(result.segmentsWritten);
}

}  // namespace

int32_t CleanFile(const std::string& inputName, const std::string& outputName,
                  const std::string& outputFormat, std::string& errorDescription,
                  int32_t blockedRecordLength) {
  errorDescription.clear();
  // Memory can run out in the scan's records, the envelope texts or the
  // output buffer; that ends this job as a failure like any other.
  try {
    return Clean(inputName, outputName, outputFormat, errorDescription, blockedRecordLength);
  } catch (const std::bad_alloc&) {
    std::string text = "Not enough memory to clean file '" + inputName + "'";
    errorDescription.clear();
    return Fail(errorDescription, std::move(text));
  }
}

}  // namespace writer
