#include "writer/clean_facts.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"
#include "writer/envelope_text.h"
#include "writer/record_walk.h"

namespace writer {
namespace {

using scanengine::AppendWithoutBreaks;
using scanengine::BuildIeaSegment;
using scanengine::FindSegmentStart;
using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::TransactionSetRecord;

// The last segment of the envelope that ends at `end` (its terminator the
// last byte, or the byte before `end` when the input's end cut it off):
// where it begins, as the scanner reads a segment's start (bytes between
// segments belong to none), and its text, line breaks left out.
struct LastSegment {
  uint64_t offset = 0;
  std::string_view text;  // in the window, or in `copy` when it holds line breaks
  std::string copy;
  LastSegment() = default;
  LastSegment(const LastSegment&) = delete;
  LastSegment& operator=(const LastSegment&) = delete;
};

void FindLastSegment(std::string_view window, int64_t end, char terminator, LastSegment* last) {
  if (end <= 0 || static_cast<uint64_t>(end) > window.size()) return;
  int64_t stop = end;
  if (window[static_cast<size_t>(stop - 1)] == terminator) --stop;
  int64_t begin = stop;
  bool lineBreak = false;
  for (; begin > 0 && window[static_cast<size_t>(begin - 1)] != terminator; --begin) {
    const char c = window[static_cast<size_t>(begin - 1)];
    lineBreak |= c == '\r' || c == '\n';
  }
  const char* const start = FindSegmentStart(window.data() + begin, window.data() + stop);
  const char* const finish = window.data() + stop;
  last->offset = static_cast<uint64_t>(start - window.data());
  last->text = std::string_view(start, static_cast<size_t>(finish - start));
  // Only the line breaks in the segment itself are left out.
  if (!lineBreak) return;
  lineBreak = false;
  for (const char c : last->text) lineBreak |= c == '\r' || c == '\n';
  if (!lineBreak) return;
  AppendWithoutBreaks(start, finish, last->copy);
  last->text = last->copy;
}

// The segment at `offset` of `window` as HeaderText gives it, viewed in
// place when it holds no line break (the common case, which needs no copy),
// else copied into *copy.
std::string_view HeaderView(std::string_view window, int64_t offset, char terminator,
                            std::string* copy) {
  if (offset < 0 || static_cast<uint64_t>(offset) >= window.size()) return std::string_view();
  const char* at = window.data() + offset;
  const char* const end = window.data() + window.size();
  bool lineBreak = false;
  const char* stop = scanengine::FindSegmentEnd(at, end, terminator, &lineBreak);
  if (stop == end) return std::string_view();
  if (!lineBreak) return std::string_view(at, static_cast<size_t>(stop - at));
  *copy = HeaderText(window, offset, terminator);
  return *copy;
}

// Element `n` (from 1) of `segment`, as ElementText gives it, by one plain
// pass: trailers and ST headers are a few bytes long, so a library search
// per separator would cost more than the bytes it looks at.
std::string_view ShortElement(std::string_view segment, char separator, int n) {
  size_t at = 0;
  for (int element = 0; element < n; ++at) {
    if (at == segment.size()) return std::string_view();
    if (segment[at] == separator) ++element;
  }
  size_t end = at;
  while (end < segment.size() && segment[end] != separator) ++end;
  return segment.substr(at, end - at);
}

// True when `count` is a number, digits only, of the value `counted`.
bool CountAgrees(std::string_view count, int64_t counted) {
  if (count.empty()) return false;
  int64_t value = 0;
  bool within = true;
  for (char c : count) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    within = within && value <= counted;
    // Past the count the value only matters as a number at all.
    if (!within) value = counted + 1;
  }
  return within && value == counted;
}

// Control numbers are a few characters: a plain loop beats a library
// compare.
bool SameShortText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k] != b[k]) return false;
  return true;
}

// Elements 1 and 2 of `segment`, as ShortElement gives them, in one pass.
void FirstTwoElements(std::string_view segment, char separator, std::string_view* first,
                      std::string_view* second) {
  size_t at = 0;
  while (at < segment.size() && segment[at] != separator) ++at;
  if (at == segment.size()) {
    *first = *second = std::string_view();
    return;
  }
  size_t end = ++at;
  while (end < segment.size() && segment[end] != separator) ++end;
  *first = segment.substr(at, end - at);
  if (end == segment.size()) {
    *second = std::string_view();
    return;
  }
  size_t next = ++end;
  while (next < segment.size() && segment[next] != separator) ++next;
  *second = segment.substr(end, next - end);
}

// Adds the trailer `trailer` of `segment` at `offset`, whose elements 1 and
// 2 are `count` and `control`, when they disagree with `counted` and
// `headerControl`; `countAgrees` is CountAgrees(count, counted).
void AddDisagreement(const char* segment, const LastSegment& trailer, uint64_t start,
                     char separator, std::string_view count, std::string_view control,
                     bool countAgrees, int64_t counted, std::string_view headerControl,
                     CleanFacts* facts) {
  const bool countDisagrees = !countAgrees;
  const bool controlDisagrees = !SameShortText(control, headerControl);
  if (!countDisagrees && !controlDisagrees) return;
  Disagreement disagreement;
  disagreement.countDisagrees = countDisagrees;
  disagreement.controlDisagrees = controlDisagrees;
  disagreement.segment = segment;
  disagreement.offset = start + trailer.offset;
  disagreement.input = std::string(trailer.text);
  disagreement.count = count;
  disagreement.controlNumber = control;
  disagreement.counted = counted;
  disagreement.headerControl = headerControl;
  disagreement.agreeing = std::string(segment) + separator + common::DecimalText(counted) +
                          separator + std::string(headerControl);
  facts->disagreements.push_back(std::move(disagreement));
}

// Adds the trailer `trailer` of `segment` at `offset` when its count or
// control number disagrees with `counted` and `headerControl`.
void CheckTrailer(const char* segment, const LastSegment& trailer, uint64_t start, char separator,
                  int64_t counted, std::string_view headerControl, CleanFacts* facts) {
  std::string_view count;
  std::string_view control;
  FirstTwoElements(trailer.text, separator, &count, &control);
  AddDisagreement(segment, trailer, start, separator, count, control, CountAgrees(count, counted),
                  counted, headerControl, facts);
}

void AddRebuilt(const char* id, const LastSegment& input, uint64_t start, std::string written,
                CleanFacts* facts) {
  if (input.text == written) return;
  facts->rebuilt.push_back(
      RebuiltTrailer{id, start + input.offset, std::string(input.text), std::move(written)});
}

// A fixed field of an ISA without the blanks that pad it.
std::string_view Unpadded(std::string_view field) {
  const size_t last = field.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : field.substr(0, last + 1);
}

}  // namespace

InterchangeKey KeyOfInterchange(std::string_view isa) {
  InterchangeKey key{};
  size_t at = 0;
  for (const auto& [from, length] : {std::pair{32, 2}, {35, 15}, {51, 2}, {54, 15}, {90, 9}})
    for (int k = 0; k < length; ++k) key[at++] = isa[static_cast<size_t>(from + k)];
  return key;
}

void AddWindowFacts(std::string_view window, uint64_t start, const ScanRecords& records,
                    CleanFacts* facts, std::vector<InterchangeSighting>* interchanges) {
  struct Facts {
    std::string_view window;
    uint64_t start;
    CleanFacts* facts;
    std::vector<InterchangeSighting>* interchanges;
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
      LastSegment se;
      FindLastSegment(window, int64_t{set.Offset} + set.Length, terminator, &se);
      std::string stCopy;
      const std::string_view st = HeaderView(window, set.Offset, terminator, &stCopy);
      std::string_view se01;
      std::string_view se02;
      FirstTwoElements(se.text, separator, &se01, &se02);
      // A count that reads as the right number may still not be one
      // (" 15", "15A", "1e3"): the SE01 text decides.
      const bool countAgrees = CountAgrees(se01, set.SegmentCount);
      const std::string_view st02 = ShortElement(st, separator, 2);
      if (!countAgrees || !SameShortText(se02, st02))
        AddDisagreement("SE", se, start, separator, se01, se02, countAgrees, set.SegmentCount,
                        st02, facts);
      if (countAgrees) return true;
      facts->seMismatches.push_back(
          SeMismatch{start + se.offset, std::string(se01), set.SegmentCount});
      return true;
    }
    bool EndGroup(const GroupRecord& group, EnvelopeEdges edges) {
      if (!edges.closes) return true;
      ++facts->groups;
      LastSegment ge;
      FindLastSegment(window, int64_t{group.Offset} + group.Length, terminator, &ge);
      CheckTrailer("GE", ge, start, separator, group.SetCount,
                   ElementText(groupHeader, separator, 6), facts);
      AddRebuilt("GE", ge, start, RebuiltGe(groupHeader, group.SetCount, separator), facts);
      return true;
    }
    bool EndInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
      if (!edges.closes) return true;
      ++facts->interchanges;
      const std::string_view isa(interchange.IsaSegment, sizeof interchange.IsaSegment);
      LastSegment iea;
      FindLastSegment(window, int64_t{interchange.Offset} + interchange.Length, terminator, &iea);
      CheckTrailer("IEA", iea, start, separator, interchange.GroupCount, isa.substr(90, 9),
                   facts);
      AddRebuilt("IEA", iea, start, BuildIeaSegment(interchange), facts);
      // The offset is negative for an interchange that began in an earlier
      // window.
      interchanges->push_back(InterchangeSighting{
          KeyOfInterchange(isa),
          static_cast<uint64_t>(static_cast<int64_t>(start) + interchange.Offset)});
      return true;
    }
  } walk{window, start, facts, interchanges};
  WalkRecords(records, walk);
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
    const std::string_view key(sighting.key.data(), sighting.key.size());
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
