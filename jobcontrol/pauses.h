// The job's waits, through the hooks when a caller supplied them.
#ifndef SEGSWEEP_JOBCONTROL_PAUSES_H_
#define SEGSWEEP_JOBCONTROL_PAUSES_H_

#include "jobcontrol/job_control.h"

namespace jobcontrol {

// Pauses `milliseconds`, through hooks->sleep when set, and only when the
// job is interactive (JobHooks::interactive).
void Pause(const JobHooks* hooks, int milliseconds);

// The pause at the end of a job: as Pause, but a key press ends it early.
void FinalPause(const JobHooks* hooks, int milliseconds);

// Waits for a key, through hooks->waitForKeyPress when set, and only when
// the job is interactive, as the pauses are; returns what the wait returned,
// or 0 at once without a wait.
int WaitForKey(const JobHooks* hooks);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_PAUSES_H_
