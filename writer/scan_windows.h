// The windows of a clean job: the input checked one stretch at a time, each
// scan's records within a budget, with the result a single scan of the
// whole input would give. Internal to the writer.
#ifndef SEGSWEEP_WRITER_SCAN_WINDOWS_H_
#define SEGSWEEP_WRITER_SCAN_WINDOWS_H_

#include <cstdint>
#include <vector>

#include "platform/mapped_file.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "writer/writer.h"

namespace writer {

// A stretch of the input that one scan covers: it begins where an
// interchange may begin, or where the scan of the stretch before it ended
// for the records' budget, and it ends after the last interchange it
// closes or where the budget ended its scan. An interchange longer than a
// window is refused, so that its offsets fit the records.
struct Window {
  uint64_t start;
  uint64_t length;   // the bytes whose records the window holds
  uint64_t scanned;  // the bytes its scan covers: more when the budget ended it
  // The terminator of the interchange that ends where the window begins,
  // -1 for none.
  int previousTerminator = -1;
};

// What a whole input's check tells beyond its status, offsets in the whole
// input.
struct InputNotes {
  int64_t leftOutSegments = 0;
  uint64_t firstLeftOut = 0;
  uint64_t firstLeftOutLength = 0;
  scanengine::OpenEnvelope open = scanengine::OpenEnvelope::None;
  uint64_t openOffset = 0;
  bool terminatorAdded = false;
};

// How a check of the whole input ended, beside its engine status.
enum class CheckEnd {
  Complete,     // the status says how
  Stopped,      // the stop token stopped it between two windows
  Again,        // an interchange is to be kept whole: the check begins again
  OutOfMemory,  // a scan's records could not grow
};

// Statuses that stop the scan at a segment whose offset the scan gives.
bool IsNestingError(scanengine::ScanStatus status);

// The number of segments the streaming pass writes for `records`: per
// interchange its ISA, TA1s and IEA, and per group its GS, GE and the
// segments of its sets; no ISA or GS for what an earlier window began, no
// GE or IEA for what the next one goes on with.
int64_t SegmentsToWrite(const ScanRecords& records);

// Told of each window that holds interchanges as soon as it is checked, in
// order, with its records: its closed interchanges and the one the budget
// left open. The records are valid only during the call.
struct WindowTaker {
  void* context;
  void (*Take)(void* context, const Window& window, const ScanRecords& records);
};

// The check of one input, window by window, and the scans again of the
// windows it kept.
class WindowCheck {
 public:
  // Windows of `windowLength` bytes (clamped to what a scan can address) of
  // `input`, each ending as well in front of the first header past
  // `cachedLength` bytes (0: no such end); `observer` is asked between two
  // windows whether to stop, and told how far the check has come. Requires:
  // input, observer and the taker's context outlive the check.
  WindowCheck(const platform::MappedFile& input, uint64_t windowLength, uint64_t cachedLength,
              JobObserver& observer, WindowTaker taker);

  // Checks the whole input, with the result a single scan of it would give:
  // Complete with *status 0, the windows that hold interchanges in windows()
  // and the records of the last window scanned in records(); or with the
  // failing status and errorOffset() the position in the whole input for
  // 106, 108 to 114, 116 to 120 and 123. notes() gets what the scans noted. Again when
  // an interchange is to be kept whole: Restart, then Check again.
  CheckEnd Check(scanengine::ScanStatus* status);

  // Forgets the windows, the notes and the error offset of a check; the
  // interchanges to be kept whole stay.
  void Restart();

  // Scans the checked window `w` again into records(), going on with
  // *carried, the interchange the window before it left open, which gets the
  // one this window leaves open. Written when the scan ends as it ended in
  // the check; SetChanged when it does not (the input changed), OutOfMemory
  // when the records could not grow.
  StreamOutcome Rescan(size_t w, scanengine::OpenInterchange* carried);

  uint64_t windowLength() const { return windowLength_; }
  uint64_t cachedLength() const { return cachedLength_; }
  const std::vector<Window>& windows() const { return windows_; }
  const ScanRecords& records() const { return records_; }
  const InputNotes& notes() const { return notes_; }
  uint64_t errorOffset() const { return errorOffset_; }

 private:
  // What every scan of a job's windows is given: the records' budget and
  // the interchanges kept whole (their offsets in the whole input).
  struct ScanLimits {
    uint64_t recordBudget;
    std::vector<uint64_t> keptWhole;
  };

  scanengine::ScanStatus ScanWindow(const Window& window, bool afterInterchanges,
                                    const scanengine::OpenInterchange& carried,
                                    JobObserver* progress);
  CheckEnd LastWindow(Window window, scanengine::ScanStatus status, scanengine::ScanStatus* result);
  uint64_t EndAtBudget(Window window);
  void Take(const Window& window);

  const platform::MappedFile& input_;
  const uint64_t windowLength_;
  const uint64_t cachedLength_;
  JobObserver& observer_;
  const WindowTaker taker_;
  ScanLimits limits_;
  std::vector<Window> windows_;
  ScanRecords records_;
  // The interchange that the scan of the window before the next one left
  // open, and where it begins.
  scanengine::OpenInterchange carried_;
  uint64_t carriedStart_ = 0;
  uint64_t errorOffset_ = NoOffset;
  InputNotes notes_;
};

}  // namespace writer

#endif  // SEGSWEEP_WRITER_SCAN_WINDOWS_H_
