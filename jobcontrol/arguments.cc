// The program's arguments: the options, read by their table, and the
// command tail the operands make.
#include "jobcontrol/arguments.h"

#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/job_control.h"
#include "jobcontrol/job_request.h"
#include "platform/file_lookup.h"
#include "platform/process.h"

namespace jobcontrol {
namespace {

using Take = bool (*)(const std::string&, ProgramOptions*, std::string*);

// A flag's setter, for the table.
template <bool ProgramOptions::*Flag>
bool SetFlag(const std::string&, ProgramOptions* options, std::string*) {
  options->*Flag = true;
  return true;
}
template <bool JobSettings::*Flag>
bool SetSetting(const std::string&, ProgramOptions* options, std::string*) {
  options->settings.*Flag = true;
  return true;
}
template <std::string ProgramOptions::*Text>
bool SetText(const std::string& value, ProgramOptions* options, std::string*) {
  options->*Text = value;
  return true;
}

// A number of jobs: digits only, 1 to 1024.
bool SetJobs(const std::string& text, ProgramOptions* options, std::string* refusal) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(text) < 1 || std::stoi(text) > 1024) {
    *refusal = "invalid number of jobs '" + text + "'";
    return false;
  }
  options->jobs = std::stoi(text);
  return true;
}

constexpr ProgramOption Options[] = {
    {"test", 't', nullptr, OptionGroup::Check, &SetFlag<&ProgramOptions::test>,
     "check each INPUT as a job would (the scan, every check, the segment count) "
     "and write nothing; every operand is an INPUT"},
    {"out-dir", 0, "DIR", OptionGroup::Batch, &SetText<&ProgramOptions::outDir>,
     "clean each INPUT into DIR under its base name (DIR is made when missing), "
     "each a job of its own"},
    {"layout", 0, "LAYOUT", OptionGroup::Batch, &SetText<&ProgramOptions::layout>,
     "the layout of every output, a blocked one with its length after \";\" or "
     "\":\" (/B:80); /U when left out"},
    {"keep-paths", 0, nullptr, OptionGroup::Batch, &SetFlag<&ProgramOptions::keepPaths>,
     "keep each INPUT's relative path under DIR (absolute paths and \"..\" are "
     "refused)"},
    {"jobs", 0, "N", OptionGroup::Batch, &SetJobs,
     "run N jobs at a time, 1 to 1024 (default: one per processor)"},
    {"files0-from", 0, "FILE", OptionGroup::Batch, &SetText<&ProgramOptions::files0From>,
     "read more INPUT names from FILE (\"-\": the standard input), each ended by "
     "a NUL"},
    {"split", 0, "LEVEL", OptionGroup::Batch, &SetText<&ProgramOptions::split>,
     "write each INPUT into DIR as pieces, one per interchange, group or set "
     "(LEVEL interchange, group or set), each a complete interchange; all pieces "
     "of an INPUT or none"},
    {"report", 0, "FILE", OptionGroup::Report, &SetText<&ProgramOptions::report>,
     "write one JSON object per INPUT, a line each, in the order the inputs were "
     "named, to FILE (\"-\": the standard output; the console lines then go to "
     "standard error); for a single job, -t and a batch alike"},
    {"quiet", 'q', nullptr, OptionGroup::Every, &SetSetting<&JobSettings::quiet>,
     "no banner, no pauses, nothing on success; a failure is one line on "
     "standard error, and so is each notice that data was left out, added or "
     "rebuilt"},
    {"no-pause", 0, nullptr, OptionGroup::Every, &SetSetting<&JobSettings::noPause>,
     "never pause, even at a terminal"},
    {"progress", 0, nullptr, OptionGroup::Every, &SetSetting<&JobSettings::progress>,
     "show the progress on standard error wherever it goes, also with -q "
     "(without it: only on a terminal, once a job has run for a second)"},
    {"strict", 0, nullptr, OptionGroup::Every, &SetSetting<&JobSettings::strict>,
     "fail (scan status 125 to 129, no output) at a trailer that disagrees with "
     "what it closes (IEA01, IEA02, GE01, GE02, SE01, SE02) or an interchange seen "
     "before in the file or the run; without it such trailers are rebuilt and "
     "the job says so"},
    {"no-sync", 0, nullptr, OptionGroup::Every, &SetSetting<&JobSettings::noSync>,
     "do not flush each output to the device before it takes its name: faster, "
     "but a power failure soon after may leave an output empty or cut off"},
    {"help", 0, nullptr, OptionGroup::Every, &SetFlag<&ProgramOptions::help>,
     "show this help and exit"},
    {"version", 0, nullptr, OptionGroup::Every, &SetFlag<&ProgramOptions::version>,
     "show the version and exit"},
};

// The help requests of the command text, which stay operands although they
// begin with "-".
bool IsHelpOperand(std::string_view argument) {
  return argument == "-H" || argument == "-h" || argument == "-?";
}

// An argument that is an option, or "--": it begins with "-" and is neither
// "-" (the standard stream), a help request nor a one-word command text
// whose input is the standard input ("-;out;/W": no option holds a ";"
// there).
bool IsOptionWord(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] != ';' &&
         !IsHelpOperand(argument);
}

}  // namespace

const ProgramOption* FindLongOption(std::span<const ProgramOption> table, std::string_view name,
                                    std::string* refusal) {
  const ProgramOption* found = nullptr;
  std::vector<std::string> candidates;
  for (const ProgramOption& option : table) {
    const std::string_view full = option.name;
    if (full == name) return &option;
    if (!name.empty() && full.starts_with(name)) {
      found = &option;
      candidates.push_back("'--" + std::string(full) + "'");
    }
  }
  if (candidates.size() == 1) return found;
  if (candidates.empty()) {
    *refusal = "unknown option '--" + std::string(name) + "'";
  } else {
    *refusal = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
    for (const std::string& candidate : candidates) *refusal += " " + candidate;
  }
  return nullptr;
}

namespace {

const ProgramOption* FindShort(char letter) {
  for (const ProgramOption& option : Options)
    if (option.letter != 0 && option.letter == letter) return &option;
  return nullptr;
}

// Reads the option word argv[*i] (taking its value from the next word when
// it needs one and holds none); false with options->refusal set when it
// cannot be taken.
bool TakeOptionWord(int argc, const char* const* argv, int* i, ProgramOptions* options) {
  const std::string_view argument = argv[*i];
  std::string& refusal = options->refusal;
  if (argument[1] == '-') {
    // "--name", "--name=value" or "--name value".
    const std::string_view body = argument.substr(2);
    const size_t equals = body.find('=');
    const ProgramOption* option = FindLongOption(Options, body.substr(0, equals), &refusal);
    if (option == nullptr) return false;
    const std::string shown = std::string("--") + option->name;
    std::string value;
    if (option->value == nullptr) {
      if (equals != std::string_view::npos) {
        refusal = "option '" + shown + "' takes no value";
        return false;
      }
    } else if (equals != std::string_view::npos) {
      value = std::string(body.substr(equals + 1));
    } else if (*i + 1 < argc) {
      value = argv[++*i];
    }
    if (option->value != nullptr && value.empty()) {
      refusal = "option '" + shown + "' needs a value";
      return false;
    }
    return option->take(value, options, &refusal);
  }
  // Short options, bundled ("-qt"); one that takes a value takes the rest of
  // the word or the next word.
  for (size_t at = 1; at < argument.size(); ++at) {
    const ProgramOption* option = FindShort(argument[at]);
    if (option == nullptr) {
      refusal = "unknown option '-" + std::string(1, argument[at]) + "'";
      return false;
    }
    std::string value;
    if (option->value != nullptr) {
      if (at + 1 < argument.size()) {
        value = std::string(argument.substr(at + 1));
      } else if (*i + 1 < argc) {
        value = argv[++*i];
      }
      if (value.empty()) {
        refusal = "option '-" + std::string(1, option->letter) + "' needs a value";
        return false;
      }
      return option->take(value, options, &refusal);
    }
    if (!option->take(value, options, &refusal)) return false;
  }
  return true;
}

}  // namespace

std::span<const ProgramOption> ProgramOptionTable() { return Options; }

ProgramOptions ParseArgumentsInOrder(int argc, const char* const* argv, bool optionsAnywhere) {
  ProgramOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (optionsEnded || !IsOptionWord(argument)) {
      options.operands.emplace_back(argument);
      if (!optionsAnywhere) optionsEnded = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!TakeOptionWord(argc, argv, &i, &options)) return options;
  }
  return options;
}

ProgramOptions ParseArguments(int argc, const char* const* argv) {
  return ParseArgumentsInOrder(argc, argv,
                               platform::EnvironmentVariable("POSIXLY_CORRECT").empty());
}

std::string CommandTailFromOperands(const std::vector<std::string>& operands) {
  if (operands.empty()) return std::string();
  bool anySeparator = false;
  for (const std::string& operand : operands)
    if (operand.find(';') != std::string::npos) anySeparator = true;
  std::string tail = operands[0];
  for (size_t i = 1; i < operands.size(); ++i) {
    tail += anySeparator ? ' ' : ';';
    tail += operands[i];
  }
  return tail;
}

std::string HintForOperands(const std::vector<std::string>& operands) {
  const std::string tail = CommandTailFromOperands(operands);
  if (operands.size() < 2 || tail.find(' ') == std::string::npos) return std::string();
  std::vector<std::string> items;
  for (const std::string& operand : operands) {
    size_t from = 0;
    for (;;) {
      const size_t cut = operand.find(';', from);
      std::string item = operand.substr(from, cut == std::string::npos ? cut : cut - from);
      const size_t first = item.find_first_not_of(' ');
      item = first == std::string::npos ? std::string()
                                        : item.substr(first, item.find_last_not_of(' ') - first + 1);
      items.push_back(item);
      if (cut == std::string::npos) break;
      from = cut + 1;
    }
  }
  auto names = [](const std::string& name) {
    platform::FileEntry entry;
    return name == "-" || (platform::LookupFile(name.c_str(), &entry) && entry.isRegular);
  };
  if (names(ParseJobRequest(tail).input) || !names(items[0])) return std::string();
  std::string words;
  std::string text;
  for (const std::string& item : items) {
    words += (words.empty() ? "" : " ") + item;
    text += (text.empty() ? "" : ";") + item;
  }
  const std::string quote(1, platform::ShellQuote());
  return "The words joined with blanks make the input '" + ParseJobRequest(tail).input +
         "'; give the items as separate words (" + words + ") or as one word (" + quote + text +
         quote + ")";
}

}  // namespace jobcontrol
