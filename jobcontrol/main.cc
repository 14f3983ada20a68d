// The segsweep program's entry: the arguments become options and a command
// tail, and the run's return code becomes the exit code; a run stopped by a
// signal ends the process by that signal, the terminal's title given back
// first either way.
#include <string>
#include <vector>

#include "jobcontrol/job_control.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::InstallInterruptHandlers();
  const std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
  std::vector<const char*> words;
  for (const std::string& argument : arguments) words.push_back(argument.c_str());
  const int32_t code = jobcontrol::RunProgram(
      jobcontrol::ParseArguments(static_cast<int>(words.size()), words.data()));
  platform::RestoreConsoleTitle();
  if (code > 128) platform::EndBySignal(code - 128);
  return code;
}
