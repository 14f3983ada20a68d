// The segsweep program's entry: the arguments become options and a command
// tail, and the run's return code becomes the exit code; a run stopped by a
// signal ends the process by that signal.
#include "jobcontrol/job_control.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::InstallInterruptHandlers();
  const int32_t code = jobcontrol::RunProgram(jobcontrol::ParseArguments(argc, argv));
  if (code > 128) platform::EndBySignal(code - 128);
  return code;
}
