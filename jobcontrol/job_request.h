// The command text of a single job (input;output[;option[;length]]) and
// what it asks for; part of the program's interface, job_control.h.
#ifndef SEGSWEEP_JOBCONTROL_JOB_REQUEST_H_
#define SEGSWEEP_JOBCONTROL_JOB_REQUEST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "writer/writer.h"

namespace jobcontrol {

// What a command text asks for.
struct JobRequest {
  enum class Kind {
    Job,      // clean `input` into `output` in `layout`
    Help,     // show the usage and wait for a key
    Refused,  // nothing that can run: `refusal` says why
  };
  Kind kind = Kind::Refused;
  std::string input;
  std::string output;
  writer::Layout layout = writer::Layout::Unwrapped;
  // No option was given, so the default layout is used (and the job says so).
  bool defaultLayout = false;
  // The record length of a blocked layout; 0 when item four is no valid
  // length, which the job refuses once the names are checked.
  int32_t recordLength = 0;
  // For Refused: the lines of the failure, and whether the usage follows
  // them (an empty command text).
  std::vector<std::string> refusal;
  bool showUsage = false;
};

// Reads `commandTail` (input;output[;option[;length]], items trimmed of
// blanks, the option case-insensitive) into a request. Looks at no file:
// the names are taken as they stand and checked by the job.
JobRequest ParseJobRequest(const std::string& commandTail);

// The items of `commandTail`, separated by ';' and trimmed of blanks, the
// third (the option) in capitals.
std::vector<std::string> SplitCommandItems(const std::string& commandTail);

// Reads a layout as the command text's items three and four give it, one
// text with ';' or ':' between them ("/U", "/B;80", "/b:80"; empty for
// "/U"): true with *layout and *recordLength (0 for a layout that is not
// blocked); false with *refusal the line that says why, as the command
// text's refusals word it.
bool ParseLayoutOption(const std::string& text, writer::Layout* layout, int32_t* recordLength,
                       std::string* refusal);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_JOB_REQUEST_H_
