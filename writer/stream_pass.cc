// The streaming pass of the clean job: every interchange written again from
// the scanned bytes straight into one output buffer, cut into fixed-length
// records on the way for the blocked layouts.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "scanengine/segment_search.h"
#include "scanengine/structural_index.h"
#include "writer/envelope_text.h"
#include "writer/record_walk.h"
#include "writer/writer.h"

namespace writer {
namespace {

using scanengine::BestIndexKernel;
using scanengine::BlockMasks;
using scanengine::BuildIeaSegment;
using scanengine::CountByte;
using scanengine::CutCleanRun;
using scanengine::GroupRecord;
using scanengine::IndexBlockSize;
using scanengine::IndexBlocksFunction;
using scanengine::InterchangeRecord;
using scanengine::IsPlainRun;
using scanengine::PlainRun;
using scanengine::PlainSeparator;
using scanengine::SeparatorOf;
using scanengine::SetShape;
using scanengine::TransactionSetRecord;
using scanengine::WalkSegments;

// The output buffer. Plain layouts copy each piece in; blocked layouts also
// insert the record end after every `recordLength` bytes and pad the last
// record of each interchange with blanks. A piece larger than the buffer is
// handed to the sink as it stands, so no piece costs memory of its own.
class OutputStream {
 public:
  // A small input starts with a buffer near its size, which grows to the
  // full size at the first hand-over: short jobs and the fuzzer pay for no
  // more memory than they use.
  OutputStream(OutputSink sink, size_t inputSize, uint64_t recordLength,
               std::string_view recordEnd, uint64_t filled)
      : sink_(sink),
        capacity_(std::min(OutputBufferSize, std::max<size_t>(4096, inputSize + inputSize / 2))),
        bytes_(new (std::nothrow) char[capacity_]),
        recordLength_(recordLength),
        recordEnd_(recordEnd),
        filled_(filled) {
    if (bytes_ == nullptr) failed_ = true;
  }

  bool failed() const { return failed_; }
  uint64_t filled() const { return filled_; }

  void Put(const char* piece, size_t length) {
    if (recordLength_ == 0) {
      PutRaw(piece, length);
      return;
    }
    while (length > 0) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(recordLength_ - filled_, length));
      PutRaw(piece, take);
      piece += take;
      length -= take;
      filled_ += take;
      if (filled_ == recordLength_) {
        PutRaw(recordEnd_.data(), recordEnd_.size());
        filled_ = 0;
      }
    }
  }
  void Put(std::string_view text) { Put(text.data(), text.size()); }

  // Blocked layouts: fills the current record with blanks and ends it, so
  // that what follows begins a new record.
  void EndRecord() {
    if (recordLength_ == 0 || filled_ == 0) return;
    for (uint64_t pad = recordLength_ - filled_; pad > 0 && !failed_;) {
      if (used_ == capacity_) FlushFull();
      const size_t take = static_cast<size_t>(std::min<uint64_t>(pad, capacity_ - used_));
      std::memset(bytes_.get() + used_, ' ', take);
      used_ += take;
      pad -= take;
    }
    PutRaw(recordEnd_.data(), recordEnd_.size());
    filled_ = 0;
  }

  // Where the stream stands, to go back to when what follows must not be
  // written after all; valid until the buffer is next handed on.
  struct Mark {
    size_t used;
    uint64_t filled;
    uint64_t flushes;
  };
  Mark Here() const { return Mark{used_, filled_, flushes_}; }
  // Bytes that can be put before the buffer is next handed on.
  size_t Room() const { return capacity_ - used_; }

  // Unblocked layouts: where `length` bytes can be written straight into the
  // buffer, to be kept with Advance; the buffer is handed on first when they
  // do not fit behind what it holds. Null when they cannot fit at all.
  char* Reserve(size_t length) {
    if (recordLength_ != 0 || failed_) return nullptr;
    if (length > Room() && used_ > 0 && length <= OutputBufferSize && !FlushFull())
      return nullptr;
    if (length > Room()) return nullptr;
    return bytes_.get() + used_;
  }
  void Advance(size_t length) { used_ += length; }
  // Drops what was put since `mark`, as far as it is still in the buffer.
  void Rollback(const Mark& mark) {
    if (mark.flushes != flushes_) return;
    used_ = mark.used;
    filled_ = mark.filled;
  }

  bool Flush() {
    ++flushes_;
    if (!failed_ && used_ > 0 && !sink_.Write(sink_.context, bytes_.get(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
  }

 private:
  // Hands on a buffer that has no room left, and takes the full-size one if
  // it was small; without memory for it, the job goes on with the one it has.
  bool FlushFull() {
    if (!Flush()) return false;
    if (capacity_ < OutputBufferSize) {
      std::unique_ptr<char[]> larger(new (std::nothrow) char[OutputBufferSize]);
      if (larger != nullptr) {
        bytes_ = std::move(larger);
        capacity_ = OutputBufferSize;
      }
    }
    return true;
  }

  void PutRaw(const char* piece, size_t length) {
    if (length <= capacity_ - used_) {
      std::memcpy(bytes_.get() + used_, piece, length);
      used_ += length;
      return;
    }
    if (length >= capacity_) {
      if (!FlushFull()) return;
      ++flushes_;
      if (!sink_.Write(sink_.context, piece, length)) failed_ = true;
      return;
    }
    // The buffer is handed on full, so that the file layer writes it as it
    // stands rather than gathering it into a buffer of its own.
    const size_t fits = capacity_ - used_;
    std::memcpy(bytes_.get() + used_, piece, fits);
    used_ = capacity_;
    if (!FlushFull()) return;
    std::memcpy(bytes_.get(), piece + fits, length - fits);
    used_ = length - fits;
  }

  OutputSink sink_;
  size_t capacity_;
  std::unique_ptr<char[]> bytes_;
  size_t used_ = 0;
  bool failed_ = false;
  const uint64_t recordLength_;  // 0: not blocked
  const std::string_view recordEnd_;
  uint64_t filled_ = 0;  // bytes in the current record
  uint64_t flushes_ = 0;
};

// Whether `segmentEnd`, what the layout writes after each segment, is the
// terminator followed by `separator`: then a plain set's bytes are already
// the output and go out as they lie.
bool IsSegmentEnd(std::string_view segmentEnd, char terminator, std::string_view separator) {
  return segmentEnd.size() == separator.size() + 1 && segmentEnd[0] == terminator &&
         segmentEnd.substr(1) == separator;
}

// Copies the pieces of segments into a buffer 32 bytes at a time, and a
// segment end of at most 4 bytes with one store, each overwriting what the
// next one writes: the buffer holds 2 * Stride bytes more than the pieces
// and ends, and the input is read past a piece only where it goes on that
// far. Copies nothing once a piece would not fit (more segments than
// counted), which the caller finds by the count.
class StridedCopy {
 public:
  static constexpr size_t Stride = 32;

  StridedCopy(char* to, size_t most, const char* inputEnd, std::string_view segmentEnd)
      : to_(to), most_(most), inputEnd_(inputEnd), endSize_(segmentEnd.size()) {
    std::memcpy(end_, segmentEnd.data(), segmentEnd.size());
  }
  // The room the pieces of `bytes` need with `segments` segment ends.
  static size_t Room(size_t bytes, int64_t segments, size_t segmentEndSize) {
    return bytes + static_cast<size_t>(segments) * segmentEndSize + 2 * Stride;
  }

  void Piece(const char* from, size_t length) {
    if (written_ + length + Stride > most_) {
      full_ = true;
      return;
    }
    if (inputEnd_ - from >= static_cast<ptrdiff_t>(length + Stride)) {
      for (size_t k = 0; k < length; k += Stride) std::memcpy(to_ + written_ + k, from + k, Stride);
    } else {
      std::memcpy(to_ + written_, from, length);
    }
    written_ += length;
  }
  void End() {
    if (full_ || written_ + sizeof end_ > most_) {
      full_ = true;
      return;
    }
    std::memcpy(to_ + written_, end_, sizeof end_);
    written_ += endSize_;
  }
  size_t written() const { return written_; }
  bool full() const { return full_; }

 private:
  char* to_;
  size_t most_;
  const char* inputEnd_;
  char end_[4] = {};
  size_t endSize_;
  size_t written_ = 0;
  bool full_ = false;
};

// Sets of the blocked layouts up to this size are gathered without their
// line breaks first and cut into records in one go.
constexpr size_t GatherSize = size_t{64} << 10;

struct Pass {
  std::string_view input;
  const ScanRecords& records;
  Layout layout;
  OutputStream& out;
  OutputSink sink;
  StreamResult result{StreamOutcome::Written, 0, -1};
  size_t passed = 0;  // the offset last handed to sink.Passed
  std::unique_ptr<char[]> gather{};  // the blocked layouts' gathering buffer

  void Segment(std::string_view text, std::string_view segmentEnd) {
    out.Put(text);
    out.Put(segmentEnd);
    ++result.segmentsWritten;
  }

  // Where a set of `bytes` bytes and `segments` segments, each with a
  // segment end of `segmentEndSize` bytes, can be written 32 bytes at a
  // time: the output buffer itself, or for the blocked layouts the
  // gathering buffer; null when neither has the room (the set is then
  // written piece by piece).
  char* Gathering(size_t bytes, int64_t segments, size_t segmentEndSize) {
    const size_t room = StridedCopy::Room(bytes, segments, segmentEndSize);
    if (!IsBlocked(layout)) return out.Reserve(room);
    if (room > GatherSize + 2 * StridedCopy::Stride) return nullptr;
    if (gather == nullptr) {
      gather.reset(new (std::nothrow) char[GatherSize + 2 * StridedCopy::Stride]);
      if (gather == nullptr) return nullptr;
    }
    return gather.get();
  }
  // Keeps the `length` bytes written where Gathering said.
  void Gathered(size_t length) {
    if (IsBlocked(layout)) {
      out.Put(gather.get(), length);
    } else {
      out.Advance(length);
    }
  }

  // A set whose segments follow each other with nothing but line breaks
  // between them is written without the search for where each segment
  // starts: copied whole when it is plain (IsPlainRun) and its terminator
  // and separator are the segment end itself, else cut and written in the
  // same pass (CutCleanRun), the pieces between line breaks copied 32 bytes
  // at a time where there is room, taken back should it prove not clean. Returns
  // 1 when it was written, -1 when it no longer holds the segments the scan
  // counted, 0 when it is neither (and nothing was written).
  // Requires: `bytes` hold `terminator`.
  int CleanSet(std::string_view bytes, int64_t segmentCount, char terminator,
               std::string_view segmentEnd) {
    int64_t segments = 0;
    const std::string_view separator = PlainSeparator(bytes.data(), bytes.size(), terminator);
    PlainRun plain;
    if (IsSegmentEnd(segmentEnd, terminator, separator) &&
        IsPlainRun(bytes.data(), bytes.size(), terminator, &plain)) {
      segments = plain.segments;
      if (segments == segmentCount) {
        out.Put(bytes);
        out.Put(separator);
      }
    } else if (char* gathered = segmentEnd.size() <= 4 ? Gathering(bytes.size(), segmentCount,
                                                                  segmentEnd.size())
                                                       : nullptr;
               gathered != nullptr) {
      // Straight into the output buffer, or for the blocked layouts into the
      // gathering buffer, whose bytes are then cut into records; kept only
      // once the set proved clean.
      StridedCopy copy(gathered, StridedCopy::Room(bytes.size(), segmentCount, segmentEnd.size()),
                       input.data() + input.size(), segmentEnd);
      const bool clean = CutCleanRun(
          bytes.data(), bytes.size(), terminator, &segments,
          [&](const char* piece, size_t length) { copy.Piece(piece, length); },
          [&] { copy.End(); });
      if (!clean || copy.full()) return 0;
      if (segments == segmentCount) Gathered(copy.written());
    } else {
      // Whatever the layout, the output of a set is at most four times its
      // size; with that much room, nothing is handed on before the set is
      // whole, so it can still be taken back.
      if (out.Room() / 4 < bytes.size()) return 0;
      const OutputStream::Mark start = out.Here();
      const bool clean = CutCleanRun(
          bytes.data(), bytes.size(), terminator, &segments,
          [&](const char* piece, size_t length) { out.Put(piece, length); },
          [&] { out.Put(segmentEnd); });
      if (!clean || segments != segmentCount) out.Rollback(start);
      if (!clean) return 0;
    }
    if (segments != segmentCount) {
      result.outcome = StreamOutcome::SetChanged;
      return -1;
    }
    result.segmentsWritten += segments;
    return 1;
  }

  // Calls segment(offset, length) for each segment of the plain set `bytes`,
  // whose segments are the pieces before each terminator, each followed by
  // the separator of `separatorLength` bytes but the last. Returns the
  // number of segments, or -1 when the bytes no longer end where their last
  // terminator does.
  template <typename Segment>
  static int64_t ForEachPlainSegment(std::string_view bytes, char terminator,
                                     size_t separatorLength, Segment segment) {
    const IndexBlocksFunction index = IndexFunctionOf(BestIndexKernel());
    constexpr size_t Batch = 16;
    BlockMasks masks[Batch];
    int64_t count = 0;
    size_t start = 0;
    bool broken = false;  // a terminator stands where a separator should
    auto each = [&](size_t base, uint64_t terminators) {
      for (; terminators != 0; terminators &= terminators - 1) {
        const size_t end = base + static_cast<size_t>(std::countr_zero(terminators));
        if (end < start) {
          broken = true;
        } else {
          segment(start, end - start);
        }
        ++count;
        start = end + 1 + separatorLength;
      }
    };
    size_t done = 0;
    while (bytes.size() - done >= IndexBlockSize) {
      const size_t blocks = std::min(Batch, (bytes.size() - done) / IndexBlockSize);
      index(bytes.data() + done, blocks, terminator, masks);
      for (size_t b = 0; b < blocks; ++b) each(done + b * IndexBlockSize, masks[b].terminators);
      done += blocks * IndexBlockSize;
    }
    uint64_t tail = 0;
    for (size_t k = done; k < bytes.size(); ++k)
      tail |= static_cast<uint64_t>(bytes[k] == terminator) << (k - done);
    each(done, tail);
    return !broken && start == bytes.size() + separatorLength ? count : -1;
  }

  // A set that the scan found plain (`shape`): copied whole when its
  // terminators and separator are the segment end itself, else cut at its
  // terminators alone, straight into the output buffer where there is room
  // for it. Returns 1 when it was written; 0 when its bytes no longer hold
  // the segments the scan counted and nothing was written, so that CleanSet
  // looks at them again; -1, the outcome set, when they do not and a part
  // of them was handed on already.
  int PlainSet(std::string_view bytes, int64_t segmentCount, char terminator, SetShape shape,
               std::string_view segmentEnd) {
    const std::string_view separator = SeparatorOf(shape);
    if (IsSegmentEnd(segmentEnd, terminator, separator)) {
      if (CountByte(BestIndexKernel(), bytes.data(), bytes.size(), terminator) != segmentCount)
        return 0;
      out.Put(bytes);
      out.Put(separator);
      result.segmentsWritten += segmentCount;
      return 1;
    }
    char* const to = segmentEnd.size() <= 4
                         ? Gathering(bytes.size(), segmentCount, segmentEnd.size())
                         : nullptr;
    int64_t count = 0;
    if (to != nullptr) {
      StridedCopy copy(to, StridedCopy::Room(bytes.size(), segmentCount, segmentEnd.size()),
                       input.data() + input.size(), segmentEnd);
      count = ForEachPlainSegment(bytes, terminator, separator.size(),
                                  [&](size_t offset, size_t length) {
                                    copy.Piece(bytes.data() + offset, length);
                                    copy.End();
                                  });
      if (count != segmentCount || copy.full()) return 0;
      Gathered(copy.written());
    } else {
      const OutputStream::Mark start = out.Here();
      count = ForEachPlainSegment(bytes, terminator, separator.size(),
                                  [&](size_t offset, size_t length) {
                                    out.Put(bytes.data() + offset, length);
                                    out.Put(segmentEnd);
                                  });
      if (count != segmentCount) {
        // Taken back if it can be; CleanSet then finds the fault again.
        if (out.Here().flushes != start.flushes) {
          result.outcome = StreamOutcome::SetChanged;
          return -1;
        }
        out.Rollback(start);
        return 0;
      }
    }
    result.segmentsWritten += segmentCount;
    return 1;
  }

  std::string Header(int64_t offset, char terminator) const {
    return HeaderText(input, offset, terminator);
  }

  // Writes a header as the input holds it; false, with the outcome set,
  // when its bytes are gone.
  bool PutHeader(const std::string& text, std::string_view segmentEnd) {
    if (text.empty()) {
      result.outcome = StreamOutcome::SetUnreadable;
      return false;
    }
    Segment(text, segmentEnd);
    return true;
  }

  // Cuts the set's bytes into segments by the read-back rules and writes
  // each with its segment end, a binary segment's data as it stands. False
  // when the bytes do not hold what the scan found there.
  bool WriteSet(const TransactionSetRecord& set, int32_t setNumber, char terminator,
                char separator, std::string_view segmentEnd) {
    result.setOffset = set.Offset;
    const OutputStream::Mark start = out.Here();
    if (set.Offset < 0 || set.Length <= 0 || static_cast<uint64_t>(set.Offset) >= input.size()) {
      result.outcome = StreamOutcome::SetUnreadable;
      return false;
    }
    const std::string_view bytes =
        input.substr(static_cast<size_t>(set.Offset), static_cast<size_t>(set.Length));
    if (bytes.find(terminator) == std::string_view::npos) {
      result.outcome = StreamOutcome::SetUnreadable;
      return false;
    }
    const bool binary = std::binary_search(records.notes.binarySets.begin(),
                                           records.notes.binarySets.end(), setNumber);
    const std::vector<SetShape>& shapes = records.notes.setShapes;
    const SetShape shape = static_cast<size_t>(setNumber) < shapes.size()
                               ? shapes[static_cast<size_t>(setNumber)]
                               : SetShape::NotPlain;
    if (!binary && shape != SetShape::NotPlain) {
      if (int plain = PlainSet(bytes, set.SegmentCount, terminator, shape, segmentEnd);
          plain != 0)
        return plain > 0;
    }
    if (!binary) {
      if (int clean = CleanSet(bytes, set.SegmentCount, terminator, segmentEnd); clean != 0)
        return clean > 0;
    }
    const int64_t count = WalkSegments(
        bytes.data(), bytes.data() + bytes.size(), terminator, separator,
        [this](const char* piece, size_t length) { out.Put(piece, length); },
        [&] { out.Put(segmentEnd); });
    if (count != set.SegmentCount) {
      out.Rollback(start);
      result.outcome = StreamOutcome::SetChanged;
      return false;
    }
    result.segmentsWritten += count;
    return true;
  }

  // Tells the sink how far the sets are written, every few MiB of input.
  void Passed(const TransactionSetRecord& set) {
    constexpr size_t Step = size_t{8} << 20;
    const size_t at = static_cast<size_t>(set.Offset) + static_cast<size_t>(set.Length);
    if (sink.Passed == nullptr || at < passed + Step) return;
    passed = at;
    sink.Passed(sink.context, at);
  }

  // The interchange being walked: its segment end and delimiters, and the
  // GS of the group being walked, for its GE.
  std::string segmentEnd{};
  char terminator = 0;
  char separator = 0;
  std::string groupHeader{};
  // The output failed between two interchanges: the walk stopped there.
  bool failedBetween = false;

  bool BeginInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
    if (out.failed()) {
      failedBetween = true;
      return false;
    }
    segmentEnd = SegmentEnd(layout, interchange.SegmentTerminator);
    terminator = static_cast<char>(interchange.SegmentTerminator & 0xFF);
    separator = interchange.IsaSegment[3];
    if (edges.opens) {
      out.EndRecord();
      Segment(std::string_view(interchange.IsaSegment, sizeof interchange.IsaSegment),
              segmentEnd);
    }
    // The headers as the input holds them; only the trailers are rebuilt.
    for (int32_t t = interchange.FirstTa1; t < interchange.FirstTa1 + interchange.Ta1Count; ++t) {
      const int64_t offset = static_cast<size_t>(t) < records.notes.ta1Offsets.size()
                                 ? records.notes.ta1Offsets[static_cast<size_t>(t)]
                                 : -1;
      if (!PutHeader(Header(offset, terminator), segmentEnd)) return false;
    }
    return true;
  }
  bool BeginGroup(const GroupRecord& group, EnvelopeEdges edges,
                  const std::string& carriedHeader) {
    groupHeader = edges.opens ? Header(group.Offset, terminator) : carriedHeader;
    if (edges.opens ? !PutHeader(groupHeader, segmentEnd) : groupHeader.empty()) {
      result.outcome = StreamOutcome::SetUnreadable;
      return false;
    }
    return true;
  }
  bool Set(int32_t setNumber, const TransactionSetRecord& set) {
    if (out.failed()) return false;
    if (JoinRun(setNumber, set)) return true;
    if (!EndRun()) return false;
    if (JoinRun(setNumber, set)) return true;
    if (!WriteSet(set, setNumber, terminator, separator, segmentEnd)) return false;
    Passed(set);
    return true;
  }
  bool EndGroup(const GroupRecord& group, EnvelopeEdges edges) {
    if (!EndRun()) return false;
    if (edges.closes) Segment(RebuiltGe(groupHeader, group.SetCount, separator), segmentEnd);
    return true;
  }
  bool EndInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
    if (!EndRun()) return false;
    if (edges.closes) Segment(BuildIeaSegment(interchange), segmentEnd);
    return true;
  }

  // Consecutive sets that PlainSet would write, each with the separator
  // after it as the input holds it before the next, are written as one
  // run: the sets [runFirst, runLast] of the group being walked, the
  // input's bytes [runStart, runEnd). A run is copied whole, then the
  // separator, when the terminator and separator are the segment end
  // itself (runWhole), else cut at its terminators. It is kept within the
  // room the output buffer has left, so that the buffer is handed on where
  // it would have been with the sets written one by one.
  int32_t runFirst = 0;
  int32_t runLast = 0;
  size_t runStart = 0;
  size_t runEnd = 0;
  int64_t runSegments = 0;
  std::string_view runSeparator{};
  bool runWhole = false;

  // The room in the output buffer the run takes with `bytes` bytes and
  // `segments` segments.
  size_t RunRoom(size_t bytes, int64_t segments) const {
    return runWhole ? bytes + runSeparator.size()
                    : StridedCopy::Room(bytes, segments, segmentEnd.size());
  }

  // Adds the set to the open run, or opens one with it; false when it
  // cannot join (nothing changed).
  bool JoinRun(int32_t setNumber, const TransactionSetRecord& set) {
    if (IsBlocked(layout) || set.Offset < 0 || set.Length <= 0 || set.SegmentCount <= 0 ||
        static_cast<uint64_t>(set.Offset) + static_cast<uint64_t>(set.Length) > input.size())
      return false;
    const std::vector<SetShape>& shapes = records.notes.setShapes;
    const SetShape shape = static_cast<size_t>(setNumber) < shapes.size()
                               ? shapes[static_cast<size_t>(setNumber)]
                               : SetShape::NotPlain;
    if (shape == SetShape::NotPlain) return false;
    const std::string_view separator = SeparatorOf(shape);
    const bool whole = IsSegmentEnd(segmentEnd, terminator, separator);
    if (!whole && segmentEnd.size() > 4) return false;
    const std::vector<int32_t>& binary = records.notes.binarySets;
    if (!binary.empty() && std::binary_search(binary.begin(), binary.end(), setNumber))
      return false;
    const size_t start = static_cast<size_t>(set.Offset);
    const size_t end = start + static_cast<size_t>(set.Length);
    if (runFirst != 0) {
      // The bytes between the two sets are the separator.
      if (setNumber != runLast + 1 || separator != runSeparator ||
          start != runEnd + separator.size() ||
          input.substr(runEnd, separator.size()) != separator ||
          RunRoom(end - runStart, runSegments + set.SegmentCount) > out.Room())
        return false;
    } else {
      runSeparator = separator;
      runWhole = whole;
      if (RunRoom(end - start, set.SegmentCount) > out.Room()) return false;
      runFirst = setNumber;
      runStart = start;
      runSegments = 0;
    }
    runLast = setNumber;
    runEnd = end;
    runSegments += set.SegmentCount;
    return true;
  }

  // Calls piece(offset, length) for each segment of the run, in order,
  // while its bytes are what the scan found: each set holding as many
  // terminators as it has segments, each followed by the separator but the
  // last, which ends the set. Returns false when they are not.
  template <typename Piece>
  bool WalkRun(Piece piece) const {
    const TransactionSetRecord* set = &records.sets[static_cast<size_t>(runFirst)];
    const TransactionSetRecord* const last = &records.sets[static_cast<size_t>(runLast)];
    const size_t separatorLength = runSeparator.size();
    size_t setEnd = static_cast<size_t>(set->Offset) + static_cast<size_t>(set->Length);
    size_t segmentStart = runStart;
    int64_t counted = 0;
    bool agree = true;
    auto each = [&](size_t base, uint64_t terminators) __attribute__((always_inline)) {
      for (; terminators != 0 && agree; terminators &= terminators - 1) {
        const size_t at = base + static_cast<size_t>(std::countr_zero(terminators));
        if (at >= setEnd) {
          // The set ended with its last terminator; the next begins after
          // the separator.
          if (counted != set->SegmentCount || segmentStart != setEnd + separatorLength ||
              set == last) {
            agree = false;
            return;
          }
          ++set;
          counted = 0;
          setEnd = static_cast<size_t>(set->Offset) + static_cast<size_t>(set->Length);
        }
        if (at < segmentStart || at >= setEnd) {
          agree = false;
          return;
        }
        piece(segmentStart, at - segmentStart);
        ++counted;
        segmentStart = at + 1 + separatorLength;
      }
    };
    const IndexBlocksFunction index = IndexFunctionOf(BestIndexKernel());
    constexpr size_t Batch = 16;
    BlockMasks masks[Batch];
    size_t done = runStart;
    while (runEnd - done >= IndexBlockSize && agree) {
      const size_t blocks = std::min(Batch, (runEnd - done) / IndexBlockSize);
      index(input.data() + done, blocks, terminator, masks);
      for (size_t b = 0; b < blocks; ++b) each(done + b * IndexBlockSize, masks[b].terminators);
      done += blocks * IndexBlockSize;
    }
    // Fewer than IndexBlockSize bytes are left once the blocks agreed.
    if (!agree) return false;
    uint64_t tail = 0;
    for (size_t k = done; k < runEnd; ++k)
      tail |= static_cast<uint64_t>(input[k] == terminator) << (k - done);
    each(done, tail);
    return agree && set == last && counted == set->SegmentCount &&
           segmentStart == setEnd + separatorLength;
  }

  // Whether each set of the run holds as many terminators as the scan
  // counted segments, counted as PlainSet counts them for a set copied
  // whole; the bytes in front of each set but the first (the separator, no
  // terminator) are counted with it. When `copyTo` is not null, the run's
  // bytes are copied there as they are counted, in one read of them.
  bool RunCountsAgree(char* copyTo) const {
    const scanengine::IndexKernel kernel = BestIndexKernel();
    size_t from = runStart;
    for (int32_t k = runFirst; k <= runLast; ++k) {
      const TransactionSetRecord& set = records.sets[static_cast<size_t>(k)];
      const size_t setEnd = static_cast<size_t>(set.Offset) + static_cast<size_t>(set.Length);
      if (CountByte(kernel, input.data() + from, setEnd - from, terminator,
                    copyTo == nullptr ? nullptr : copyTo + (from - runStart)) != set.SegmentCount)
        return false;
      from = setEnd;
    }
    return true;
  }

  // Writes the open run, if any; when its bytes are not what the scan
  // found, set by set as each would have been written alone. False when a
  // set of it was not written.
  bool EndRun() {
    if (runFirst == 0) return true;
    const int32_t first = runFirst;
    bool written = false;
    if (runWhole) {
      // Straight into the output buffer, which has the room (see JoinRun),
      // kept once the counts agreed.
      const size_t length = runEnd - runStart;
      if (char* const to = out.Reserve(length + runSeparator.size()); to != nullptr) {
        written = RunCountsAgree(to);
        if (written) {
          std::memcpy(to + length, runSeparator.data(), runSeparator.size());
          out.Advance(length + runSeparator.size());
        }
      } else {
        written = RunCountsAgree(nullptr);
        if (written) {
          out.Put(input.data() + runStart, length);
          out.Put(runSeparator);
        }
      }
    } else {
      const size_t room = RunRoom(runEnd - runStart, runSegments);
      char* const to = out.Reserve(room);
      if (to != nullptr) {
        StridedCopy copy(to, room, input.data() + input.size(), segmentEnd);
        written = WalkRun([&](size_t offset, size_t length) {
          copy.Piece(input.data() + offset, length);
          copy.End();
        });
        if (written && !copy.full()) {
          out.Advance(copy.written());
        } else {
          written = false;
        }
      }
    }
    runFirst = 0;
    if (!written) {
      for (int32_t k = first; k <= runLast; ++k) {
        const TransactionSetRecord& set = records.sets[static_cast<size_t>(k)];
        if (out.failed() || !WriteSet(set, k, terminator, separator, segmentEnd)) return false;
        Passed(set);
      }
      return true;
    }
    result.setOffset = records.sets[static_cast<size_t>(runLast)].Offset;
    result.segmentsWritten += runSegments;
    for (int32_t k = first; k <= runLast; ++k) Passed(records.sets[static_cast<size_t>(k)]);
    return true;
  }

  void Run() {
    if (!WalkRecords(records, *this) && !failedBetween) return;
    // A blocked record goes on in the next call when the interchange does.
    if (records.interchanges.size() == 1 || !records.notes.carriedOut.open) out.EndRecord();
    out.Flush();
  }

  // The split: the same walk over the records, every piece a complete
  // interchange of its own, written with the same segment and set writing
  // as the stream above.
  struct Splitter {
    Pass& pass;
    SplitLevel level;
    uint64_t base;
    PieceSink pieces;
    SplitState& state;
    int64_t pieceStart = 0;  // segmentsWritten when the open piece began in this call

    bool ok() const { return pass.result.outcome == StreamOutcome::Written && !pass.out.failed(); }

    bool Begin(SplitPiece piece) {
      state.piece = std::move(piece);
      state.open = true;
      pieceStart = pass.result.segmentsWritten;
      if (!pieces.Begin(pieces.context, state.piece)) {
        pass.result.outcome = StreamOutcome::OutputFailed;
        return false;
      }
      return true;
    }

    // Ends the open piece: its last record whole, its bytes handed on.
    bool End(uint64_t length) {
      pass.out.EndRecord();
      if (!pass.out.Flush()) return false;
      state.open = false;
      state.piece.length = length;
      state.piece.segments += pass.result.segmentsWritten - pieceStart;
      if (!pieces.End(pieces.context, state.piece)) {
        pass.result.outcome = StreamOutcome::OutputFailed;
        return false;
      }
      state.piece = SplitPiece();
      return true;
    }

    // The ISA and the TA1s every piece of an interchange begins with.
    void Head(std::string_view isa, std::string_view segmentEnd) {
      pass.Segment(isa, segmentEnd);
      for (const std::string& ta1 : state.ta1s) pass.Segment(ta1, segmentEnd);
    }

    void Iea(const InterchangeRecord& interchange, int32_t groups, std::string_view segmentEnd) {
      InterchangeRecord piece = interchange;
      piece.GroupCount = groups;
      pass.Segment(BuildIeaSegment(piece), segmentEnd);
    }

    uint64_t At(int64_t offset) const { return static_cast<uint64_t>(static_cast<int64_t>(base) + offset); }

    // The interchange and the group being walked, and the pieces they
    // begin.
    const InterchangeRecord* current = nullptr;
    std::string segmentEnd{};
    char terminator = 0;
    char separator = 0;
    std::string_view isa{};
    SplitPiece whole{};
    SplitPiece ofGroup{};
    // The output failed between two envelopes: the walk stopped there, and
    // the open piece still keeps what it holds.
    bool failedBetween = false;

    bool BeginInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
      if (!ok()) {
        failedBetween = true;
        return false;
      }
      current = &interchange;
      segmentEnd = SegmentEnd(pass.layout, interchange.SegmentTerminator);
      terminator = static_cast<char>(interchange.SegmentTerminator & 0xFF);
      separator = interchange.IsaSegment[3];
      isa = std::string_view(interchange.IsaSegment, sizeof interchange.IsaSegment);
      if (edges.opens) {
        ++state.interchanges;
        state.groups = 0;
        state.ta1s.clear();
      }
      // The TA1s of this call: an interchange that an earlier call began
      // may hold some that the window before did not reach.
      const std::vector<int32_t>& ta1Offsets = pass.records.notes.ta1Offsets;
      const size_t firstTa1 = state.ta1s.size();
      for (int32_t t = interchange.FirstTa1; t < interchange.FirstTa1 + interchange.Ta1Count; ++t) {
        const int64_t offset =
            static_cast<size_t>(t) < ta1Offsets.size() ? ta1Offsets[static_cast<size_t>(t)] : -1;
        state.ta1s.push_back(pass.Header(offset, terminator));
        if (state.ta1s.back().empty()) {
          pass.result.outcome = StreamOutcome::SetUnreadable;
          return false;
        }
      }
      whole = SplitPiece();
      whole.interchange = state.interchanges;
      whole.isa13 = std::string(interchange.IsaSegment + 90, 9);
      whole.offset = At(interchange.Offset);
      if (level == SplitLevel::Interchange && edges.opens) {
        if (!Begin(whole)) return false;
        Head(isa, segmentEnd);
      } else if (level == SplitLevel::Interchange) {
        for (size_t t = firstTa1; t < state.ta1s.size(); ++t)
          pass.Segment(state.ta1s[t], segmentEnd);
      }
      return true;
    }

    bool BeginGroup(const GroupRecord& group, EnvelopeEdges edges,
                    const std::string& carriedHeader) {
      if (!ok()) {
        failedBetween = true;
        return false;
      }
      if (edges.opens) {
        ++state.groups;
        state.sets = 0;
        state.gs = pass.Header(group.Offset, terminator);
        if (state.gs.empty()) {
          pass.result.outcome = StreamOutcome::SetUnreadable;
          return false;
        }
      } else if (state.gs.empty()) {
        state.gs = carriedHeader;
      }
      ofGroup = whole;
      ofGroup.group = state.groups;
      ofGroup.gs06 = ElementText(state.gs, separator, 6);
      ofGroup.offset = At(group.Offset);
      if (level == SplitLevel::Group && edges.opens) {
        if (!Begin(ofGroup)) return false;
        Head(isa, segmentEnd);
      }
      if (level != SplitLevel::Set && edges.opens) pass.Segment(state.gs, segmentEnd);
      return true;
    }

    bool Set(int32_t setNumber, const TransactionSetRecord& set) {
      ++state.sets;
      if (level == SplitLevel::Set) {
        SplitPiece ofSet = ofGroup;
        ofSet.set = state.sets;
        ofSet.st02 = ElementText(pass.Header(set.Offset, terminator), separator, 2);
        ofSet.offset = At(set.Offset);
        if (!Begin(std::move(ofSet))) return false;
        Head(isa, segmentEnd);
        pass.Segment(state.gs, segmentEnd);
      }
      if (!ok() || !pass.WriteSet(set, setNumber, terminator, separator, segmentEnd)) return false;
      pass.Passed(set);
      if (level == SplitLevel::Set) {
        pass.Segment(RebuiltGe(state.gs, 1, separator), segmentEnd);
        Iea(*current, 1, segmentEnd);
        if (!End(static_cast<uint64_t>(set.Length))) return false;
      }
      return true;
    }

    bool EndGroup(const GroupRecord& group, EnvelopeEdges edges) {
      if (!edges.closes) return true;
      if (level == SplitLevel::Set && state.sets == 0) {
        // A group without sets: a piece of its own, so that it is not lost.
        if (!Begin(ofGroup)) return false;
        Head(isa, segmentEnd);
        pass.Segment(state.gs, segmentEnd);
      }
      if (level != SplitLevel::Set || state.sets == 0)
        pass.Segment(
            RebuiltGe(state.gs, level == SplitLevel::Set ? 0 : group.SetCount, separator),
            segmentEnd);
      if (level == SplitLevel::Group || (level == SplitLevel::Set && state.sets == 0)) {
        Iea(*current, 1, segmentEnd);
        if (!End(static_cast<uint64_t>(group.Length))) return false;
      }
      state.gs.clear();
      return true;
    }

    bool EndInterchange(const InterchangeRecord& interchange, EnvelopeEdges edges) {
      if (!edges.closes) return true;
      if (!ok()) {
        failedBetween = true;
        return false;
      }
      if (level != SplitLevel::Interchange && state.groups == 0) {
        // An interchange without groups: its ISA, TA1s and IEA.
        if (!Begin(whole)) return false;
        Head(isa, segmentEnd);
      }
      if (level == SplitLevel::Interchange || state.groups == 0) {
        Iea(interchange, level == SplitLevel::Interchange ? interchange.GroupCount : 0,
            segmentEnd);
        if (!End(static_cast<uint64_t>(interchange.Length))) return false;
      }
      return true;
    }

    void Run() {
      // A piece left open by the previous call goes on here.
      if (state.open) pieceStart = 0;
      if (!WalkRecords(pass.records, *this) && !failedBetween) return;
      // A piece that the next call goes on with keeps its segments so far,
      // and its bytes are handed on as far as they are whole records.
      if (state.open) {
        state.piece.segments += pass.result.segmentsWritten - pieceStart;
        pass.out.Flush();
      }
    }
  };
};

}  // namespace

StreamResult SplitInterchanges(std::string_view input, uint64_t base, const ScanRecords& records,
                               SplitLevel level, Layout layout, int32_t blockedRecordLength,
                               OutputSink sink, PieceSink pieces, SplitState* state) {
  const bool blocked = IsBlocked(layout);
  OutputStream out(sink, input.size(), blocked ? static_cast<uint64_t>(blockedRecordLength) : 0,
                   layout == Layout::BlockedLf ? "\n" : "\r\n", blocked ? state->recordFill : 0);
  if (out.failed()) return StreamResult{StreamOutcome::OutOfMemory, 0, -1};
  Pass pass{input, records, layout, out, sink};
  Pass::Splitter splitter{pass, level, base, pieces, *state};
  splitter.Run();
  state->recordFill = out.filled();
  if (pass.result.outcome == StreamOutcome::Written && out.failed())
    pass.result.outcome = StreamOutcome::OutputFailed;
  return pass.result;
}

void AddSplitCounts(const ScanRecords& records, SplitCounts* counts) {
  const size_t interchanges = records.interchanges.size() - 1;
  counts->interchanges +=
      static_cast<int64_t>(interchanges) - (interchanges > 0 && records.options.carriedIn.open ? 1 : 0);
  // The counts of a carried record include what earlier windows held.
  for (size_t i = 1; i <= interchanges; ++i)
    counts->groups = std::max<int64_t>(counts->groups, records.interchanges[i].GroupCount);
  for (size_t g = 1; g < records.groups.size(); ++g)
    counts->sets = std::max<int64_t>(counts->sets, records.groups[g].SetCount);
}

StreamResult StreamInterchanges(std::string_view input, const ScanRecords& records,
                                Layout layout, int32_t blockedRecordLength, OutputSink sink,
                                uint64_t* recordFill) {
  const bool blocked = IsBlocked(layout);
  OutputStream out(sink, input.size(), blocked ? static_cast<uint64_t>(blockedRecordLength) : 0,
                   layout == Layout::BlockedLf ? "\n" : "\r\n",
                   blocked && recordFill != nullptr ? *recordFill : 0);
  if (out.failed()) return StreamResult{StreamOutcome::OutOfMemory, 0, -1};
  Pass pass{input, records, layout, out, sink};
  pass.Run();
  if (recordFill != nullptr) *recordFill = out.filled();
  // A plain layout that stops early keeps what came before the failing set;
  // a blocked one writes no record that is not whole.
  if (!blocked) out.Flush();
  if (pass.result.outcome == StreamOutcome::Written && out.failed())
    pass.result.outcome = StreamOutcome::OutputFailed;
  return pass.result;
}

}  // namespace writer
