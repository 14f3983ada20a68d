#include "writer/clean_facts.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"
#include "writer/envelope_text.h"

namespace writer {
namespace {

using scanengine::AppendWithoutBreaks;
using scanengine::BuildIeaSegment;
using scanengine::FindSegmentStart;
using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::ScanNotes;
using scanengine::TransactionSetRecord;

// The last segment of the envelope that ends at `end` (its terminator the
// last byte, or the byte before `end` when the input's end cut it off):
// where it begins, as the scanner reads a segment's start (bytes between
// segments belong to none), and its text, line breaks left out.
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
  const char* const start = FindSegmentStart(window.data() + begin, window.data() + stop);
  last.offset = static_cast<uint64_t>(start - window.data());
  AppendWithoutBreaks(start, window.data() + stop, last.text);
  return last;
}

// Element `n` (1 for the first after the ID) of `segment`; empty when it has
// fewer.
std::string_view Element(std::string_view segment, char separator, int n) {
  size_t at = 0;
  for (int element = 0; element < n; ++element) {
    at = segment.find(separator, at);
    if (at == std::string_view::npos) return std::string_view();
    ++at;
  }
  return segment.substr(at, segment.find(separator, at) - at);
}

// True when `count` is a number, digits only, of the value `counted`.
bool CountAgrees(std::string_view count, int64_t counted) {
  if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  int64_t value = 0;
  for (char c : count) {
    value = value * 10 + (c - '0');
    if (value > counted) return false;
  }
  return value == counted;
}

// Adds the trailer `trailer` of `segment` at `offset` when its count or
// control number disagrees with `counted` and `headerControl`.
void CheckTrailer(const char* segment, const LastSegment& trailer, uint64_t start, char separator,
                  int64_t counted, std::string_view headerControl, CleanFacts* facts) {
  const std::string_view count = Element(trailer.text, separator, 1);
  const std::string_view control = Element(trailer.text, separator, 2);
  Disagreement disagreement;
  disagreement.countDisagrees = !CountAgrees(count, counted);
  disagreement.controlDisagrees = control != headerControl;
  if (!disagreement.countDisagrees && !disagreement.controlDisagrees) return;
  disagreement.segment = segment;
  disagreement.offset = start + trailer.offset;
  disagreement.input = trailer.text;
  disagreement.count = count;
  disagreement.controlNumber = control;
  disagreement.counted = counted;
  disagreement.headerControl = headerControl;
  disagreement.agreeing = std::string(segment) + separator + common::DecimalText(counted) +
                          separator + std::string(headerControl);
  facts->disagreements.push_back(std::move(disagreement));
}

void AddRebuilt(const char* id, const LastSegment& input, uint64_t start, std::string written,
                CleanFacts* facts) {
  if (input.text == written) return;
  facts->rebuilt.push_back(RebuiltTrailer{id, start + input.offset, input.text, std::move(written)});
}

// A fixed field of an ISA without the blanks that pad it.
std::string_view Unpadded(std::string_view field) {
  const size_t last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

}  // namespace

InterchangeKey KeyOfInterchange(std::string_view isa) {
  InterchangeKey key;
  key.reserve(InterchangeKeySize);
  for (const auto& [at, length] : {std::pair{32, 2}, {35, 15}, {51, 2}, {54, 15}, {90, 9}})
    key += isa.substr(at, length);
  return key;
}

void AddWindowFacts(std::string_view window, uint64_t start, const ScanRecords& records,
                    CleanFacts* facts, std::vector<InterchangeSighting>* interchanges) {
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
        const LastSegment se =
            LastSegmentBefore(window, int64_t{set.Offset} + set.Length, terminator);
        const std::string st = HeaderText(window, set.Offset, terminator);
        CheckTrailer("SE", se, start, separator, set.SegmentCount, Element(st, separator, 2),
                     facts);
        if (set.SeSegmentCount == set.SegmentCount) continue;
        facts->seMismatches.push_back(
            SeMismatch{start + se.offset, set.SeSegmentCount, set.SegmentCount});
      }
      if (goesOn && g == lastGroup && notes.carriedOut.inGroup) break;
      ++facts->groups;
      const bool groupResumed = resumed && g == 1 && records.options.carriedIn.inGroup;
      const std::string gs = groupResumed ? records.options.carriedIn.groupHeader
                                          : HeaderText(window, group.Offset, terminator);
      const LastSegment ge =
          LastSegmentBefore(window, int64_t{group.Offset} + group.Length, terminator);
      CheckTrailer("GE", ge, start, separator, group.SetCount, Element(gs, separator, 6), facts);
      AddRebuilt("GE", ge, start, RebuiltGe(gs, group.SetCount, separator), facts);
    }
    if (goesOn) continue;
    ++facts->interchanges;
    const std::string_view isa(interchange.IsaSegment, sizeof interchange.IsaSegment);
    const LastSegment iea =
        LastSegmentBefore(window, int64_t{interchange.Offset} + interchange.Length, terminator);
    CheckTrailer("IEA", iea, start, separator, interchange.GroupCount, isa.substr(90, 9), facts);
    AddRebuilt("IEA", iea, start, BuildIeaSegment(interchange), facts);
    // The offset is negative for an interchange that began in an earlier
    // window.
    interchanges->push_back(InterchangeSighting{
        KeyOfInterchange(isa),
        static_cast<uint64_t>(static_cast<int64_t>(start) + interchange.Offset)});
  }
}

void FindInterchangesAgain(std::vector<InterchangeSighting> interchanges,
                           const std::string& inputName, const InterchangeLedger& ledger,
                           CleanFacts* facts) {
  std::vector<InterchangeSighting>& seen = interchanges;
  // Each key's first sighting comes first among its equals: the sort is
  // stable and the list in file order.
  std::stable_sort(
      seen.begin(), seen.end(),
      [](const InterchangeSighting& a, const InterchangeSighting& b) { return a.key < b.key; });
  std::vector<InterchangeSighting> firsts;
  // The sightings after the first, each with the number of its first.
  std::vector<std::pair<size_t, size_t>> repeats;
  for (size_t k = 0; k < seen.size(); ++k) {
    if (k == 0 || seen[k].key != seen[k - 1].key) {
      firsts.push_back(seen[k]);
    } else {
      repeats.emplace_back(k, firsts.size() - 1);
    }
  }
  // The ledger is asked in file order.
  std::vector<size_t> order(firsts.size());
  for (size_t f = 0; f < order.size(); ++f) order[f] = f;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return firsts[a].offset < firsts[b].offset; });
  std::vector<InterchangeSighting> asked;
  asked.reserve(order.size());
  for (size_t f : order) asked.push_back(firsts[f]);
  std::vector<EarlierSighting> earlier;
  if (ledger.Look != nullptr) ledger.Look(ledger.context, asked, &earlier);
  // Where each first sighting was seen before this input, if it was.
  std::vector<const EarlierSighting*> before(firsts.size(), nullptr);
  for (const EarlierSighting& sighting : earlier)
    if (sighting.index < order.size()) before[order[sighting.index]] = &sighting;

  std::vector<InterchangeAgain>& again = facts->interchangesAgain;
  const auto add = [&](const InterchangeSighting& sighting, size_t first) {
    InterchangeAgain repeated;
    const std::string_view key = sighting.key;
    repeated.offset = sighting.offset;
    repeated.sender =
        std::string(key.substr(0, 2)) + "/" + std::string(Unpadded(key.substr(2, 15)));
    repeated.receiver =
        std::string(key.substr(17, 2)) + "/" + std::string(Unpadded(key.substr(19, 15)));
    repeated.controlNumber = key.substr(34, 9);
    if (before[first] != nullptr) {
      repeated.earlierInput = true;
      repeated.firstInput = before[first]->input;
      repeated.firstOffset = before[first]->offset;
    } else {
      repeated.firstInput = inputName;
      repeated.firstOffset = firsts[first].offset;
    }
    again.push_back(std::move(repeated));
  };
  for (size_t f = 0; f < firsts.size(); ++f)
    if (before[f] != nullptr) add(firsts[f], f);
  for (const auto& [k, first] : repeats) add(seen[k], first);
  std::sort(again.begin(), again.end(), [](const InterchangeAgain& a, const InterchangeAgain& b) {
    return a.offset < b.offset;
  });
}

}  // namespace writer
