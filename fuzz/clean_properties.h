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
         (status >= scanengine::StatusInvalidIsa && status <= scanengine::StatusNoSegmentId);
}

// Nothing dropped in silence by a successful scan of `bytes`: every "ISA"
// outside the interchanges at a segment start (the start, or after CR, LF
// or the terminator of the interchange before or after, blanks and tabs
// skipped), whose bytes 3
// and 6 (line breaks left out) are the same possible separator, would have
// failed the scan; and every segment of an interchange is its ISA, IEA, a
// TA1, a GS, a GE, a segment of a set, or one of those said to be left out.
inline void CheckNothingDropped(std::string_view bytes, const Scan& scan) {
  CHECK(scan.status == scanengine::StatusNoError);
  std::vector<bool> inside(bytes.size() + 1, false);
  int64_t unaccounted = 0;
  for (size_t i = 1; i < scan.interchanges.size(); ++i) {
    const InterchangeRecord& record = scan.interchanges[i];
    for (int64_t at = record.Offset; at < record.Offset + record.Length; ++at)
      inside[static_cast<size_t>(at)] = true;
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
  auto nonBreak = [&](size_t from, int n) {  // the n-th byte from `from` without breaks
    for (size_t at = from; at < bytes.size(); ++at) {
      if (bytes[at] == '\r' || bytes[at] == '\n') continue;
      if (n-- == 0) return static_cast<int>(static_cast<unsigned char>(bytes[at]));
    }
    return -1;
  };
  // A segment starts after the terminator of the interchange it stands in,
  // or, outside interchanges, after that of the interchange before or after
  // the gap (the records are in the order of their offsets).
  auto terminatorOf = [&](size_t i) {
    return i < scan.interchanges.size() ? scan.interchanges[i].SegmentTerminator : -1;
  };
  auto endOf = [&](size_t i) {
    return static_cast<size_t>(int64_t{scan.interchanges[i].Offset} + scan.interchanges[i].Length);
  };
  size_t next = 1;  // the first interchange that does not end before `at`
  int32_t before = -1;
  bool atStart = true;
  for (size_t at = 0; at < bytes.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    while (next < scan.interchanges.size() && endOf(next) <= at) before = terminatorOf(next++);
    if (inside[at]) {
      atStart = c == terminatorOf(next);
      continue;
    }
    if (atStart && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      atStart = false;
      const int b3 = nonBreak(at, 3);
      CHECK(!(nonBreak(at, 0) == 'I' && nonBreak(at, 1) == 'S' && nonBreak(at, 2) == 'A' &&
              b3 >= 0 && b3 == nonBreak(at, 6) &&
              scanengine::CanSeparateElements(static_cast<unsigned char>(b3))));
    }
    if (c == '\r' || c == '\n' || c == before || c == terminatorOf(next)) atStart = true;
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
