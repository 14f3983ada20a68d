// The walk over one scan's records in the order of the input: each
// interchange, its groups and their sets, with which envelope edges the scan
// holds. A scan of a window takes up the interchange (and group) that the
// scan before it left open, and may leave one open for the next: such an
// envelope's header or trailer belongs to another scan. For the writer and
// for every caller that is handed a window's records (JobObserver).
#ifndef SEGSWEEP_WRITER_RECORD_WALK_H_
#define SEGSWEEP_WRITER_RECORD_WALK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"

namespace writer {

// Which edges of an envelope the walked scan holds: `opens` when its header
// (ISA and TA1s, or GS) is in the scan rather than in an earlier one,
// `closes` when its trailer (IEA or GE) is rather than in a later one.
struct EnvelopeEdges {
  bool opens;
  bool closes;
};

// Calls the visitor for every record of `records`, in the order of the
// input:
//   bool BeginInterchange(const InterchangeRecord&, EnvelopeEdges)
//   bool BeginGroup(const GroupRecord&, EnvelopeEdges, const std::string& carriedHeader)
//   bool Set(int32_t setNumber, const TransactionSetRecord&)
//   bool EndGroup(const GroupRecord&, EnvelopeEdges)
//   bool EndInterchange(const InterchangeRecord&, EnvelopeEdges)
// carriedHeader is the GS of a group an earlier scan opened (empty when that
// scan could not read it), and empty for one that opens here. A carried
// record's counts include what earlier scans held. Returns true when every
// call returned true; the walk stops at the first that returns false.
template <typename Visitor>
bool WalkRecords(const scanengine::ScanRecords& records, Visitor& visitor) {
  const scanengine::OpenInterchange& carriedIn = records.options.carriedIn;
  const scanengine::OpenInterchange& carriedOut = records.notes.carriedOut;
  const std::string noHeader;
  const size_t count = records.interchanges.size() - 1;
  const size_t lastGroup = records.groups.size() - 1;
  for (size_t i = 1; i <= count; ++i) {
    const scanengine::InterchangeRecord& interchange = records.interchanges[i];
    const EnvelopeEdges edges{!(i == 1 && carriedIn.open), !(i == count && carriedOut.open)};
    if (!visitor.BeginInterchange(interchange, edges)) return false;
    // Groups and sets are found by their parents' record numbers.
    for (size_t g = static_cast<size_t>(interchange.FirstGroup);
         g != 0 && g <= lastGroup && records.groups[g].Interchange == static_cast<int32_t>(i);
         ++g) {
      const scanengine::GroupRecord& group = records.groups[g];
      const EnvelopeEdges groupEdges{!(!edges.opens && g == 1 && carriedIn.inGroup),
                                     !(!edges.closes && g == lastGroup && carriedOut.inGroup)};
      if (!visitor.BeginGroup(group, groupEdges,
                              groupEdges.opens ? noHeader : carriedIn.groupHeader))
        return false;
      for (size_t s = static_cast<size_t>(group.FirstSet);
           s != 0 && s < records.sets.size() && records.sets[s].Group == static_cast<int32_t>(g);
           ++s)
        if (!visitor.Set(static_cast<int32_t>(s), records.sets[s])) return false;
      if (!visitor.EndGroup(group, groupEdges)) return false;
    }
    if (!visitor.EndInterchange(interchange, edges)) return false;
  }
  return true;
}

}  // namespace writer

#endif  // SEGSWEEP_WRITER_RECORD_WALK_H_
