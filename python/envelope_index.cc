// The envelopes gathered stretch by stretch.
#include "python/envelope_index.h"

#include <cstdint>
#include <string>

#include "writer/record_walk.h"

namespace python {

void EnvelopeIndex::Add(uint64_t start, const writer::ScanRecords& records) {
  // A check begun again tells every stretch again.
  if (start == 0) interchanges_.clear();
  start_ = start;
  writer::WalkRecords(records, *this);
}

bool EnvelopeIndex::BeginInterchange(const scanengine::InterchangeRecord& interchange,
                                     writer::EnvelopeEdges edges) {
  if (!edges.opens && !interchanges_.empty())
    interchanges_.back().record = interchange;
  else
    interchanges_.push_back(InterchangeEntry{interchange, At(interchange.Offset), {}});
  return true;
}

bool EnvelopeIndex::BeginGroup(const scanengine::GroupRecord& group, writer::EnvelopeEdges edges,
                               const std::string&) {
  std::vector<GroupEntry>& groups = interchanges_.back().groups;
  if (!edges.opens && !groups.empty())
    groups.back().record = group;
  else
    groups.push_back(GroupEntry{group, At(group.Offset), {}});
  return true;
}

bool EnvelopeIndex::Set(int32_t, const scanengine::TransactionSetRecord& set) {
  interchanges_.back().groups.back().sets.push_back(SetEntry{set, At(set.Offset)});
  return true;
}

}  // namespace python
