// The X12 envelope scan engine: finds the interchanges of an input, checks
// that ISA/IEA, GS/GE, ST/SE and TA1 nest, and indexes them into caller-owned
// arrays of fixed-layout records in one forward pass over the input's bytes.
// It never prints; every outcome is a ScanStatus.
#ifndef SEGSWEEP_SCANENGINE_SCAN_ENGINE_H_
#define SEGSWEEP_SCANENGINE_SCAN_ENGINE_H_

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanengine {

static_assert(std::endian::native == std::endian::little,
              "the records are laid out as little-endian 32-bit words");

// Scan result records. They cross the engine's interface by reference and
// callers lay them out in memory, so each is byte-packed: its fields follow
// one another without padding, in the order given, and its size is fixed.
// Integers are signed 32-bit. A fixed text of n characters holds exactly n
// characters, blank-padded or cut; a NUL-terminated text of n bytes holds at
// most n-1 characters and a NUL. Offsets are zero-based byte offsets into the
// scanned input; lengths count the raw bytes from the first character of an
// envelope's header through its trailer's terminator, CR and LF included.
// Record numbers start at 1; 0 in a record-number field means "none".
#pragma pack(push, 1)

// One accepted ISA segment: the interchange ISA ... IEA.
struct InterchangeRecord {
  int32_t Offset;             // first character of the ISA
  int32_t Length;             // ISA through the IEA's terminator; 0 until IEA
  char IsaSegment[105];       // the ISA as recognised, CR/LF removed; [3] is
                              // the element separator, [104] the sub-element
                              // separator, [90..98] ISA13
  int32_t SegmentTerminator;  // code 0..255 of the segment terminator
  int32_t GroupCount;         // GE segments read
  int32_t IeaGroupCount;      // IEA01, number from element
  int32_t FirstGroup;         // record number of the first group, 0 = none
  int32_t Reserved;           // always 0
  int32_t SegmentCount;       // segments so far, the ISA and IEA included
  int32_t Ta1Count;           // TA1 segments read
  int32_t FirstTa1;           // record number of the first TA1, 0 = none
};

// One TA1 segment. Its interchange is the one whose FirstTa1 ...
// FirstTa1 + Ta1Count - 1 covers it.
struct Ta1Record {
  char ControlNumber[9];  // TA101, fixed text
  char Date[6];           // TA102, fixed text
  char Time[4];           // TA103, fixed text
  char AckCode[1];        // TA104, fixed text
  char NoteCode[3];       // TA105, fixed text
  int32_t SegmentNumber;  // position among the interchange's segments (ISA 1)
};

// One GS segment: the functional group GS ... GE.
struct GroupRecord {
  int32_t Interchange;    // record number of the parent interchange
  int32_t Offset;         // first character of the GS
  int32_t SegmentNumber;  // position among the interchange's segments (ISA 1)
  int32_t Length;         // GS through the GE's terminator; 0 until the GE
  int32_t SetCount;       // SE segments read
  int32_t GeSetCount;     // GE01, number from element
  int32_t FirstSet;       // record number of the first set, 0 = none
  int32_t SegmentCount;   // segments so far, the GS and GE included
  char FunctionalId[3];   // GS01, NUL-terminated
  char SenderCode[16];    // GS02, NUL-terminated
  char ReceiverCode[16];  // GS03, NUL-terminated
  char Date[9];           // GS04, NUL-terminated
  char Time[9];           // GS05, NUL-terminated
  int32_t ControlNumber;  // GS06, number from element
  char AgencyCode[3];     // GS07, NUL-terminated
  char Version[13];       // GS08, NUL-terminated
};

// One ST segment: the transaction set ST ... SE.
struct TransactionSetRecord {
  int32_t Interchange;     // record number of the parent interchange
  int32_t Group;           // record number of the parent group
  int32_t Offset;          // first character of the ST
  int32_t SegmentNumber;   // position among the group's segments (GS 1)
  char SetId[4];           // ST01, NUL-terminated
  int32_t Length;          // ST through the SE's terminator; 0 until the SE
  int32_t SegmentCount;    // segments so far, the ST and SE included
  int32_t SeSegmentCount;  // SE01, number from element
  int32_t ControlNumber;   // ST02, number from element
  char Reserved[32];       // always empty
  char DetailId1[4];       // first detail segment ID counted, "" = none
  int32_t DetailCount1;    // segments with ID DetailId1 inside the set
  char DetailId2[4];       // second detail segment ID counted, "" = none
  int32_t DetailCount2;    // segments with ID DetailId2 inside the set
};

// The control block of one scan: eleven 32-bit words.
struct ScanControlBlock {
  int32_t NotifyWindow;         // nonzero turns progress notifications on
  int32_t NotifyViaDialogItem;  // nonzero: dispatch after every notification
  int32_t NotifyDialog;         // passed through, not interpreted
  int32_t NotifyControlId;      // passed through, not interpreted
  int32_t Reserved5;
  int32_t VersionStamp;         // written at the start of every scan
  int32_t Reserved7[4];
  int32_t ScanOffset;           // scan position; after statuses 108 to 114
                                // the first character of the offending segment
};

#pragma pack(pop)

static_assert(sizeof(InterchangeRecord) == 145);
static_assert(sizeof(Ta1Record) == 27);
static_assert(sizeof(GroupRecord) == 105);
static_assert(sizeof(TransactionSetRecord) == 84);
static_assert(sizeof(ScanControlBlock) == 44);

// Record arrays, indexed by record number. The caller creates each with the
// single all-zero element 0; a scan appends records (added elements start all
// zero). After a scan the interchange, TA1 and group arrays hold exactly
// count + 1 elements; the set array grows 200 records at a time and is cut to
// count + 1 only when the scan ended without a nesting error (108 to 114) and
// found a set, so take set counts from the parent records, not its size.
using InterchangeArray = std::vector<InterchangeRecord>;
using Ta1Array = std::vector<Ta1Record>;
using GroupArray = std::vector<GroupRecord>;
using TransactionSetArray = std::vector<TransactionSetRecord>;

// The result of a scan.
using ScanStatus = int32_t;
inline constexpr ScanStatus StatusNoError = 0;
inline constexpr ScanStatus StatusNoInterchange = 101;
inline constexpr ScanStatus StatusCannotOpen = 102;
inline constexpr ScanStatus StatusFileTooSmall = 103;
inline constexpr ScanStatus StatusFileNotFound = 104;
inline constexpr ScanStatus StatusUnexpectedEnd = 105;
inline constexpr ScanStatus StatusFileTooLarge = 106;
inline constexpr ScanStatus StatusCannotMap = 107;
inline constexpr ScanStatus StatusIsaNotAllowed = 108;
inline constexpr ScanStatus StatusIeaNotAllowed = 109;
inline constexpr ScanStatus StatusGsNotAllowed = 110;
inline constexpr ScanStatus StatusGeNotAllowed = 111;
inline constexpr ScanStatus StatusStNotAllowed = 112;
inline constexpr ScanStatus StatusSeNotAllowed = 113;
inline constexpr ScanStatus StatusTa1NotAllowed = 114;
inline constexpr ScanStatus StatusCannotOpenSegmentFile = 115;
inline constexpr ScanStatus StatusInvalidIsa = 116;
inline constexpr ScanStatus StatusInvalidBinary = 117;
inline constexpr ScanStatus StatusNoSegmentId = 118;
inline constexpr ScanStatus StatusInvalidSegmentId = 119;
inline constexpr ScanStatus StatusConvertedToUtf8 = 120;
inline constexpr ScanStatus StatusUtf16Input = 121;
inline constexpr ScanStatus StatusEbcdicInput = 122;
inline constexpr ScanStatus StatusControlSegmentTooLong = 123;
// Given by a strict clean job, never by a scan: an input whose envelopes
// scan well but whose trailers disagree with what they close (a count that
// is not what was counted, a control number that is not its header's), or
// that holds an interchange seen before (same sender, receiver and ISA13).
inline constexpr ScanStatus StatusIeaDisagrees = 125;
inline constexpr ScanStatus StatusGeDisagrees = 126;
inline constexpr ScanStatus StatusSeDisagrees = 127;
inline constexpr ScanStatus StatusInterchangeAgain = 128;
inline constexpr ScanStatus StatusInterchangeInEarlierInput = 129;

inline constexpr int32_t ScanVersionStamp = 0x00030203;
// The largest segment text held by the fixed buffers of the engine's callers;
// the engine itself holds longer segments whole.
inline constexpr int32_t SegmentBufferSize = 8192;
// Inputs shorter than an ISA segment are refused.
inline constexpr int32_t SmallestInput = 105;
// The most characters (line breaks left out) an envelope segment other than
// the ISA may hold: far more than any X12 envelope segment needs, so that a
// damaged one is refused before it is read, copied or split whole.
inline constexpr int32_t LongestControlSegment = 1024;

// Where progress notifications go. With ScanControlBlock.NotifyWindow nonzero
// and a target given, a scan calls Step once each time the whole-number
// percentage of the input passed changes, and at its end SetPosition with
// the value GetRangeUpper returns, so the bar ends full. When
// NotifyViaDialogItem is nonzero, Dispatch (if set) follows every Step and the
// final SetPosition, giving the caller a chance to serve its own events; it
// must not touch the arrays or the block of the running scan.
struct ScanProgressTarget {
  void* context;
  void (*Step)(void* context);
  int32_t (*GetRangeUpper)(void* context);
  void (*SetPosition)(void* context, int32_t position);
  void (*Dispatch)(void* context);
};

// Where a caller takes the lines an operation has to say beside its result:
// Line is called with each, in order, without a line end; the text is valid
// only during the call.
struct LineSink {
  void* context;
  void (*Line)(void* context, std::string_view line);
};

// Scans `length` bytes at `buffer` and fills the four arrays and the block.
// `segmentFileName`, when neither null nor empty, names a file that is
// created (replacing any file of that name) and receives every segment read,
// one per line. Returns 0, 101 (no acceptable ISA, also for length <= 0),
// 105 (the data ends inside an interchange, or an ISA is cut off by it),
// 108 to 114 (an envelope segment out of place), 116 (an ISA that is no
// valid interchange header), 117 (a BIN or BDS segment whose length is no
// number or whose data is not followed by its terminator, or runs past the
// end), 118 (a segment that begins with the element separator: no ID), 119
// (a segment ID that holds anything but capital letters and digits), 120
// (an interchange whose delimiters or ISA show the input was converted to
// UTF-8), 121 or 122 (no interchange, but the input holds an ISA in UTF-16
// or in EBCDIC), 123 (an envelope segment longer than
// LongestControlSegment) or 115 (the segment file cannot be created;
// nothing is scanned). After 108 to 114, 116 to 120 and 123 ScanOffset holds
// the offending segment's first offset; after 121 and 122 that of the ISA.
// A final IEA that ends the buffer without its terminator is taken whole
// when it is complete (two elements, IEA02 as many digits as ISA13 holds,
// blanks around it allowed, whatever number it is); its interchange's Length
// then ends with the IEA's last byte. Records made before an error keep
// their values.
//
// An ISA may be wrapped at any width: its line breaks are left out (see
// AcceptIsa in scan_internal.h for the terminator rule). Inside an
// interchange only line breaks, blanks, tabs and empty segments (a
// terminator right after a terminator) stand between segments; any other
// byte begins one. Outside interchanges (before the first ISA, between an
// IEA and the next ISA, after the last IEA) only bytes that cannot be
// envelope content are passed over: blank lines, padding, mail or MIME
// headers, text. A segment start there is the start of the buffer, or the
// first byte after a CR, an LF, a NUL, a Ctrl-Z, a byte order mark or the
// terminator of the interchange before or after, blanks, tabs and more
// padding skipped. At a segment start, line breaks left out:
// - IEA, GS, GE, ST, SE or TA1 followed by a byte that can be an element
//   separator (no letter, digit, blank, tab, CR or LF) fails the scan with
//   that segment's status, 109 to 114;
// - an ISA that looks like a header (see LooksLikeIsa in scan_internal.h)
//   and is not accepted fails it with 116 (120 when it holds a multi-byte
//   UTF-8 character), or with 105 when the end of the buffer cuts it off.
// These checks apply only when the buffer holds an interchange: a buffer
// without any keeps 101, or gives 121 or 122.
// Requires: each array holds exactly its element 0, all zero.
ScanStatus ScanBuffer(const char* buffer, int32_t length,
                      const char* segmentFileName, InterchangeArray& interchanges,
                      Ta1Array& ta1s, GroupArray& groups,
                      TransactionSetArray& sets, ScanControlBlock& block,
                      const ScanProgressTarget* progress = nullptr);

// Scans the file `fileName` (relative names from the current directory): looks
// it up, maps it read-only and runs ScanBuffer over it. Returns 104 when the
// name does not exist, 106 when the file holds 2^31 bytes or more, 103 when it
// holds fewer than 105 (a folder, a device or a FIFO counts as 0 bytes), 102
// when it cannot be opened, 107 when it cannot be mapped (in these cases the
// arrays are untouched and only VersionStamp and ScanOffset (0) are written);
// 105 when the file was shortened or rewritten while it was being scanned;
// 115, with nothing scanned, when `segmentFileName` leads to the input file
// itself; otherwise ScanBuffer's result. A failure to release the file
// does not change the result; it is told to `lines`, when given, as one line
// beginning "Unexpected Error: ".
// Requires: as for ScanBuffer.
ScanStatus ScanFile(const char* fileName, const char* segmentFileName,
                    InterchangeArray& interchanges, Ta1Array& ta1s,
                    GroupArray& groups, TransactionSetArray& sets,
                    ScanControlBlock& block,
                    const ScanProgressTarget* progress = nullptr,
                    const LineSink* lines = nullptr);

// The one-line description of a status, e.g. "No Error" for 0; a code outside
// the table gives "Description not available for status " and the code.
std::string ScanStatusText(int32_t status);

// The engine's version text, "3.2.0".
const char* ScanEngineVersion();

// Segment texts of one transaction set: element 0 is empty, elements 1 to n
// hold the set's segments in file order, each without its terminator, CR or
// LF.
using SegmentList = std::vector<std::string>;

// Reads the `set.Length` bytes at `set.Offset` of `fileName` (fewer when the
// file now ends earlier), opening and closing the file within the call.
// Returns the bytes, or an empty text when the file cannot be opened or read.
std::string ReadSetBytes(const char* fileName, const TransactionSetRecord& set);

// Reads a set back from the scanned file and splits it into segments by the
// rules the scanner read them with: a segment starts at a capital letter or a
// digit, ends before the interchange's terminator, and drops every CR and LF,
// but the data of a BIN or BDS segment, which is kept as it stands, however
// many terminators and line breaks it holds (see segment_search.h);
// bytes between segments, empty segments and an unterminated tail are
// skipped. Segments of any length are held whole. Returns 0 with *segments
// replaced on success; -1, leaving *segments as passed, when the bytes cannot
// be read or hold no terminator (a set of Length 0 included).
int32_t GetTransactionSegments(const char* fileName,
                               const InterchangeRecord& interchange,
                               const TransactionSetRecord& set,
                               SegmentList& segments);

// Envelope segments rebuilt from the records, without terminator, with the
// interchange's element separator (IsaSegment[3]). The interchange passed is
// the parent of the other record.
// "TA1" + the trimmed TA101, the whole 6 characters of TA102, the trimmed
// TA103, TA104 and TA105.
std::string BuildTa1Segment(const InterchangeRecord& interchange, const Ta1Record& ta1);
// "GS" + the eight stored elements, GS06 as a plain decimal number.
std::string BuildGsSegment(const InterchangeRecord& interchange, const GroupRecord& group);
// "GE" + the counted SetCount + the group's GS06 number.
std::string BuildGeSegment(const InterchangeRecord& interchange, const GroupRecord& group);
// "IEA" + the counted GroupCount + ISA13 exactly as it stands in the ISA.
std::string BuildIeaSegment(const InterchangeRecord& interchange);

}  // namespace scanengine

#endif  // SEGSWEEP_SCANENGINE_SCAN_ENGINE_H_
