/*
 * Draws throttled progress lines on standard error, counted in bytes or in files. Both update
 * methods read the monotonic clock, drop calls that come too early in the job or too soon after
 * the last drawing, and pass the text to Draw, which records the time. On a terminal the line is
 * redrawn in place until Erase clears it; elsewhere each drawing is a line of its own.
 */
#include "jobcontrol/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace jobcontrol {
namespace {

constexpr uint64_t QuietStart = 1000;  // a job shorter than this shows nothing
constexpr uint64_t RedrawEvery = 100;  // at most ten lines a second

// "Checking 1234.5 of 5000.0 MB, 24%, 850.3 MB/s"
std::string ProgressText(bool writing, uint64_t done, uint64_t total, uint64_t phaseBytes,
                         uint64_t phaseTime) {
  const double megabyte = 1e6;
  // A zero total counts as 100%, which avoids dividing by zero. With 1,500,000 of 6,000,000 bytes
  // done, all in a 500 ms phase, the text reads "1.5 of 6.0 MB, 25%, 3.0 MB/s".
  const double percent = total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
  const double rate = phaseTime == 0 ? 0.0
                                     : static_cast<double>(phaseBytes) / megabyte /
                                           (static_cast<double>(phaseTime) / 1000.0);
  char text[160];
  std::snprintf(text, sizeof text, "%s %.1f of %.1f MB, %.0f%%, %.1f MB/s",
                writing ? "Writing" : "Checking", static_cast<double>(done) / megabyte,
                static_cast<double>(total) / megabyte, percent, rate);
  return text;
}

}  // namespace

ProgressMeter::ProgressMeter(const JobSettings& settings)
    : enabled_(!settings.quiet &&
               (settings.progress || platform::IsTerminal(platform::StandardStream::Error))),
      always_(settings.progress),
      terminal_(platform::IsTerminal(platform::StandardStream::Error)),
      started_(platform::MonotonicMilliseconds()),
      phaseStarted_(started_),
      lastUpdate_(started_) {}

void ProgressMeter::Update(bool writing, uint64_t done, uint64_t total) {
  if (!enabled_) return;
  const uint64_t now = platform::MonotonicMilliseconds();
  // A phase begins where the last update of the one before it was told.
  if (writing != writing_) {
    writing_ = writing;
    phaseStarted_ = lastUpdate_;
    phaseDone_ = 0;
  }
  // Recorded even when nothing gets drawn, because the next phase takes its start from here.
  lastUpdate_ = now;
  if (!always_ && now - started_ < QuietStart) return;
  if (drawnOnce_ && now - lastDrawn_ < RedrawEvery) return;
  Draw(ProgressText(writing, done, total, done - std::min(done, phaseDone_), now - phaseStarted_),
       now);
}

void ProgressMeter::UpdateFiles(uint64_t ended, uint64_t total, int64_t failed) {
  if (!enabled_) return;
  const uint64_t now = platform::MonotonicMilliseconds();
  if (!always_ && now - started_ < QuietStart) return;
  // The final count is exempt from the redraw limit, so a quick last file still brings the line to
  // its full total.
  if (drawnOnce_ && now - lastDrawn_ < RedrawEvery && ended != total) return;
  char text[120];
  std::snprintf(text, sizeof text, "%llu of %llu files, %lld failed",
                static_cast<unsigned long long>(ended), static_cast<unsigned long long>(total),
                static_cast<long long>(failed));
  Draw(text, now);
}

void ProgressMeter::Draw(const std::string& text, uint64_t now) {
  drawnOnce_ = true;
  lastDrawn_ = now;
  if (terminal_) {
    // "\r" returns to the line's start and "\033[K" clears what a longer earlier text left behind.
    platform::WriteStandardErrorRaw("\r" + text + "\033[K");
    shown_ = true;
  } else {
    platform::WriteStandardErrorRaw(text + "\n");
  }
}

void ProgressMeter::Erase() {
  // Only a terminal drawing sets shown_, so redirected output gets no control codes and a repeated
  // call does nothing.
  if (!shown_) return;
  platform::WriteStandardErrorRaw("\r\033[K");
  shown_ = false;
}

}  // namespace jobcontrol
