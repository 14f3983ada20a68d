#include "writer/clean_facts.h"

#include <string>
#include <string_view>

#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"
#include "writer/envelope_text.h"

namespace writer {
namespace {

using scanengine::AppendWithoutBreaks;
using scanengine::BuildIeaSegment;
using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::ScanNotes;
using scanengine::TransactionSetRecord;

// The last segment of the envelope that ends at `end` (its terminator the
// last byte, or the byte before `end` when the input's end cut it off):
// where it begins and its text, line breaks and the blanks before it left
// out.
struct LastSegment {
  uint64_t offset = 0;
  std::string text;
};

LastSegment LastSegmentBefore(std::string_view window, int64_t end, char terminator) {
  LastSegment last;
  if (end <= 0 || static_cast<uint64_t>(end) > window.size()) return last;
  int64_t stop = end;
  if (window[static_cast<size_t>(stop - 1)] == terminator) --stop;
  int64_t begin = stop;
  while (begin > 0 && window[static_cast<size_t>(begin - 1)] != terminator) --begin;
  while (begin < stop && (window[static_cast<size_t>(begin)] == '\r' ||
                          window[static_cast<size_t>(begin)] == '\n' ||
                          window[static_cast<size_t>(begin)] == ' ' ||
                          window[static_cast<size_t>(begin)] == '\t'))
    ++begin;
  last.offset = static_cast<uint64_t>(begin);
  AppendWithoutBreaks(window.data() + begin, window.data() + stop, last.text);
  return last;
}

void AddRebuilt(const char* id, const LastSegment& input, uint64_t start, std::string written,
                CleanFacts* facts) {
  if (input.text == written) return;
  facts->rebuilt.push_back(RebuiltTrailer{id, start + input.offset, input.text, std::move(written)});
}

}  // namespace

void AddWindowFacts(std::string_view window, uint64_t start, const ScanRecords& records,
                    CleanFacts* facts) {
  const ScanNotes& notes = records.notes;
  const size_t count = records.interchanges.size() - 1;
  const size_t lastGroup = records.groups.size() - 1;
  for (size_t i = 1; i <= count; ++i) {
    const InterchangeRecord& interchange = records.interchanges[i];
    const char terminator = static_cast<char>(interchange.SegmentTerminator);
    const char separator = interchange.IsaSegment[3];
    const bool resumed = i == 1 && records.options.carriedIn.open;
    const bool goesOn = i == count && notes.carriedOut.open;
    for (size_t g = static_cast<size_t>(interchange.FirstGroup);
         g != 0 && g <= lastGroup && records.groups[g].Interchange == static_cast<int32_t>(i);
         ++g) {
      const GroupRecord& group = records.groups[g];
      for (size_t s = static_cast<size_t>(group.FirstSet);
           s != 0 && s < records.sets.size() && records.sets[s].Group == static_cast<int32_t>(g);
           ++s) {
        const TransactionSetRecord& set = records.sets[s];
        ++facts->sets;
        if (set.SeSegmentCount == set.SegmentCount) continue;
        const LastSegment se =
            LastSegmentBefore(window, int64_t{set.Offset} + set.Length, terminator);
        facts->seMismatches.push_back(
            SeMismatch{start + se.offset, set.SeSegmentCount, set.SegmentCount});
      }
      if (goesOn && g == lastGroup && notes.carriedOut.inGroup) break;
      ++facts->groups;
      const bool groupResumed = resumed && g == 1 && records.options.carriedIn.inGroup;
      const std::string gs = groupResumed ? records.options.carriedIn.groupHeader
                                          : HeaderText(window, group.Offset, terminator);
      AddRebuilt("GE", LastSegmentBefore(window, int64_t{group.Offset} + group.Length, terminator),
                 start, RebuiltGe(gs, group.SetCount, separator), facts);
    }
    if (goesOn) continue;
    ++facts->interchanges;
    AddRebuilt("IEA",
               LastSegmentBefore(window, int64_t{interchange.Offset} + interchange.Length, terminator),
               start, BuildIeaSegment(interchange), facts);
  }
}

}  // namespace writer
