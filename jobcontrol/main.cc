// The segsweep program's entry: the arguments become one command tail, and
// the job's return code becomes the exit code; a job stopped by a signal
// ends the process by that signal.
#include "jobcontrol/job_control.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  platform::InstallInterruptHandlers();
  int32_t code = 0;
  if (jobcontrol::AnswerInformationRequest(argc, argv, &code)) return code;
  code = jobcontrol::RunJob(jobcontrol::CommandTailFromArguments(argc, argv));
  if (code > 128) platform::EndBySignal(code - 128);
  return code;
}
