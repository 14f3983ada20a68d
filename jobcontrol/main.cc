// The segsweep program's entry: the arguments become one command tail, and
// the job's return code becomes the exit code.
#include "jobcontrol/job_control.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  platform::ReserveStandardStreams();
  return jobcontrol::RunJob(jobcontrol::CommandTailFromArguments(argc, argv));
}
