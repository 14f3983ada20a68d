#include "jobcontrol/progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace jobcontrol {
namespace {

constexpr uint64_t QuietStart = 1000;  // a job shorter than this shows nothing
constexpr uint64_t RedrawEvery = 100;  // at most ten lines a second

// A size in the unit that suits `total`: "734 B", "12.3 kB", "1234.5 MB".
struct SizeUnit {
  double divisor;
  const char* name;
};

SizeUnit UnitFor(uint64_t total) {
  if (total < 1000) return {1.0, "B"};
  if (total < 1000000) return {1e3, "kB"};
  if (total < 1000000000) return {1e6, "MB"};
  return {1e9, "GB"};
}

// "Checking 1234.5 of 5000.0 MB, 24%, 850.3 MB/s"; the rate once some time
// has passed.
std::string ProgressText(bool writing, uint64_t done, uint64_t total, uint64_t phaseBytes,
                         uint64_t phaseTime) {
  const SizeUnit unit = UnitFor(total);
  const int decimals = unit.divisor == 1.0 ? 0 : 1;
  const double percent =
      total == 0 ? 100.0 : 100.0 * static_cast<double>(done) / static_cast<double>(total);
  char text[160];
  int length = std::snprintf(text, sizeof text, "%s %.*f of %.*f %s, %.0f%%",
                             writing ? "Writing" : "Checking", decimals,
                             static_cast<double>(done) / unit.divisor, decimals,
                             static_cast<double>(total) / unit.divisor, unit.name, percent);
  if (phaseTime > 0 && length > 0 && static_cast<size_t>(length) < sizeof text) {
    const double megabytesPerSecond =
        static_cast<double>(phaseBytes) / 1e6 / (static_cast<double>(phaseTime) / 1000.0);
    std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ", %.1f MB/s",
                  megabytesPerSecond);
  }
  return text;
}

}  // namespace

ProgressMeter::ProgressMeter(const JobSettings& settings)
    : enabled_(settings.progress ||
               (!settings.quiet && platform::IsTerminal(platform::StandardStream::Error))),
      always_(settings.progress),
      terminal_(platform::IsTerminal(platform::StandardStream::Error)),
      started_(platform::MonotonicMilliseconds()),
      phaseStarted_(started_),
      lastUpdate_(started_) {}

std::string ProgressMeter::PhaseText(uint64_t done, uint64_t now) const {
  return ProgressText(writing_, done, total_, done - std::min(done, phaseDone_),
                      now - phaseStarted_);
}

void ProgressMeter::Update(bool writing, uint64_t done, uint64_t total) {
  if (!enabled_ || (writing_ && !writing)) return;
  const uint64_t now = platform::MonotonicMilliseconds();
  // A phase begins where the last update of the one before it was told.
  if (writing != writing_) {
    PhaseComplete();
    writing_ = writing;
    phaseStarted_ = lastUpdate_;
    phaseDone_ = 0;
    done_ = 0;
    phaseShown_ = false;
  }
  total_ = total;
  lastUpdate_ = now;
  // A check that begins again, or an update that comes late, is no step back.
  if (done <= done_) return;
  done_ = done;
  if (!always_ && now - started_ < QuietStart) return;
  if (drawnOnce_ && now - lastDrawn_ < RedrawEvery) return;
  Draw(PhaseText(done, now), now);
  phaseShown_ = true;
}

void ProgressMeter::PhaseComplete() {
  if (!enabled_ || !(phaseShown_ || always_) || total_ == 0) return;
  const uint64_t now = platform::MonotonicMilliseconds();
  done_ = total_;
  Draw(PhaseText(total_, now), now);
  phaseShown_ = true;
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
