// The job's waits: taken only at a terminal, through the hooks when given.
#include "jobcontrol/pauses.h"

#include <cstdint>
#include <string>

#include "common/text_format.h"
#include "jobcontrol/job_control.h"
#include "platform/platform.h"

namespace jobcontrol {
namespace {

bool Interactive(const JobHooks* hooks) {
  return hooks != nullptr && hooks->interactive != nullptr ? hooks->interactive()
                                                           : platform::InteractiveConsole();
}

// A pause through hooks->sleep when set, else the `real` one; only when the
// job is interactive.
void TakePause(const JobHooks* hooks, int milliseconds, void (*real)(int)) {
  if (!Interactive(hooks)) return;
  if (hooks != nullptr && hooks->sleep != nullptr) {
    hooks->sleep(milliseconds);
  } else {
    real(milliseconds);
  }
}

}  // namespace

void Pause(const JobHooks* hooks, int milliseconds) {
  TakePause(hooks, milliseconds, &platform::Sleep);
}

void FinalPause(const JobHooks* hooks, int milliseconds) {
  TakePause(hooks, milliseconds, &platform::PauseUntilKey);
}

int WaitForKey(const JobHooks* hooks) {
  if (!Interactive(hooks)) return 0;
  if (hooks != nullptr && hooks->waitForKeyPress != nullptr) return hooks->waitForKeyPress();
  return platform::WaitForKeyPress();
}

void SayRunEnd(const JobHooks* hooks, int32_t returnCode, bool pause, int milliseconds) {
  platform::StdOut(EndOfJobText(returnCode));
  if (pause) FinalPause(hooks, milliseconds);
  platform::StdOut("$CON:CLOSE");
}

std::string EndOfJobText(int32_t returnCode) {
  return "End of Job with Return Code" + common::BlankSignedText(returnCode);
}

}  // namespace jobcontrol
