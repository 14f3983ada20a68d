// The split pass on bytes in memory: every piece a complete interchange
// that cleans to itself, the pieces' sets together the clean's sets, and
// each piece's numbers, control numbers, range and trailers.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/output_file.h"

#include "scanengine/scan_internal.h"
#include "tests/support/clean_harness.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

using namespace scanengine;
using testsupport::ElementOf;
using testsupport::JoinSegments;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;

bool ScanOf(std::string_view data, ScanRecords* records) {
  *records = ScanRecords();
  return ScanBufferNoted(data.data(), static_cast<int32_t>(data.size()), nullptr,
                         records->interchanges, records->ta1s, records->groups, records->sets,
                         records->block, nullptr, &records->options, &records->notes) == StatusNoError;
}

// Every piece as the sink got it.
struct Piece {
  SplitPiece told;
  std::string bytes;
};

struct PieceCollector {
  std::vector<Piece> pieces;
  bool inPiece = false;
  bool outside = false;  // bytes handed on outside a piece
  int failBeginAt = -1;

  static bool Write(void* context, const char* data, size_t size) {
    PieceCollector& c = *static_cast<PieceCollector*>(context);
    if (!c.inPiece) c.outside = true;
    if (!c.pieces.empty()) c.pieces.back().bytes.append(data, size);
    return true;
  }
  static bool Begin(void* context, const SplitPiece& piece) {
    PieceCollector& c = *static_cast<PieceCollector*>(context);
    if (static_cast<int>(c.pieces.size()) == c.failBeginAt) return false;
    c.pieces.push_back(Piece{piece, {}});
    c.inPiece = true;
    return true;
  }
  static bool End(void* context, const SplitPiece& piece) {
    PieceCollector& c = *static_cast<PieceCollector*>(context);
    c.pieces.back().told = piece;
    c.inPiece = false;
    return true;
  }
};

struct MemorySink {
  std::string bytes;
  static bool Write(void* context, const char* data, size_t size) {
    static_cast<MemorySink*>(context)->bytes.append(data, size);
    return true;
  }
};

std::string Clean(std::string_view data, Layout layout, int32_t length) {
  ScanRecords records;
  if (!ScanOf(data, &records)) return "(scan failed)";
  MemorySink sink;
  StreamInterchanges(data, records, layout, length, OutputSink{&sink, &MemorySink::Write});
  return sink.bytes;
}

// The bytes of every set of `data` as its wrapped clean holds them, in order.
std::string SetsOf(std::string_view data) {
  const std::string wrapped = Clean(data, Layout::Wrapped, 0);
  ScanRecords records;
  if (!ScanOf(wrapped, &records)) return "(scan failed)";
  std::string sets;
  for (size_t s = 1; s < records.sets.size() && records.sets[s].Length > 0; ++s)
    sets.append(wrapped, static_cast<size_t>(records.sets[s].Offset),
                static_cast<size_t>(records.sets[s].Length));
  return sets;
}

struct Split {
  StreamResult result;
  PieceCollector got;
};

Split SplitOf(std::string_view data, SplitLevel level, Layout layout, int32_t length = 0,
              int failBeginAt = -1) {
  Split split;
  ScanRecords records;
  EXPECT_TRUE(ScanOf(data, &records));
  SplitState state;
  split.got.failBeginAt = failBeginAt;
  split.result = SplitInterchanges(
      data, 0, records, level, layout, length,
      OutputSink{&split.got, &PieceCollector::Write},
      PieceSink{&split.got, &PieceCollector::Begin, &PieceCollector::End}, &state);
  return split;
}

// Two interchanges with different delimiters: the first with a TA1, two
// groups (three sets, then none), a segment between groups; the second
// with one group of two sets; then one that holds a TA1 alone.
std::string Mixed() {
  const std::string first = JoinSegments(
      {MakeIsa('*', ':', "000000007"), "TA1*000000005*210101*1200*A*000",
       "GS*PO*S*R*20210101*1200*0042*X*005010", "ST*850*0001", "BEG*00*SA*1**20210101",
       "SE*3*0001", "ST*850*0002", "BEG*00*SA*2**20210101", "SE*3*0002", "ST*850*0003",
       "SE*2*0003", "GE*3*0042", "NTE*between groups", "GS*IN*S*R*20210101*1200*43*X*005010",
       "GE*0*43", "IEA*2*000000007"},
      "~\r\n");
  std::string second = MakeInterchange(2, "\n", '|');
  const std::string third =
      JoinSegments({MakeIsa('*', ':', "000000009"), "TA1*000000008*210101*1200*A*000",
                    "IEA*0*000000009"},
                   "~");
  return "leading junk\r\n" + first + second + third;
}

// A table over the levels and layouts: each piece is a complete
// interchange that cleans to itself; together the pieces hold the clean's
// sets; the trailers, numbers and ranges say what the piece holds.
TEST(SplitInterchangesTest, PiecesAreWholeInterchangesThatHoldTheCleansSets) {
  const std::string data = Mixed();
  const struct {
    SplitLevel level;
    size_t pieces;
  } kLevels[] = {{SplitLevel::Interchange, 3}, {SplitLevel::Group, 4}, {SplitLevel::Set, 7}};
  const struct {
    Layout layout;
    int32_t length;
  } kLayouts[] = {{Layout::Wrapped, 0},  {Layout::Unwrapped, 0}, {Layout::UnwrappedLf, 0},
                  {Layout::CrLfOnly, 0}, {Layout::LfOnly, 0},    {Layout::Blocked, 80},
                  {Layout::BlockedLf, 7}};
  for (const auto& level : kLevels) {
    for (const auto& layout : kLayouts) {
      const std::string clean = Clean(data, layout.layout, layout.length);
      // A layout whose output does not scan as it was written (an LF
      // terminator in records ended by CR LF) is held to the bytes alone.
      const bool rescannable = Clean(clean, layout.layout, layout.length) == clean;
      const std::string sets = SetsOf(clean);
      SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level.level) << " layout "
                                      << static_cast<int>(layout.layout));
      const Split split = SplitOf(data, level.level, layout.layout, layout.length);
      ASSERT_EQ(StreamOutcome::Written, split.result.outcome);
      EXPECT_FALSE(split.got.outside);
      ASSERT_EQ(level.pieces, split.got.pieces.size());
      std::string together;
      std::string whole;
      int64_t segments = 0;
      for (const Piece& piece : split.got.pieces) {
        SCOPED_TRACE(testing::Message() << piece.told.interchange << "." << piece.told.group
                                        << "." << piece.told.set);
        whole += piece.bytes;
        segments += piece.told.segments;
        if (!rescannable) continue;
        EXPECT_EQ(piece.bytes, Clean(piece.bytes, layout.layout, layout.length));
        together += SetsOf(piece.bytes);
        // The piece's trailers count what it holds.
        ScanRecords records;
        const std::string wrapped = Clean(piece.bytes, Layout::Wrapped, 0);
        ASSERT_TRUE(ScanOf(wrapped, &records));
        ASSERT_EQ(2u, records.interchanges.size());
        const InterchangeRecord& interchange = records.interchanges[1];
        // The records are packed: their fields are compared as copies.
        EXPECT_EQ(int32_t{interchange.GroupCount}, int32_t{interchange.IeaGroupCount});
        EXPECT_EQ(piece.told.isa13, std::string(interchange.IsaSegment + 90, 9));
        for (size_t g = 1; g < records.groups.size(); ++g)
          EXPECT_EQ(int32_t{records.groups[g].SetCount}, int32_t{records.groups[g].GeSetCount});
        if (level.level == SplitLevel::Set && piece.told.set > 0) {
          ASSERT_EQ(2u, records.sets.size());
          const char terminator = static_cast<char>(interchange.SegmentTerminator);
          EXPECT_EQ(piece.told.st02,
                    ElementOf(testsupport::SegmentTextAt(
                                  wrapped, static_cast<size_t>(records.sets[1].Offset), terminator),
                              interchange.IsaSegment[3], 2));
        }
        // The range is what the piece stands for in the input.
        const std::string_view range =
            std::string_view(data).substr(piece.told.offset, piece.told.length);
        const char* header = piece.told.set > 0     ? "ST"
                             : piece.told.group > 0 ? "GS"
                                                    : "ISA";
        EXPECT_EQ(0u, range.find(header));
      }
      if (rescannable) {
        EXPECT_EQ(sets, together);
      }
      // Per interchange, the pieces are the clean cut at its interchanges.
      if (level.level == SplitLevel::Interchange) {
        EXPECT_EQ(clean, whole);
      }
      EXPECT_EQ(segments, split.result.segmentsWritten);
    }
  }
}

// Numbers and control numbers of each piece, and the pieces that keep an
// envelope without groups or sets.
TEST(SplitInterchangesTest, PiecesSayWhereTheyCameFrom) {
  const std::string data = Mixed();
  const struct {
    SplitLevel level;
    std::vector<std::string> want;  // interchange.group.set isa13/gs06/st02 segments
  } kCases[] = {
      {SplitLevel::Interchange,
       {"1.0.0 000000007// 15", "2.0.0 000000001// 10", "3.0.0 000000009// 3"}},
      {SplitLevel::Group,
       {"1.1.0 000000007/0042/ 13", "1.2.0 000000007/43/ 5", "2.1.0 000000001/1/ 10",
        "3.0.0 000000009// 3"}},
      {SplitLevel::Set,
       {"1.1.1 000000007/0042/0001 8", "1.1.2 000000007/0042/0002 8",
        "1.1.3 000000007/0042/0003 7", "1.2.0 000000007/43/ 5", "2.1.1 000000001/1/1001 7",
        "2.1.2 000000001/1/1002 7", "3.0.0 000000009// 3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    const Split split = SplitOf(data, c.level, Layout::Unwrapped);
    std::vector<std::string> got;
    for (const Piece& piece : split.got.pieces)
      got.push_back(std::to_string(piece.told.interchange) + "." +
                    std::to_string(piece.told.group) + "." + std::to_string(piece.told.set) +
                    " " + piece.told.isa13 + "/" + piece.told.gs06 + "/" + piece.told.st02 + " " +
                    std::to_string(piece.told.segments));
    EXPECT_EQ(c.want, got);
  }
  // A set's piece: the ISA, TA1 and GS as they came, GE and IEA for one.
  const Split sets = SplitOf(data, SplitLevel::Set, Layout::LfOnly);
  ASSERT_EQ(7u, sets.got.pieces.size());
  EXPECT_EQ(MakeIsa('*', ':', "000000007") +
                "\nTA1*000000005*210101*1200*A*000\nGS*PO*S*R*20210101*1200*0042*X*005010\n"
                "ST*850*0002\nBEG*00*SA*2**20210101\nSE*3*0002\nGE*1*0042\nIEA*1*000000007\n",
            sets.got.pieces[1].bytes);
  EXPECT_EQ(MakeIsa('*', ':', "000000007") +
                "\nTA1*000000005*210101*1200*A*000\nGS*IN*S*R*20210101*1200*43*X*005010\n"
                "GE*0*43\nIEA*1*000000007\n",
            sets.got.pieces[3].bytes);
}

// A piece that cannot be begun stops the pass.
TEST(SplitInterchangesTest, APieceRefusedStopsThePass) {
  const Split split = SplitOf(Mixed(), SplitLevel::Set, Layout::Unwrapped, 0, 2);
  EXPECT_EQ(StreamOutcome::OutputFailed, split.result.outcome);
  EXPECT_EQ(2u, split.got.pieces.size());
}

// A split job's pieces as files in a folder of the test's, named by their
// numbers.
struct FolderPieces {
  std::string folder;
  std::deque<platform::OutputFile> files;
  std::vector<SplitPiece> written;

  static platform::OutputFile* Prepare(void* context, const SplitPiece& piece,
                                       const SplitCounts&, std::string* name,
                                       platform::SystemError*) {
    FolderPieces& pieces = *static_cast<FolderPieces*>(context);
    *name = pieces.folder + "/" + std::to_string(piece.interchange) + "." +
            std::to_string(piece.group) + "." + std::to_string(piece.set);
    pieces.files.emplace_back();
    pieces.files.back().Prepare(name->c_str());
    return &pieces.files.back();
  }
  static void Written(void* context, const SplitPiece& piece) {
    static_cast<FolderPieces*>(context)->written.push_back(piece);
  }
};

// What a split job left: its result, and every file in its folder.
struct SplitJob {
  CleanResult result;
  std::map<std::string, std::string> files;
  std::vector<SplitPiece> written;
};

SplitJob RunSplit(const std::string& input, const std::string& folder, SplitLevel level,
                  Layout layout, int32_t length, uint64_t window) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  platform::MappedFile mapped;
  CleanRequest request;
  request.inputStatus = OpenInput(input, &mapped);
  request.input = &mapped;
  request.inputName = input;
  request.layout = layout;
  request.recordLength = length;
  request.windowLength = window;
  request.split = true;
  request.splitLevel = level;
  FolderPieces pieces{folder, {}, {}};
  request.pieces = PieceFiles{&pieces, &FolderPieces::Prepare, &FolderPieces::Written};
  SplitJob job;
  job.result = Clean(request);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    job.files[entry.path().filename().string()] = testsupport::ReadFile(entry.path().string());
  job.written = pieces.written;
  return job;
}

// Windows of every size, ended at the input's interchanges or inside them
// by the records' budget, give the pieces one scan gives, byte for byte,
// with the same numbers, ranges and segments.
TEST(SplitInterchangesTest, EveryWindowGivesTheSingleScansPieces) {
  testsupport::ScopedTempDir dir;
  std::string big;  // one interchange of many groups and sets
  big += MakeIsa('*', ':', "000000031") + "~TA1*000000005*210101*1200*A*000~";
  for (int g = 1; g <= 12; ++g) {
    big += "GS*PO*S*R*20210101*1200*" + std::to_string(g) + "*X*005010~";
    for (int s = 1; s <= g % 5; ++s)
      big += "ST*850*" + std::to_string(s) + "~REF*ZZ*" + std::string(3 * s, 'A') + "~SE*3*" +
             std::to_string(s) + "~";
    big += "GE*" + std::to_string(g % 5) + "*" + std::to_string(g) + "~";
  }
  big += "IEA*12*000000031~";
  const std::string input = dir.Write("in.x12", "junk\r\n" + Mixed() + big + Mixed());
  for (SplitLevel level : {SplitLevel::Interchange, SplitLevel::Group, SplitLevel::Set}) {
    for (const auto& [layout, length] :
         {std::pair{Layout::Unwrapped, 0}, std::pair{Layout::Blocked, 80}}) {
      SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << " layout "
                                      << static_cast<int>(layout));
      const SplitJob whole =
          RunSplit(input, dir.File("whole"), level, layout, length, LargestScanLength);
      ASSERT_EQ(CleanOutcome::Cleaned, whole.result.outcome) << whole.result.description;
      ASSERT_FALSE(whole.files.empty());
      for (uint64_t window : {uint64_t{4096}, uint64_t{5000}, uint64_t{9000}}) {
        SCOPED_TRACE(window);
        const SplitJob windowed = RunSplit(input, dir.File("windowed"), level, layout, length, window);
        EXPECT_EQ(CleanOutcome::Cleaned, windowed.result.outcome) << windowed.result.description;
        EXPECT_EQ(whole.result.segmentsWritten, windowed.result.segmentsWritten);
        EXPECT_TRUE(whole.files == windowed.files);
        ASSERT_EQ(whole.written.size(), windowed.written.size());
        for (size_t k = 0; k < whole.written.size(); ++k) {
          const SplitPiece& a = whole.written[k];
          const SplitPiece& b = windowed.written[k];
          EXPECT_EQ(std::tie(a.interchange, a.group, a.set, a.isa13, a.gs06, a.st02, a.offset,
                             a.length, a.segments),
                    std::tie(b.interchange, b.group, b.set, b.isa13, b.gs06, b.st02, b.offset,
                             b.length, b.segments))
              << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace writer
