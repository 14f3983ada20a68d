// The envelope scan: one forward pass over the input that reads every
// segment inside an interchange, checks the nesting of the envelope segments
// and fills the caller's record arrays.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/buffered_writer.h"
#include "platform/system_error.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_internal.h"

namespace scanengine {
namespace {

constexpr int ElementSlots = 51;
constexpr int32_t SetArrayGrowth = 200;
// How far the scan goes between two calls of ScanOptions::passed.
constexpr int64_t PassedStep = int64_t{16} << 20;
// The most bytes one stretch read with the structural index passes over
// before the scan loop takes its turn again.
constexpr int64_t StretchLength = int64_t{1} << 20;
// Index blocks computed at a time.
constexpr int64_t IndexBatch = 16;

// The bytes an array of `size` elements of `T` takes, counted as a
// vector grown by doubling holds them: the same for every scan of the same
// bytes, whatever storage an earlier scan left the arrays with.
template <typename T>
uint64_t HeldBytes(size_t size) {
  return size == 0 ? 0 : std::bit_ceil(size) * sizeof(T);
}

// Whether the segment whose first four bytes (in memory order) are `head`,
// the first a capital letter or digit, has an ID of at most three capital
// letters and digits, ended by the separator or the terminator.
inline bool IsShortValidId(uint32_t head, char separator, char terminator) {
  for (int k = 1; k < 4; ++k) {
    const char c = static_cast<char>(head >> (8 * k));
    if (c == separator || c == terminator) return true;
    if (!StartsSegment(static_cast<unsigned char>(c))) return false;
  }
  return false;
}

// What the first byte of a segment in a set calls for before the segment
// can be counted without a look of its own: a byte that starts no segment
// stops the count; an envelope or binary ID begins with one of B, G, I, S
// and T; a detail ID with its own first letter.
constexpr uint8_t LookStop = 1;
constexpr uint8_t LookEnvelope = 2;
constexpr uint8_t LookDetail1 = 4;
constexpr uint8_t LookDetail2 = 8;

// The envelope segment IDs the scanner dispatches on.
enum class SegmentKind { Other, Isa, Iea, Ta1, Gs, Ge, St, Se };

SegmentKind KindOf(std::string_view id) {
  if (id.size() == 2) {
    if (id[0] == 'G') {
      if (id[1] == 'S') return SegmentKind::Gs;
      if (id[1] == 'E') return SegmentKind::Ge;
    } else if (id[0] == 'S') {
      if (id[1] == 'T') return SegmentKind::St;
      if (id[1] == 'E') return SegmentKind::Se;
    }
  } else if (id.size() == 3) {
    if (id == "ISA") return SegmentKind::Isa;
    if (id == "IEA") return SegmentKind::Iea;
    if (id == "TA1") return SegmentKind::Ta1;
  }
  return SegmentKind::Other;
}

// NumberFromElement, without a call for the common case of a few digits.
inline int32_t ElementNumber(std::string_view text) {
  if (text.empty() || text.size() > 9) return NumberFromElement(text);
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return NumberFromElement(text);
    value = value * 10 + (c - '0');
  }
  return value;
}

// Segment IDs are two or three characters, too short for a library compare.
bool SameId(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Detail segment IDs counted per transaction set identifier.
void AssignDetailIds(TransactionSetRecord& set) {
  const char* first = "";
  const char* second = "";
  switch (NumberFromElement(TerminatedText(set.SetId, sizeof set.SetId))) {
    case 850: first = "PO1"; break;
    case 856: first = "HL"; second = "LIN"; break;
    case 810: first = "IT1"; second = "SAC"; break;
    case 835: first = "CLP"; second = "SVC"; break;
    case 837: first = "CLM"; second = "LX"; break;
    case 997: first = "AK2"; second = "AK3"; break;
    case 276:
    case 277: first = "TRN"; second = "SVC"; break;
    case 270: first = "EQ"; break;
    case 271: first = "EB"; break;
    default: break;
  }
  SetTerminatedText(set.DetailId1, sizeof set.DetailId1, first);
  SetTerminatedText(set.DetailId2, sizeof set.DetailId2, second);
}

// The optional file that receives every segment read, one per line.
struct SegmentFile {
  platform::BufferedWriter writer;
  std::string_view lineEnd = "\r\n";

  void ChooseLineEnd(unsigned char terminator) {
    lineEnd = terminator == '\r' ? "\n" : "\r\n";
  }
  void WriteLine(std::string_view text, unsigned char terminator) {
    writer.Write(text);
    writer.Write(static_cast<char>(terminator));
    writer.Write(lineEnd);
  }
};

class Scanner {
 public:
  Scanner(const unsigned char* buffer, int64_t length, InterchangeArray& interchanges,
          Ta1Array& ta1s, GroupArray& groups, TransactionSetArray& sets,
          ScanControlBlock& block, const ScanProgressTarget* progress,
          SegmentFile* segmentFile, const ScanOptions& options, ScanNotes& notes)
      : buffer_(buffer), length_(length), interchanges_(interchanges), ta1s_(ta1s),
        groups_(groups), sets_(sets), block_(block),
        progress_(block.NotifyWindow != 0 ? progress : nullptr),
        segmentFile_(segmentFile), options_(options), notes_(notes),
        index_(IndexFunctionOf(options.kernel)) {}

  ScanStatus Run();

 private:
  void ResumeCarried();
  uint64_t HeldBytesWith(SegmentKind kind) const;
  bool EndsForBudget(SegmentKind kind, int64_t start) const;
  void LeaveOpen(int64_t start);
  bool KeptWhole(int64_t offset) const;
  void SearchPass();
  void SegmentPass();
  void StartInterchange();
  bool IndexedStretch();
  bool ClassifiedRun(int64_t stop, int64_t* segments, int32_t* details1, int32_t* details2,
                     int64_t* lastStart);
  void LooksFor(std::string_view detailId1, std::string_view detailId2);
  int64_t NextTerminator(int64_t from, int64_t indexed, bool* lineBreak);
  // The masks of block `block`, which lies in the indexed bytes.
  const BlockMasks& MasksAt(int64_t block) {
    if (static_cast<uint64_t>(block - batchFirst_) >= static_cast<uint64_t>(batchCount_))
      IndexFrom(block);
    return masks_[block - batchFirst_];
  }
  void IndexFrom(int64_t block);
  // The first byte at or after `from` that is no line break: from the index
  // within its first `indexed` bytes, byte by byte past them.
  int64_t SkipLineBreaks(int64_t from, int64_t indexed) {
    constexpr int64_t Size = static_cast<int64_t>(IndexBlockSize);
    if (from < indexed) {
      const uint64_t others = ~MasksAt(from / Size).lineBreaks >> (from % Size);
      if (others != 0) return from + std::countr_zero(others);
    }
    while (from < length_ && IsLineBreak(buffer_[from])) ++from;
    return from;
  }
  // Whether the bytes [from, to) between two segments of the open set are a
  // separator, the same as after its first terminator.
  bool FitsSetGap(int64_t from, int64_t to) {
    int code = -1;
    if (to == from) {
      code = static_cast<int>(SetShape::NoSeparator);
    } else if (to == from + 1) {
      if (buffer_[from] == '\r') code = static_cast<int>(SetShape::Cr);
      if (buffer_[from] == '\n') code = static_cast<int>(SetShape::Lf);
    } else if (to == from + 2 && buffer_[from] == '\r' && buffer_[from + 1] == '\n') {
      code = static_cast<int>(SetShape::CrLf);
    }
    if (code < 0) return false;
    if (setGap_ < 0) setGap_ = code;
    return setGap_ == code;
  }
  void TrackSetShape(SegmentKind kind, bool wasInSet, int64_t start, bool lineBreak);
  bool NextSegment(int64_t* start, std::string_view* text, bool* lineBreak);
  std::string_view SegmentId(std::string_view text, bool lineBreak);
  SegmentKind HeadKind(int64_t at, bool* valid) const;
  const char* ControlSegmentEnd(const char* segment, const char* end, bool* lineBreak) const;
  void CountSegment(SegmentKind kind, std::string_view id, int64_t start, size_t rawLength);
  void AddTa1(int32_t start32);
  void OpenGroup(int32_t start32);
  void OpenSet(int32_t start32, std::string_view setId, std::string_view control);
  void CloseSet(int32_t end32, std::string_view count);
  bool QuickSetEdge();
  bool CheckOutside(int64_t begin, int64_t end, int nextTerminator);
  void StopAt(ScanStatus status, int64_t offset);
  bool ConvertedDelimiters(const AcceptedIsa& isa, int64_t offset) const;
  int64_t ConvertedIsa() const;
  bool IsCompleteIea(const char* text, size_t length);
  ScanStatus OutsideFault(int64_t start) const;
  void StopAtEnd(OpenEnvelope open, int64_t offset);
  ScanStatus NestingStatus(SegmentKind kind) const;
  void ApplyEnvelope(SegmentKind kind, int64_t start, int64_t end);
  void SplitElements(std::string_view text);
  void ProgressStep();
  void ProgressFinal();

  InterchangeRecord& interchange() { return interchanges_[interchangeCount_]; }
  GroupRecord& group() { return groups_[groupCount_]; }
  TransactionSetRecord& set() { return sets_[setCount_]; }

  const unsigned char* buffer_;
  int64_t length_;
  InterchangeArray& interchanges_;
  Ta1Array& ta1s_;
  GroupArray& groups_;
  TransactionSetArray& sets_;
  ScanControlBlock& block_;
  const ScanProgressTarget* progress_;
  SegmentFile* segmentFile_;
  const ScanOptions& options_;
  ScanNotes& notes_;
  const IndexBlocksFunction index_;

  int64_t position_ = 0;
  // Where the bytes outside interchanges that the search is passing over
  // began: the start of the buffer or the byte after an IEA's terminator.
  int64_t outsideStart_ = 0;
  // Segments of the current interchange outside any set, and the first.
  int64_t leftOut_ = 0;
  int64_t firstLeftOut_ = -1;
  int64_t firstLeftOutLength_ = 0;
  bool inInterchange_ = false;
  bool inGroup_ = false;
  bool inSet_ = false;
  bool stopped_ = false;
  // The current interchange gets no end for the budget inside it.
  bool keepWhole_ = false;
  // The carried interchange had a group in an earlier scan.
  bool resumedWithGroups_ = false;
  int64_t nextPassed_ = PassedStep;
  int32_t interchangeCount_ = 0;
  int32_t ta1Count_ = 0;
  int32_t groupCount_ = 0;
  int32_t setCount_ = 0;
  unsigned char terminator_ = 0;
  unsigned char elementSeparator_ = 0;
  // Detail IDs of the current set, kept beside the record for the hot path,
  // and as the first bytes of a segment that has them for its ID.
  std::string_view detailId1_;
  std::string_view detailId2_;
  // The SetId whose detail IDs the fields below hold (DetailId1, then
  // DetailId2), which the next set with the same SetId takes as they are;
  // at first none (a SetId's last byte is NUL).
  char detailsOf_[4] = {0, 0, 0, 1};
  char detailIds_[8] = {};
  // HeldBytesWith(St), and the counts it was taken at (see EndsForBudget).
  mutable uint64_t heldWithSt_ = 0;
  mutable size_t heldWithStKey_[7] = {~size_t{0}};
  // The ST02 of the open set as QuickSetEdge read it (offset and length),
  // and the set's record number; 0 when it read none.
  int64_t stControl_ = 0;
  int64_t stControlLength_ = 0;
  int32_t stControlSet_ = 0;
  struct DetailHead {
    uint32_t bytes = 0;
    uint32_t mask = 0;  // 0: no ID
    int size = 0;
    void Take(std::string_view id) {
      bytes = 0;
      mask = 0;
      size = static_cast<int>(id.size());
      for (int k = 0; k < size; ++k) {
        bytes |= static_cast<uint32_t>(static_cast<unsigned char>(id[static_cast<size_t>(k)]))
                 << (8 * k);
        mask |= uint32_t{0xFF} << (8 * k);
      }
    }
    // Whether the segment whose first four bytes (in memory order) are
    // `head` has this ID: its bytes, then the separator or the terminator.
    bool Matches(uint32_t head, char separator, char terminator) const {
      if (mask == 0 || (head & mask) != bytes) return false;
      const char after = static_cast<char>(head >> (8 * size));
      return after == separator || after == terminator;
    }
  };
  DetailHead detail1_;
  DetailHead detail2_;
  ScanStatus status_ = StatusNoError;
  ScanStatus nestingError_ = 0;
  int32_t lastPercent_ = 0;
  // Hold a segment's text and its ID when CR or LF bytes must be left out
  // of them; segments without them are read in place. Grow as needed.
  std::string segmentText_;
  std::string idText_;
  std::string_view elements_[ElementSlots];
  int filledSlots_ = ElementSlots;
  // The current interchange's sets are read with the structural index, and
  // their shape can be plain at all (a terminator that starts a segment or
  // is a line break makes none).
  bool indexed_ = false;
  bool plainTerminator_ = false;
  // The open set's bytes are plain so far; the separator code after its
  // first terminator (a SetShape), -1 before it; its last terminator.
  bool setPlain_ = false;
  int setGap_ = -1;
  int64_t lastEnd_ = 0;
  // Index blocks [batchFirst_, batchFirst_ + batchCount_) of the buffer,
  // block k covering bytes [64k, 64k + 64), for the current terminator.
  int64_t batchFirst_ = 0;
  int64_t batchCount_ = 0;
  BlockMasks masks_[IndexBatch];
  // What the first byte of a segment in the open set calls for (Look flags),
  // for the detail IDs it was made for.
  uint8_t looks_[256] = {};
  char looksFor_[8] = {'\x01'};
};

ScanStatus Scanner::Run() {
  segmentText_.reserve(SegmentBufferSize);
  if (options_.carriedIn.open) ResumeCarried();
  while (position_ < length_ && !stopped_) {
    block_.ScanOffset = static_cast<int32_t>(position_);
    if (progress_ != nullptr) ProgressStep();
    if (options_.passed != nullptr && position_ >= nextPassed_) {
      options_.passed(options_.passedContext, position_);
      nextPassed_ = position_ + PassedStep;
    }
    if (inInterchange_) {
      if (!(indexed_ && (QuickSetEdge() || (inSet_ && IndexedStretch())))) SegmentPass();
    } else {
      SearchPass();
    }
  }
  if (!stopped_ && inInterchange_) StopAtEnd(OpenEnvelope::Set, 0);
  if (!stopped_ && options_.endsInput && (interchangeCount_ > 0 || options_.afterInterchanges))
    CheckOutside(outsideStart_, length_, -1);
  if (progress_ != nullptr) ProgressFinal();
  if (nestingError_ == 0 && setCount_ > 0) {
    // Cut to size only: the storage stays for the caller's next scan.
    sets_.resize(static_cast<size_t>(setCount_) + 1);
    notes_.setShapes.resize(sets_.size());
    notes_.trailerAgrees.resize(sets_.size());
  }
  if (nestingError_ != 0) return nestingError_;
  // An ISA cut off after the interchanges of an earlier window is an end
  // inside an interchange, not a want of one.
  if (interchangeCount_ == 0 && (status_ == StatusNoError || !options_.afterInterchanges)) {
    // An input written in another encoding holds no ISA of bytes; it is
    // told for what it is.
    size_t foreign = 0;
    // Only over the whole input: a window's bytes are not all of it.
    switch (options_.afterInterchanges || !options_.endsInput
                ? ForeignEncoding::None
                : FindForeignEncoding(reinterpret_cast<const char*>(buffer_),
                                      static_cast<size_t>(length_), &foreign)) {
      case ForeignEncoding::None:
        if (const int64_t converted = options_.endsInput ? ConvertedIsa() : -1; converted >= 0) {
          block_.ScanOffset = static_cast<int32_t>(converted);
          return StatusConvertedToUtf8;
        }
        break;
      case ForeignEncoding::Utf16LittleEndian:
      case ForeignEncoding::Utf16BigEndian:
        block_.ScanOffset = static_cast<int32_t>(foreign);
        return StatusUtf16Input;
      case ForeignEncoding::Ebcdic:
        block_.ScanOffset = static_cast<int32_t>(foreign);
        return StatusEbcdicInput;
    }
    return StatusNoInterchange;
  }
  return status_;
}

// Takes up the interchange, and its group, that an earlier scan left open.
void Scanner::ResumeCarried() {
  const OpenInterchange& carried = options_.carriedIn;
  interchangeCount_ = 1;
  interchanges_.resize(2);
  InterchangeRecord& record = interchange();
  record = carried.interchange;
  record.FirstTa1 = 0;
  record.Ta1Count = 0;
  record.FirstGroup = 0;
  terminator_ = static_cast<unsigned char>(record.SegmentTerminator);
  elementSeparator_ = static_cast<unsigned char>(record.IsaSegment[3]);
  StartInterchange();
  inInterchange_ = true;
  keepWhole_ = KeptWhole(record.Offset);
  resumedWithGroups_ = record.GroupCount > 0 || carried.inGroup;
  leftOut_ = carried.leftOut;
  firstLeftOut_ = carried.firstLeftOut;
  firstLeftOutLength_ = carried.firstLeftOutLength;
  if (carried.inGroup) {
    groupCount_ = 1;
    groups_.resize(2);
    group() = carried.group;
    group().Interchange = 1;
    group().FirstSet = 0;
    record.FirstGroup = 1;
    inGroup_ = true;
  }
}

bool Scanner::KeptWhole(int64_t offset) const {
  return std::find(options_.keptWhole.begin(), options_.keptWhole.end(), offset) !=
         options_.keptWhole.end();
}

// The bytes the records and the notes' arrays take once the record that a
// header of `kind` begins is added.
uint64_t Scanner::HeldBytesWith(SegmentKind kind) const {
  auto grown = [&](SegmentKind which, size_t size) {
    return size + (kind == which ? 1 : 0);
  };
  // The set array grows in steps (see ApplyEnvelope).
  const size_t sets =
      static_cast<size_t>(setCount_) + 2 > sets_.size() && kind == SegmentKind::St
          ? static_cast<size_t>(setCount_) + SetArrayGrowth + 2
          : sets_.size();
  return HeldBytes<InterchangeRecord>(
             grown(SegmentKind::Isa, static_cast<size_t>(interchangeCount_) + 1)) +
         HeldBytes<Ta1Record>(grown(SegmentKind::Ta1, static_cast<size_t>(ta1Count_) + 1)) +
         HeldBytes<int32_t>(grown(SegmentKind::Ta1, notes_.ta1Offsets.size())) +
         HeldBytes<GroupRecord>(grown(SegmentKind::Gs, static_cast<size_t>(groupCount_) + 1)) +
         HeldBytes<TransactionSetRecord>(sets) + HeldBytes<SetShape>(sets) +
         HeldBytes<uint8_t>(sets) +
         HeldBytes<int32_t>(notes_.binarySets.size());
}

// True when the scan ends for the budget in front of the header of `kind`
// at `start`.
bool Scanner::EndsForBudget(SegmentKind kind, int64_t start) const {
  if ((options_.recordBudget == 0 && options_.byteBudget == 0) || start == 0) return false;
  if (kind != SegmentKind::Isa) {
    // A misplaced header fails the scan where it stands.
    if (keepWhole_ || NestingStatus(kind) != 0) return false;
    const InterchangeRecord& current = interchanges_[interchangeCount_];
    if (kind == SegmentKind::Ta1 && (current.GroupCount > 0 || current.FirstGroup != 0))
      return false;
  }
  // A scan that holds no interchange yet goes on to its first one.
  if (options_.byteBudget != 0 && static_cast<uint64_t>(start) >= options_.byteBudget &&
      interchangeCount_ > 0)
    return true;
  if (options_.recordBudget == 0) return false;
  if (kind != SegmentKind::St) return HeldBytesWith(kind) > options_.recordBudget;
  // Sets follow each other by the million: what an ST adds is counted again
  // only when one of the counts it depends on moved.
  const size_t key[] = {static_cast<size_t>(interchangeCount_), static_cast<size_t>(ta1Count_),
                        notes_.ta1Offsets.size(),              static_cast<size_t>(groupCount_),
                        sets_.size(),                          notes_.binarySets.size(),
                        static_cast<size_t>(setCount_) + 2 > sets_.size() ? size_t{1} : 0};
  static_assert(sizeof key == sizeof heldWithStKey_);
  if (std::memcmp(key, heldWithStKey_, sizeof key) != 0) {
    std::memcpy(heldWithStKey_, key, sizeof key);
    heldWithSt_ = HeldBytesWith(kind);
  }
  return heldWithSt_ > options_.recordBudget;
}

// Ends the scan for the budget at `start`, noting the interchange and group
// left open there.
void Scanner::LeaveOpen(int64_t start) {
  notes_.stopOffset = start;
  stopped_ = true;
  if (!inInterchange_) return;
  OpenInterchange& out = notes_.carriedOut;
  out.open = true;
  out.interchange = interchange();
  out.inGroup = inGroup_;
  if (inGroup_) {
    out.group = group();
    if (group().Offset < 0) {
      out.groupHeader = options_.carriedIn.groupHeader;
    } else {
      const char* at = reinterpret_cast<const char*>(buffer_) + group().Offset;
      const char* const end = reinterpret_cast<const char*>(buffer_ + length_);
      bool lineBreak = false;
      const char* stop = FindSegmentEnd(at, end, static_cast<char>(terminator_), &lineBreak);
      out.groupHeader.clear();
      AppendWithoutBreaks(at, stop, out.groupHeader);
    }
  }
  out.leftOut = leftOut_;
  out.firstLeftOut = firstLeftOut_;
  out.firstLeftOutLength = firstLeftOutLength_;
}

void Scanner::SearchPass() {
  const int64_t lastCandidate = length_ - IsaLength;  // 105 bytes must remain
  for (;;) {
    if (position_ > lastCandidate) {
      block_.ScanOffset = static_cast<int32_t>(position_);
      position_ = length_;
      return;
    }
    const void* hit = std::memchr(buffer_ + position_, 'I',
                                  static_cast<size_t>(lastCandidate - position_ + 1));
    if (hit == nullptr) {
      position_ = lastCandidate + 1;
      continue;
    }
    const int64_t candidate = static_cast<const unsigned char*>(hit) - buffer_;
    // A wrap may split the three letters.
    UnwrappedReader letters{buffer_, length_, candidate + 1};
    if (letters.Next() != 'S' || letters.Next() != 'A') {
      position_ = candidate + 1;
      continue;
    }
    block_.ScanOffset = static_cast<int32_t>(candidate);
    AcceptedIsa isa;
    switch (AcceptIsa(buffer_, length_, candidate, &isa)) {
      case IsaOutcome::NoRoom:
        position_ = length_;
        return;
      case IsaOutcome::Rejected:
        position_ = candidate + 1;
        continue;
      case IsaOutcome::Accepted:
        break;
    }
    // A terminator that may begin a UTF-8 character whose other bytes lie
    // past a window's end is told from a single byte in the next window.
    if (!options_.endsInput && isa.terminator >= 0xC2 && isa.terminator <= 0xF4 &&
        candidate + isa.occupied + 4 > length_) {
      position_ = length_;
      return;
    }
    if (CheckOutside(outsideStart_, candidate, isa.terminator)) return;
    if (ConvertedDelimiters(isa, candidate)) {
      StopAt(StatusConvertedToUtf8, candidate);
      return;
    }
    if (EndsForBudget(SegmentKind::Isa, candidate)) {
      LeaveOpen(candidate);
      position_ = length_;
      return;
    }
    keepWhole_ = KeptWhole(candidate);
    ++interchangeCount_;
    interchanges_.resize(static_cast<size_t>(interchangeCount_) + 1);
    InterchangeRecord& record = interchange();
    std::memset(&record, 0, sizeof record);
    record.Offset = static_cast<int32_t>(candidate);
    std::memcpy(record.IsaSegment, isa.text, IsaLength);
    record.SegmentTerminator = isa.terminator;
    record.SegmentCount = 1;
    terminator_ = isa.terminator;
    elementSeparator_ = isa.elementSeparator;
    StartInterchange();
    inInterchange_ = true;
    if (segmentFile_ != nullptr) {
      segmentFile_->ChooseLineEnd(terminator_);
      segmentFile_->WriteLine(std::string_view(isa.text, IsaLength), terminator_);
    }
    position_ = candidate + isa.occupied + 1;
    return;
  }
}

// True when the terminator of the accepted ISA at `offset`, or the
// sub-element separator before it, begins a multi-byte UTF-8 character whose
// other bytes follow: the input was converted to UTF-8 and its delimiters
// are no longer single bytes.
bool Scanner::ConvertedDelimiters(const AcceptedIsa& isa, int64_t offset) const {
  const int64_t at = offset + isa.occupied;
  if (Utf8CharacterAt(buffer_ + at, length_ - at) > 0) return true;
  const unsigned char subElement = static_cast<unsigned char>(isa.text[IsaLength - 1]);
  return subElement >= 0xC2 && subElement <= 0xF4 && (isa.terminator & 0xC0) == 0x80;
}

// The offset of the first ISA that looks like a header but is none because
// it holds a multi-byte UTF-8 character, -1 when there is none: in an input
// without any interchange, the sign that its only ones were converted.
int64_t Scanner::ConvertedIsa() const {
  for (int64_t at = 0; at + 3 < length_; ++at) {
    const void* hit = std::memchr(buffer_ + at, 'I', static_cast<size_t>(length_ - at));
    if (hit == nullptr) break;
    at = static_cast<const unsigned char*>(hit) - buffer_;
    if (at + 3 >= length_) break;
    if (buffer_[at + 1] != 'S' || buffer_[at + 2] != 'A' || !CanSeparateElements(buffer_[at + 3]))
      continue;
    AcceptedIsa isa;
    if (LooksLikeIsa(buffer_, length_, at) &&
        AcceptIsa(buffer_, length_, at, &isa) == IsaOutcome::Rejected &&
        HoldsUtf8Character(buffer_, length_, at))
      return at;
  }
  return -1;
}

void Scanner::StopAt(ScanStatus status, int64_t offset) {
  nestingError_ = status;
  block_.ScanOffset = static_cast<int32_t>(offset);
  stopped_ = true;
}

// True when the `length` bytes at `text` are, line breaks left out, a
// complete IEA of the current interchange: two elements, IEA01 not empty and
// IEA02 as many digits as its ISA13 holds, blanks around it allowed. Its
// number is rebuilt like any IEA's, so it need not be the ISA13's.
bool Scanner::IsCompleteIea(const char* text, size_t length) {
  std::string whole;
  AppendWithoutBreaks(text, text + length, whole);
  const char separator = static_cast<char>(elementSeparator_);
  const size_t first = whole.find(separator);
  const size_t second = first == std::string::npos ? first : whole.find(separator, first + 1);
  if (second == std::string::npos || whole.compare(0, first, "IEA") != 0 || second == first + 1)
    return false;
  auto digits = [](std::string_view element, size_t* count) {
    const size_t from = element.find_first_not_of(' ');
    const size_t to = element.find_last_not_of(' ');
    if (from == std::string_view::npos) return false;
    for (size_t k = from; k <= to; ++k)
      if (element[k] < '0' || element[k] > '9') return false;
    *count = to - from + 1;
    return true;
  };
  size_t controlDigits = 0;
  size_t isaDigits = 0;
  const std::string_view control = std::string_view(whole).substr(second + 1);
  const std::string_view isa13(interchange().IsaSegment + 90, 9);
  return control == isa13 || (digits(control, &controlDigits) && digits(isa13, &isaDigits) &&
                              controlDigits == isaDigits);
}

// Finds the segment at position_ and moves position_ past it: *start gets
// its first offset, *text its raw bytes without the terminator, *lineBreak
// whether they hold a CR or LF. Returns false, the scan stopped, when no
// whole segment is left or it cannot be read.
bool Scanner::NextSegment(int64_t* start, std::string_view* text, bool* lineBreak) {
  const char* const bufferStart = reinterpret_cast<const char*>(buffer_);
  const char* const bufferEnd = reinterpret_cast<const char*>(buffer_ + length_);
  const char separator = static_cast<char>(elementSeparator_);
  // Between segments stand only line breaks, blanks, tabs and empty
  // segments; any other byte begins one.
  int64_t at = position_;
  // A terminator that is a capital letter or digit begins a segment that
  // is refused as empty.
  const bool emptySkipped = !StartsSegment(terminator_);
  while (at < length_ &&
         ((emptySkipped && buffer_[at] == terminator_) || IsSegmentGap(buffer_[at])))
    ++at;
  if (at == length_) {
    block_.ScanOffset = static_cast<int32_t>(length_ - 1);
    StopAtEnd(OpenEnvelope::Set, 0);
    return false;
  }
  *start = at;
  // A segment that begins with the element separator has no ID.
  if (buffer_[at] == elementSeparator_) {
    StopAt(StatusNoSegmentId, at);
    return false;
  }
  bool validHead = true;
  const SegmentKind head = HeadKind(at, &validHead);
  if (!validHead) {
    StopAt(StatusInvalidSegmentId, at);
    return false;
  }
  block_.ScanOffset = static_cast<int32_t>(*start);
  const char* const segment = bufferStart + *start;
  const char* end = nullptr;
  const char* payload = nullptr;
  switch (*segment != 'B' ? BinarySegment::No
                          : FindBinaryPayload(segment, bufferEnd, separator,
                                              static_cast<char>(terminator_), &payload, &end)) {
    case BinarySegment::No:
      if (head == SegmentKind::Other) {
        end = FindSegmentEnd(segment, bufferEnd, static_cast<char>(terminator_), lineBreak);
      } else {
        end = ControlSegmentEnd(segment, bufferEnd, lineBreak);
        if (end == nullptr) {
          StopAt(StatusControlSegmentTooLong, *start);
          return false;
        }
      }
      break;
    case BinarySegment::Yes:
      // Only the bytes in front of the data can hold line breaks to leave out.
      FindSegmentEnd(segment, payload, static_cast<char>(terminator_), lineBreak);
      if (inSet_ && (notes_.binarySets.empty() || notes_.binarySets.back() != setCount_))
        notes_.binarySets.push_back(setCount_);
      setPlain_ = false;
      break;
    case BinarySegment::PastEnd:
      notes_.binaryPastEnd = true;
      [[fallthrough]];
    case BinarySegment::Invalid:
      StopAt(StatusInvalidBinary, *start);
      return false;
  }
  bool lastWithoutTerminator = false;
  if (end == bufferEnd && options_.endsInput && !inGroup_ &&
      IsCompleteIea(segment, static_cast<size_t>(end - segment))) {
    lastWithoutTerminator = true;
    // The interchange ends with the IEA's last character, not with line
    // breaks after it.
    while (IsLineBreak(static_cast<unsigned char>(end[-1]))) --end;
  } else if (end == bufferEnd || end == segment) {
    StopAtEnd(OpenEnvelope::Set, 0);
    return false;
  }
  *text = std::string_view(segment, static_cast<size_t>(end - segment));
  position_ = *start + static_cast<int64_t>(text->size()) + (lastWithoutTerminator ? 0 : 1);
  if (lastWithoutTerminator) notes_.terminatorAdded = true;
  return true;
}

// The kind of the segment that begins at `at` as far as its first bytes
// tell (line breaks left out): an envelope ID followed by the element
// separator, the terminator or the end. *valid becomes false when its first
// byte, or for an ID that begins as an envelope ID does, a byte of the ID
// among them is no capital letter or digit.
SegmentKind Scanner::HeadKind(int64_t at, bool* valid) const {
  // Envelope IDs begin with G, I, S or T; the rest of any other ID is
  // checked once the segment is read.
  const unsigned char first = buffer_[at];
  if (!StartsSegment(first)) {
    *valid = false;
    return SegmentKind::Other;
  }
  if (first != 'G' && first != 'I' && first != 'S' && first != 'T') return SegmentKind::Other;
  char id[4];
  int size = 0;
  bool ended = false;
  for (; at < length_ && size < 4; ++at) {
    const unsigned char c = buffer_[at];
    if (c == elementSeparator_ || c == terminator_) {
      ended = true;
      break;
    }
    if (IsLineBreak(c)) continue;
    if (!StartsSegment(c)) {
      *valid = false;
      return SegmentKind::Other;
    }
    id[size++] = static_cast<char>(c);
  }
  if (!ended && at < length_) return SegmentKind::Other;
  return KindOf(std::string_view(id, static_cast<size_t>(size)));
}

// The terminator that ends the envelope segment at `segment`, or `end` when
// the buffer ends first; null when more than LongestControlSegment
// characters (line breaks left out) stand before it. *lineBreak tells
// whether a CR or LF does.
const char* Scanner::ControlSegmentEnd(const char* segment, const char* end,
                                       bool* lineBreak) const {
  const char terminator = static_cast<char>(terminator_);
  int32_t characters = 0;
  *lineBreak = false;
  for (const char* p = segment; p < end; ++p) {
    if (*p == terminator) return p;
    if (*p == '\r' || *p == '\n') {
      *lineBreak = true;
    } else if (++characters > LongestControlSegment) {
      return nullptr;
    }
  }
  return end;
}

// The ID of the segment `text`, line breaks left out.
std::string_view Scanner::SegmentId(std::string_view text, bool lineBreak) {
  const char separator = static_cast<char>(elementSeparator_);
  if (!lineBreak) {
    // IDs are two or three characters: a plain loop beats a library search.
    size_t idEnd = 0;
    while (idEnd < text.size() && text[idEnd] != separator) ++idEnd;
    return text.substr(0, idEnd);
  }
  // Most segments need only their ID, so only that is gathered here
  // without the CR and LF bytes; the whole text follows when needed.
  idText_.clear();
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == separator) break;
    idText_.push_back(c);
  }
  return idText_;
}

// Counts a segment that passed its checks in its envelopes, and one outside
// every set among those the output leaves out.
void Scanner::CountSegment(SegmentKind kind, std::string_view id, int64_t start,
                           size_t rawLength) {
  ++interchange().SegmentCount;
  if (!inSet_ && kind == SegmentKind::Other) {
    if (leftOut_++ == 0) {
      firstLeftOut_ = start;
      firstLeftOutLength_ = static_cast<int64_t>(rawLength);
    }
  }
  if (inGroup_) ++group().SegmentCount;
  if (inSet_) {
    TransactionSetRecord& current = set();
    ++current.SegmentCount;
    if (kind == SegmentKind::Other && !detailId1_.empty()) {
      if (SameId(id, detailId1_)) {
        ++current.DetailCount1;
      } else if (!detailId2_.empty() && SameId(id, detailId2_)) {
        ++current.DetailCount2;
      }
    }
  }
}

void Scanner::SegmentPass() {
  int64_t start = 0;
  std::string_view text;
  bool lineBreak = false;
  if (!NextSegment(&start, &text, &lineBreak)) return;
  const size_t rawLength = text.size();
  const std::string_view id = SegmentId(text, lineBreak);
  if (!HasValidId(text, static_cast<char>(elementSeparator_))) {
    StopAt(StatusInvalidSegmentId, start);
    return;
  }
  const SegmentKind kind = KindOf(id);
  if (kind == SegmentKind::St || kind == SegmentKind::Gs || kind == SegmentKind::Ta1) {
    if (kind == SegmentKind::Ta1 && resumedWithGroups_ && interchangeCount_ == 1 && !inGroup_) {
      notes_.lateTa1 = true;
      stopped_ = true;
      return;
    }
    if (EndsForBudget(kind, start)) {
      LeaveOpen(start);
      return;
    }
  }

  if (lineBreak && (kind != SegmentKind::Other || segmentFile_ != nullptr)) {
    segmentText_.clear();
    AppendWithoutBreaks(text.data(), text.data() + text.size(), segmentText_);
    text = segmentText_;
  }
  if (segmentFile_ != nullptr) {
    size_t kept = text.size();
    while (kept > 0 && text[kept - 1] == ' ') --kept;
    segmentFile_->WriteLine(text.substr(0, kept), terminator_);
  }

  if (kind != SegmentKind::Other) {
    nestingError_ = NestingStatus(kind);
    if (nestingError_ != 0) {
      block_.ScanOffset = static_cast<int32_t>(start);
      stopped_ = true;
      return;
    }
  }

  const bool wasInSet = inSet_;
  CountSegment(kind, id, start, rawLength);
  if (kind != SegmentKind::Other) {
    SplitElements(text);
    ApplyEnvelope(kind, start, position_);
  }
  TrackSetShape(kind, wasInSet, start, lineBreak);
}

// The delimiters of a new interchange decide whether its sets can be read
// with the index and be plain.
void Scanner::StartInterchange() {
  plainTerminator_ = !StartsSegment(terminator_) && !IsLineBreak(terminator_);
  // A separator that can start a segment would have to be told from one
  // after a line break (no ID); the index leaves such interchanges alone.
  indexed_ = options_.useIndex && plainTerminator_ && !StartsSegment(elementSeparator_) &&
             segmentFile_ == nullptr && progress_ == nullptr;
  batchCount_ = 0;
}

// Makes looks_ for the open set's detail IDs (the second one counts only
// where there is a first), unless it was made for them.
void Scanner::LooksFor(std::string_view detailId1, std::string_view detailId2) {
  if (detailId1.empty()) detailId2 = std::string_view();
  char key[8] = {};
  detailId1.copy(key, 3);
  detailId2.copy(key + 4, 3);
  if (std::memcmp(key, looksFor_, sizeof key) == 0) return;
  std::memcpy(looksFor_, key, sizeof key);
  for (int c = 0; c < 256; ++c)
    looks_[c] = StartsSegment(static_cast<unsigned char>(c)) ? 0 : LookStop;
  for (unsigned char c : {'B', 'G', 'I', 'S', 'T'}) looks_[c] |= LookEnvelope;
  if (!detailId1.empty()) looks_[static_cast<unsigned char>(detailId1[0])] |= LookDetail1;
  if (!detailId2.empty()) looks_[static_cast<unsigned char>(detailId2[0])] |= LookDetail2;
}

// Follows the shape of the open set's bytes through the segment read last,
// which began at `start`, ended before position_ and was counted.
void Scanner::TrackSetShape(SegmentKind kind, bool wasInSet, int64_t start, bool lineBreak) {
  if (kind == SegmentKind::St && inSet_) {
    setPlain_ = plainTerminator_ && !lineBreak;
    setGap_ = -1;
    lastEnd_ = position_ - 1;
    return;
  }
  if (!wasInSet) return;
  setPlain_ = setPlain_ && !lineBreak && FitsSetGap(lastEnd_ + 1, start);
  lastEnd_ = position_ - 1;
  if (kind != SegmentKind::Se || !setPlain_) return;
  if (notes_.setShapes.size() < sets_.size()) notes_.setShapes.resize(sets_.size());
  notes_.setShapes[static_cast<size_t>(setCount_)] = static_cast<SetShape>(setGap_);
}

// Indexes the blocks from `block` on, as many as a batch holds.
void Scanner::IndexFrom(int64_t block) {
  batchFirst_ = block;
  batchCount_ = std::min(IndexBatch, length_ / static_cast<int64_t>(IndexBlockSize) - block);
  index_(reinterpret_cast<const char*>(buffer_) + block * static_cast<int64_t>(IndexBlockSize),
         static_cast<size_t>(batchCount_), static_cast<char>(terminator_), masks_);
}

// The first terminator at or after `from` in the first `indexed` bytes, -1
// when there is none; *lineBreak tells whether a CR or LF stands before it.
int64_t Scanner::NextTerminator(int64_t from, int64_t indexed, bool* lineBreak) {
  constexpr int64_t Size = static_cast<int64_t>(IndexBlockSize);
  bool seen = false;
  uint64_t keep = ~uint64_t{0} << (from % Size);
  for (int64_t block = from / Size; (block + 1) * Size <= indexed; ++block) {
    const BlockMasks& m = MasksAt(block);
    const uint64_t terminators = m.terminators & keep;
    if (terminators != 0) {
      const uint64_t before = (terminators & (~terminators + 1)) - 1;
      *lineBreak = seen || (m.lineBreaks & keep & before) != 0;
      return block * Size + std::countr_zero(terminators);
    }
    seen = seen || (m.lineBreaks & keep) != 0;
    keep = ~uint64_t{0};
  }
  return -1;
}

// Reads the segments of the open set from position_ on with the structural
// index, as long as each is one that SegmentPass would only count: no
// envelope segment, no binary one, an ID without line breaks, a terminator
// in the indexed bytes, and after it (line breaks left out) the next
// segment's first byte. Everything else is left to SegmentPass, at the
// position it would have come to itself. Returns false when it read none.
bool Scanner::IndexedStretch() {
  const char* const bytes = reinterpret_cast<const char*>(buffer_);
  const int64_t indexed = length_ / static_cast<int64_t>(IndexBlockSize) *
                          static_cast<int64_t>(IndexBlockSize);
  const int64_t stop = std::min(indexed, position_ + StretchLength);
  const char separator = static_cast<char>(elementSeparator_);
  int64_t segments = 0;
  int32_t details1 = 0;
  int32_t details2 = 0;
  int64_t lastStart = 0;
  for (int64_t start = SkipLineBreaks(position_, indexed);
       start < stop && StartsSegment(buffer_[start]);) {
    // Runs of ordinary segments are counted by their blocks' classes; the
    // loop below reads only those that need a look.
    if (ClassifiedRun(stop, &segments, &details1, &details2, &lastStart)) {
      start = SkipLineBreaks(position_, indexed);
      continue;
    }
    // Most segments end in the block they begin in.
    constexpr int64_t Size = static_cast<int64_t>(IndexBlockSize);
    const BlockMasks& m = MasksAt(start / Size);
    const uint64_t keep = ~uint64_t{0} << (start % Size);
    const uint64_t terminators = m.terminators & keep;
    bool lineBreak = false;
    int64_t end;
    if (terminators != 0) {
      end = start / Size * Size + std::countr_zero(terminators);
      lineBreak = (m.lineBreaks & keep & ((terminators & (~terminators + 1)) - 1)) != 0;
    } else {
      // An envelope segment is left to SegmentPass, which bounds its length.
      const unsigned char first = buffer_[start];
      bool validHead = true;
      if ((first == 'G' || first == 'I' || first == 'S' || first == 'T') &&
          HeadKind(start, &validHead) != SegmentKind::Other)
        break;
      end = NextTerminator(start, indexed, &lineBreak);
      if (end < 0) break;
    }
    const char* const text = bytes + start;
    const size_t length = static_cast<size_t>(end - start);
    // An ordinary segment whose ID holds no line break needs no ID of its
    // own: its first four bytes tell whether it is a detail segment.
    if (!lineBreak && start + 4 <= length_ && text[0] != 'B' && text[0] != 'G' &&
        text[0] != 'I' && text[0] != 'S' && text[0] != 'T') {
      uint32_t head;
      std::memcpy(&head, text, sizeof head);
      // An ID of anything but capital letters and digits fails in
      // SegmentPass, and so does one of four or more characters get read
      // there.
      if (!IsShortValidId(head, separator, static_cast<char>(terminator_))) break;
      if (detail1_.Matches(head, separator, static_cast<char>(terminator_))) {
        ++details1;
      } else if (detail2_.Matches(head, separator, static_cast<char>(terminator_))) {
        ++details2;
      }
      ++segments;
      setPlain_ = setPlain_ && FitsSetGap(lastEnd_ + 1, start);
      lastEnd_ = end;
      lastStart = start;
      position_ = end + 1;
      start = SkipLineBreaks(position_, indexed);
      continue;
    }
    size_t idEnd = 0;
    while (idEnd < length && text[idEnd] != separator) ++idEnd;
    if (lineBreak && std::any_of(text, text + idEnd, [](char c) {
          return IsLineBreak(static_cast<unsigned char>(c));
        }))
      break;
    const std::string_view id(text, idEnd);
    if (!IsValidSegmentId(id)) break;
    // Envelope IDs begin with G, I, S or T, binary ones with B.
    bool ordinary = true;
    switch (text[0]) {
      case 'B':
        ordinary = !SameId(id, "BIN") && !SameId(id, "BDS");
        break;
      case 'G':
      case 'I':
      case 'S':
      case 'T':
        ordinary = KindOf(id) == SegmentKind::Other;
        break;
      default:
        break;
    }
    if (!ordinary) break;
    ++segments;
    if (!detailId1_.empty()) {
      if (SameId(id, detailId1_)) {
        ++details1;
      } else if (!detailId2_.empty() && SameId(id, detailId2_)) {
        ++details2;
      }
    }
    setPlain_ = setPlain_ && !lineBreak && FitsSetGap(lastEnd_ + 1, start);
    lastEnd_ = end;
    lastStart = start;
    position_ = end + 1;
    start = SkipLineBreaks(position_, indexed);
  }
  if (segments == 0) return false;
  // Where SegmentPass leaves the offset after the same segments.
  block_.ScanOffset = static_cast<int32_t>(lastStart);
  const int32_t counted = static_cast<int32_t>(segments);
  interchange().SegmentCount += counted;
  group().SegmentCount += counted;
  TransactionSetRecord& current = set();
  current.SegmentCount += counted;
  current.DetailCount1 += details1;
  current.DetailCount2 += details2;
  return true;
}

// Counts, from position_ on, the segments of the open set that need no
// look of their own, a block of 64 bytes at a time: the starts of a block
// come from its masks (the byte after each terminator, carried past the line
// breaks after it by one addition), and so do the line breaks inside
// segments and, while the set is plain, the gaps that are not its separator;
// only the first four bytes of each start are read: its ID, and what
// looks_ says of its first byte. Each segment counted begins with a byte
// that starts a segment, has an ID of at most three capital letters and
// digits that is no envelope or binary ID, holds no line break in its ID
// (none at all while the set is plain) and ends with its terminator before
// `stop`. Stops in front of the first segment that is none
// of these, for the loop of IndexedStretch to read, and moves position_ and
// lastEnd_ past the last segment counted, as that loop would; *lastStart
// gets where that segment begins. Returns false when it counted none.
bool Scanner::ClassifiedRun(int64_t stop, int64_t* segments, int32_t* details1,
                            int32_t* details2, int64_t* lastStart) {
  constexpr int64_t Size = static_cast<int64_t>(IndexBlockSize);
  const int64_t last = stop / Size;
  if (position_ / Size >= last) return false;
  // A plain set's first gap names its separator; the loop reads that one.
  if (setPlain_ && setGap_ < 0) return false;
  const int gap = setPlain_ ? setGap_ : -1;
  const char separator = static_cast<char>(elementSeparator_);
  const char terminator = static_cast<char>(terminator_);
  // The byte after a terminator that ends the block before: at first the
  // one after the last terminator counted, which opens the run.
  uint64_t carriedAfter = uint64_t{1} << (position_ % Size);
  uint64_t keep = ~uint64_t{0} << (position_ % Size);
  uint64_t gapCarry = 0;     // the skip past line breaks goes on into the block
  uint64_t secondCarry = 0;  // a CR LF gap's second byte lies in the block
  int64_t begun = 0;         // segments begun
  int32_t found1 = 0;
  int32_t found2 = 0;
  int64_t lastEnd = -1;
  int64_t latest = -1;       // where the last segment begun begins
  int64_t before = -1;       // and the one before it
  int latestKind = 0;        // 1 or 2: it has a detail ID
  for (int64_t block = position_ / Size; block < last; ++block) {
    const BlockMasks& m = MasksAt(block);
    const uint64_t terminators = m.terminators & keep;
    const uint64_t breaks = m.lineBreaks & keep;
    const uint64_t after = (terminators << 1) | carriedAfter;
    uint64_t sum = 0;
    uint64_t carry = __builtin_add_overflow(after, breaks, &sum) ? 1 : 0;
    if (gapCarry != 0 && __builtin_add_overflow(sum, gapCarry, &sum)) carry = 1;
    const uint64_t starts = sum & ~breaks;
    const uint64_t gaps = breaks & ~sum;
    // Line breaks inside segments: none in a plain set; elsewhere not in a
    // segment's ID.
    const uint64_t inner = breaks & sum;
    uint64_t halt = gap >= 0 ? inner : 0;
    switch (gap) {
      case static_cast<int>(SetShape::NoSeparator): halt |= gaps; break;
      case static_cast<int>(SetShape::Cr): halt |= (gaps ^ after) | (after & ~m.crs); break;
      case static_cast<int>(SetShape::Lf): halt |= (gaps ^ after) | (after & m.crs); break;
      case static_cast<int>(SetShape::CrLf): {
        const uint64_t second = (after << 1) | secondCarry;
        halt |= (gaps ^ (after | second)) | (after & ~m.crs) | (second & m.crs);
        secondCarry = after >> 63;
        break;
      }
      default: break;
    }
    const int64_t base = block * Size;
    uint64_t below = halt != 0 ? (halt & (~halt + 1)) - 1 : ~uint64_t{0};
    for (uint64_t each = starts & below; each != 0; each &= each - 1) {
      const int bit = std::countr_zero(each);
      const int64_t at = base + bit;
      const uint8_t look = looks_[buffer_[at]];
      // An ID of anything but capital letters and digits fails in
      // SegmentPass, and one of four or more characters is read there; an
      // ID of at most three ended by the separator or the terminator holds
      // no line break.
      bool stops = (look & LookStop) != 0 || at + 4 > length_;
      uint32_t head = 0;
      if (!stops) {
        std::memcpy(&head, buffer_ + at, sizeof head);
        stops = !IsShortValidId(head, separator, terminator);
      }
      if (!stops && (look & LookEnvelope) != 0) {
        const char next = static_cast<char>(head >> 8);
        switch (buffer_[at]) {
          case 'G':
          case 'I': stops = next == 'S' || next == 'E'; break;
          case 'S': stops = next == 'T' || next == 'E'; break;
          case 'T': stops = next == 'A'; break;
          default: stops = next == 'I' || next == 'D'; break;
        }
      }
      if (stops) {
        below = (uint64_t{1} << bit) - 1;
        halt |= below + 1;
        break;
      }
      int kind = 0;
      if ((look & LookDetail1) != 0 && detail1_.Matches(head, separator, terminator)) {
        kind = 1;
      } else if ((look & LookDetail2) != 0 && detail2_.Matches(head, separator, terminator)) {
        kind = 2;
      }
      ++begun;
      found1 += kind == 1;
      found2 += kind == 2;
      before = latest;
      latest = at;
      latestKind = kind;
    }
    const uint64_t ends = terminators & below;
    if (ends != 0) lastEnd = base + 63 - std::countl_zero(ends);
    if (halt != 0) break;
    carriedAfter = terminators >> 63;
    gapCarry = carry;
    keep = ~uint64_t{0};
  }
  if (lastEnd < 0) return false;
  // The last segment begun may not have ended before the stop.
  if (latest > lastEnd) {
    --begun;
    found1 -= latestKind == 1;
    found2 -= latestKind == 2;
    latest = before;
  }
  *segments += begun;
  *details1 += found1;
  *details2 += found2;
  *lastStart = latest;
  lastEnd_ = lastEnd;
  position_ = lastEnd + 1;
  return true;
}

// Ends the scan with 105. `open` Set names the innermost envelope the
// scanner holds open; Interchange with `offset` an ISA that the end cut off.
void Scanner::StopAtEnd(OpenEnvelope open, int64_t offset) {
  status_ = StatusUnexpectedEnd;
  stopped_ = true;
  if (open == OpenEnvelope::Set) {
    if (inSet_) {
      offset = set().Offset;
    } else if (inGroup_) {
      open = OpenEnvelope::Group;
      offset = group().Offset;
    } else {
      open = OpenEnvelope::Interchange;
      offset = interchange().Offset;
    }
  }
  notes_.open = open;
  notes_.openOffset = offset;
}

// Checks the bytes [begin, end) outside interchanges, which the search
// passed over; `nextTerminator` is the terminator of the interchange that
// begins at `end`, -1 when none does. Stops the scan at the first segment
// start that holds envelope content and returns true; false when there is
// none.
bool Scanner::CheckOutside(int64_t begin, int64_t end, int nextTerminator) {
  const int previousTerminator = interchangeCount_ > 0 ? terminator_ : options_.previousTerminator;
  bool atStart = true;
  for (int64_t p = begin; p < end; ++p) {
    const unsigned char c = buffer_[p];
    // Padding, like a line break, ends what stands before it.
    if (IsByteOrderMark(buffer_ + p, end - p)) {
      p += 2;
      atStart = true;
      continue;
    }
    if (atStart && c != ' ' && c != '\t' && !IsLineBreak(c) && !IsPadding(c)) {
      atStart = false;
      if (const ScanStatus fault = OutsideFault(p); fault != 0) {
        block_.ScanOffset = static_cast<int32_t>(p);
        if (fault == StatusUnexpectedEnd) {
          StopAtEnd(OpenEnvelope::Interchange, p);
        } else {
          nestingError_ = fault;
          stopped_ = true;
        }
        return true;
      }
    }
    if (IsLineBreak(c) || IsPadding(c) || c == previousTerminator || c == nextTerminator)
      atStart = true;
  }
  return false;
}

// The status of the envelope content that begins at the segment start
// `start` outside interchanges, 0 for none.
ScanStatus Scanner::OutsideFault(int64_t start) const {
  UnwrappedReader bytes{buffer_, length_, start};
  int head[7];
  for (int& c : head) c = bytes.Next();
  auto is = [&](const char* id, int size) {
    for (int i = 0; i < size; ++i)
      if (head[i] != static_cast<unsigned char>(id[i])) return false;
    return head[size] >= 0 && CanSeparateElements(static_cast<unsigned char>(head[size]));
  };
  if (is("ISA", 3)) {
    if (!LooksLikeIsa(buffer_, length_, start)) return 0;
    AcceptedIsa isa;
    switch (head[6] < 0 ? IsaOutcome::NoRoom : AcceptIsa(buffer_, length_, start, &isa)) {
      case IsaOutcome::NoRoom: return StatusUnexpectedEnd;
      case IsaOutcome::Rejected:
        return HoldsUtf8Character(buffer_, length_, start) ? StatusConvertedToUtf8
                                                            : StatusInvalidIsa;
      case IsaOutcome::Accepted: return 0;
    }
  }
  if (is("IEA", 3)) return StatusIeaNotAllowed;
  if (is("TA1", 3)) return StatusTa1NotAllowed;
  if (is("GS", 2)) return StatusGsNotAllowed;
  if (is("GE", 2)) return StatusGeNotAllowed;
  if (is("ST", 2)) return StatusStNotAllowed;
  if (is("SE", 2)) return StatusSeNotAllowed;
  return 0;
}

ScanStatus Scanner::NestingStatus(SegmentKind kind) const {
  switch (kind) {
    case SegmentKind::Isa: return StatusIsaNotAllowed;
    case SegmentKind::Iea: return inGroup_ ? StatusIeaNotAllowed : 0;
    case SegmentKind::Gs: return inGroup_ ? StatusGsNotAllowed : 0;
    case SegmentKind::Ge: return inGroup_ && !inSet_ ? 0 : StatusGeNotAllowed;
    case SegmentKind::St: return inGroup_ && !inSet_ ? 0 : StatusStNotAllowed;
    case SegmentKind::Se: return inSet_ ? 0 : StatusSeNotAllowed;
    case SegmentKind::Ta1: return inGroup_ ? StatusTa1NotAllowed : 0;
    case SegmentKind::Other: return 0;
  }
  return 0;
}

void Scanner::SplitElements(std::string_view text) {
  const char separator = static_cast<char>(elementSeparator_);
  int slot = 0;
  size_t from = 0;
  while (slot < ElementSlots) {
    size_t cut = text.find(separator, from);
    elements_[slot++] = text.substr(from, cut == std::string_view::npos ? cut : cut - from);
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  // Only the slots the segment before filled can hold anything.
  for (int k = slot; k < filledSlots_; ++k) elements_[k] = std::string_view();
  filledSlots_ = slot;
}

// A TA1: its record, counted in its interchange.
void Scanner::AddTa1(int32_t start32) {
  ++ta1Count_;
  ta1s_.resize(static_cast<size_t>(ta1Count_) + 1);
  notes_.ta1Offsets.push_back(start32);
  Ta1Record& record = ta1s_[ta1Count_];
  SetFixedText(record.ControlNumber, sizeof record.ControlNumber, elements_[1]);
  SetFixedText(record.Date, sizeof record.Date, elements_[2]);
  SetFixedText(record.Time, sizeof record.Time, elements_[3]);
  SetFixedText(record.AckCode, sizeof record.AckCode, elements_[4]);
  SetFixedText(record.NoteCode, sizeof record.NoteCode, elements_[5]);
  InterchangeRecord& parent = interchange();
  record.SegmentNumber = parent.SegmentCount;
  ++parent.Ta1Count;
  if (parent.FirstTa1 == 0) parent.FirstTa1 = ta1Count_;
}

// A GS: the record of the group it opens.
void Scanner::OpenGroup(int32_t start32) {
  ++groupCount_;
  groups_.resize(static_cast<size_t>(groupCount_) + 1);
  GroupRecord& record = group();
  std::memset(&record, 0, sizeof record);
  InterchangeRecord& parent = interchange();
  record.Offset = start32;
  record.SegmentNumber = parent.SegmentCount;
  record.Interchange = interchangeCount_;
  record.SegmentCount = 1;
  SetTerminatedText(record.FunctionalId, sizeof record.FunctionalId, elements_[1]);
  SetTerminatedText(record.SenderCode, sizeof record.SenderCode, elements_[2]);
  SetTerminatedText(record.ReceiverCode, sizeof record.ReceiverCode, elements_[3]);
  SetTerminatedText(record.Date, sizeof record.Date, elements_[4]);
  SetTerminatedText(record.Time, sizeof record.Time, elements_[5]);
  record.ControlNumber = NumberFromElement(elements_[6]);
  SetTerminatedText(record.AgencyCode, sizeof record.AgencyCode, elements_[7]);
  SetTerminatedText(record.Version, sizeof record.Version, elements_[8]);
  if (parent.FirstGroup == 0) parent.FirstGroup = groupCount_;
  inGroup_ = true;
}

// An ST: the record of the set it opens, with its ST01 and ST02.
void Scanner::OpenSet(int32_t start32, std::string_view setId, std::string_view control) {
  ++setCount_;
  if (static_cast<int64_t>(sets_.size()) - 1 < setCount_) {
    sets_.resize(static_cast<size_t>(setCount_) + SetArrayGrowth + 1);
    notes_.setShapes.resize(sets_.size());
    notes_.trailerAgrees.resize(sets_.size());
  }
  // The record is all zero: the array grew by value-initialised elements
  // and none past the last set is ever written.
  TransactionSetRecord& record = set();
  SetTerminatedText(record.SetId, sizeof record.SetId, setId);
  // Sets in a row mostly share their SetId: its detail IDs are looked up
  // once.
  const bool sameIds = std::memcmp(record.SetId, detailsOf_, sizeof detailsOf_) == 0;
  if (sameIds) {
    std::memcpy(record.DetailId1, detailIds_, sizeof record.DetailId1);
    std::memcpy(record.DetailId2, detailIds_ + 4, sizeof record.DetailId2);
  } else {
    AssignDetailIds(record);
    std::memcpy(detailsOf_, record.SetId, sizeof detailsOf_);
    std::memcpy(detailIds_, record.DetailId1, sizeof record.DetailId1);
    std::memcpy(detailIds_ + 4, record.DetailId2, sizeof record.DetailId2);
  }
  record.Interchange = interchangeCount_;
  record.Group = groupCount_;
  record.Offset = start32;
  GroupRecord& parent = group();
  record.SegmentNumber = parent.SegmentCount;
  record.SegmentCount = 1;
  record.ControlNumber = ElementNumber(control);
  if (parent.FirstSet == 0) parent.FirstSet = setCount_;
  inSet_ = true;
  if (sameIds) return;
  detailId1_ = TerminatedText(detailIds_, 4);
  detailId2_ = TerminatedText(detailIds_ + 4, 4);
  detail1_.Take(detailId1_);
  // The second ID counts only where there is a first.
  detail2_.Take(detailId1_.empty() ? std::string_view() : detailId2_);
  if (indexed_) LooksFor(detailId1_, detailId2_);
}

// An SE, ending before `end32`, with its SE01: the open set closed.
void Scanner::CloseSet(int32_t end32, std::string_view count) {
  TransactionSetRecord& record = set();
  ++group().SetCount;
  record.Length = end32 - record.Offset;
  record.SeSegmentCount = ElementNumber(count);
  inSet_ = false;
}

// Reads the segment at position_ as SegmentPass would when it is an ST
// in a group or an SE in a set, its ID right before the element separator
// and no line break before its terminator, which ends it within the
// indexed bytes and within LongestControlSegment characters; and when an
// ST gets no end for the budget. Returns false, nothing changed, for any
// other segment, which SegmentPass reads.
bool Scanner::QuickSetEdge() {
  constexpr int64_t Size = static_cast<int64_t>(IndexBlockSize);
  // Empty segments are passed over: the terminator starts none.
  int64_t at = position_;
  while (at < length_ && (buffer_[at] == terminator_ || IsSegmentGap(buffer_[at]))) ++at;
  const int64_t indexed = length_ / Size * Size;
  if (at + 3 > indexed || buffer_[at] != 'S' || buffer_[at + 2] != elementSeparator_)
    return false;
  SegmentKind kind;
  if (buffer_[at + 1] == 'T') {
    if (!inGroup_ || inSet_) return false;
    kind = SegmentKind::St;
  } else if (buffer_[at + 1] == 'E') {
    if (!inSet_) return false;
    kind = SegmentKind::Se;
  } else {
    return false;
  }
  const int64_t last = std::min(indexed, at + LongestControlSegment + 1);
  uint64_t keep = ~uint64_t{0} << (at % Size);
  int64_t end = -1;
  for (int64_t block = at / Size; block * Size < last; ++block) {
    const BlockMasks& m = MasksAt(block);
    const uint64_t terminators = m.terminators & keep;
    const uint64_t breaks = m.lineBreaks & keep;
    if (terminators != 0) {
      if ((breaks & ((terminators & (~terminators + 1)) - 1)) != 0) return false;
      end = block * Size + std::countr_zero(terminators);
      break;
    }
    if (breaks != 0) return false;
    keep = ~uint64_t{0};
  }
  if (end < 0 || end - at > LongestControlSegment) return false;
  if (kind == SegmentKind::St && EndsForBudget(kind, at)) return false;
  block_.ScanOffset = static_cast<int32_t>(at);
  position_ = end + 1;
  // Elements 1 and 2, as SplitElements cuts them.
  const char* const text = reinterpret_cast<const char*>(buffer_);
  const char separator = static_cast<char>(elementSeparator_);
  int64_t cut = at + 3;
  while (cut < end && text[cut] != separator) ++cut;
  const std::string_view first(text + at + 3, static_cast<size_t>(cut - at - 3));
  std::string_view second;
  if (cut < end) {
    int64_t next = cut + 1;
    while (next < end && text[next] != separator) ++next;
    second = std::string_view(text + cut + 1, static_cast<size_t>(next - cut - 1));
  }
  ++interchange().SegmentCount;
  ++group().SegmentCount;
  if (kind == SegmentKind::St) {
    OpenSet(static_cast<int32_t>(at), first, second);
    TrackSetShape(kind, false, at, false);
    stControl_ = second.empty() ? 0 : second.data() - text;
    stControlLength_ = static_cast<int64_t>(second.size());
    stControlSet_ = setCount_;
    return true;
  }
  const int32_t counted = ++set().SegmentCount;
  // The trailer agrees when SE01 is digits of the count and SE02 is the
  // ST02's text.
  bool agrees = stControlSet_ == setCount_ && !first.empty() && first.size() <= 9 &&
                static_cast<int64_t>(second.size()) == stControlLength_ &&
                (second.empty() ||
                 std::memcmp(second.data(), text + stControl_, second.size()) == 0);
  int32_t value = 0;
  for (size_t k = 0; agrees && k < first.size(); ++k) {
    agrees = first[k] >= '0' && first[k] <= '9';
    value = value * 10 + (first[k] - '0');
  }
  CloseSet(static_cast<int32_t>(position_), first);
  TrackSetShape(kind, true, at, false);
  if (agrees && value == counted) {
    if (notes_.trailerAgrees.size() < sets_.size()) notes_.trailerAgrees.resize(sets_.size());
    notes_.trailerAgrees[static_cast<size_t>(setCount_)] = 1;
  }
  return true;
}

void Scanner::ApplyEnvelope(SegmentKind kind, int64_t start, int64_t end) {
  const int32_t start32 = static_cast<int32_t>(start);
  const int32_t end32 = static_cast<int32_t>(end);
  switch (kind) {
    case SegmentKind::Iea: {
      InterchangeRecord& record = interchange();
      inInterchange_ = false;
      outsideStart_ = end;
      if (leftOut_ > 0) {
        if (notes_.leftOutSegments == 0) {
          notes_.firstLeftOut = firstLeftOut_;
          notes_.firstLeftOutLength = firstLeftOutLength_;
        }
        notes_.leftOutSegments += leftOut_;
        leftOut_ = 0;
      }
      record.Length = end32 - record.Offset;
      record.IeaGroupCount = NumberFromElement(elements_[1]);
      break;
    }
    case SegmentKind::Ta1:
      AddTa1(start32);
      break;
    case SegmentKind::Gs:
      OpenGroup(start32);
      break;
    case SegmentKind::Ge: {
      GroupRecord& record = group();
      ++interchange().GroupCount;
      record.Length = end32 - record.Offset;
      record.GeSetCount = NumberFromElement(elements_[1]);
      inGroup_ = false;
      break;
    }
    case SegmentKind::St:
      OpenSet(start32, elements_[1], elements_[2]);
      break;
    case SegmentKind::Se:
      CloseSet(end32, elements_[1]);
      break;
    case SegmentKind::Isa:
    case SegmentKind::Other:
      break;
  }
}

void Scanner::ProgressStep() {
  const int32_t percent = static_cast<int32_t>(position_ * 100 / length_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  if (progress_->Step != nullptr) progress_->Step(progress_->context);
  if (block_.NotifyViaDialogItem != 0 && progress_->Dispatch != nullptr)
    progress_->Dispatch(progress_->context);
}

void Scanner::ProgressFinal() {
  int32_t upper = progress_->GetRangeUpper != nullptr
                      ? progress_->GetRangeUpper(progress_->context)
                      : 0;
  if (progress_->SetPosition != nullptr) progress_->SetPosition(progress_->context, upper);
  if (block_.NotifyViaDialogItem != 0 && progress_->Dispatch != nullptr)
    progress_->Dispatch(progress_->context);
}

}  // namespace

ScanStatus ScanBuffer(const char* buffer, int32_t length, const char* segmentFileName,
                      InterchangeArray& interchanges, Ta1Array& ta1s, GroupArray& groups,
                      TransactionSetArray& sets, ScanControlBlock& block,
                      const ScanProgressTarget* progress) {
  return ScanBufferNoted(buffer, length, segmentFileName, interchanges, ta1s, groups, sets, block,
                         progress, nullptr, nullptr);
}

ScanStatus ScanBufferNoted(const char* buffer, int32_t length, const char* segmentFileName,
                           InterchangeArray& interchanges, Ta1Array& ta1s, GroupArray& groups,
                           TransactionSetArray& sets, ScanControlBlock& block,
                           const ScanProgressTarget* progress, const ScanOptions* options,
                           ScanNotes* notes) {
  const ScanOptions ownOptions;
  ScanNotes ownNotes;
  block.VersionStamp = ScanVersionStamp;
  block.ScanOffset = 0;
  SegmentFile segmentFile;
  const bool wantSegmentFile = segmentFileName != nullptr && segmentFileName[0] != '\0';
  if (wantSegmentFile) {
    platform::SystemError error;
    if (!segmentFile.writer.Create(segmentFileName, &error)) return StatusCannotOpenSegmentFile;
  }
  Scanner scanner(reinterpret_cast<const unsigned char*>(buffer),
                  buffer == nullptr || length < 0 ? 0 : length, interchanges, ta1s, groups,
                  sets, block, progress, wantSegmentFile ? &segmentFile : nullptr,
                  options != nullptr ? *options : ownOptions, notes != nullptr ? *notes : ownNotes);
  ScanStatus status = scanner.Run();
  if (wantSegmentFile) {
    platform::SystemError ignored;
    segmentFile.writer.Close(&ignored);
  }
  return status;
}

}  // namespace scanengine
