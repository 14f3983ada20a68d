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
// terminator has code `terminator`, for the upper-case `outputFormat`:
// "/W", "/B", "/BL": the terminator; "/U": terminator CR LF (CR LF alone
// when the terminator is CR or LF); "/LS": terminator LF; "/M": CR LF;
// "/L": LF. Any other option gives an empty text.
std::string SegmentEnd(std::string_view outputFormat, int32_t terminator);

// Reads the input bytes on both sides of `position`: *preceding gets the 48
// bytes before it, or "<start of file>" and all bytes before it when there
// are 48 or fewer; *following gets the 48 bytes from it on, or the bytes to
// the end followed by "<end of file>" when fewer remain. Bytes are raw. On a
// file failure prints "Error getting data for control segment error. Error
// Code " with the error number, a blank and its text, and leaves the piece
// not yet read as the caller passed it.
void GetErrorContext(const char* fileName, uint32_t position, std::string& preceding,
                     std::string& following);

// Prints the line that tells that the bytes around an error could not be
// read: "Error getting data for control segment error. Error Code " with
// the system's number for `error`, a blank and its text.
void ReportErrorContextFailure(const platform::SystemError& error);

// The same pieces taken from the bytes of an input the caller holds, with
// `position` at most input.size(). Never fails.
void GetErrorContext(std::string_view input, uint64_t position, std::string& preceding,
                     std::string& following);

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
// `outputFormat`, to `sink`: the ISA from its record, each TA1 and GS as
// `input` holds it (line breaks left out), the GE and IEA rebuilt (GE01 and
// IEA01 counted, GE02 the GS06 text, IEA02 ISA13), and each transaction set
// cut from its bytes in `input` (offsets as the records give them), the
// data of BIN and BDS segments as it stands, every segment followed by its
// interchange's SegmentEnd. For "/B" and "/BL" the stream is cut into
// records of `blockedRecordLength` bytes, each followed by CR LF or LF; each
// interchange begins a new record and its last record is padded with
// blanks. Holds one buffer of OutputBufferSize bytes whatever the input, and
// never copies a set or a segment anywhere else. An interchange that the
// scan took up from an earlier one (notes.carriedIn) gets no ISA here, nor
// its carried group a GS; one that the scan left open (notes.carriedOut)
// gets no IEA, nor its open group a GE: the calls for consecutive scans
// write what one scan of their bytes would. `recordFill`, when given, holds
// the bytes of the blocked record that the previous call left open and
// gets those this call leaves open. Requires: `records` come from a scan of
// `input` that returned 0, with its notes (TA1 offsets, sets with binary
// segments, the interchanges carried); blockedRecordLength > 0 for the
// blocked layouts.
StreamResult StreamInterchanges(std::string_view input, const ScanRecords& records,
                                std::string_view outputFormat, int32_t blockedRecordLength,
                                OutputSink sink, uint64_t* recordFill = nullptr);

// What the caller hands a CleanFile job besides the names: files it has
// opened, used in place of opening the names, which are then only shown in
// the job's lines, and the fewest segments that make an output. Either file
// may be null: that file is opened by its name. Both stay the caller's.
struct OpenedFiles {
  // The input, open but not mapped, e.g. by platform::SpoolStandardInput.
  platform::MappedFile* input = nullptr;
  // The output, prepared but not opened, e.g. by
  // platform::OutputFile::PrepareStandardOutput.
  platform::OutputFile* output = nullptr;
  // A job that would write fewer segments makes no output: an output
  // written in place is not even opened, a replaced one is discarded before
  // its commit, and the result is the count all the same, so that the
  // caller can report it and fail the job.
  int64_t fewestSegments = 0;
};

// Runs the clean job: opens and maps `inputName` once, scans the view and,
// when the scan succeeds, streams its interchanges from the same view to
// `outputName` in `outputFormat` ("/W", "/U", "/LS", "/M", "/L", "/B" or
// "/BL"; the last two cut into records of `blockedRecordLength` bytes as
// they are written). Prints its progress and failures with StdOut. Returns
// the number of segments written, with `errorDescription` empty; or -1 with
// the failure's description (at most 511 characters) in `errorDescription`,
// also when memory runs out. The output appears whole or not at all: a
// plain file is written under a temporary name beside it and renamed over
// it when complete, so on every failure it keeps its old content or stays
// absent; a device or FIFO is written in place and holds what was written
// so far. A failed scan never opens a device or FIFO, nor touches a plain
// file's name (an input cut into windows may have begun its temporary
// file, which the failure removes). No other file is made and
// the input is never changed. An input of any size the machine can
// map is cleaned (see ScanWindowLength); the count is 64-bit. Every check
// comes before the commit: a job that fails, or that writes fewer segments
// than opened->fewestSegments, leaves an old output as it was.
// Requires: the input exists, the names differ, the format is one of the
// seven, and blockedRecordLength > 0 for "/B" and "/BL".
int64_t CleanFile(const std::string& inputName, const std::string& outputName,
                  const std::string& outputFormat, std::string& errorDescription,
                  int32_t blockedRecordLength, const OpenedFiles* opened = nullptr);


// The longest stretch of the input one scan covers: the scan records hold
// signed 32-bit offsets. Larger inputs are scanned as consecutive windows,
// each beginning where an interchange may begin and ending after the last
// interchange it closes; a single interchange of this length or more fails
// the job with 106 and its offset.
inline constexpr uint64_t ScanWindowLength = (uint64_t{1} << 31) - 1;
// The shortest window CleanFileInWindows takes.
inline constexpr uint64_t MinScanWindow = 4096;
// The records of one window's scan take at most this share of the window's
// length: 256 MiB for a full window, whatever the shape of the input. Where
// they would take more, the window ends early, at a set boundary, between
// groups or between interchanges, and the next one goes on with the
// interchange and group left open, so that the job's memory stays within
// that budget and the output is what one scan would give.
inline constexpr uint64_t RecordBudgetShare = 8;

// CleanFile with windows of `windowLength` bytes (held to MinScanWindow to
// ScanWindowLength) and a records' budget of windowLength /
// RecordBudgetShare: the same job, the same output and messages, so that the
// window edges and the budget's ends can be tried on small files.
int64_t CleanFileInWindows(const std::string& inputName, const std::string& outputName,
                           const std::string& outputFormat, std::string& errorDescription,
                           int32_t blockedRecordLength, uint64_t windowLength,
                           const OpenedFiles* opened = nullptr);

}  // namespace writer

#endif  // SEGSWEEP_WRITER_WRITER_H_
