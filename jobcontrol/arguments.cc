// The program's arguments: the options before the command text, and the
// command tail its operands make.
#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/job_control.h"

namespace jobcontrol {
namespace {

// The help requests of the command text, which stay operands although they
// begin with "-".
bool IsHelpOperand(std::string_view argument) {
  return argument == "-H" || argument == "-h" || argument == "-?";
}

// Sets the flag a long option names; false for an unknown one.
bool TakeLongFlag(std::string_view name, ProgramOptions* options) {
  if (name == "quiet") options->settings.quiet = true;
  else if (name == "test") options->test = true;
  else if (name == "no-pause") options->settings.noPause = true;
  else if (name == "progress") options->settings.progress = true;
  else if (name == "help") options->help = true;
  else if (name == "version") options->version = true;
  else if (name == "keep-paths") options->keepPaths = true;
  else if (name == "strict") options->settings.strict = true;
  else return false;
  return true;
}

// The text a long option with a value sets; null for a name that takes none.
std::string* ValueOf(std::string_view name, ProgramOptions* options) {
  if (name == "out-dir") return &options->outDir;
  if (name == "layout") return &options->layout;
  if (name == "report") return &options->report;
  if (name == "files0-from") return &options->files0From;
  return nullptr;
}

// A number of jobs: digits only, 1 to 1024.
bool ParseJobs(const std::string& text, int32_t* jobs) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(text);
  if (value < 1 || value > 1024) return false;
  *jobs = value;
  return true;
}

bool TakeShortOption(char letter, ProgramOptions* options) {
  switch (letter) {
    case 'q': options->settings.quiet = true; return true;
    case 't': options->test = true; return true;
    default: return false;
  }
}

}  // namespace

ProgramOptions ParseArguments(int argc, const char* const* argv) {
  ProgramOptions options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // "-;out;/W" is a command text in one word whose input is the standard
    // input: no option holds a ";" there.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-' || argument[1] == ';' ||
        IsHelpOperand(argument)) {
      options.operands.emplace_back(argument);
      optionsEnded = true;
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument[1] == '-') {
      // "--name", "--name=value" or "--name value".
      const std::string_view body = argument.substr(2);
      const size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      std::string* value = ValueOf(name, &options);
      std::string jobsText;
      if (name == "jobs") value = &jobsText;
      if (value == nullptr) {
        if (equals != std::string_view::npos || !TakeLongFlag(name, &options)) {
          options.refusal = "unknown option '" + std::string(argument) + "'";
          return options;
        }
        continue;
      }
      if (equals != std::string_view::npos) {
        *value = std::string(body.substr(equals + 1));
      } else if (i + 1 < argc) {
        *value = argv[++i];
      } else {
        options.refusal = "option '--" + std::string(name) + "' needs a value";
        return options;
      }
      if (name == "jobs" && !ParseJobs(jobsText, &options.jobs)) {
        options.refusal = "invalid number of jobs '" + jobsText + "'";
        return options;
      }
      if (value->empty()) {
        options.refusal = "option '--" + std::string(name) + "' needs a value";
        return options;
      }
      continue;
    }
    for (char letter : argument.substr(1))
      if (!TakeShortOption(letter, &options)) {
        options.refusal = "unknown option '-" + std::string(1, letter) + "'";
        return options;
      }
  }
  return options;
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

}  // namespace jobcontrol
