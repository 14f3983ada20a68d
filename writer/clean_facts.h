// What a job's report tells beyond its lines: the envelopes counted, the
// trailers rebuilt with other bytes, the trailers that disagree with what
// they close, the interchanges seen before.
#ifndef SEGSWEEP_WRITER_CLEAN_FACTS_H_
#define SEGSWEEP_WRITER_CLEAN_FACTS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanengine/scan_input.h"
#include "writer/writer.h"

namespace writer {

// Adds what the records of one checked window show to *facts, and each
// interchange it closes to *interchanges, in file order: `window` is the
// window's bytes, `start` where they begin in the input. An interchange or
// group that the next window goes on with is counted there, where it
// closes.
void AddWindowFacts(std::string_view window, uint64_t start, const scanengine::ScanRecords& records,
                    CleanFacts* facts, std::vector<InterchangeSighting>* interchanges);

// Fills facts->interchangesAgain from the interchanges of the whole input
// (as AddWindowFacts gathered them): each one whose key stood before it in
// the input (first seen in `inputName`) or, as `ledger` tells, in an earlier
// input of the run; in file order. Asks the ledger once, with the first
// sighting of each key.
void FindInterchangesAgain(std::vector<InterchangeSighting> interchanges,
                           const std::string& inputName, const InterchangeLedger& ledger,
                           CleanFacts* facts);

}  // namespace writer

#endif  // SEGSWEEP_WRITER_CLEAN_FACTS_H_
