// Whole clean jobs for the tests: runs writer::CleanFile on named files and
// gathers what the job said and returned, so that every test looks at a job
// the same way.
#ifndef SEGSWEEP_TESTS_SUPPORT_CLEAN_HARNESS_H_
#define SEGSWEEP_TESTS_SUPPORT_CLEAN_HARNESS_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "writer/writer.h"

namespace testsupport {

// What one clean job did.
struct CleanOutcome {
  int64_t result = 0;  // the segments written (or counted), -1 for a failed job
  std::string description;
  std::vector<std::string> lines;  // every line the job told, in order
  bool outputExists = false;       // after the job
  std::string output;              // its bytes, empty when there is none

  bool operator==(const CleanOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CleanOutcome& outcome);

// The layout that an option of the command text names: "/W", "/U", "/LS",
// "/M", "/L", "/B" or "/BL". Requires: one of them.
writer::Layout LayoutOf(std::string_view option);

// Runs writer::CleanFile from `input` to `output` in the layout `option`
// names, with `windowLength` bytes a window and windows bounded by
// `cachedWindowLength` bytes, strict when asked. `onLine`, when set, runs
// after each line is recorded, so that a test can act at a chosen step of a
// job.
CleanOutcome RunCleanFile(const std::string& input, const std::string& output,
                          std::string_view option, int32_t recordLength = 0,
                          uint64_t windowLength = writer::LargestScanLength,
                          std::function<void(std::string_view)> onLine = {}, bool strict = false,
                          uint64_t cachedWindowLength = writer::CachedWindowLength);

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_CLEAN_HARNESS_H_
