// Runs the clean job's streaming pass on the fuzz input in memory, in every
// layout, with no file at all, and checks what the whole-job target checks
// of a good scan: the bytes of each layout are the interchanges rebuilt with
// every set cut by the read-back rules (done here byte by byte, on their
// own), the output scans again into the same envelopes, the "/U" output
// streams again to itself, blocked records have their fixed length. A sink
// that fails part way gets a prefix of the output and stops the pass; bytes
// changed after the scan stop it or pass, and never make it read outside the
// input. Any broken property traps, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/clean_properties.h"
#include "scanengine/scan_engine.h"
#include "tests/support/clean_harness.h"
#include "writer/writer.h"

namespace {

using namespace cleanproperties;

// When a binary segment (BIN or BDS, its length, then that many bytes of
// data and the terminator) begins at `at`, its text (line breaks left out
// in front of the data) and the index of its terminator; else npos.
size_t BinaryAt(std::string_view bytes, size_t at, char terminator, char separator,
                std::string* text) {
  std::string head;
  size_t k = at;
  auto next = [&]() -> int {
    while (k < bytes.size() && (bytes[k] == '\r' || bytes[k] == '\n')) ++k;
    if (k == bytes.size()) return -1;
    head += bytes[k];
    return static_cast<unsigned char>(bytes[k++]);
  };
  for (int i = 0; i < 3; ++i) next();
  if ((head != "BIN" && head != "BDS") || next() != static_cast<unsigned char>(separator))
    return std::string_view::npos;
  if (head.compare(0, 3, "BDS") == 0) {
    int c;
    while ((c = next()) >= 0 && c != static_cast<unsigned char>(separator)) {
    }
    if (c < 0) return std::string_view::npos;
  }
  uint64_t length = 0;
  int digits = 0;
  for (int c = next(); c != static_cast<unsigned char>(separator) || digits == 0; c = next()) {
    if (c < '0' || c > '9' || ++digits > 18) return std::string_view::npos;
    length = length * 10 + static_cast<uint64_t>(c - '0');
  }
  if (length >= bytes.size() - k || bytes[k + length] != terminator)
    return std::string_view::npos;
  *text = head + std::string(bytes.substr(k, length));
  return k + length;
}

// The segments of a set's bytes by the read-back rules, one byte at a time.
std::vector<std::string> CutSet(std::string_view bytes, char terminator, char separator) {
  std::vector<std::string> segments;
  std::string segment;
  bool inside = false;
  for (size_t k = 0; k < bytes.size(); ++k) {
    const char c = bytes[k];
    if (!inside && c == 'B') {
      std::string binary;
      const size_t stop = BinaryAt(bytes, k, terminator, separator, &binary);
      if (stop != std::string_view::npos) {
        segments.push_back(binary);
        k = stop;
        continue;
      }
    }
    if (c == terminator) {
      if (inside) segments.push_back(segment);
      segment.clear();
      inside = false;
    } else if (c == '\r' || c == '\n') {
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      inside = true;
      segment += c;
    } else if (inside) {
      segment += c;
    }
  }
  return segments;
}

// The sets as cut here from the bytes in memory.
std::vector<Interchange> Rebuilt(std::string_view bytes, const Scan& scan) {
  return cleanproperties::Rebuilt(
      bytes, scan, [&](const InterchangeRecord& record, const TransactionSetRecord& set) {
        return CutSet(
            bytes.substr(static_cast<size_t>(set.Offset), static_cast<size_t>(set.Length)),
            static_cast<char>(record.SegmentTerminator), record.IsaSegment[3]);
      });
}

// Keeps every piece, or refuses the `failAt`th and every later one.
struct MemorySink {
  std::string bytes;
  int calls = 0;
  int failAt = -1;

  static bool Write(void* context, const char* data, size_t size) {
    MemorySink& sink = *static_cast<MemorySink*>(context);
    if (sink.failAt >= 0 && sink.calls++ >= sink.failAt) return false;
    sink.bytes.append(data, size);
    return true;
  }
};

// The pieces of a split, each whole, and whether any byte came outside one.
struct PieceCollector {
  std::vector<std::string> bytes;
  std::vector<int64_t> segments;
  bool inPiece = false;
  bool outside = false;

  static bool Write(void* context, const char* data, size_t size) {
    PieceCollector& c = *static_cast<PieceCollector*>(context);
    if (!c.inPiece) {
      c.outside = true;
    } else {
      c.bytes.back().append(data, size);
    }
    return true;
  }
  static bool Begin(void* context, const writer::SplitPiece&) {
    PieceCollector& c = *static_cast<PieceCollector*>(context);
    c.bytes.emplace_back();
    c.inPiece = true;
    return true;
  }
  static bool End(void* context, const writer::SplitPiece& piece) {
    PieceCollector& c = *static_cast<PieceCollector*>(context);
    c.segments.push_back(piece.segments);
    c.inPiece = false;
    return true;
  }
};

writer::StreamResult Stream(std::string_view bytes, const writer::ScanRecords& records,
                            std::string_view option, int32_t recordLength, MemorySink* sink) {
  return writer::StreamInterchanges(bytes, records, testsupport::LayoutOf(option), recordLength,
                                    writer::OutputSink{sink, &MemorySink::Write});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t{1} << 20) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Scan original(bytes);
  if (original.status != scanengine::StatusNoError) return 0;
  CheckNothingDropped(bytes, original);
  const writer::ScanRecords& records = original;
  const std::vector<Interchange> rebuilt = Rebuilt(bytes, original);
  int64_t segmentCount = 0;
  for (const Interchange& interchange : rebuilt)
    segmentCount += static_cast<int64_t>(interchange.segments.size());

  std::string wrapped;  // the "/W" output, which the blocked ones hold
  std::vector<size_t> starts;
  for (const Layout& layout : Layouts) {
    const std::string_view option = layout.option;
    const int32_t recordLength =
        layout.blocked ? RecordLength(data, size, option == "/B" ? 0 : 1) : 0;
    MemorySink sink;
    const writer::StreamResult result = Stream(bytes, records, option, recordLength, &sink);
    CHECK(result.outcome == writer::StreamOutcome::Written);
    CHECK(result.segmentsWritten == segmentCount);
    const std::string& out = sink.bytes;
    if (layout.blocked) {
      CheckBlocked(out, wrapped, starts, static_cast<size_t>(recordLength),
                   option == "/BL" ? "\n" : "\r\n");
    } else {
      std::vector<size_t> layoutStarts;
      CHECK(out == Expected(rebuilt, option, &layoutStarts));
      if (option == "/W") {
        wrapped = out;
        starts = layoutStarts;
      }
      if (Rescannable(rebuilt, option)) {
        const Scan again(out);
        CheckSameEnvelopes(original, again, option);
        CHECK(result.segmentsWritten == again.SegmentTotal());
        if (option == "/U") {
          MemorySink twice;
          const writer::StreamResult second = Stream(out, again, "/U", 0, &twice);
          CHECK(second.outcome == writer::StreamOutcome::Written);
          CHECK(twice.bytes == out);
        }
      }
    }

    // Split per interchange, the pieces are the output cut at its
    // interchanges; at every level each piece begins with an ISA, every byte
    // lies in a piece, and the pieces are as many as the level's envelopes.
    for (writer::SplitLevel level : {writer::SplitLevel::Interchange, writer::SplitLevel::Group,
                                     writer::SplitLevel::Set}) {
      PieceCollector pieces;
      writer::SplitState state;
      const writer::StreamResult split = writer::SplitInterchanges(
          bytes, 0, records, level, testsupport::LayoutOf(option), recordLength,
          writer::OutputSink{&pieces, &PieceCollector::Write},
          writer::PieceSink{&pieces, &PieceCollector::Begin, &PieceCollector::End}, &state);
      CHECK(split.outcome == writer::StreamOutcome::Written);
      CHECK(!pieces.outside && !pieces.inPiece);
      std::string together;
      int64_t segments = 0;
      for (const std::string& piece : pieces.bytes) {
        // Records of a few bytes cut the ISA itself.
        CHECK(layout.blocked || piece.compare(0, 3, "ISA") == 0);
        together += piece;
      }
      for (int64_t n : pieces.segments) segments += n;
      CHECK(segments == split.segmentsWritten);
      if (level == writer::SplitLevel::Interchange) {
        CHECK(together == out);
        CHECK(pieces.bytes.size() == rebuilt.size());
      }
    }

    // A sink that gives out part way has taken a prefix of the output.
    MemorySink failing;
    failing.failAt = size > 2 ? data[2] % 3 : 0;
    const writer::StreamResult cut = Stream(bytes, records, option, recordLength, &failing);
    if (cut.outcome != writer::StreamOutcome::Written)
      CHECK(cut.outcome == writer::StreamOutcome::OutputFailed);
    CHECK(out.compare(0, failing.bytes.size(), failing.bytes) == 0);
  }

  // One byte changed after the scan: the pass stops or goes through, within
  // the bytes it was given.
  if (size > 4) {
    std::string changed(bytes);
    const size_t at = (static_cast<size_t>(data[3]) << 8 | data[4]) % size;
    changed[at] = static_cast<char>(data[1] ^ 0x5A);
    MemorySink sink;
    const writer::StreamResult result = Stream(changed, records, "/U", 0, &sink);
    CHECK(result.outcome == writer::StreamOutcome::Written ||
          result.outcome == writer::StreamOutcome::SetChanged ||
          result.outcome == writer::StreamOutcome::SetUnreadable);
    MemorySink shorter;
    Stream(std::string_view(changed).substr(0, at), records, "/B", 7, &shorter);
  }
  return 0;
}
