// The machine-readable report of a run: one JSON object per input, a line
// each (JSON Lines).
#ifndef SEGSWEEP_JOBCONTROL_REPORT_H_
#define SEGSWEEP_JOBCONTROL_REPORT_H_

#include <string>

#include "jobcontrol/file_job.h"

namespace jobcontrol {

// The version of the report's fields; a change that adds a field, takes one
// away or changes its meaning gives a new one. 2 added `strict`,
// `disagreements` and `duplicates` after the fields of 1, which stay as they
// were.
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

// Writes `report` to the file `name` whole (platform::WriteWholeFile), or
// to the standard output for "-". Returns false, with "Cannot write report
// '<name>': <reason>" on standard error, when it cannot.
bool WriteReport(const std::string& name, const std::string& report);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_REPORT_H_
