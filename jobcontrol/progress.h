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
// it shows only on a terminal, once the job has run for a second; never
// when quiet.
class ProgressMeter {
 public:
  // Takes the run's settings and starts the job's clock.
  explicit ProgressMeter(const JobSettings& settings);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // The job has `done` of `total` bytes behind it, checking or writing.
  void Update(bool writing, uint64_t done, uint64_t total);
  // A batch has `ended` of `total` files behind it, `failed` of them failed.
  void UpdateFiles(uint64_t ended, uint64_t total, int64_t failed);
  // Erases the line from the terminal, if one is shown.
  void Erase();

 private:
  // Draws `text` when the rules allow one now.
  void Draw(const std::string& text, uint64_t now);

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
  uint64_t lastDrawn_ = 0;
  uint64_t lastUpdate_;
};

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_PROGRESS_H_
