// The program's options: one table that the argument reader and --help both
// go by, so that an option added to it is read and shown alike.
#ifndef SEGSWEEP_JOBCONTROL_ARGUMENTS_H_
#define SEGSWEEP_JOBCONTROL_ARGUMENTS_H_

#include <span>
#include <string>
#include <string_view>

#include "jobcontrol/job_control.h"

namespace jobcontrol {

// The part of --help that lists an option.
enum class OptionGroup {
  Job,     // a single job
  Check,   // -t
  Batch,   // many inputs into a folder
  Report,  // the JSON report
  Every,   // every form
};

struct ProgramOption {
  const char* name;   // the long name, without "--"
  char letter;        // the short name, 0 for none
  const char* value;  // the value's name as --help shows it ("DIR"); null for a flag
  OptionGroup group;
  // Takes the option into `options`: `value` is its value (empty for a
  // flag). Returns false with `*refusal` set when the value cannot be taken.
  bool (*take)(const std::string& value, ProgramOptions* options, std::string* refusal);
  // What the option does, as --help says it (wrapped there to fit).
  const char* help;
};

// Every option, in the order --help lists them within a group.
std::span<const ProgramOption> ProgramOptionTable();

// The option of `table` that the long name `name` (without "--") names: the
// one of that exact name, else the only one whose name begins with `name`.
// Null with `*refusal` set ("unknown option '--x'", or "option '--x' is
// ambiguous; possibilities: '--xa' '--xb'") when none or several do.
const ProgramOption* FindLongOption(std::span<const ProgramOption> table, std::string_view name,
                                    std::string* refusal);

// ParseArguments with the order rule given: with `optionsAnywhere`, the
// options are taken wherever they stand before "--", between and after the
// operands (GNU style); without it, only before the first operand.
ProgramOptions ParseArgumentsInOrder(int argc, const char* const* argv, bool optionsAnywhere);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_ARGUMENTS_H_
