// Feeds arbitrary bytes to ScanBuffer and checks that the records it leaves
// are consistent with one another and with the input, whatever the status,
// and that a good scan dropped nothing in silence.
// Any broken invariant traps, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/clean_properties.h"
#include "fuzz/fuzz_check.h"
#include "scanengine/scan_engine.h"

namespace {

using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::ScanStatus;
using scanengine::TransactionSetRecord;


template <typename Record>
bool AllZero(const Record& record) {
  static const Record kZero{};
  return std::memcmp(&record, &kZero, sizeof record) == 0;
}

// A NUL-terminated text field always ends in NUL: values are cut before it.
template <size_t N>
bool Terminated(const char (&field)[N]) {
  return field[N - 1] == '\0';
}

std::string_view Text(const char* field, size_t size) {
  const void* nul = std::memchr(field, 0, size);
  return std::string_view(
      field, nul == nullptr
                 ? size
                 : static_cast<size_t>(static_cast<const char*>(nul) - field));
}

// Statuses that stop the scan at a segment: a misplaced envelope segment,
// inside or outside interchanges, or an invalid ISA outside them.
bool IsNestingError(ScanStatus status) {
  return (status >= scanengine::StatusIsaNotAllowed &&
          status <= scanengine::StatusTa1NotAllowed) ||
         (status >= scanengine::StatusInvalidIsa && status <= scanengine::StatusConvertedToUtf8) ||
         status == scanengine::StatusControlSegmentTooLong;
}

// Statuses of an input without interchanges that holds an ISA of another
// encoding.
bool IsForeignEncoding(ScanStatus status) {
  return status == scanengine::StatusUtf16Input || status == scanengine::StatusEbcdicInput;
}

// The ISA text as the scan accepted it: "ISA", the element separator at all
// sixteen positions, and a different sub-element separator.
bool IsAcceptedIsa(const char* isa) {
  static constexpr int kSeparators[] = {6,  17, 20, 31, 34, 50,  53, 69,
                                        76, 81, 83, 89, 99, 101, 103};
  if (std::memcmp(isa, "ISA", 3) != 0) return false;
  for (int position : kSeparators)
    if (isa[position] != isa[3]) return false;
  return isa[104] != isa[3];
}

// Holds when [offset, offset + length) lies inside [0, size).
bool Inside(int64_t offset, int64_t length, int64_t size) {
  return offset >= 0 && length >= 0 && offset + length <= size;
}

void CheckScan(const unsigned char* data, int64_t size, ScanStatus status,
               const scanengine::InterchangeArray& interchanges,
               const scanengine::Ta1Array& ta1s,
               const scanengine::GroupArray& groups,
               const scanengine::TransactionSetArray& sets,
               const scanengine::ScanControlBlock& block) {
  CHECK(status == scanengine::StatusNoError ||
        status == scanengine::StatusNoInterchange ||
        status == scanengine::StatusUnexpectedEnd || IsNestingError(status) ||
        IsForeignEncoding(status));

  // The block: only the stamp and the position are written.
  CHECK(block.VersionStamp == scanengine::ScanVersionStamp);
  CHECK(block.NotifyWindow == 0 && block.NotifyViaDialogItem == 0 &&
        block.NotifyDialog == 0 && block.NotifyControlId == 0 &&
        block.Reserved5 == 0);
  for (int32_t word : block.Reserved7) CHECK(word == 0);
  if (size == 0) {
    CHECK(block.ScanOffset == 0);
  } else {
    CHECK(block.ScanOffset >= 0 && block.ScanOffset < size);
  }

  // Element 0 of every array stays all zero.
  CHECK(!interchanges.empty() && !ta1s.empty() && !groups.empty() &&
        !sets.empty());
  CHECK(AllZero(interchanges[0]));
  CHECK(AllZero(ta1s[0]));
  CHECK(AllZero(groups[0]));
  CHECK(AllZero(sets[0]));

  const int64_t interchangeCount =
      static_cast<int64_t>(interchanges.size()) - 1;
  const int64_t ta1Count = static_cast<int64_t>(ta1s.size()) - 1;
  const int64_t groupCount = static_cast<int64_t>(groups.size()) - 1;
  // Set records in use come first and always name their group; after a
  // nesting error the array may keep all-zero surplus records behind them.
  int64_t setCount = 0;
  while (setCount + 1 < static_cast<int64_t>(sets.size()) &&
         sets[static_cast<size_t>(setCount + 1)].Group != 0)
    ++setCount;
  for (size_t i = static_cast<size_t>(setCount) + 1; i < sets.size(); ++i)
    CHECK(AllZero(sets[i]));
  if (!IsNestingError(status))
    CHECK(static_cast<int64_t>(sets.size()) == setCount + 1);

  // Envelope content in front of the first ISA fails the scan before that
  // interchange's record is made.
  CHECK((status == scanengine::StatusNoInterchange) <= (interchangeCount == 0));
  CHECK(IsForeignEncoding(status) <= (interchangeCount == 0));
  CHECK(interchangeCount > 0 || status == scanengine::StatusNoInterchange ||
        IsNestingError(status) || IsForeignEncoding(status));
  if (interchangeCount == 0) {
    CHECK(ta1Count == 0 && groupCount == 0 && sets.size() == 1);
    return;
  }
  // Nothing but the last interchange can be left open, and it is open
  // exactly when the scan stopped inside it.
  const InterchangeRecord& lastInterchange =
      interchanges[static_cast<size_t>(interchangeCount)];
  // Content after a closed one (an envelope segment, an invalid or cut off
  // ISA) fails the scan too.
  if (status == scanengine::StatusNoError) CHECK(lastInterchange.Length > 0);
  if (lastInterchange.Length == 0) CHECK(status != scanengine::StatusNoError);
  if (IsNestingError(status)) {
    // The offending segment begins with the first letter of its ID.
    CHECK(block.ScanOffset > lastInterchange.Offset);
    const unsigned char first = data[block.ScanOffset];
    if (status == scanengine::StatusInvalidBinary) {
      CHECK(first == 'B');
    } else if (status == scanengine::StatusNoSegmentId) {
      // No ID: the segment begins with the element separator.
      CHECK(first == static_cast<unsigned char>(lastInterchange.IsaSegment[3]));
    } else if (status == scanengine::StatusInvalidSegmentId) {
      // Anything that may not stand between segments begins one.
      CHECK(first != ' ' && first != '\t' && first != '\r' && first != '\n');
    } else {
      CHECK(first == 'I' || first == 'G' || first == 'S' || first == 'T');
    }
  }

  // Interchanges, in file order, each ISA through its IEA.
  int64_t ta1Total = 0;
  int64_t groupTotal = 0;
  int64_t nextTa1 = 1;
  int64_t nextGroup = 1;
  int64_t previousEnd = 0;
  for (int64_t i = 1; i <= interchangeCount; ++i) {
    const InterchangeRecord& record = interchanges[static_cast<size_t>(i)];
    CHECK(record.Offset >= previousEnd);
    // 105 ISA characters and a terminator at least.
    CHECK(Inside(record.Offset, 106, size));
    // "ISA", line breaks left out.
    {
      std::string letters;
      for (int64_t at = record.Offset; at < size && letters.size() < 3; ++at)
        if (data[at] != '\r' && data[at] != '\n') letters += static_cast<char>(data[at]);
      CHECK(letters == "ISA");
    }
    CHECK(IsAcceptedIsa(record.IsaSegment));
    CHECK(record.SegmentTerminator >= 0 && record.SegmentTerminator <= 255);
    // The terminator follows the ISA's 105 characters (line breaks may
    // stand among them unless the raw 105 bytes are the ISA), or the line
    // break right after them.
    auto terminatorAt = [&](int64_t after) {
      if (after >= size) return false;
      if (data[after] == record.SegmentTerminator) return true;
      if (data[after] != '\r' && data[after] != '\n') return false;
      int64_t next = after + 1;
      if (data[after] == '\r' && next < size && data[next] == '\n') ++next;
      return next < size && data[next] == record.SegmentTerminator;
    };
    int64_t after = record.Offset;
    for (int copied = 0; copied < 105 && after < size; ++after)
      if (data[after] != '\r' && data[after] != '\n') ++copied;
    const bool terminatorFound = terminatorAt(record.Offset + 105) || terminatorAt(after);
    CHECK(terminatorFound);
    CHECK(record.Reserved == 0);
    CHECK(record.SegmentCount >= 1);
    CHECK(record.GroupCount >= 0 && record.Ta1Count >= 0);
    if (i < interchangeCount) CHECK(record.Length > 0);
    if (record.Length > 0) {
      // ISA, its terminator and at least "IEA" and a terminator.
      CHECK(record.Length >= 110);
      CHECK(Inside(record.Offset, record.Length, size));
      const int64_t end = record.Offset + record.Length;
      if (data[end - 1] != record.SegmentTerminator) {
        // A complete final IEA without its terminator: the last interchange,
        // with nothing but line breaks after it.
        CHECK(i == interchangeCount && status == scanengine::StatusNoError);
        for (int64_t at = end; at < size; ++at)
          CHECK(data[at] == '\r' || data[at] == '\n');
      }
      CHECK(record.SegmentCount >= 2);
      previousEnd = record.Offset + record.Length;
    } else {
      CHECK(record.IeaGroupCount == 0);
    }

    // Its TA1 records: one consecutive run, in order.
    if (record.Ta1Count == 0) {
      CHECK(record.FirstTa1 == 0);
    } else {
      CHECK(record.FirstTa1 == nextTa1);
      nextTa1 += record.Ta1Count;
      CHECK(nextTa1 - 1 <= ta1Count);
      int32_t previousNumber = 1;
      for (int64_t t = record.FirstTa1; t < nextTa1; ++t) {
        const scanengine::Ta1Record& ta1 = ta1s[static_cast<size_t>(t)];
        CHECK(ta1.SegmentNumber > previousNumber);
        CHECK(ta1.SegmentNumber <= record.SegmentCount);
        previousNumber = ta1.SegmentNumber;
      }
    }
    ta1Total += record.Ta1Count;

    // Its groups: the completed ones are FirstGroup .. FirstGroup +
    // GroupCount - 1; an open group may follow them only in the last
    // interchange after an error.
    int64_t ownGroups = 0;
    while (nextGroup + ownGroups <= groupCount &&
           groups[static_cast<size_t>(nextGroup + ownGroups)].Interchange == i)
      ++ownGroups;
    if (ownGroups == 0) {
      CHECK(record.FirstGroup == 0 && record.GroupCount == 0);
    } else {
      CHECK(record.FirstGroup == nextGroup);
      CHECK(ownGroups == record.GroupCount ||
            (ownGroups == record.GroupCount + 1 && i == interchangeCount &&
             status != scanengine::StatusNoError));
    }
    int64_t groupSegments = 0;
    for (int64_t g = nextGroup; g < nextGroup + ownGroups; ++g) {
      const GroupRecord& group = groups[static_cast<size_t>(g)];
      CHECK((g < nextGroup + record.GroupCount) == (group.Length > 0));
      groupSegments += group.SegmentCount;
    }
    if (record.Length > 0) CHECK(ownGroups == record.GroupCount);
    // The ISA, the TA1s, the groups and the IEA are among its segments.
    CHECK(record.SegmentCount >=
          1 + record.Ta1Count + groupSegments + (record.Length > 0 ? 1 : 0));
    nextGroup += ownGroups;
    groupTotal += record.GroupCount;
  }
  CHECK(ta1Total == ta1Count && nextTa1 == ta1Count + 1);
  // Every group record belongs to an interchange, in order.
  CHECK(nextGroup == groupCount + 1);
  CHECK(groupTotal == groupCount ||
        (groupTotal == groupCount - 1 && status != scanengine::StatusNoError));

  // Groups, in file order, inside their interchanges.
  int64_t setTotal = 0;
  int64_t nextSet = 1;
  previousEnd = 0;
  for (int64_t g = 1; g <= groupCount; ++g) {
    const GroupRecord& group = groups[static_cast<size_t>(g)];
    CHECK(group.Interchange >= 1 && group.Interchange <= interchangeCount);
    const InterchangeRecord& parent =
        interchanges[static_cast<size_t>(group.Interchange)];
    CHECK(group.Offset >= previousEnd);
    CHECK(group.Offset >= parent.Offset + 106);
    // Only the first byte: a line break may stand inside the ID.
    CHECK(group.Offset < size && data[group.Offset] == 'G');
    CHECK(group.SegmentNumber >= 2 &&
          group.SegmentNumber <= parent.SegmentCount);
    CHECK(group.SegmentCount >= 1 && group.SetCount >= 0);
    CHECK(Terminated(group.FunctionalId) && Terminated(group.SenderCode) &&
          Terminated(group.ReceiverCode) && Terminated(group.Date) &&
          Terminated(group.Time) && Terminated(group.AgencyCode) &&
          Terminated(group.Version));
    if (g < groupCount) CHECK(group.Length > 0);
    if (group.Length > 0) {
      // At least "GS", a terminator, "GE" and a terminator.
      CHECK(group.Length >= 6);
      CHECK(Inside(group.Offset, group.Length, size));
      CHECK(data[group.Offset + group.Length - 1] == parent.SegmentTerminator);
      CHECK(group.SegmentCount >= 2);
      if (parent.Length > 0)
        CHECK(group.Offset + group.Length <= parent.Offset + parent.Length);
      previousEnd = group.Offset + group.Length;
    } else {
      CHECK(group.GeSetCount == 0);
    }

    // Its sets: the completed ones are FirstSet .. FirstSet + SetCount - 1;
    // an open set may follow them only in an open group.
    int64_t ownSets = 0;
    while (nextSet + ownSets <= setCount &&
           sets[static_cast<size_t>(nextSet + ownSets)].Group == g)
      ++ownSets;
    if (ownSets == 0) {
      CHECK(group.FirstSet == 0 && group.SetCount == 0);
    } else {
      CHECK(group.FirstSet == nextSet);
      CHECK(ownSets == group.SetCount ||
            (ownSets == group.SetCount + 1 && group.Length == 0));
    }
    int64_t setSegments = 0;
    for (int64_t s = nextSet; s < nextSet + ownSets; ++s) {
      const TransactionSetRecord& set = sets[static_cast<size_t>(s)];
      CHECK((s < nextSet + group.SetCount) == (set.Length > 0));
      setSegments += set.SegmentCount;
    }
    // The GS, the sets and the GE are among its segments.
    CHECK(group.SegmentCount >= 1 + setSegments + (group.Length > 0 ? 1 : 0));
    nextSet += ownSets;
    setTotal += group.SetCount;
  }
  CHECK(nextSet == setCount + 1);
  CHECK(setTotal == setCount ||
        (setTotal == setCount - 1 && status != scanengine::StatusNoError));

  // Sets, in file order, inside their groups.
  previousEnd = 0;
  for (int64_t s = 1; s <= setCount; ++s) {
    const TransactionSetRecord& set = sets[static_cast<size_t>(s)];
    CHECK(set.Group >= 1 && set.Group <= groupCount);
    const GroupRecord& parent = groups[static_cast<size_t>(set.Group)];
    CHECK(set.Interchange == parent.Interchange);
    CHECK(set.Offset >= previousEnd);
    CHECK(set.Offset > parent.Offset);
    CHECK(set.Offset < size && data[set.Offset] == 'S');
    CHECK(set.SegmentNumber >= 2 && set.SegmentNumber <= parent.SegmentCount);
    CHECK(set.SegmentCount >= 1);
    CHECK(Terminated(set.SetId) && Terminated(set.DetailId1) &&
          Terminated(set.DetailId2));
    for (char c : set.Reserved) CHECK(c == '\0');
    if (s < setCount) CHECK(set.Length > 0);
    if (set.Length > 0) {
      CHECK(set.Length >= 6);
      CHECK(Inside(set.Offset, set.Length, size));
      CHECK(
          data[set.Offset + set.Length - 1] ==
          interchanges[static_cast<size_t>(set.Interchange)].SegmentTerminator);
      CHECK(set.SegmentCount >= 2);
      if (parent.Length > 0)
        CHECK(set.Offset + set.Length <= parent.Offset + parent.Length);
      previousEnd = set.Offset + set.Length;
    } else {
      CHECK(set.SeSegmentCount == 0);
    }
    // Detail segments are the set's other segments: not its ST or SE.
    const std::string_view detail1 = Text(set.DetailId1, sizeof set.DetailId1);
    const std::string_view detail2 = Text(set.DetailId2, sizeof set.DetailId2);
    CHECK(!detail1.empty() || detail2.empty());
    CHECK(set.DetailCount1 >= 0 && set.DetailCount2 >= 0);
    if (detail1.empty()) CHECK(set.DetailCount1 == 0);
    if (detail2.empty()) CHECK(set.DetailCount2 == 0);
    CHECK(static_cast<int64_t>(set.DetailCount1) + set.DetailCount2 <=
          set.SegmentCount - 1 - (set.Length > 0 ? 1 : 0));
  }

  if (status == scanengine::StatusNoError) {
    for (int64_t g = 1; g <= groupCount; ++g)
      CHECK(groups[static_cast<size_t>(g)].Length > 0);
    for (int64_t s = 1; s <= setCount; ++s)
      CHECK(sets[static_cast<size_t>(s)].Length > 0);
    CHECK(groupTotal == groupCount);
    CHECK(setTotal == setCount);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(INT32_MAX)) return 0;
  scanengine::InterchangeArray interchanges(1);
  scanengine::Ta1Array ta1s(1);
  scanengine::GroupArray groups(1);
  scanengine::TransactionSetArray sets(1);
  scanengine::ScanControlBlock block{};
  const ScanStatus status = scanengine::ScanBuffer(
      reinterpret_cast<const char*>(data), static_cast<int32_t>(size), nullptr,
      interchanges, ta1s, groups, sets, block);
  CheckScan(data, static_cast<int64_t>(size), status, interchanges, ta1s,
            groups, sets, block);
  // Nothing dropped in silence, by the rules of its own.
  if (status == scanengine::StatusNoError) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    cleanproperties::CheckNothingDropped(bytes, cleanproperties::Scan(bytes));
  }
  return 0;
}
