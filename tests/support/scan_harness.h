// Runs the scan engine over test data with fresh record arrays, so that a
// test states only its input and what it expects of the records. Header
// only: it is used by binaries that link the engine themselves.
#ifndef SEGSWEEP_TESTS_SUPPORT_SCAN_HARNESS_H_
#define SEGSWEEP_TESTS_SUPPORT_SCAN_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "scanengine/scan_internal.h"

// The records are byte-packed, so their integer fields may stand at odd
// addresses. The EXPECT macros bind their arguments to references; tests
// therefore pass such fields as values, with a unary plus: +record.Length.

namespace testsupport {

// The four record arrays as a caller creates them (element 0 only), the
// control block and the status of the scan that filled them.
struct ScanRun : scanengine::ScanRecords {
  scanengine::ScanStatus status = -1;
};

// ScanBuffer over `length` bytes at `data` into `run`, whose block the
// caller has set up; a progress target may watch run->block meanwhile.
inline void ScanInto(ScanRun* run, const char* data, int32_t length,
                     const char* segmentFile = nullptr,
                     const scanengine::ScanProgressTarget* progress = nullptr) {
  run->status = scanengine::ScanBufferNoted(data, length, segmentFile, run->interchanges,
                                            run->ta1s, run->groups, run->sets, run->block,
                                            progress, &run->options, &run->notes);
}

// ScanBuffer over `length` bytes at `data`, starting from `block`.
inline ScanRun ScanBytes(const char* data, int32_t length, const char* segmentFile = nullptr,
                         const scanengine::ScanControlBlock& block = {},
                         const scanengine::ScanProgressTarget* progress = nullptr) {
  ScanRun run;
  run.block = block;
  ScanInto(&run, data, length, segmentFile, progress);
  return run;
}

// ScanBuffer over all of `data`.
inline ScanRun ScanData(std::string_view data, const char* segmentFile = nullptr,
                        const scanengine::ScanControlBlock& block = {},
                        const scanengine::ScanProgressTarget* progress = nullptr) {
  return ScanBytes(data.data(), static_cast<int32_t>(data.size()), segmentFile, block,
                   progress);
}

// ScanBuffer over all of `data` as `options` asks, its notes in run.notes.
inline ScanRun ScanNoted(std::string_view data,
                         const scanengine::ScanOptions& options = scanengine::ScanOptions()) {
  ScanRun run;
  run.options = options;
  ScanInto(&run, data.data(), static_cast<int32_t>(data.size()));
  return run;
}

// ScanFile over the file `name` into `run`, whose block the caller has set up.
inline void ScanFileInto(ScanRun* run, const std::string& name,
                         const char* segmentFile = nullptr,
                         const scanengine::ScanProgressTarget* progress = nullptr) {
  run->status = scanengine::ScanFile(name.c_str(), segmentFile, run->interchanges, run->ta1s,
                                     run->groups, run->sets, run->block, progress);
}

// ScanFile over the file `name`, starting from `block`.
inline ScanRun ScanNamedFile(const std::string& name, const char* segmentFile = nullptr,
                             const scanengine::ScanControlBlock& block = {}) {
  ScanRun run;
  run.block = block;
  ScanFileInto(&run, name, segmentFile);
  return run;
}

// True when every byte of `record` is 0.
template <typename Record>
bool AllZero(const Record& record) {
  static const Record zero{};
  return std::memcmp(&record, &zero, sizeof record) == 0;
}

// True when two record arrays hold the same records, byte for byte: all of
// them, or only the first `count` (both must have that many).
template <typename Array>
bool SameRecords(const Array& a, const Array& b, size_t count = SIZE_MAX) {
  if (count == SIZE_MAX) {
    if (a.size() != b.size()) return false;
    count = a.size();
  }
  if (a.size() < count || b.size() < count) return false;
  return count == 0 || std::memcmp(a.data(), b.data(), count * sizeof a[0]) == 0;
}

// A NUL-terminated record field's text. Gives "<no NUL>" when the field has
// no NUL and "<dirty>" when a byte after the NUL is not 0, so that a test
// comparing texts also sees a badly filled field.
template <size_t N>
std::string NulText(const char (&field)[N]) {
  const void* nul = std::memchr(field, 0, N);
  if (nul == nullptr) return "<no NUL>";
  const size_t length = static_cast<size_t>(static_cast<const char*>(nul) - field);
  for (size_t i = length; i < N; ++i)
    if (field[i] != 0) return "<dirty>";
  return std::string(field, length);
}

// A fixed text record field's characters, all N of them.
template <size_t N>
std::string FixedText(const char (&field)[N]) {
  return std::string(field, N);
}

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_SCAN_HARNESS_H_
