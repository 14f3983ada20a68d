// The clean job: one scan of the input, then every interchange written again
// segment by segment, transaction sets read back from the input one at a
// time.
#include <string>
#include <string_view>
#include <vector>

#include "common/text_format.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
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
  if (name.empty() || name == "." || name == "..")
    return fullPath.substr(fullPath.rfind('/') + 1);
  return std::string(name);
}

int32_t ReportScanFailure(const std::string& inputName, ScanStatus status,
                          const ScanControlBlock& block, std::string& description) {
  SetDescription(description, common::FormatMask("Error in Scan (#):&",
                                                 {status, ScanStatusText(status)}));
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
    GetErrorContext(inputName.c_str(), static_cast<uint32_t>(p), preceding, following);
    if (!preceding.empty())
      platform::StdOut(common::FormatMask("Data preceding error '&'", {preceding}));
    if (!following.empty())
      platform::StdOut(common::FormatMask("Data following error '&'", {following}));
  }
  return -1;
}

// Writes the interchanges to `target`, counting segments. Returns false with
// the failure's description in *failure when a set cannot be read back as
// it was scanned.
struct Rebuild {
  const std::string& inputName;
  const std::string& outputFormat;
  const InterchangeArray& interchanges;
  const Ta1Array& ta1s;
  const GroupArray& groups;
  const TransactionSetArray& sets;
  platform::BufferedWriter& target;
  std::vector<int64_t>& interchangeStarts;
  int32_t segmentsWritten = 0;
  bool setFailed = false;
  std::string failure;

  void Put(std::string_view text, std::string_view segmentEnd) {
    target.Write(text);
    target.Write(segmentEnd);
    ++segmentsWritten;
  }

  bool Run() {
    SegmentList segments;
    // A set's segments reach the writer in one call: they are a few dozen
    // bytes each, and two writer calls per segment cost more than the copy.
    std::string setText;
    const size_t count = interchanges.size() - 1;
    interchangeStarts.assign(count + 1, 0);
    for (size_t i = 1; i <= count && target.Healthy(); ++i) {
      const InterchangeRecord& interchange = interchanges[i];
      interchangeStarts[i] = static_cast<int64_t>(target.Written());
      const std::string segmentEnd = SegmentEnd(outputFormat, interchange.SegmentTerminator);
      Put(std::string_view(interchange.IsaSegment, sizeof interchange.IsaSegment), segmentEnd);
      for (int32_t t = interchange.FirstTa1; t < interchange.FirstTa1 + interchange.Ta1Count; ++t)
        Put(BuildTa1Segment(interchange, ta1s[t]), segmentEnd);
      for (int32_t g = interchange.FirstGroup;
           g < interchange.FirstGroup + interchange.GroupCount; ++g) {
        const GroupRecord& group = groups[g];
        Put(BuildGsSegment(interchange, group), segmentEnd);
        for (int32_t s = group.FirstSet;
             s < group.FirstSet + group.SetCount && target.Healthy(); ++s) {
          if (GetTransactionSegments(inputName.c_str(), interchange, sets[s], segments) != 0) {
            setFailed = true;
            failure = "KORAX API cannot get segment array from API; should never occur.";
            return false;
          }
          // A set that no longer reads back as scanned means the input changed
          // under the job; writing it would silently lose or invent segments.
          if (static_cast<int64_t>(segments.size()) - 1 != sets[s].SegmentCount) {
            failure = common::FormatMask(
                "Input file '&' changed after it was scanned: transaction set at "
                "offset # no longer reads back as scanned",
                {inputName, sets[s].Offset});
            return false;
          }
          setText.clear();
          for (size_t k = 1; k < segments.size(); ++k) {
            setText += segments[k];
            setText += segmentEnd;
          }
          target.Write(setText);
          segmentsWritten += static_cast<int32_t>(segments.size() - 1);
        }
        Put(BuildGeSegment(interchange, group), segmentEnd);
      }
      Put(BuildIeaSegment(interchange), segmentEnd);
    }
    return true;
  }
};

}  // namespace

int32_t CleanFile(const std::string& shownInputName, const std::string& outputName,
                  const std::string& outputFormat, std::string& errorDescription,
                  int32_t blockedRecordLength, const OpenedFiles* opened) {
  errorDescription.clear();
  // An input that the caller opened is read through a name of its own
  // descriptor and shown under the name the caller gave.
  const bool inputOpened = opened != nullptr && opened->input != nullptr;
  const std::string inputName = inputOpened ? opened->input->PathName() : shownInputName;
  // The output's name is looked at once, now: nothing that appears under it
  // during the scan can redirect the write.
  platform::OutputFile ownOutput;
  platform::OutputFile& output =
      opened != nullptr && opened->output != nullptr ? *opened->output : ownOutput;
  if (&output == &ownOutput) output.Prepare(outputName.c_str());
  platform::StdOut("Cleaning file...");
  InterchangeArray interchanges(1);
  Ta1Array ta1s(1);
  GroupArray groups(1);
  TransactionSetArray sets(1);
  ScanControlBlock block{};
  const ScanStatus status =
      ScanFile(inputName.c_str(), nullptr, interchanges, ta1s, groups, sets, block);

  SetDescription(errorDescription,
                 common::FormatMask("Scan of file '&' complete with return code #",
                                    {inputOpened ? shownInputName : FoundName(inputName),
                                     status}));
  platform::StdOut(errorDescription);
  errorDescription.clear();
  if (status != StatusNoError)
    return ReportScanFailure(inputName, status, block, errorDescription);

  const bool blocked = outputFormat == "/B" || outputFormat == "/BL";
  std::string reason;
  std::string tempName;
  platform::BufferedWriter target;
  if (blocked) {
    if (int32_t code = MakeTempFileName(TempFilePrefix, &tempName); code != 0)
      return Fail(errorDescription,
                  common::FormatMask("Cannot create temporary file in '&': &",
                                     {platform::TempFolder(), platform::ErrorText(code)}));
  }
  const std::string& targetName = blocked ? tempName : outputName;
  const char* targetKind = blocked ? "temporary" : "output";
  auto failAfterTemp = [&](std::string text) {
    if (blocked) platform::DeleteFile(tempName.c_str(), nullptr);
    return Fail(errorDescription, std::move(text));
  };
  platform::FileEntry input{};
  platform::LookupFile(inputName.c_str(), &input);
  if (blocked ? !target.Create(targetName.c_str(), &reason)
              : !target.Create(&output, input, &reason))
    return failAfterTemp(common::FormatMask("Cannot create & file '&': &",
                                            {targetKind, targetName, reason}));

  std::vector<int64_t> interchangeStarts;
  Rebuild rebuild{inputName, outputFormat, interchanges, ta1s, groups, sets, target,
                  interchangeStarts, 0, false, std::string()};
  const bool rebuilt = rebuild.Run();
  const bool closed = target.Close(&reason);
  if (!rebuilt) {
    if (blocked) platform::DeleteFile(tempName.c_str(), nullptr);
    SetDescription(errorDescription, rebuild.failure);
    // The read-back failure is described in the log only; a changed input
    // is shown on the console as well.
    if (!rebuild.setFailed) platform::StdOut(errorDescription);
    return -1;
  }
  if (!closed)
    return failAfterTemp(common::FormatMask("Cannot write & file '&': &",
                                            {targetKind, targetName, reason}));
  if (blocked && !WriteBlockedOutput(tempName, outputName, output, input, blockedRecordLength,
                                     outputFormat, interchangeStarts, &reason))
    return Fail(errorDescription, reason);
  if (!output.Commit(&reason))
    return Fail(errorDescription,
                common::FormatMask("Cannot write output file '&': &", {outputName, reason}));
  return rebuild.segmentsWritten;
}

}  // namespace writer
