// Scanning an input that the caller keeps mapped: for a program that opens
// its input once and reads it again after the scan from the same view. Not
// part of the engine's installed interface; ScanFile is built on it.
#ifndef SEGSWEEP_SCANENGINE_SCAN_INPUT_H_
#define SEGSWEEP_SCANENGINE_SCAN_INPUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/system_error.h"
#include "scanengine/scan_engine.h"
#include "scanengine/structural_index.h"

namespace scanengine {

// The envelope left open when a scan ends with 105, innermost first.
enum class OpenEnvelope { None, Set, Group, Interchange };

// How the bytes of a transaction set lie, as far as the scan could tell:
// plain (every segment followed by its terminator and one and the same
// separator, then the next segment at once, with no other CR or LF; see
// IsPlainRun in segment_search.h) with the separator named, or NotPlain
// when they are not or the scan cannot say.
enum class SetShape : uint8_t { NotPlain, NoSeparator, CrLf, Lf, Cr };

// The separator of a plain shape: "", "\r\n", "\n" or "\r"; "" for NotPlain.
inline const char* SeparatorOf(SetShape shape) {
  switch (shape) {
    case SetShape::CrLf: return "\r\n";
    case SetShape::Lf: return "\n";
    case SetShape::Cr: return "\r";
    case SetShape::NotPlain:
    case SetShape::NoSeparator: break;
  }
  return "";
}

// An interchange that one scan leaves open where its records reached the
// budget, and that the scan of the next stretch of the input goes on with.
// Offsets are relative to the scanned bytes, negative when they lie before
// them.
struct OpenInterchange {
  bool open = false;
  // Its record as far as it is read: the counts of all its segments and
  // groups so far (for SegmentCount and the IEA01 recount); the TA1 and group
  // record numbers are those of the scan that left it open.
  InterchangeRecord interchange{};
  // The group left open, if any, with its counts so far (GE01 its SetCount),
  // and its GS as the input holds it, line breaks left out (for GE02).
  bool inGroup = false;
  GroupRecord group{};
  std::string groupHeader;
  // Its segments outside sets so far, and the first one's offset and length.
  int64_t leftOut = 0;
  int64_t firstLeftOut = -1;
  int64_t firstLeftOutLength = 0;
};

// What a cleaning caller asks of one scan beyond ScanBuffer's own inputs.
struct ScanOptions {
  // Interchanges were found in the input before the scanned bytes (an
  // earlier window), so that envelope segments outside interchanges fail the
  // scan even when the scanned bytes hold no interchange of their own.
  bool afterInterchanges = false;
  // The scanned bytes end where the input ends (not at a window's edge), so
  // that a final IEA without its terminator can be taken whole, the bytes
  // after the last interchange are checked and an input without any is
  // looked at for another encoding (121, 122, 120); at a window's edge these
  // are left to the next window, which begins after the last interchange or
  // where this one began.
  bool endsInput = true;
  // The terminator of the interchange that ends where the scanned bytes
  // begin (an earlier window's last), -1 for none: a segment may begin after
  // it outside interchanges.
  int previousTerminator = -1;
  // The segments inside sets are read with the structural index of this
  // kernel, or, with useIndex false, one by one as every other segment is.
  // The records, the status and the notes are the same either way.
  bool useIndex = true;
  IndexKernel kernel = BestIndexKernel();
  // The most bytes the four record arrays and the notes' arrays may take; 0
  // for no limit. When a new TA1, group, set or interchange would take them
  // past it, the scan ends in front of its header segment with 0, the
  // records whole up to there: at a set boundary, between groups, in front
  // of a TA1 (only while the interchange has no group yet, since its TA1s
  // are written before its groups) or between interchanges. It never ends at
  // the first byte.
  uint64_t recordBudget = 0;
  // The most bytes a scan reads before it ends in the same way, in front of
  // the first such header that begins this many bytes or more from its
  // start, once it holds an interchange; 0 for no limit. Keeps a window
  // small enough to be written while its bytes are still in the cache.
  uint64_t byteBudget = 0;
  // Interchanges, by their offset, that get no such end inside them.
  std::vector<int64_t> keptWhole;
  // The interchange an earlier scan left open at the first scanned byte; it
  // is record 1 of this scan, and so is its open group in the groups.
  OpenInterchange carriedIn;
  // Called with the offset that the scan has come to, now and then, so that
  // the caller can let go of the pages behind it. Bytes before it may still
  // be read again.
  void (*passed)(void* context, int64_t offset) = nullptr;
  void* passedContext = nullptr;
};

// What a scan found beyond the records, for a cleaning caller.
struct ScanNotes {
  // Segments of closed interchanges that stand outside every transaction
  // set (ISB, ISE, a segment between SE and GE or between GE and IEA): the
  // output has no place for them. The first one's offset and raw length
  // (without its terminator); -1 and 0 when there is none.
  int64_t leftOutSegments = 0;
  int64_t firstLeftOut = -1;
  int64_t firstLeftOutLength = 0;
  // After 105: the innermost envelope left open and the offset of its
  // header (for an interchange cut off inside its ISA, that ISA).
  OpenEnvelope open = OpenEnvelope::None;
  int64_t openOffset = -1;
  // The last segment is a complete IEA that the input ends without its
  // terminator; the interchange's Length ends with the IEA's last byte.
  bool terminatorAdded = false;
  // After 117: the data of the binary segment runs past the scanned bytes.
  bool binaryPastEnd = false;
  // The offset of each TA1, indexed by its record number (element 0 unused).
  std::vector<int32_t> ta1Offsets = std::vector<int32_t>(1);
  // The record numbers of the sets that hold a BIN or BDS segment, ascending.
  std::vector<int32_t> binarySets;
  // The shape of each set's bytes, indexed by its record number (element 0
  // unused); at least as many elements as the set array.
  std::vector<SetShape> setShapes = std::vector<SetShape>(1);
  // Where the budget ended the scan, -1 when it did not; the records are
  // those of the bytes before it, and `carriedOut` holds the interchange
  // left open there (open is false between interchanges).
  int64_t stopOffset = -1;
  OpenInterchange carriedOut;
  // A TA1 of the carried interchange came after a group of it that an
  // earlier scan already held: its TA1s cannot all be written before its
  // groups. The scan stopped there; the interchange must be scanned again
  // from its beginning and kept whole.
  bool lateTa1 = false;
  // Memory ran out for the records (see ScanMappedInput).
  bool outOfMemory = false;
};

// An input whose ISA is written in another encoding than ASCII bytes.
enum class ForeignEncoding { None, Utf16LittleEndian, Utf16BigEndian, Ebcdic };

// The encoding of the first ISA among the `length` bytes at `bytes` that
// stands in UTF-16 ("I", NUL, "S", NUL, "A", NUL and a separator, or the
// same with each NUL first) or in EBCDIC ("ISA" as C9 E2 C1, then a byte
// that stands again where an ISA's separators stand), and its offset in
// *offset; None when there is none.
ForeignEncoding FindForeignEncoding(const char* bytes, size_t length, size_t* offset);

// One scan: the four record arrays as a caller creates them (element 0
// only, which is never filled), the control block, what the caller asks of
// the scan and what it found.
struct ScanRecords {
  InterchangeArray interchanges = InterchangeArray(1);
  Ta1Array ta1s = Ta1Array(1);
  GroupArray groups = GroupArray(1);
  TransactionSetArray sets = TransactionSetArray(1);
  ScanControlBlock block{};
  ScanOptions options;
  ScanNotes notes;
};

// Empties *records as ScanRecords() makes them (the options too), keeping
// the storage of the record arrays and the notes' arrays for the next scan,
// so that a caller scanning window after window does not grow them again
// each time.
void ResetScanRecords(ScanRecords* records);

// The largest input a single ScanBuffer call can address: its positions are
// signed 32-bit.
inline constexpr uint64_t LargestScanLength = (uint64_t{1} << 31) - 1;

// Opens `fileName` and maps the whole of it into *input, with the checks of
// ScanFile in its order: 104 when the name does not exist, 106 when the file
// holds more than `largestInput` bytes, 103 when it holds fewer than 105 (a
// folder, a device or a FIFO counts as 0), 102 when it cannot be opened, 107
// when it cannot be mapped; 0 with *input open and mapped otherwise. The
// size is measured again once the file is open, and the view covers what is
// there then. On failure *input holds nothing; for 102, *error (when not
// null) gets the system's reason.
ScanStatus OpenScanInput(const char* fileName, uint64_t largestInput, platform::MappedFile* input,
                         platform::SystemError* error = nullptr);

// The same checks and mapping for a file the caller opened: 106, 103, 102
// (it cannot be measured; *error, when not null, gets the system's reason)
// or 107, or 0 with *input mapped whole.
ScanStatus MapScanInput(platform::MappedFile* input, uint64_t largestInput,
                        platform::SystemError* error = nullptr);

// Runs ScanBuffer over the `length` bytes of the view at `offset` into
// *records, as records->options asks, filling records->notes; the
// records' and notes' offsets are relative to `offset`. Returns ScanBuffer's
// status, or 105 when the file was shortened or rewritten under the view
// during the scan. When the records cannot grow for want of memory, the scan
// stops with notes.outOfMemory set and its status and records mean nothing.
// Requires: *records as ScanRecords() or ResetScanRecords makes them, but
// for the options;
// offset + length <= input.size().
ScanStatus ScanMappedInput(const platform::MappedFile& input, uint64_t offset, int32_t length,
                           ScanRecords* records);

}  // namespace scanengine

#endif  // SEGSWEEP_SCANENGINE_SCAN_INPUT_H_
