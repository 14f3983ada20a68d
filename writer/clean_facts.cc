#include "writer/clean_facts.h"

#include <string>
#include <string_view>

#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"
#include "writer/envelope_text.h"
#include "writer/record_walk.h"

namespace writer {
namespace {

using scanengine::AppendWithoutBreaks;
using scanengine::BuildIeaSegment;
using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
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
  struct Facts {
    std::string_view window;
    uint64_t start;
    CleanFacts* facts;
    char terminator = 0;
    char separator = 0;
    std::string groupHeader{};

    bool BeginInterchange(const InterchangeRecord& interchange, EnvelopeEdges) {
      terminator = static_cast<char>(interchange.SegmentTerminator);
      separator = interchange.IsaSegment[3];
      return true;
    }
    bool BeginGroup(const GroupRecord& group, EnvelopeEdges edges,
                    const std::string& carriedHeader) {
      groupHeader = edges.opens ? HeaderText(window, group.Offset, terminator) : carriedHeader;
      return true;
    }
    bool Set(int32_t, const TransactionSetRecord& set) {
      ++facts->sets;
      if (set.SeSegmentCount == set.SegmentCount) return true;
      const LastSegment se = LastSegmentBefore(window, int64_t{set.Offset} + set.Length, terminator);
      facts->seMismatches.push_back(
          SeMismatch{start + se.offset, set.SeSegmentCount, set.SegmentCount});
      return true;
    }
    bool EndGroup(const GroupRecord& group, EnvelopeEdges edges) {
      if (!edges.closes) return true;
      ++facts->groups;
      AddRebuilt("GE", LastSegmentBefore(window, int64_t{group.Offset} + group.Length, terminator),
                 start, RebuiltGe(groupHeader, group.SetCount, separator), facts);
      return true;
    }
    bool EndInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
      if (!edges.closes) return true;
      ++facts->interchanges;
      AddRebuilt(
          "IEA",
          LastSegmentBefore(window, int64_t{interchange.Offset} + interchange.Length, terminator),
          start, BuildIeaSegment(interchange), facts);
      return true;
    }
  } walk{window, start, facts};
  WalkRecords(records, walk);
}

}  // namespace writer
