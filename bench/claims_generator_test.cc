/*
 * Checks the claims generator in two ways: by properties of its raw bytes, such as size, line
 * width and segment length, and by running its output through the scan engine and comparing the
 * records with the generator's own summary. Most tests get their data from Generate, a fixed seed
 * making each run repeatable, and those that need structure pass the bytes to Scan. The file
 * writer is tested only against the in-memory result for the same arguments, so what the other
 * tests prove about content carries over to it.
 */
#include "bench/claims_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "scanengine/scan_engine.h"
#include "tests/support/test_support.h"

namespace bench {
namespace {

// A new shape has to be added here by hand as well as in ShapeName, or the loops below pass
// without touching it.
constexpr ClaimsShape kShapes[] = {ClaimsShape::SegmentLines,
                                   ClaimsShape::Wrapped80,
                                   ClaimsShape::SingleLine};
// 4,194,304 bytes, enough for the several interchanges that the scanning tests assert before they
// compare anything.
constexpr uint64_t kSize = uint64_t{4} << 20;

const char* ShapeName(ClaimsShape shape) {
  switch (shape) {
    case ClaimsShape::SegmentLines: return "SegmentLines";
    case ClaimsShape::Wrapped80: return "Wrapped80";
    case ClaimsShape::SingleLine: return "SingleLine";
  }
  return "";
}

// A refused request is recorded as a non-fatal failure and yields an empty string, so the calling
// test still runs on.
std::string Generate(uint64_t seed, ClaimsShape shape, uint64_t size,
                     ClaimsSummary* summary = nullptr) {
  std::string bytes;
  std::string error;
  EXPECT_TRUE(GenerateClaims(seed, shape, size, &bytes, summary, &error))
      << error;
  return bytes;
}

std::string WithoutLineBreaks(std::string_view bytes) {
  std::string out;
  for (char c : bytes)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

// Records are read from index 1 and their number is size() - 1: three interchanges give an array
// size of 4. The struct keeps no copy of the text, so a test that follows a record's Offset must
// hold on to the string it scanned.
struct Scan {
  scanengine::InterchangeArray interchanges{1};
  scanengine::Ta1Array ta1s{1};
  scanengine::GroupArray groups{1};
  scanengine::TransactionSetArray sets{1};
  scanengine::ScanControlBlock block{};
  scanengine::ScanStatus status;

  explicit Scan(const std::string& bytes) {
    // The length is narrowed to 32 bits, so inputs must stay below 2 GiB.
    status = scanengine::ScanBuffer(bytes.data(),
                                    static_cast<int32_t>(bytes.size()), nullptr,
                                    interchanges, ta1s, groups, sets, block);
  }
};

TEST(ClaimsGeneratorTest, FillsExactlyTheSize) {
  // The smallest size accepted, its neighbour and two uneven ones, so the filler after the last
  // IEA has to make up odd remainders too.
  const uint64_t kSizes[] = {SmallestClaimsSize, SmallestClaimsSize + 1, 100001,
                             (uint64_t{1} << 20) + 7};
  for (ClaimsShape shape : kShapes)
    for (uint64_t size : kSizes)
      EXPECT_EQ(size, Generate(1, shape, size).size())
          << ShapeName(shape) << " " << size;
}

TEST(ClaimsGeneratorTest, RefusesASizeTooSmall) {
  // Starts non-empty so that a refusal which cleared the output would show.
  std::string bytes = "kept";
  std::string error;
  EXPECT_FALSE(GenerateClaims(1, ClaimsShape::SegmentLines,
                              SmallestClaimsSize - 1, &bytes, nullptr, &error));
  EXPECT_EQ("kept", bytes);
  EXPECT_FALSE(error.empty());
}

TEST(ClaimsGeneratorTest, SameSeedSameBytes) {
  for (ClaimsShape shape : kShapes) {
    EXPECT_EQ(Generate(7, shape, 200000), Generate(7, shape, 200000))
        << ShapeName(shape);
    // Without this a generator that ignored its seed would pass.
    EXPECT_NE(Generate(7, shape, 200000), Generate(8, shape, 200000))
        << ShapeName(shape);
  }
}

TEST(ClaimsGeneratorTest, FileHoldsTheSameBytes) {
  testsupport::ScopedTempDir dir;
  for (ClaimsShape shape : kShapes) {
    const std::string name = dir.File(ShapeName(shape));
    ClaimsSummary inFile;
    std::string error;
    // Over one chunk, so the file is written in several pieces.
    const uint64_t size = (uint64_t{3} << 20) + 11;
    ASSERT_TRUE(WriteClaimsFile(name, 5, shape, size, &inFile, &error))
        << error;
    ClaimsSummary inMemory;
    EXPECT_EQ(Generate(5, shape, size, &inMemory), testsupport::ReadFile(name))
        << ShapeName(shape);
    EXPECT_EQ(inMemory.segments, inFile.segments);
  }
}

TEST(ClaimsGeneratorTest, FileNotCreatedReportsIt) {
  testsupport::ScopedTempDir dir;
  std::string error;
  // The folder "missing" is never made, so creating the file fails; the size is valid, which rules
  // out the size check as the cause.
  EXPECT_FALSE(WriteClaimsFile(dir.File("missing/claims.x12"), 1,
                               ClaimsShape::SegmentLines, SmallestClaimsSize,
                               nullptr, &error));
  EXPECT_FALSE(error.empty());
}

TEST(ClaimsGeneratorTest, ScansCleanWithCorrectTrailers) {
  for (ClaimsShape shape : kShapes) {
    ClaimsSummary summary;
    const std::string bytes = Generate(3, shape, kSize, &summary);
    Scan scan(bytes);
    ASSERT_EQ(scanengine::StatusNoError, scan.status) << ShapeName(shape);
    // Stops here if there is just one interchange, as the sums below would then not show that
    // counts add up across several.
    ASSERT_GT(summary.interchanges, 1);
    EXPECT_EQ(summary.interchanges,
              static_cast<int64_t>(scan.interchanges.size()) - 1);
    EXPECT_EQ(summary.groups, static_cast<int64_t>(scan.groups.size()) - 1);
    EXPECT_EQ(summary.sets, static_cast<int64_t>(scan.sets.size()) - 1);
    int64_t segments = 0;
    for (size_t i = 1; i < scan.interchanges.size(); ++i) {
      const auto& interchange = scan.interchanges[i];
      // The summary counts envelope segments too, so the totals agree only if each interchange's
      // count includes its ISA, GS, GE and IEA.
      segments += interchange.SegmentCount;
      EXPECT_EQ(interchange.GroupCount, interchange.IeaGroupCount);
      EXPECT_EQ('~', interchange.SegmentTerminator);
    }
    EXPECT_EQ(summary.segments, segments);
    for (size_t i = 1; i < scan.groups.size(); ++i)
      EXPECT_EQ(scan.groups[i].SetCount, scan.groups[i].GeSetCount);
    for (size_t i = 1; i < scan.sets.size(); ++i) {
      const auto& set = scan.sets[i];
      // Compares the segments the scan counted with the number the SE declares; both include the
      // ST and the SE themselves, as do the limits of 20 and 60.
      EXPECT_EQ(set.SegmentCount, set.SeSegmentCount);
      EXPECT_GE(set.SegmentCount, 20);
      EXPECT_LE(set.SegmentCount, 60);
      EXPECT_GE(set.DetailCount1, 1);  // every set holds a CLM
    }
  }
}

TEST(ClaimsGeneratorTest, BodySegmentsHold20To120Characters) {
  const std::string bytes = Generate(4, ClaimsShape::SegmentLines, 1 << 20);
  const std::string_view kEnd = "~\r\n";
  std::string_view rest = bytes;
  int bodies = 0;
  // Each pass takes the text before the next terminator and drops it with the three end bytes:
  // "ST*837*0001" is 11 characters, so 14 bytes go. The blank filler has no "~", so the loop ends
  // there without measuring it.
  for (size_t end; (end = rest.find(kEnd)) != std::string_view::npos;
       rest.remove_prefix(end + kEnd.size())) {
    const std::string_view segment = rest.substr(0, end);
    const std::string_view id = segment.substr(0, segment.find('*'));
    if (id == "ISA" || id == "GS" || id == "ST" || id == "SE" || id == "GE" ||
        id == "IEA")
      continue;
    ++bodies;
    EXPECT_GE(segment.size(), 20u) << segment;
    EXPECT_LE(segment.size(), 120u) << segment;
  }
  EXPECT_GT(bodies, 1000);
}

TEST(ClaimsGeneratorTest, WrappedLinesHold80Bytes) {
  const std::string bytes = Generate(2, ClaimsShape::Wrapped80, kSize);
  size_t from = 0;
  int lines = 0;
  // Full lines start at 0, 82, 164 and so on: 80 bytes of data plus CR LF.
  for (size_t end; (end = bytes.find("\r\n", from)) != std::string::npos;
       from = end + 2) {
    // The last line may be short; it ends the file.
    if (end + 2 != bytes.size()) {
      EXPECT_EQ(80u, end - from) << from;
    }
    ++lines;
  }
  EXPECT_GT(lines, 1000);
  // Holds only if the last CR LF is the very end of the data, with no unfinished line after it.
  EXPECT_EQ(bytes.size(), from);

  // Some ISA segments carry a line break, and the scan still reads them.
  Scan scan(bytes);
  ASSERT_EQ(scanengine::StatusNoError, scan.status);
  int brokenIsas = 0;
  for (size_t i = 1; i < scan.interchanges.size(); ++i) {
    // An ISA has 106 characters with its terminator, more than a line holds: one starting in a
    // line's first column meets CR LF after 80 bytes, inside this window of raw bytes.
    const std::string_view isa(bytes.data() + scan.interchanges[i].Offset, 106);
    if (isa.find('\r') != std::string_view::npos) ++brokenIsas;
  }
  EXPECT_GT(brokenIsas, 0);
}

TEST(ClaimsGeneratorTest, AllShapesCarryTheSameSegments) {
  const std::string lines = Generate(9, ClaimsShape::SegmentLines, kSize);
  Scan a(lines);
  ASSERT_EQ(scanengine::StatusNoError, a.status);
  ASSERT_GT(a.interchanges.size(), 2u);
  for (ClaimsShape shape : {ClaimsShape::Wrapped80, ClaimsShape::SingleLine}) {
    const std::string other = Generate(9, shape, kSize);
    Scan b(other);
    ASSERT_EQ(scanengine::StatusNoError, b.status) << ShapeName(shape);
    // Only the last interchange may end at a different set.
    ASSERT_GT(b.interchanges.size(), 2u);
    // Line breaks use up part of the fixed size, so the shapes can fit different numbers of sets.
    // With array sizes 5 and 6 this compares interchanges 1 to 3 and skips 4, the last of the
    // shorter run. The size checks above guarantee at least one comparison.
    for (size_t i = 1;
         i + 1 < std::min(a.interchanges.size(), b.interchanges.size()); ++i) {
      const auto& x = a.interchanges[i];
      const auto& y = b.interchanges[i];
      // Offset and Length count raw bytes and differ between shapes, so each side is cut with its
      // own record before the breaks are removed.
      EXPECT_EQ(
          WithoutLineBreaks(std::string_view(lines).substr(
              static_cast<size_t>(x.Offset), static_cast<size_t>(x.Length))),
          WithoutLineBreaks(std::string_view(other).substr(
              static_cast<size_t>(y.Offset), static_cast<size_t>(y.Length))))
          << ShapeName(shape) << " interchange " << i;
    }
  }
}

TEST(ClaimsGeneratorTest, SingleLineHoldsNoLineBreakBeforeItsEnd) {
  const std::string bytes = Generate(6, ClaimsShape::SingleLine, kSize);
  ASSERT_EQ(kSize, bytes.size());
  // The final two bytes are the closing CR LF and are left out of the search.
  EXPECT_EQ(std::string::npos, bytes.substr(0, bytes.size() - 2).find_first_of("\r\n"));
}

}  // namespace
}  // namespace bench
