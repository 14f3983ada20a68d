// The clean job: scans an X12 input, reports a failed scan with its position
// and the bytes around it, and writes every interchange again in the chosen
// layout, with the envelope trailers rebuilt from what the scan counted.
#ifndef SEGSWEEP_WRITER_WRITER_H_
#define SEGSWEEP_WRITER_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/system_error.h"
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

// How far past an offset LineAndColumn looks for an LF that makes the CRs
// before it part of the lines.
inline constexpr uint64_t LineRuleLookAhead = uint64_t{64} << 10;

// The line and column of the byte at `offset` in `input` (at most
// input.size(), the place after the last byte). Lines are counted by LF, or
// by CR when no LF lies before `offset` nor in the LineRuleLookAhead bytes
// from it, so that a CR LF counts once; the column counts bytes from the
// start of the line. Reads the bytes before `offset` many at a time; only
// when none of them is an LF but some are CRs, also at most
// LineRuleLookAhead bytes after it, up to the first LF. Meant for the paths
// that print an offset, not for every segment. 64-bit throughout; never
// fails.
TextPosition LineAndColumn(std::string_view input, uint64_t offset);
// The same for the bytes of a mapped input, whose pages are let go of
// (ReleasePages) as they are counted.
TextPosition LineAndColumn(const platform::MappedFile& input, uint64_t offset);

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

// What a split cuts the input into: a piece per interchange, per functional
// group or per transaction set, each piece a complete interchange.
enum class SplitLevel { Interchange, Group, Set };

// One piece of a split, as the split pass tells it.
struct SplitPiece {
  // Where it came from: its interchange's number in the input, its group's
  // in that interchange and its set's in that group, each from 1. A level
  // finer than the split's is 0, and so is a group or set number where
  // there is none (an interchange without groups, a group without sets).
  int64_t interchange = 0;
  int64_t group = 0;
  int64_t set = 0;
  // Its control numbers as the input holds them: ISA13, the GS06 of its
  // group and the ST02 of its set; empty where it has no group or set.
  std::string isa13;
  std::string gs06;
  std::string st02;
  // The bytes of the input it holds: from the first byte of its ISA, GS or
  // ST (the finest envelope it stands for) through the terminator of that
  // envelope's IEA, GE or SE; the length is known at its end.
  uint64_t offset = 0;
  uint64_t length = 0;
  // The segments written into it; known at its end.
  int64_t segments = 0;
};

// Where the split pass tells where each piece begins and ends in the bytes
// it hands to its OutputSink: every byte handed on between a piece's Begin
// and its End is that piece's, and none is handed on outside a piece. Each
// returns false when the piece cannot be had, and the pass then stops. The
// piece is valid only during the call.
struct PieceSink {
  void* context = nullptr;
  bool (*Begin)(void* context, const SplitPiece& piece) = nullptr;
  bool (*End)(void* context, const SplitPiece& piece) = nullptr;
};

// What a split keeps from one call of SplitInterchanges to the next, for
// inputs scanned as consecutive windows. Starts as the default value.
struct SplitState {
  int64_t interchanges = 0;  // interchanges begun so far
  int64_t groups = 0;        // groups begun so far in the current interchange
  int64_t sets = 0;          // sets begun so far in the current group
  // The current interchange's TA1s and group's GS, as the input holds them,
  // which every piece cut from them repeats.
  std::vector<std::string> ta1s;
  std::string gs;
  // A piece that the previous call left open, which this one goes on with.
  bool open = false;
  SplitPiece piece;
  uint64_t recordFill = 0;  // the bytes of its blocked record left open
};

// Writes every interchange of a successful scan of `input` (which begins
// at `base` in the whole input) as pieces at `level`, from the same bytes
// and records and with the same segments, segment ends and records as
// StreamInterchanges writes them. Each piece is a complete interchange:
// the ISA and its TA1s, the GS of its group, its sets, a GE rebuilt for it
// (GE01 the sets in it, GE02 the GS06 text) and an IEA rebuilt for it
// (IEA01 the groups in it, IEA02 ISA13); in the blocked layouts it begins
// and ends whole records. An interchange without groups is a piece of its
// own at the finer levels, and so is a group without sets at the set level:
// nothing of the input's envelopes is lost. The result's segmentsWritten
// counts all the pieces' segments. Requires: as for StreamInterchanges;
// `state` as the call for the window before this one left it.
StreamResult SplitInterchanges(std::string_view input, uint64_t base, const ScanRecords& records,
                               SplitLevel level, Layout layout, int32_t blockedRecordLength,
                               OutputSink sink, PieceSink pieces, SplitState* state);

// The most pieces' numbers of each kind an input's names must hold: its
// interchanges, the most groups in one of them, the most sets in one group.
struct SplitCounts {
  int64_t interchanges = 0;
  int64_t groups = 0;
  int64_t sets = 0;
};

// Adds what the records of one window of a successful scan hold.
void AddSplitCounts(const ScanRecords& records, SplitCounts* counts);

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

// The caller's side of a clean job: what the job tells as it goes (its
// lines, its notices, its progress) and the one thing it asks (whether to
// stop). Every call comes from the thread that runs the job, in order; a
// line is given without its line end and is valid only during the call.
// The defaults drop lines and progress and never stop; Text and Notice go
// to Line unless a caller tells them apart.
class JobObserver {
 public:
  virtual ~JobObserver() = default;
  // A line of the job's own.
  virtual void Line(std::string_view line) { static_cast<void>(line); }
  // A line that quotes the input's bytes around an error, whose own CR and
  // LF are to be shown as line breaks.
  virtual void Text(std::string_view text) { Line(text); }
  // A line that tells the user that the output differs from the input
  // (segments left out, a terminator added), which a quiet caller still
  // shows.
  virtual void Notice(std::string_view line) { Line(line); }
  // Now and then (every few MiB) how far the job has come: `done` of the
  // input's `total` bytes, in the check (`writing` false) or in the writing
  // of the output.
  virtual void Progress(bool writing, uint64_t done, uint64_t total) {
    static_cast<void>(writing), static_cast<void>(done), static_cast<void>(total);
  }
  // Asked between two windows of a long check: true stops the job (a signal
  // arrived).
  virtual bool StopNow() { return false; }
  // The records of each stretch of the input that holds interchanges, as
  // soon as the job has checked it: where it begins in the input, its bytes
  // and the records of its scan (offsets relative to `start`), valid only
  // during the call. The stretches come in order; an interchange that the
  // records' budget cut is continued in the next one (options.carriedIn;
  // see WalkRecords). A job that must begin its check again tells them
  // again from the one at 0.
  virtual void WindowChecked(uint64_t start, std::string_view bytes,
                             const scanengine::ScanRecords& records) {
    static_cast<void>(start), static_cast<void>(bytes), static_cast<void>(records);
  }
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

// Where a split job's pieces go: a file of the caller's for each piece,
// prepared (platform::OutputFile::Prepare) but not opened, which the job
// opens, writes, finishes and, once every piece is written, publishes, or
// else discards: all the pieces of an input appear, or none.
struct PieceFiles {
  void* context = nullptr;
  // The file for `piece` (its numbers as SplitPiece gives them; `counts`
  // the most of each kind the input holds, so that names can be of one
  // width), with its name as the job's lines give it in *name; null, with
  // *reason, when the piece can have none. It stays the caller's and lives
  // as long as the job.
  platform::OutputFile* (*Prepare)(void* context, const SplitPiece& piece,
                                   const SplitCounts& counts, std::string* name,
                                   platform::SystemError* reason) = nullptr;
  // Told of each piece once it is written whole (its length and segments
  // known); may be null.
  void (*Written)(void* context, const SplitPiece& piece) = nullptr;
};

// The same checks for `bytes`, an input that the caller holds in memory:
// 103 when it holds fewer than 105 bytes, else 0 with *input viewing them
// (MappedFile::ViewBytes). The bytes stay the caller's, unchanged while the
// view is used.
scanengine::ScanStatus ViewInput(std::string_view bytes, platform::MappedFile* input);

// What tells an interchange from every other of a run, taken from the fixed
// fields of its ISA as they stand: ISA05, ISA06 (the sender), ISA07, ISA08
// (the receiver) and ISA13, one after the other without separators.
// A key is a fixed array, so that a run of many interchanges holds no
// allocation per interchange.
inline constexpr size_t InterchangeKeySize = 2 + 15 + 2 + 15 + 9;
using InterchangeKey = std::array<char, InterchangeKeySize>;

// The key of the interchange whose ISA (105 bytes) is `isa`.
InterchangeKey KeyOfInterchange(std::string_view isa);

// One interchange of an input as a run's ledger keeps it, and one the ledger
// had seen in an earlier input: `index` into the list looked up, and where.
struct InterchangeSighting {
  InterchangeKey key;
  uint64_t offset = 0;
};
struct EarlierSighting {
  size_t index = 0;
  std::string input;
  uint64_t offset = 0;
};

// The interchanges of the other inputs of a run. Look is called once, when
// the input has passed its check and before anything is said or written,
// with each interchange of the input once (where it first stands), in file
// order; it appends to *earlier those an earlier input of the run holds and
// keeps the rest for the inputs after this one. It may wait for the earlier
// inputs' checks. A null Look: the job is the only input.
struct InterchangeLedger {
  void* context = nullptr;
  void (*Look)(void* context, const std::vector<InterchangeSighting>& interchanges,
               std::vector<EarlierSighting>* earlier) = nullptr;
};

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
  // PrepareStandardOutput) but not opened; may be null for checkOnly or
  // with outputSink.
  platform::OutputFile* output = nullptr;
  // In place of `output`: the sink that takes the output's bytes, in order,
  // for a caller that keeps them in memory. They are the output only when
  // the job ends Cleaned; a Write that returns false fails the job with
  // OutputFailed. The input is checked whole before the first byte goes out.
  const OutputSink* outputSink = nullptr;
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
  // The output, where it is replaced whole, is finished as one of many
  // (platform::OutputFile::Finishing::Among) and left under its temporary
  // name: the caller flushes it together with others and publishes it, and
  // the job's result holds only once that succeeded. Any other output is
  // committed as ever.
  bool publishLater = false;
  // A split: the input written as pieces at `splitLevel`, each to the file
  // `pieces` prepares for it, in place of `output` (which may be null). The
  // whole input is checked before the first piece is made; the pieces are
  // published only when every one of them is written and the input is
  // unchanged, and on every failure none appears and an old file under a
  // piece's name keeps its content.
  bool split = false;
  SplitLevel splitLevel = SplitLevel::Interchange;
  PieceFiles pieces;
  // Every trailer that disagrees with what it closes and every interchange
  // seen before (in the input or, through `ledger`, in an earlier input of
  // the run) fails the job with 125 to 129 at the first of them, and no
  // output is made. Otherwise the trailers are rebuilt and the job says so.
  bool strict = false;
  InterchangeLedger ledger;
  // Told the job's lines and progress, and the records of each window it
  // checked, and asked whether to stop; null for a job that says nothing and
  // never stops. Requires: it outlives the job.
  JobObserver* observer = nullptr;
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

// An SE whose segment count (SE01) disagrees with the segments counted: its
// text is no number in digits, or another number. The SE is
// written as it stands.
struct SeMismatch {
  uint64_t offset = 0;  // where the SE begins
  std::string se01;     // SE01 as the SE holds it
  int64_t counted = 0;
};

// A trailer that disagrees with what it closes: its count (IEA01, GE01,
// SE01) is no number or not the number of groups, sets or segments counted,
// or its control number (IEA02, GE02, SE02) is not its header's (ISA13,
// GS06, ST02), byte for byte.
struct Disagreement {
  std::string segment;  // "IEA", "GE" or "SE"
  uint64_t offset = 0;  // where the trailer begins
  std::string input;    // the trailer, line breaks left out, without its terminator
  bool countDisagrees = false;
  bool controlDisagrees = false;
  std::string count;          // its first element as the input holds it
  std::string controlNumber;  // its second element as the input holds it
  int64_t counted = 0;        // the groups, sets or segments counted
  std::string headerControl;  // the header's control number: ISA13, GS06 or ST02
  std::string agreeing;       // the trailer with both: "GE*2*17"
};

// An interchange seen before in the run: same sender, receiver and ISA13.
struct InterchangeAgain {
  uint64_t offset = 0;        // where this one's ISA begins
  std::string controlNumber;  // ISA13
  std::string sender;         // ISA05 "/" ISA06, the blanks after ISA06 left out
  std::string receiver;       // ISA07 "/" ISA08 likewise
  // Where it was seen first: this input (earlierInput false, firstInput its
  // name as the job's lines show it) or an earlier input of the run.
  bool earlierInput = false;
  std::string firstInput;
  uint64_t firstOffset = 0;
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
  // Every trailer that disagrees, in file order, and every interchange seen
  // before, in file order.
  std::vector<Disagreement> disagreements;
  std::vector<InterchangeAgain> interchangesAgain;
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
  // Where in the input the offending segment (for 106 the interchange too
  // large to scan, for 105 the envelope the end left open) begins; NoOffset
  // when there is none.
  uint64_t offset = NoOffset;
  // The failure as the error log records it, at most MaxDescription
  // characters; empty for Cleaned, TooFewSegments and Stopped.
  std::string description;
  // For OutputFailed on a file: the output's failure as the platform
  // reported it, which the description words (its number 0 when the
  // failure was none of the system's).
  platform::SystemError outputError;
  CleanFacts facts;
};

// Runs the clean job: scans the mapped input and, when the scan succeeds,
// streams its interchanges from the same view to the output in the
// request's layout (the blocked ones cut into records as they are
// written). Tells its progress and failures to request.observer,
// beginning with "Cleaning file...". Never throws; the result says what happened.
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
// tells `observer` (when given) what Clean tells, opens the input
// (OpenInput), prepares the output by its name and runs Clean with no
// fewest segments and no other inputs, strict when asked, with windows
// bounded by `cachedWindowLength` bytes. Requires: as for Clean.
CleanResult CleanFile(const std::string& inputName, const std::string& outputName, Layout layout,
                      int32_t recordLength, JobObserver* observer = nullptr,
                      uint64_t windowLength = LargestScanLength, bool strict = false,
                      uint64_t cachedWindowLength = CachedWindowLength);

}  // namespace writer

#endif  // SEGSWEEP_WRITER_WRITER_H_
