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
bool TakeLongOption(std::string_view name, ProgramOptions* options) {
  if (name == "quiet") options->settings.quiet = true;
  else if (name == "test") options->test = true;
  else if (name == "no-pause") options->settings.noPause = true;
  else if (name == "progress") options->settings.progress = true;
  else if (name == "help") options->help = true;
  else if (name == "version") options->version = true;
  else return false;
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
      if (!TakeLongOption(argument.substr(2), &options)) {
        options.refusal = "unknown option '" + std::string(argument) + "'";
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
