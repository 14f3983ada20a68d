// The envelopes of an input as the clean job's check found them: every
// interchange, group and transaction set with its record and its offset in
// the whole input, gathered from the records of each checked stretch.
#ifndef SEGSWEEP_PYTHON_ENVELOPE_INDEX_H_
#define SEGSWEEP_PYTHON_ENVELOPE_INDEX_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "scanengine/scan_engine.h"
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

// Takes the records of each checked stretch (as a writer::RecordsSink) and
// keeps the envelopes in input order: an interchange or group that the
// records' budget cut is continued, not repeated, and a check begun again
// starts the index again.
class EnvelopeIndex {
 public:
  writer::RecordsSink Sink() { return writer::RecordsSink{this, &Checked}; }
  const std::vector<InterchangeEntry>& interchanges() const { return interchanges_; }

 private:
  static void Checked(void* context, uint64_t start, std::string_view bytes,
                      const writer::ScanRecords& records);
  void Add(uint64_t start, const writer::ScanRecords& records);

  std::vector<InterchangeEntry> interchanges_;
};

}  // namespace python

#endif  // SEGSWEEP_PYTHON_ENVELOPE_INDEX_H_
