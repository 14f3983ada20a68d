// The envelopes gathered stretch by stretch.
#include "python/envelope_index.h"

namespace python {

void EnvelopeIndex::Checked(void* context, uint64_t start, std::string_view,
                            const writer::ScanRecords& records) {
  static_cast<EnvelopeIndex*>(context)->Add(start, records);
}

void EnvelopeIndex::Add(uint64_t start, const writer::ScanRecords& records) {
  // A check begun again tells every stretch again.
  if (start == 0) interchanges_.clear();
  const scanengine::ScanOptions& options = records.options;
  const auto at = [start](int32_t offset) {
    return static_cast<uint64_t>(static_cast<int64_t>(start) + offset);
  };
  for (size_t i = 1; i < records.interchanges.size(); ++i) {
    const scanengine::InterchangeRecord& interchange = records.interchanges[i];
    const bool continued = i == 1 && options.carriedIn.open && !interchanges_.empty();
    if (continued) {
      // The record holds the counts of the whole interchange so far.
      interchanges_.back().record = interchange;
    } else {
      interchanges_.push_back(InterchangeEntry{interchange, at(interchange.Offset), {}});
    }
    InterchangeEntry& entry = interchanges_.back();
    for (size_t g = static_cast<size_t>(interchange.FirstGroup);
         g != 0 && g < records.groups.size() &&
         records.groups[g].Interchange == static_cast<int32_t>(i);
         ++g) {
      const scanengine::GroupRecord& group = records.groups[g];
      if (continued && g == 1 && options.carriedIn.inGroup && !entry.groups.empty()) {
        entry.groups.back().record = group;
      } else {
        entry.groups.push_back(GroupEntry{group, at(group.Offset), {}});
      }
      GroupEntry& groupEntry = entry.groups.back();
      for (size_t s = static_cast<size_t>(group.FirstSet);
           s != 0 && s < records.sets.size() && records.sets[s].Group == static_cast<int32_t>(g);
           ++s)
        groupEntry.sets.push_back(SetEntry{records.sets[s], at(records.sets[s].Offset)});
    }
  }
}

}  // namespace python
