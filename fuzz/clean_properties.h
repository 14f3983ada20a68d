// What every clean of fuzz input must satisfy, shared by the fuzz targets of
// the whole job and of its streaming pass: the expected bytes of each
// layout, the rescan of an output into the same envelopes, and the shape of
// blocked records. A broken property traps, so libFuzzer keeps the input.
#ifndef SEGSWEEP_FUZZ_CLEAN_PROPERTIES_H_
#define SEGSWEEP_FUZZ_CLEAN_PROPERTIES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "scanengine/scan_internal.h"
#include "tests/support/clean_oracle.h"

namespace cleanproperties {

using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::ScanStatus;
using scanengine::TransactionSetRecord;

using fuzzcheck::Fail;

struct Layout {
  const char* option;
  bool blocked;
};

inline constexpr Layout Layouts[] = {{"/W", false}, {"/U", false}, {"/LS", false},
                                     {"/M", false}, {"/L", false}, {"/B", true},
                                     {"/BL", true}};

struct Scan : scanengine::ScanRecords {
  ScanStatus status = -1;

  explicit Scan(std::string_view bytes) {
    status = scanengine::ScanBufferNoted(bytes.data(), static_cast<int32_t>(bytes.size()),
                                         nullptr, interchanges, ta1s, groups, sets, block,
                                         nullptr, &options, &notes);
  }

  int64_t SegmentTotal() const {
    int64_t total = 0;
    for (size_t i = 1; i < interchanges.size(); ++i)
      total += interchanges[i].SegmentCount;
    return total;
  }
};

inline std::string SegmentEndFor(std::string_view option, int32_t t) {
  return testsupport::OracleSegmentEnd(option, t);
}

using Interchange = testsupport::OracleInterchange;

// The segments of one set, read or cut from the input by the caller's own
// means.
using SetSegments = std::function<std::vector<std::string>(const InterchangeRecord& interchange,
                                                           const TransactionSetRecord& set)>;

// The segments the job writes for each interchange of `scan` of `bytes`;
// every set must read back as it was scanned.
inline std::vector<Interchange> Rebuilt(std::string_view bytes, const Scan& scan,
                                        const SetSegments& setSegments) {
  std::vector<Interchange> out;
  std::string why;
  const bool ok = testsupport::OracleInterchanges(
      bytes, scan,
      [&](const InterchangeRecord& record, const TransactionSetRecord& set,
          std::vector<std::string>* segments) {
        *segments = setSegments(record, set);
        return true;
      },
      &out, &why);
  if (!ok) std::fprintf(stderr, "fuzz: %s\n", why.c_str());
  CHECK(ok);
  return out;
}

// The bytes a layout must write before any blocking; `starts` receives the
// offset at which each interchange begins.
inline std::string Expected(const std::vector<Interchange>& interchanges, std::string_view option,
                            std::vector<size_t>* starts) {
  return testsupport::OracleBytes(interchanges, option, starts);
}

// Whether the output of `option` can scan again into the envelopes it was
// built from. A scan takes the ISA as 105 characters and ends every later
// segment at the first byte equal to the terminator it finds after the ISA
// (the first byte of the segment end), leaving out CR and LF. The set
// segments never hold those bytes, but the rebuilt envelope segments may:
// ISA13 (in the IEA) is whatever the ISA held, GS06, GE and IEA counts are
// digits, TA102 keeps its padding blanks, and the element separator that
// joins them may be the terminator, a CR or an LF. Such an output reads
// back as other segments, as these envelopes are meant to be built, so it is
// not rescanned.
inline bool Rescannable(const std::vector<Interchange>& interchanges,
                 std::string_view option) {
  for (const Interchange& interchange : interchanges) {
    const char end = SegmentEndFor(option, interchange.terminator)[0];
    // A segment end that is the element separator cannot be told from one,
    // and an ISA that holds a CR or LF reads back as wrapped.
    const std::string& isa = interchange.segments.front();
    if (end == isa[3] || isa.find_first_of("\r\n") != std::string::npos) return false;
    const char avoid[] = {end, '\r', '\n'};
    const std::string_view bytes(avoid, sizeof avoid);
    for (size_t k = 1; k < interchange.segments.size(); ++k)
      if (interchange.segments[k].find_first_of(bytes) != std::string::npos)
        return false;
  }
  return true;
}

// A NUL-terminated record field up to its NUL.
template <size_t N>
std::string_view Stored(const char (&field)[N]) {
  const std::string_view text(field, N);
  return text.substr(0, text.find('\0'));
}

// A fixed record field without its leading and trailing blanks.
template <size_t N>
std::string_view Trimmed(const char (&field)[N]) {
  const std::string_view text(field, N);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The output scanned with status 0 into the envelopes of the input: same
// interchanges, TA1s, groups and sets, the rebuilt envelopes holding the
// values they were built from, every set the same segments, with the
// trailers recounted.
inline void CheckSameEnvelopes(const Scan& in, const Scan& out,
                        std::string_view option) {
  if (out.status != scanengine::StatusNoError)
    std::fprintf(stderr, "fuzz: the %.*s output scans with status %d at offset %d\n",
                 static_cast<int>(option.size()), option.data(), out.status, out.block.ScanOffset);
  CHECK(out.status == scanengine::StatusNoError);
  CHECK(out.interchanges.size() == in.interchanges.size());
  CHECK(out.ta1s.size() == in.ta1s.size());
  CHECK(out.groups.size() == in.groups.size());
  CHECK(out.sets.size() == in.sets.size());
  for (size_t i = 1; i < in.interchanges.size(); ++i) {
    const InterchangeRecord& a = in.interchanges[i];
    const InterchangeRecord& b = out.interchanges[i];
    CHECK(std::string_view(a.IsaSegment, sizeof a.IsaSegment) ==
          std::string_view(b.IsaSegment, sizeof b.IsaSegment));
    CHECK(b.SegmentTerminator == static_cast<unsigned char>(SegmentEndFor(
                                     option, a.SegmentTerminator)[0]));
    CHECK(b.Ta1Count == a.Ta1Count);
    CHECK(b.GroupCount == a.GroupCount);
    CHECK(b.IeaGroupCount == b.GroupCount);
  }
  for (size_t g = 1; g < in.groups.size(); ++g) {
    const GroupRecord& a = in.groups[g];
    const GroupRecord& b = out.groups[g];
    CHECK(b.Interchange == a.Interchange);
    CHECK(b.SetCount == a.SetCount);
    CHECK(b.GeSetCount == b.SetCount);
    CHECK(Stored(b.FunctionalId) == Stored(a.FunctionalId));
    CHECK(Stored(b.SenderCode) == Stored(a.SenderCode));
    CHECK(Stored(b.ReceiverCode) == Stored(a.ReceiverCode));
    CHECK(Stored(b.Date) == Stored(a.Date));
    CHECK(Stored(b.Time) == Stored(a.Time));
    CHECK(b.ControlNumber == a.ControlNumber);
    CHECK(Stored(b.AgencyCode) == Stored(a.AgencyCode));
    CHECK(Stored(b.Version) == Stored(a.Version));
  }
  for (size_t t = 1; t < in.ta1s.size(); ++t) {
    const scanengine::Ta1Record& a = in.ta1s[t];
    const scanengine::Ta1Record& b = out.ta1s[t];
    CHECK(Trimmed(b.ControlNumber) == Trimmed(a.ControlNumber));
    CHECK(std::string_view(b.Date, sizeof b.Date) ==
          std::string_view(a.Date, sizeof a.Date));
    CHECK(Trimmed(b.Time) == Trimmed(a.Time));
    CHECK(Trimmed(b.AckCode) == Trimmed(a.AckCode));
    CHECK(Trimmed(b.NoteCode) == Trimmed(a.NoteCode));
  }
  for (size_t s = 1; s < in.sets.size(); ++s) {
    const TransactionSetRecord& a = in.sets[s];
    const TransactionSetRecord& b = out.sets[s];
    CHECK(b.Group == a.Group);
    CHECK(b.SegmentCount == a.SegmentCount);
    CHECK(Stored(b.SetId) == Stored(a.SetId));
    CHECK(b.ControlNumber == a.ControlNumber);
    CHECK(b.SeSegmentCount == a.SeSegmentCount);
    CHECK(b.DetailCount1 == a.DetailCount1);
    CHECK(b.DetailCount2 == a.DetailCount2);
  }
}

inline std::string HexText(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

// Bytes shown on each side of a misplaced envelope segment.
inline constexpr size_t ContextWindow = 48;

inline bool IsNestingError(ScanStatus status) {
  return (status >= scanengine::StatusIsaNotAllowed &&
          status <= scanengine::StatusTa1NotAllowed) ||
         (status >= scanengine::StatusInvalidIsa && status <= scanengine::StatusConvertedToUtf8) ||
         status == scanengine::StatusControlSegmentTooLong;
}

// Whether the "ISA" at `at` reads as text rather than as a header meant:
// its byte 6 differs from its byte 3 (line breaks left out), and no byte that can separate elements
// stands eight times or more among its first 105 characters (line breaks
// left out, up to a line break that another "ISA" follows, its letters
// perhaps wrapped too).
inline bool ReadsAsText(std::string_view bytes, size_t at) {
  auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  std::string head;
  for (size_t k = at; k < bytes.size() && head.size() < 105; ++k) {
    if (!isBreak(bytes[k])) {
      head += bytes[k];
      continue;
    }
    std::string letters;
    for (size_t next = k + 1; next < bytes.size() && letters.size() < 3; ++next)
      if (!isBreak(bytes[next])) letters += bytes[next];
    if (letters == "ISA") break;
  }
  // Bytes 3 and 6 are read past such a line break too.
  std::string first;
  for (size_t k = at; k < bytes.size() && first.size() < 7; ++k)
    if (!isBreak(bytes[k])) first += bytes[k];
  if (first.size() < 7 || first[6] == first[3]) return false;
  int counts[256] = {};
  for (size_t k = 3; k < head.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(head[k]);
    if (scanengine::CanSeparateElements(c) && ++counts[c] >= 8) return false;
  }
  return true;
}

// Nothing dropped in silence by a successful scan of `bytes`, by rules of
// its own rather than the scan's:
// - every segment of an interchange is its ISA, IEA, a TA1, a GS, a GE, a
//   segment of a set, or one of those said to be left out;
// - every "ISA" in the input (line breaks left out between its letters)
//   followed by a byte that can separate elements begins an interchange;
//   or it stands inside one, in a segment's data (no terminator before it,
//   only blanks, tabs and line breaks between); or it stands outside them
//   where no segment begins (after other text on its line), or it reads as
//   text (see ReadsAsText).
// A set that holds binary data is passed over: its data may hold anything.
inline void CheckNothingDropped(std::string_view bytes, const Scan& scan) {
  CHECK(scan.status == scanengine::StatusNoError);
  int64_t unaccounted = 0;
  for (size_t i = 1; i < scan.interchanges.size(); ++i) {
    const InterchangeRecord& record = scan.interchanges[i];
    int64_t accounted = 2 + record.Ta1Count;
    for (int32_t g = 0; g < record.GroupCount; ++g) {
      const GroupRecord& group = scan.groups[static_cast<size_t>(record.FirstGroup + g)];
      accounted += 2;
      for (int32_t k = 0; k < group.SetCount; ++k)
        accounted += scan.sets[static_cast<size_t>(group.FirstSet + k)].SegmentCount;
    }
    CHECK(record.SegmentCount >= accounted);
    unaccounted += record.SegmentCount - accounted;
  }
  CHECK(unaccounted == scan.notes.leftOutSegments);

  // Which interchange, if any, holds each byte; which bytes lie in binary
  // data or in a segment left out (which may be a binary one too).
  std::vector<int32_t> holder(bytes.size(), 0);
  std::vector<bool> passedOver(bytes.size(), false);
  for (size_t i = 1; i < scan.interchanges.size(); ++i) {
    const InterchangeRecord& record = scan.interchanges[i];
    for (int64_t at = record.Offset; at < record.Offset + record.Length; ++at)
      holder[static_cast<size_t>(at)] = static_cast<int32_t>(i);
  }
  for (int32_t s : scan.notes.binarySets) {
    const TransactionSetRecord& set = scan.sets[static_cast<size_t>(s)];
    for (int64_t at = set.Offset; at < set.Offset + set.Length; ++at)
      passedOver[static_cast<size_t>(at)] = true;
  }
  auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
  auto isGap = [&](char c) { return isBreak(c) || c == ' ' || c == '\t'; };
  for (size_t at = 0; at + 3 < bytes.size(); ++at) {
    if (bytes[at] != 'I') continue;
    size_t k = at + 1;
    auto next = [&]() {
      while (k < bytes.size() && isBreak(bytes[k])) ++k;
      return k < bytes.size() ? static_cast<int>(static_cast<unsigned char>(bytes[k++])) : -1;
    };
    if (next() != 'S' || next() != 'A') continue;
    const int separator = next();
    if (separator < 0 || !scanengine::CanSeparateElements(static_cast<unsigned char>(separator)))
      continue;
    if (passedOver[at]) continue;
    const int32_t i = holder[at];
    if (i != 0) {
      const InterchangeRecord& record = scan.interchanges[static_cast<size_t>(i)];
      if (record.Offset == static_cast<int32_t>(at)) continue;
      // Inside the ISA itself, whose 105 characters may hold any byte.
      size_t isaEnd = static_cast<size_t>(record.Offset);
      for (int characters = 0; isaEnd < bytes.size() && characters < 105; ++isaEnd)
        if (!isBreak(bytes[isaEnd])) ++characters;
      if (at < isaEnd) continue;
      // In a segment's data: what stands before it on the way back to the
      // last terminator is no mere gap. Binary data before it outside sets
      // may have held that terminator.
      const std::string_view before = bytes.substr(static_cast<size_t>(record.Offset),
                                                    at - static_cast<size_t>(record.Offset));
      const char separatorOf[] = {record.IsaSegment[3], '\0'};
      if (before.find(std::string("BIN") + separatorOf) != std::string_view::npos ||
          before.find(std::string("BDS") + separatorOf) != std::string_view::npos)
        continue;
      size_t back = at;
      while (back > static_cast<size_t>(record.Offset) && isGap(bytes[back - 1])) --back;
      const bool inData = back > static_cast<size_t>(record.Offset) &&
                          static_cast<unsigned char>(bytes[back - 1]) != record.SegmentTerminator;
      if (!inData)
        std::fprintf(stderr, "fuzz: an ISA at offset %zu begins a segment of interchange %d\n", at,
                     i);
      CHECK(inData);
      continue;
    }
    // Outside interchanges: where a segment could begin, after the start,
    // a line break, padding, a byte order mark or the terminator of the
    // interchange before or after, blanks and tabs between.
    size_t back = at;
    while (back > 0 && (bytes[back - 1] == ' ' || bytes[back - 1] == '\t')) --back;
    bool segmentStart = back == 0;
    if (!segmentStart) {
      const unsigned char before = static_cast<unsigned char>(bytes[back - 1]);
      segmentStart = isBreak(static_cast<char>(before)) || before == 0 || before == 0x1A ||
                     (back >= 3 && bytes.substr(back - 3, 3) == "\xEF\xBB\xBF");
      for (size_t j = 1; j < scan.interchanges.size() && !segmentStart; ++j) {
        const InterchangeRecord& record = scan.interchanges[j];
        const bool neighbour =
            static_cast<size_t>(int64_t{record.Offset} + record.Length) <= back &&
            (j + 1 == scan.interchanges.size() ||
             static_cast<size_t>(scan.interchanges[j + 1].Offset) > back);
        const bool following = static_cast<size_t>(record.Offset) > at &&
                               (j == 1 || static_cast<size_t>(int64_t{scan.interchanges[j - 1].Offset} +
                                                              scan.interchanges[j - 1].Length) <= back);
        if ((neighbour || following) && before == record.SegmentTerminator) segmentStart = true;
      }
    }
    if (segmentStart && !ReadsAsText(bytes, at))
      std::fprintf(stderr, "fuzz: an ISA at offset %zu outside interchanges was passed over\n", at);
    CHECK(!segmentStart || ReadsAsText(bytes, at));
  }
}

// The line a failed job adds after the status line of a 105 that names the
// envelope left open, empty when the scan named none.
inline std::string OpenEnvelopeLine(const Scan& scan) {
  const char* what = nullptr;
  switch (scan.notes.open) {
    case scanengine::OpenEnvelope::None: return std::string();
    case scanengine::OpenEnvelope::Set: what = "transaction set"; break;
    case scanengine::OpenEnvelope::Group: what = "functional group"; break;
    case scanengine::OpenEnvelope::Interchange: what = "interchange"; break;
  }
  const char* trailer = scan.notes.open == scanengine::OpenEnvelope::Set     ? "SE"
                        : scan.notes.open == scanengine::OpenEnvelope::Group ? "GE"
                                                                             : "IEA";
  char text[160];
  std::snprintf(text, sizeof text, "The %s starting at file offset %lld (0x'%llX') has no %s",
                what, static_cast<long long>(scan.notes.openOffset),
                static_cast<unsigned long long>(scan.notes.openOffset), trailer);
  return text;
}

// Record lengths of the blocked layouts: 1, 80 or 100, or one from 1 to 128
// given by the input's second byte, chosen by its first byte.
inline int32_t RecordLength(const uint8_t* data, size_t size, int which) {
  const unsigned selector = size > 0 ? data[0] : 0;
  const int32_t lengths[] = {1, 80, 100, 1 + (size > 1 ? data[1] : 0) % 128};
  return lengths[(which == 0 ? selector : selector / 4) % 4];
}

// The blocked output `out` of records of n bytes, each followed by
// `recordEnd`, holds the wrapped output `wrapped` (whose interchanges begin
// at `starts`) with each interchange starting a record and its last record
// padded with blanks.
inline void CheckBlocked(const std::string& out, const std::string& wrapped,
                         const std::vector<size_t>& starts, size_t n,
                         std::string_view recordEnd) {
  CHECK(out == testsupport::OracleBlocked(wrapped, starts, n, recordEnd));
}

}  // namespace cleanproperties

#endif  // SEGSWEEP_FUZZ_CLEAN_PROPERTIES_H_
