// The job's waits, through the hooks when a caller supplied them.
#ifndef SEGSWEEP_JOBCONTROL_PAUSES_H_
#define SEGSWEEP_JOBCONTROL_PAUSES_H_

#include <cstdint>
#include <string>

#include "jobcontrol/job_control.h"

namespace jobcontrol {

// The pause after the banner, and the final pause of a run.
inline constexpr int BannerPause = 1000;
inline constexpr int EndOfJobPause = 5000;

// Pauses `milliseconds`, through hooks->sleep when set, and only when the
// job is interactive (JobHooks::interactive).
void Pause(const JobHooks* hooks, int milliseconds);

// The pause at the end of a job: as Pause, but a key press ends it early.
void FinalPause(const JobHooks* hooks, int milliseconds);

// Waits for a key, through hooks->waitForKeyPress when set, and only when
// the job is interactive, as the pauses are; returns what the wait returned,
// or 0 at once without a wait.
int WaitForKey(const JobHooks* hooks);

// "End of Job with Return Code" and `returnCode`, as a run's console ends.
std::string EndOfJobText(int32_t returnCode);

// The end of a run's console, the single job's and the batch's alike: the
// EndOfJobText line, with `pause` the final pause of `milliseconds` (a key
// ends it early), and the close.
void SayRunEnd(const JobHooks* hooks, int32_t returnCode, bool pause, int milliseconds);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_PAUSES_H_
