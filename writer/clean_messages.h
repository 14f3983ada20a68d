// The clean job's words: the lines it tells its caller and the failure
// descriptions it returns, built from what the check of the input found.
// Internal to the writer.
#ifndef SEGSWEEP_WRITER_CLEAN_MESSAGES_H_
#define SEGSWEEP_WRITER_CLEAN_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mapped_file.h"
#include "scanengine/scan_engine.h"
#include "writer/scan_windows.h"
#include "writer/writer.h"

namespace writer {

// The job's account of itself: its lines, told to the caller's observer,
// and its result.
struct JobAccount {
  JobObserver& observer;
  CleanResult result;

  void Line(std::string_view line) const { observer.Line(line); }
  void Text(std::string_view text) const { observer.Text(text); }
  void Notice(std::string_view line) const { observer.Notice(line); }
  // Sets the result's description, cut to MaxDescription characters.
  void Describe(std::string text) {
    if (text.size() > MaxDescription) text.resize(MaxDescription);
    result.description = std::move(text);
  }
  // A failure, described and said; returns the result.
  CleanResult Fail(CleanOutcome outcome, std::string text) {
    Describe(std::move(text));
    Line(result.description);
    result.outcome = outcome;
    return result;
  }
};

// The input's file name for the scan line: empty when the file cannot be
// found, else the last part of the name as given, so that a symbolic link is
// named as the user named it rather than by its target.
std::string FoundName(const std::string& inputName);

// Tells the segments outside transaction sets that `notes` count as left
// out, from their first one, and puts them in the result's facts; nothing
// when there are none. Requires: `input` is the view the notes come from.
void SayLeftOut(JobAccount& account, const platform::MappedFile& input, const InputNotes& notes);

// Says and describes a failed check with `status`; returns the result.
// `offset` is where in the whole input the offending segment, or for 106 the
// interchange too large to scan, begins; `reason` is the system's reason for
// a 102, which its line ends with.
CleanResult SayScanFailure(JobAccount& account, const platform::MappedFile& input,
                           scanengine::ScanStatus status, uint64_t offset, const InputNotes& notes,
                           const std::string& reason);

// Tells, a line each after the scan line, the trailers that facts say were
// rebuilt with other bytes, the SEs that disagree with their sets (kept as
// they came) and the interchanges seen before: the count and the first of
// each kind, with its position; nothing for a kind without any.
void SayDisagreements(JobAccount& account, const platform::MappedFile& input);

// The first disagreement of a strict job in file order: its status (125 to
// 129), where it is and the line that tells it; status 0 when there is none.
struct Refusal {
  scanengine::ScanStatus status = scanengine::StatusNoError;
  uint64_t offset = NoOffset;
  std::string line;
};
Refusal FirstDisagreement(const CleanFacts& facts);

// Says and describes a strict job's refusal as a failed scan at the
// disagreement, with its position and the bytes around it; returns the
// result. Requires: refusal.status is not 0.
CleanResult SayRefusal(JobAccount& account, const platform::MappedFile& input,
                       const Refusal& refusal);

// The failure of an input that changed after it was scanned, at the set that
// begins at `setOffset` (negative when none is known).
std::string ChangedInputText(const std::string& inputName, int64_t setOffset);

// The failure of a job that ran out of memory.
std::string OutOfMemoryText(const std::string& inputName);

}  // namespace writer

#endif  // SEGSWEEP_WRITER_CLEAN_MESSAGES_H_
