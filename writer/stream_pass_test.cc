// The streaming pass on bytes in memory: segments cut from the scanned bytes
// as the read-back cuts them, the blocked layouts' records, and what the
// pass does when the bytes or the sink let it down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_support.h"
#include "tests/support/clean_harness.h"
#include "writer/writer.h"

namespace writer {
namespace {

using scanengine::SegmentList;
using scanengine::StatusNoError;
using testsupport::JoinSegments;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;

ScanRecords Scan(std::string_view data) {
  ScanRecords records;
  EXPECT_EQ(StatusNoError, ScanBuffer(data.data(), static_cast<int32_t>(data.size()), nullptr,
                                      records.interchanges, records.ta1s, records.groups,
                                      records.sets, records.block));
  return records;
}

// A sink that keeps everything, or refuses every piece from the `failAt`th.
struct MemorySink {
  std::string bytes;
  int calls = 0;
  int failAt = -1;
  size_t largest = 0;

  static bool Write(void* context, const char* data, size_t size) {
    MemorySink& sink = *static_cast<MemorySink*>(context);
    if (sink.calls++ == sink.failAt) return false;
    sink.bytes.append(data, size);
    sink.largest = std::max(sink.largest, size);
    return true;
  }
  OutputSink Sink() { return OutputSink{this, &MemorySink::Write}; }
};

struct Streamed {
  StreamResult result;
  std::string bytes;
};

Streamed Stream(std::string_view data, std::string_view format, int32_t recordLength = 0) {
  const ScanRecords records = Scan(data);
  MemorySink sink;
  const StreamResult result = StreamInterchanges(data, records, testsupport::LayoutOf(format), recordLength, sink.Sink());
  return {result, sink.bytes};
}

// The records of the blocked layouts, made the plain way from the "/W"
// stream of each interchange.
std::string Blocked(const std::vector<std::string>& interchanges, size_t n, std::string_view end) {
  std::string out;
  for (const std::string& bytes : interchanges) {
    for (size_t at = 0; at < bytes.size(); at += n) {
      const std::string data = bytes.substr(at, n);
      out += data + std::string(n - data.size(), ' ') + std::string(end);
    }
  }
  return out;
}

// An interchange whose set holds a segment of `filler` bytes, so that its
// length lands on either side of a record boundary.
std::string Sized(size_t filler, const char* control) {
  return JoinSegments({MakeIsa('*', ':', control), "GS*PO*S*R*20240101*1200*7*X*004010",
                       "ST*850*0001", "REF*ZZ*" + std::string(filler, 'F'), "SE*3*0001", "GE*1*7",
                       std::string("IEA*1*") + control},
                      "~\r\n");
}

TEST(StreamInterchangesTest, BlockedRecordsEqualTheWrappedStreamCut) {
  const std::string first = Sized(3, "000000001");
  const std::string second = Sized(141, "000000002");
  const std::string data = "junk\r\n" + first + second;
  const std::string one = Stream(first, "/W").bytes;
  const std::string two = Stream(second, "/W").bytes;
  ASSERT_EQ(one + two, Stream(data, "/W").bytes);
  for (size_t n : {size_t{1}, size_t{50}, size_t{80}, size_t{100}, one.size(), one.size() - 1,
                   one.size() + 1, size_t{10000}}) {
    for (const char* format : {"/B", "/BL"}) {
      SCOPED_TRACE(testing::Message() << format << " " << n);
      const Streamed out = Stream(data, format, static_cast<int32_t>(n));
      EXPECT_EQ(StreamOutcome::Written, out.result.outcome);
      EXPECT_EQ(14, out.result.segmentsWritten);
      EXPECT_EQ(Blocked({one, two}, n, std::string_view(format) == "/B" ? "\r\n" : "\n"),
                out.bytes);
    }
  }
}

// Segments are cut as the set read-back cuts them, whatever stands between
// and inside them.
TEST(StreamInterchangesTest, SetsAreCutAsTheReadBackCutsThem) {
  const std::string isa = MakeIsa();
  const struct {
    const char* name;
    std::string set;
  } kCases[] = {
      {"line breaks inside segments", "ST*850*0001~BE\r\nG*00*SA*1~\nSE*3*00\r\n01~"},
      {"bytes between segments skipped", "ST*850*0001~ ~~  \tBEG*00~ \r\nSE*3*0001~"},
      {"blanks inside a segment kept", "ST*850*0001~BEG*  00  ~SE*3*0001~"},
      {"long segment", "ST*850*0001~REF*" + std::string(3 * OutputBufferSize, 'x') + "~SE*3*0001~"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string data = isa + "~GS*PO*S*R*1*1*7*X*1~" + c.set + "GE*1*7~IEA*1*000000001~";
    const ScanRecords records = Scan(data);
    ASSERT_EQ(2u, records.sets.size());
    SegmentList segments;
    std::string want = isa + "~\r\nGS*PO*S*R*1*1*7*X*1~\r\n";
    testsupport::ScopedTempDir dir;
    const std::string file = dir.Write("in.x12", data);
    ASSERT_EQ(0, GetTransactionSegments(file.c_str(), records.interchanges[1], records.sets[1],
                                        segments));
    for (size_t k = 1; k < segments.size(); ++k) want += segments[k] + "~\r\n";
    want += "GE*1*7~\r\nIEA*1*000000001~\r\n";
    MemorySink sink;
    const StreamResult result = StreamInterchanges(data, records, Layout::Unwrapped, 0, sink.Sink());
    EXPECT_EQ(StreamOutcome::Written, result.outcome);
    EXPECT_EQ(7, result.segmentsWritten);
    EXPECT_EQ(want, sink.bytes);
    EXPECT_LE(sink.largest, 3 * OutputBufferSize + 4) << "a piece is never gathered";
  }
}

// Bytes that no longer hold what the scan found, and a sink that fails.
TEST(StreamInterchangesTest, StopsAtBytesThatChangedAndAtAFailingSink) {
  const std::string data = MakeInterchange(2, "~\r\n");
  const ScanRecords records = Scan(data);
  const size_t secondSet = data.find("ST*850", data.find("SE*"));
  std::string merged = data;
  merged[merged.find('~', secondSet)] = '*';  // ST and BEG read as one segment
  std::string noTerminator = data;
  for (size_t at = secondSet; at < secondSet + records.sets[2].Length; ++at)
    if (noTerminator[at] == '~') noTerminator[at] = '*';
  const struct {
    const char* name;
    std::string bytes;
    StreamOutcome want;
  } kCases[] = {
      {"segments merged", merged, StreamOutcome::SetChanged},
      {"no terminator left", noTerminator, StreamOutcome::SetUnreadable},
      {"cut before the set", data.substr(0, secondSet), StreamOutcome::SetUnreadable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    const StreamResult result = StreamInterchanges(c.bytes, records, Layout::Unwrapped, 0, sink.Sink());
    EXPECT_EQ(c.want, result.outcome);
    EXPECT_EQ(static_cast<int64_t>(secondSet), result.setOffset);
  }
  MemorySink failing;
  failing.failAt = 0;
  EXPECT_EQ(StreamOutcome::OutputFailed,
            StreamInterchanges(data, records, Layout::Blocked, 80, failing.Sink()).outcome);
}

// The blanks of a record of two thousand million bytes are streamed: the
// record comes out whole and the pass holds only its buffer. The peak is
// started afresh, so that what earlier tests in this process held does not
// count.
TEST(StreamInterchangesTest, HugeRecordLengthHoldsOneBoundedBuffer) {
  const bool peakFresh = platform::ResetPeakResident();
  constexpr int32_t kLength = 2000000000;
  const std::string data = MakeInterchange(1, "~");
  const std::string wrapped = Stream(data, "/W").bytes;
  struct CheckingSink {
    std::string head;  // the first 1000 bytes
    std::string tail;  // every byte from the record's end on
    uint64_t size = 0;
    bool blanksOnly = true;
    static bool Write(void* context, const char* bytes, size_t n) {
      static const std::string blanks(OutputBufferSize, ' ');
      CheckingSink& sink = *static_cast<CheckingSink*>(context);
      std::string_view piece(bytes, n);
      const size_t toHead =
          std::min<size_t>(piece.size(), 1000 - std::min<uint64_t>(sink.size, 1000));
      sink.head.append(piece.substr(0, toHead));
      piece.remove_prefix(toHead);
      sink.size += toHead;
      const size_t blank = static_cast<size_t>(
          std::min<uint64_t>(piece.size(), sink.size < kLength ? kLength - sink.size : 0));
      for (size_t at = 0; at < blank; at += blanks.size()) {
        const size_t take = std::min(blank - at, blanks.size());
        if (piece.substr(at, take) != std::string_view(blanks).substr(0, take))
          sink.blanksOnly = false;
      }
      sink.tail.append(piece.substr(blank));
      sink.size += piece.size();
      return true;
    }
  } sink;
  const StreamResult result =
      StreamInterchanges(data, Scan(data), Layout::Blocked, kLength, OutputSink{&sink, &CheckingSink::Write});
  EXPECT_EQ(StreamOutcome::Written, result.outcome);
  EXPECT_EQ(uint64_t{kLength} + 2, sink.size);
  EXPECT_EQ(wrapped + std::string(1000 - wrapped.size(), ' '), sink.head);
  EXPECT_TRUE(sink.blanksOnly);
  EXPECT_EQ("\r\n", sink.tail);
  const uint64_t peak = platform::PeakResidentBytes();
  if (peakFresh && peak > 0) {
    EXPECT_LT(peak, uint64_t{512} << 20) << "peak resident bytes";
  }
}

}  // namespace
}  // namespace writer
