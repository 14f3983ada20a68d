// What a clean job must write for a scanned input, worked out here on its
// own rather than taken from the writer: the one oracle the corpus suite and
// the fuzz targets compare the job's output with. It never asserts; a
// caller turns its results into test failures or traps.
#ifndef SEGSWEEP_TESTS_SUPPORT_CLEAN_ORACLE_H_
#define SEGSWEEP_TESTS_SUPPORT_CLEAN_ORACLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"

namespace testsupport {

// What each layout writes after every segment of an interchange whose
// terminator is `terminator`; for "/B" and "/BL" before blocking.
std::string OracleSegmentEnd(std::string_view option, int32_t terminator);

// The segments the job writes for one interchange, in order.
struct OracleInterchange {
  int32_t terminator;
  std::vector<std::string> segments;
};

// The segments of one set, read or cut from the input by the caller's own
// means; false when they cannot be had.
using OracleSetSegments =
    std::function<bool(const scanengine::InterchangeRecord& interchange,
                       const scanengine::TransactionSetRecord& set,
                       std::vector<std::string>* segments)>;

// Whether a set segment is a binary one (BIN or BDS and the element
// separator), whose data may hold any byte.
bool IsBinarySegment(std::string_view text, char separator);

// The segments the job writes for each interchange of `records`, a
// successful scan of `bytes` with its notes: the ISA, its TA1s and per group
// the GS as `bytes` hold them (line breaks left out), the sets' segments as
// `sets` gives them, the GE (its set count, GS06 as it stands), then the IEA
// (its group count, ISA13). False, with *why set, when a set does not give
// the segments the scan counted, or one that is no binary segment holds the
// terminator or a line break.
bool OracleInterchanges(std::string_view bytes, const scanengine::ScanRecords& records,
                        const OracleSetSegments& sets, std::vector<OracleInterchange>* out,
                        std::string* why);

// The bytes a layout writes before any blocking; *starts receives the
// offset at which each interchange begins.
std::string OracleBytes(const std::vector<OracleInterchange>& interchanges,
                        std::string_view option, std::vector<size_t>* starts);

// `stream` (interchanges beginning at `starts`) cut into records of `n`
// bytes, each interchange beginning a record and its last record padded
// with blanks, every record followed by `recordEnd`.
std::string OracleBlocked(std::string_view stream, const std::vector<size_t>& starts, size_t n,
                          std::string_view recordEnd);

// The line the job prints after an offset, "At line L, column C", counted
// byte by byte: lines end at each LF, or at each CR when `bytes` hold no LF,
// and both numbers count from 1.
std::string OraclePositionLine(std::string_view bytes, uint64_t offset);

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_CLEAN_ORACLE_H_
