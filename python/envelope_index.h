// The envelopes of an input as the clean job's check found them: every
// interchange, group and transaction set with its record and its offset in
// the whole input, gathered from the records of each checked stretch.
#ifndef SEGSWEEP_PYTHON_ENVELOPE_INDEX_H_
#define SEGSWEEP_PYTHON_ENVELOPE_INDEX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scanengine/scan_engine.h"
#include "writer/record_walk.h"
#include "writer/writer.h"

namespace python {

// Offsets are in the whole input; the records' own offsets are those of the
// stretch they were scanned in. The counts of a record are those of the
// whole envelope.
struct SetEntry {
  scanengine::TransactionSetRecord record;
  uint64_t offset;
};
struct GroupEntry {
  scanengine::GroupRecord record;
  uint64_t offset;
  std::vector<SetEntry> sets;
};
struct InterchangeEntry {
  scanengine::InterchangeRecord record;
  uint64_t offset;
  std::vector<GroupEntry> groups;
};

// Takes the records of each checked stretch (JobObserver::WindowChecked)
// and keeps the envelopes in input order: an interchange or group that the
// records' budget cut is continued, not repeated, and a check begun again
// starts the index again.
class EnvelopeIndex {
 public:
  // Adds the envelopes of the stretch at `start` whose scan gave `records`.
  void Add(uint64_t start, const writer::ScanRecords& records);
  const std::vector<InterchangeEntry>& interchanges() const { return interchanges_; }

  // The walk's steps (WalkRecords): an envelope that an earlier stretch
  // began is continued, its record holding the counts of the whole
  // envelope so far.
  bool BeginInterchange(const scanengine::InterchangeRecord& interchange,
                        writer::EnvelopeEdges edges);
  bool BeginGroup(const scanengine::GroupRecord& group, writer::EnvelopeEdges edges,
                  const std::string& carriedHeader);
  bool Set(int32_t setNumber, const scanengine::TransactionSetRecord& set);
  bool EndGroup(const scanengine::GroupRecord&, writer::EnvelopeEdges) { return true; }
  bool EndInterchange(const scanengine::InterchangeRecord&, writer::EnvelopeEdges) {
    return true;
  }

 private:
  uint64_t At(int32_t offset) const {
    return static_cast<uint64_t>(static_cast<int64_t>(start_) + offset);
  }

  std::vector<InterchangeEntry> interchanges_;
  uint64_t start_ = 0;  // where the stretch being walked begins
};

}  // namespace python

#endif  // SEGSWEEP_PYTHON_ENVELOPE_INDEX_H_
