// The machine-readable report of a run: one JSON object per input, a line
// each (JSON Lines).
#ifndef SEGSWEEP_JOBCONTROL_REPORT_H_
#define SEGSWEEP_JOBCONTROL_REPORT_H_

#include <string>
#include <vector>

#include "jobcontrol/file_job.h"
#include "platform/file_lookup.h"
#include "platform/output_file.h"

namespace jobcontrol {

// The version of the report's fields; a change that adds a field, takes one
// away or changes its meaning gives a new one. 2 added `strict`,
// `disagreements` and `duplicates` after the fields of 1, and made `se01`
// the SE01 text (it was a number); the others stay as they were.
inline constexpr int ReportSchema = 2;

// The report line (with its LF) of one input: `output` empty for a check.
// Every field is present, null where it does not apply; text fields carry
// each byte as the Unicode character of the same number (Latin-1), so that
// any byte of a name or of the data survives.
std::string ReportLine(const std::string& input, const std::string& output,
                       const FileJobOutcome& outcome);

// The report line (with its LF) of one piece of a split of `input`: the
// input, the piece's file, its interchange, group and set numbers (null
// where the split takes none or it has none), its control numbers ISA13,
// GS06 and ST02 as the input holds them (null where it has no group or
// set), the byte range in the input of what it holds (`offset`, `length`)
// and the segments written into it.
std::string PieceReportLine(const std::string& input, const WrittenPiece& piece);

// The one line of a run that was refused before any input could be read
// (the list of inputs unreadable, none named): `input` and `output` null,
// failed with `refusal`.
std::string RefusalReportLine(const std::string& refusal);

// The report of a run, looked at before its first job: `name` ("-": the
// standard output) prepared in *file and checked. Returns false, with the
// line that refuses the run in *refusal, when it cannot be written
// ("Cannot write report '<name>': <reason>") or when it is one of `files`
// (the run's inputs, its existing outputs, the list of inputs) or leads
// where one of `outputs` or the error log is written ("The report '<name>'
// is one of the <whose> files"); the report is then left alone.
bool PrepareReport(const std::string& name, const std::vector<platform::FileIdentity>& files,
                   const std::vector<std::string>& outputs, const char* whose,
                   platform::OutputFile* file, std::string* refusal);

// What WriteReport did.
enum class ReportWritten {
  Written,
  Failed,      // "segsweep: Cannot write report '<name>': <reason>" is on standard error
  ReaderGone,  // a pipe lost its reader: the run ends quietly by that signal
};

// Writes `report` as the whole content of the prepared `file`, which
// `name` names: a plain file replaced whole (the old one or the new one,
// never a part, is found there after any crash), anything else written in
// place.
ReportWritten WriteReport(const std::string& name, platform::OutputFile* file,
                          const std::string& report);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_REPORT_H_
