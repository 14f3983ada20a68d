// What a job's report tells beyond its lines: the envelopes counted, the
// trailers rebuilt with other bytes, the SE counts that disagree.
#ifndef SEGSWEEP_WRITER_CLEAN_FACTS_H_
#define SEGSWEEP_WRITER_CLEAN_FACTS_H_

#include <cstdint>
#include <string_view>

#include "scanengine/scan_input.h"
#include "writer/writer.h"

namespace writer {

// Adds what the records of one checked window show to *facts: `window` is
// the window's bytes, `start` where they begin in the input. An interchange
// or group that the next window goes on with is counted there, where it
// closes.
void AddWindowFacts(std::string_view window, uint64_t start, const scanengine::ScanRecords& records,
                    CleanFacts* facts);

}  // namespace writer

#endif  // SEGSWEEP_WRITER_CLEAN_FACTS_H_
