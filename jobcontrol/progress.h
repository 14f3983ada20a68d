// The progress line of a long job on standard error.
#ifndef SEGSWEEP_JOBCONTROL_PROGRESS_H_
#define SEGSWEEP_JOBCONTROL_PROGRESS_H_

#include <cstdint>
#include <string>

#include "jobcontrol/job_control.h"

namespace jobcontrol {

// Shows how far a job has come: on a terminal one line, redrawn at most ten
// times a second and erased when the job ends or another line is printed;
// elsewhere (only with --progress) one line per update. Without --progress
// it shows only on a terminal, once the job has run for a second, and
// never when quiet; --progress shows it also when quiet. A phase (checking,
// then writing) shows nothing until some of it is done, ends at 100% once
// the line was shown, and never goes back; the sizes are given in the unit
// that suits the input (B, kB, MB, GB).
class ProgressMeter {
 public:
  // Takes the run's settings and starts the job's clock.
  explicit ProgressMeter(const JobSettings& settings);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // The job has `done` of `total` bytes behind it, checking or writing.
  // An update of the checking after the writing began, or with less done
  // than before in its phase, changes nothing.
  void Update(bool writing, uint64_t done, uint64_t total);
  // The phase under way has come to its end: its line at 100%, when one
  // was shown or --progress asks for it.
  void PhaseComplete();
  // A batch has `ended` of `total` files behind it, `failed` of them failed.
  void UpdateFiles(uint64_t ended, uint64_t total, int64_t failed);
  // Erases the line from the terminal, if one is shown.
  void Erase();

 private:
  // Draws `text` now.
  void Draw(const std::string& text, uint64_t now);
  // The line of the phase under way with `done` bytes done.
  std::string PhaseText(uint64_t done, uint64_t now) const;

  bool enabled_;
  bool always_;
  bool terminal_;
  bool shown_ = false;
  bool drawnOnce_ = false;
  uint64_t started_;
  // The rate is measured from the start of the phase (checking or writing).
  bool writing_ = false;
  uint64_t phaseStarted_;
  uint64_t phaseDone_ = 0;  // the bytes done when the phase began
  uint64_t done_ = 0;       // the most done in the phase
  uint64_t total_ = 0;
  bool phaseShown_ = false;  // a line of this phase was drawn
  uint64_t lastDrawn_ = 0;
  uint64_t lastUpdate_;
};

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_PROGRESS_H_
