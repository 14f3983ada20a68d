// The clean job: scans an X12 input, reports a failed scan with its position
// and the bytes around it, and writes every interchange again in the chosen
// layout, with the envelope trailers rebuilt from what the scan counted.
#ifndef SEGSWEEP_WRITER_WRITER_H_
#define SEGSWEEP_WRITER_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/output_file.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"

namespace writer {

// The caller's failure description holds at most this many characters.
inline constexpr size_t MaxDescription = 511;

// The seven layouts of an output, told apart by what follows every segment
// (see SegmentEnd). The two blocked ones also cut the output into records of
// a given length, each followed by CR LF (Blocked) or LF (BlockedLf).
enum class Layout {
  Wrapped,      // the terminator only
  Unwrapped,    // the terminator and CR LF
  UnwrappedLf,  // the terminator and LF
  CrLfOnly,     // CR LF in place of the terminator
  LfOnly,       // LF in place of the terminator
  Blocked,
  BlockedLf,
};

// True for the layouts cut into records.
inline bool IsBlocked(Layout layout) {
  return layout == Layout::Blocked || layout == Layout::BlockedLf;
}

// The bytes written after every segment of an interchange whose segment
// terminator has code `terminator`: for Wrapped, Blocked and BlockedLf the
// terminator; Unwrapped: terminator CR LF (CR LF alone when the terminator
// is CR or LF); UnwrappedLf: terminator LF; CrLfOnly: CR LF; LfOnly: LF.
std::string SegmentEnd(Layout layout, int32_t terminator);

// Reads the input bytes on both sides of `position`: *preceding gets the 48
// bytes before it, or "<start of file>" and all bytes before it when there
// are 48 or fewer; *following gets the 48 bytes from it on, or the bytes to
// the end followed by "<end of file>" when fewer remain. Bytes are raw.
// Returns true; false on a file failure, with *failure set to the line that
// tells it (ErrorContextFailureText) and the piece not yet read left as the
// caller passed it.
bool GetErrorContext(const char* fileName, uint32_t position, std::string& preceding,
                     std::string& following, std::string* failure);

// The line that tells that the bytes around an error could not be read:
// "Error getting data for control segment error. Error Code " with the
// system's number for `error`, a blank and its text.
std::string ErrorContextFailureText(const platform::SystemError& error);

// The same pieces taken from the bytes of an input the caller holds, with
// `position` at most input.size(). Never fails.
void GetErrorContext(std::string_view input, uint64_t position, std::string& preceding,
                     std::string& following);

// Where a byte of an input lies when the input is read as text: its line
// and its column, both counted from 1.
struct TextPosition {
  uint64_t line = 1;
  uint64_t column = 1;
};

// The line and column of the byte at `offset` in `input` (at most
// input.size(), the place after the last byte). Lines are counted by LF, or
// by CR when `input` holds no LF at all, so that a CR LF counts once; the
// column counts bytes from the start of the line. Reads the bytes before
// `offset` many at a time; only when none of them is an LF, also those after
// it up to the first LF, and those before it once more for the CRs. Meant
// for the paths that print an offset, not for every segment. 64-bit
// throughout; never fails.
TextPosition LineAndColumn(std::string_view input, uint64_t offset);

// The line that follows every offset the job prints: "At line L, column C".
std::string LineAndColumnText(const TextPosition& position);

// What one scan leaves, as the streaming pass takes it.
using ScanRecords = scanengine::ScanRecords;

// Where the streaming pass delivers its output: Write is called with
// consecutive pieces of the output, in order, mostly OutputBufferSize bytes
// at a time; it returns false when the output has failed, and the pass then
// stops. The bytes are valid only during the call.
struct OutputSink {
  void* context;
  bool (*Write)(void* context, const char* bytes, size_t size);
  // When given, called now and then with the offset in the input up to which
  // the pass has written the sets, so that the caller can let go of the
  // pages behind it.
  void (*Passed)(void* context, size_t offset) = nullptr;
};

// The streaming pass gathers its output in one buffer of this size.
inline constexpr size_t OutputBufferSize = size_t{1} << 20;

enum class StreamOutcome {
  Written,        // every interchange was written and the sink took it all
  OutputFailed,   // the sink refused a piece
  SetUnreadable,  // a set's bytes are missing or hold no terminator
  SetChanged,     // a set no longer holds the segments the scan counted
  OutOfMemory,    // the output buffer could not be had
};

struct StreamResult {
  StreamOutcome outcome;
  int64_t segmentsWritten;  // segments handed to the output so far
  int64_t setOffset;        // offset in the input of the last set begun; -1 for none
};

// Writes every interchange of a successful scan of `input` again, in
// `layout`, to `sink`: the ISA from its record, each TA1 and GS as
// `input` holds it (line breaks left out), the GE and IEA rebuilt (GE01 and
// IEA01 counted, GE02 the GS06 text, IEA02 ISA13), and each transaction set
// cut from its bytes in `input` (offsets as the records give them), the
// data of BIN and BDS segments as it stands, every segment followed by its
// interchange's SegmentEnd. For "/B" and "/BL" the stream is cut into
// records of `blockedRecordLength` bytes, each followed by CR LF or LF; each
// interchange begins a new record and its last record is padded with
// blanks. Holds one buffer of OutputBufferSize bytes whatever the input, and
// never copies a set or a segment anywhere else. An interchange that the
// scan took up from an earlier one (options.carriedIn) gets no ISA here, nor
// its carried group a GS; one that the scan left open (notes.carriedOut)
// gets no IEA, nor its open group a GE: the calls for consecutive scans
// write what one scan of their bytes would. `recordFill`, when given, holds
// the bytes of the blocked record that the previous call left open and
// gets those this call leaves open. Requires: `records` come from a scan of
// `input` that returned 0, with its options and notes (TA1 offsets, sets
// with binary segments, the shapes of the sets, the interchanges carried);
// blockedRecordLength > 0 for the blocked layouts.
StreamResult StreamInterchanges(std::string_view input, const ScanRecords& records,
                                Layout layout, int32_t blockedRecordLength, OutputSink sink,
                                uint64_t* recordFill = nullptr);

// The longest stretch of the input one scan covers: the scan records hold
// signed 32-bit offsets. Larger inputs are scanned as consecutive windows,
// each beginning where an interchange may begin and ending after the last
// interchange it closes; a single interchange of this length or more fails
// the job with 106 and its offset.
using scanengine::LargestScanLength;
// The shortest window a job takes.
inline constexpr uint64_t MinScanWindow = 4096;
// The records of one window's scan take at most this share of the window's
// length: 256 MiB for a full window, whatever the shape of the input. Where
// they would take more, the window ends early, at a set boundary, between
// groups or between interchanges, and the next one goes on with the
// interchange and group left open, so that the job's memory stays within
// that budget and the output is what one scan would give.
inline constexpr uint64_t RecordBudgetShare = 8;
// Where the output is replaced whole, and for a check, a window also ends
// at the first set boundary, or between groups or interchanges, past this
// many bytes: it is checked and then written at once, while its bytes are
// still in the cache, and its pages are let go of, so that the job maps no
// more of a large input than that at a time. An output written in place
// (a device, a FIFO, the standard output) keeps the whole check first.
inline constexpr uint64_t CachedWindowLength = uint64_t{4} << 20;

// Where the clean job's lines go, in order, each without its line end and
// valid only during the call. Line takes a line of the job's own; Text takes
// one that quotes the input's bytes around an error, whose own CR and LF are
// to be shown as line breaks; Notice takes one that tells the user that the
// output differs from the input (segments left out, a terminator added),
// which a quiet caller still shows. A null Line drops every line; a null
// Text or Notice sends its lines to Line.
struct LineSink {
  void* context = nullptr;
  void (*Line)(void* context, std::string_view line) = nullptr;
  void (*Text)(void* context, std::string_view text) = nullptr;
  void (*Notice)(void* context, std::string_view line) = nullptr;
};

// Told now and then (every few MiB) how far a job has come: `done` of the
// input's `total` bytes, in the check (`writing` false) or in the writing
// of the output. A null Progress is told nothing.
struct ProgressSink {
  void* context = nullptr;
  void (*Progress)(void* context, bool writing, uint64_t done, uint64_t total) = nullptr;
};

// Asked between two windows of a long check whether the job is to stop (a
// signal arrived): true stops it. A null StopNow never stops.
struct StopToken {
  void* context = nullptr;
  bool (*StopNow)(void* context) = nullptr;
};

// Opens `inputName` and maps the whole of it into *input: 104 when the name
// does not exist, 103 when the file holds fewer than 105 bytes (a folder, a
// device or a FIFO counts as 0), 102 when it cannot be opened, 107 when it
// cannot be mapped; 0 with *input open and mapped otherwise. On failure
// *input holds nothing; for 102, *error (when not null) gets the system's
// reason. A file of any size is taken.
scanengine::ScanStatus OpenInput(const std::string& inputName, platform::MappedFile* input,
                                 platform::SystemError* error = nullptr);

// The same for a file the caller opened (a spooled standard input): 103,
// 102 (it cannot be measured; its reason in *error as above) or 107, or 0
// with *input mapped whole.
scanengine::ScanStatus MapInput(platform::MappedFile* input,
                                platform::SystemError* error = nullptr);

// What a clean job is handed: the opened input, the prepared output, what
// to write and where its lines go. The files stay the caller's.
struct CleanRequest {
  // The input as OpenInput or MapInput left it, and the status they gave:
  // a job whose input failed to open or map reports that status as its
  // scan's.
  const platform::MappedFile* input = nullptr;
  scanengine::ScanStatus inputStatus = scanengine::StatusNoError;
  // For an inputStatus of 102, the system's reason (the text of the error
  // OpenInput or MapInput gave), which the job's line of the status ends
  // with after ": "; empty for none.
  std::string inputReason;
  // The output, prepared (platform::OutputFile::Prepare or
  // PrepareStandardOutput) but not opened; may be null for checkOnly.
  platform::OutputFile* output = nullptr;
  // The names as the job's lines show them.
  std::string inputName;
  std::string outputName;
  // The input was opened by `inputName` (OpenInput): the scan's line gives
  // the last part of the name as given (a symbolic link named as the user
  // named it; the folder's own name for "." and ".."), or nothing when the
  // name leads nowhere once the scan is through. Otherwise it shows
  // `inputName` as it stands.
  bool openedByName = false;
  Layout layout = Layout::Unwrapped;
  // The record length of the blocked layouts.
  int32_t recordLength = 0;
  // A job that would write fewer segments makes no output: an output
  // written in place is not even opened, a replaced one is discarded before
  // its commit.
  int64_t fewestSegments = 0;
  // Windows of this many bytes (held to MinScanWindow to LargestScanLength)
  // and a records' budget of windowLength / RecordBudgetShare; smaller ones
  // give the same job, output and lines, so that the window edges and the
  // budget's ends can be tried on small files.
  uint64_t windowLength = LargestScanLength;
  // Windows bounded by this many bytes as CachedWindowLength says; 0 for
  // none. Other lengths give the same job, output and lines.
  uint64_t cachedWindowLength = CachedWindowLength;
  // Everything up to the writing (the scan, every check, the count of the
  // segments), and then no output: `output` is never opened and may be
  // null; a job that passes ends Cleaned with segmentsWritten the count the
  // output would hold.
  bool checkOnly = false;
  LineSink lines;
  StopToken stop;
  ProgressSink progress;
};

enum class CleanOutcome {
  Cleaned,         // the output is committed: segmentsWritten segments
  TooFewSegments,  // fewer than fewestSegments: no output; segmentsWritten the count
  ScanFailed,      // the input failed its check: scanStatus, and offset where known
  Stopped,         // the stop token stopped the check; nothing was said
  OutputFailed,    // the output could not be created, written or committed
  ReaderGone,      // the output is a pipe or socket whose reader went away; nothing was said
  InputChanged,    // the input changed under the job
  SetUnreadable,   // a set could not be read back; described, never said
  OutOfMemory,     // memory ran out
};

// No position to report.
inline constexpr uint64_t NoOffset = UINT64_MAX;

// A trailer the job wrote with other bytes than the input held: a GE or
// IEA whose count or control number did not match.
struct RebuiltTrailer {
  std::string segment;  // "GE" or "IEA"
  uint64_t offset = 0;  // where the input's trailer begins
  std::string input;    // the input's trailer, line breaks left out, without its terminator
  std::string written;  // the trailer written, without its terminator
};

// An SE whose segment count (SE01) disagrees with the segments counted; it
// is written as it stands.
struct SeMismatch {
  uint64_t offset = 0;  // where the SE begins
  int64_t se01 = 0;
  int64_t counted = 0;
};

// What a scan that went through found, for callers that report it.
struct CleanFacts {
  // The scan went through (status 0), so the counts below hold.
  bool scanned = false;
  int64_t interchanges = 0;
  int64_t groups = 0;
  int64_t sets = 0;
  // Segments outside transaction sets that the output leaves out: how many,
  // where the first begins and its first bytes, line breaks left out.
  int64_t leftOut = 0;
  uint64_t firstLeftOut = 0;
  std::string firstLeftOutText;
  std::vector<RebuiltTrailer> rebuilt;
  std::vector<SeMismatch> seMismatches;
  // For a failure at an offset (CleanResult::offset): its line and column
  // (LineAndColumn; 0 when the input changed under the job), and the raw
  // bytes before and after it as the job's lines quote them
  // ("<start of file>" and "<end of file>" included); `context` false when
  // they could not be read.
  uint64_t line = 0;
  uint64_t column = 0;
  bool context = false;
  std::string before;
  std::string after;
};

struct CleanResult {
  CleanOutcome outcome = CleanOutcome::Cleaned;
  int64_t segmentsWritten = 0;
  scanengine::ScanStatus scanStatus = scanengine::StatusNoError;
  // Where in the input the offending segment (or for 106 the interchange
  // too large to scan) begins; NoOffset when there is none.
  uint64_t offset = NoOffset;
  // The failure as the error log records it, at most MaxDescription
  // characters; empty for Cleaned, TooFewSegments and Stopped.
  std::string description;
  CleanFacts facts;
};

// Runs the clean job: scans the mapped input and, when the scan succeeds,
// streams its interchanges from the same view to the output in the
// request's layout (the blocked ones cut into records as they are
// written). Tells its progress and failures to request.lines, beginning
// with "Cleaning file...". Never throws; the result says what happened.
// The output appears whole or not at all: a plain file is written under a
// temporary name beside it and renamed over it when complete, so on every
// failure it keeps its old content or stays absent; a device or FIFO is
// written in place and holds what was written so far. A failed scan never
// opens a device or FIFO, nor touches a plain file's name (an input cut
// into windows may have begun its temporary file, which the failure
// removes). No other file is made and the input is never changed. An input
// of any size the machine can map is cleaned; the count is 64-bit. Every
// check comes before the commit: a job that fails, or that writes fewer
// segments than request.fewestSegments, leaves an old output as it was.
// Requires: input and output given, the names lead to different files, and
// recordLength > 0 for the blocked layouts.
CleanResult Clean(const CleanRequest& request);

// The clean job for two names, for callers that hold no opened files:
// prints nothing unless `lines` is given, opens the input (OpenInput),
// prepares the output by its name and runs Clean with no stop and no
// fewest segments. Requires: as for Clean.
CleanResult CleanFile(const std::string& inputName, const std::string& outputName,
                      Layout layout, int32_t recordLength, const LineSink& lines = {},
                      uint64_t windowLength = LargestScanLength,
                      uint64_t cachedWindowLength = CachedWindowLength);

}  // namespace writer

#endif  // SEGSWEEP_WRITER_WRITER_H_
