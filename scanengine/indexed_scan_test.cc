// The scan that reads the segments inside sets with the structural index
// gives, with every kernel, the records, status, offset and notes of the
// scan that reads them one by one; and the shape it notes for each set.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scanengine/scan_input.h"
#include "scanengine/scan_internal.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::JoinSegments;
using testsupport::MakeIsa;

struct Scanned {
  ScanStatus status;
  ScanRecords records;
};

Scanned ScanWith(const std::string& data, bool useIndex, IndexKernel kernel) {
  Scanned scan{0, {}};
  ScanRecords& r = scan.records;
  r.options.useIndex = useIndex;
  r.options.kernel = kernel;
  scan.status = ScanBufferNoted(data.data(), static_cast<int32_t>(data.size()),
                                nullptr, r.interchanges, r.ta1s, r.groups,
                                r.sets, r.block, nullptr, &r.options, &r.notes);
  return scan;
}

template <typename Record>
bool Same(const std::vector<Record>& a, const std::vector<Record>& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0;
}

// An interchange of two 837 sets whose segments are joined by `end`.
std::string Claims(std::string_view end, std::string_view body = "CLM*1*2") {
  return JoinSegments(
      {MakeIsa(), "GS*HC*S*R*20240101*1200*1*X*005010", "ST*837*0001",
       "BHT*0019*00*1", body, "LX*1", "SE*5*0001", "ST*837*0002", "CLM*9",
       "SE*3*0002", "GE*2*1", "IEA*1*000000001"},
      end);
}

// `data` padded with blanks after its last segment to a multiple of 64
// bytes, so that its last terminator stands in the last indexed block.
std::string EndingAtBlockEdge(std::string data) {
  while (data.size() % 64 != 0) data.insert(data.size() - 1, 1, '1');
  return data;
}

// An interchange of one 837 set of many segments of every length from 1 to
// 70 bytes, so that the gaps and IDs fall on every place of a block, with
// IDs whose first letters begin envelope IDs (SV1, SBR, BHT, TRN), and the
// detail IDs CLM and LX among them, joined by `end`; `odd` replaces the
// 150th segment.
std::string LongSet(std::string_view end, std::string_view odd = "") {
  const char* const ids[] = {"NM1", "SV1", "CLM", "SBR", "LX", "BHT", "DTP", "TRN",
                             "LXX", "CL", "GSX", "IT1", "HI"};
  std::vector<std::string> segments = {MakeIsa(), "GS*HC*S*R*20240101*1200*1*X*005010",
                                       "ST*837*0001"};
  for (int k = 0; k < 400; ++k) {
    std::string segment = ids[k % 13];
    segment += '*';
    segment.append(static_cast<size_t>(k % 70), static_cast<char>('A' + k % 26));
    segments.push_back(k == 150 && !odd.empty() ? std::string(odd) : segment);
  }
  segments.push_back("SE*402*0001");
  segments.push_back("GE*1*1");
  segments.push_back("IEA*1*000000001");
  return JoinSegments(segments, end);
}

TEST(IndexedScanTest, EveryKernelReadsAsTheSegmentPassDoes) {
  std::string wrapped = Claims("~");
  for (size_t at = 80; at < wrapped.size(); at += 82)
    wrapped.insert(at, "\r\n");
  const struct {
    const char* name;
    std::string data;
  } kCases[] = {
      {"CR LF", Claims("~\r\n")},
      {"one line", Claims("~")},
      {"LF, CR", Claims("~\n") + Claims("~\r")},
      {"wrapped at 80", wrapped},
      {"line break in an ID", Claims("~\r\n", "C\r\nLM*1")},
      {"binary segment", Claims("~", "BIN*3*a~b")},
      {"BHT is no binary segment", Claims("~", "BHT*0019")},
      {"junk between segments", Claims("~", "CLM*1~ \x01 N1*2")},
      {"no ID", Claims("~", "CLM*1~*2")},
      {"ISA inside a set", Claims("~", "ISA*1")},
      {"cut inside a set", Claims("~\r\n").substr(0, 260)},
      {"last terminator at a block's end",
       EndingAtBlockEdge(Claims("~").substr(0, 205) + "~")},
      {"long set, CR LF", LongSet("~\r\n")},
      {"long set, LF", LongSet("~\n")},
      {"long set, CR", LongSet("~\r")},
      {"long set, one line", LongSet("~")},
      {"long set, two line breaks after a segment", LongSet("~\r\n", "NM1*1\r\n")},
      {"long set, LF where CR LF stood", LongSet("~\r\n", "NM1*1~\nN3*2")},
      {"long set, a break inside a segment", LongSet("~\r\n", "NM1*1\r\n*2")},
      {"long set, a break in an ID", LongSet("~", "N\nM1*1")},
      {"long set, an empty segment", LongSet("~", "NM1*1~")},
      {"long set, a lower-case ID", LongSet("~", "nm1*1")},
      {"long set, an ID of four characters", LongSet("~", "NM12*1")},
      {"long set, an ID with another byte", LongSet("~", "N#1*1")},
      {"long set, a blank before a segment", LongSet("~\r\n", " NM1*1")},
      {"long set, an SE too early", LongSet("~\r\n", "SE*2*0001")},
      {"long set, a binary segment", LongSet("~", "BIN*3*a~b")},
      {"long set, a detail ID at its end", LongSet("~", "LX")},
      {"long set cut off", LongSet("~\r\n").substr(0, 3000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Scanned want = ScanWith(c.data, false, IndexKernel::Scalar);
    for (IndexKernel kernel :
         {IndexKernel::Scalar, IndexKernel::Sse2, IndexKernel::Avx2}) {
      if (!IndexKernelAvailable(kernel)) continue;
      SCOPED_TRACE(static_cast<int>(kernel));
      const Scanned got = ScanWith(c.data, true, kernel);
      EXPECT_EQ(want.status, got.status);
      EXPECT_EQ(want.records.block.ScanOffset, got.records.block.ScanOffset);
      EXPECT_TRUE(Same(want.records.interchanges, got.records.interchanges));
      EXPECT_TRUE(Same(want.records.groups, got.records.groups));
      EXPECT_TRUE(Same(want.records.sets, got.records.sets));
      EXPECT_TRUE(want.records.notes.setShapes == got.records.notes.setShapes);
      EXPECT_EQ(want.records.notes.binarySets, got.records.notes.binarySets);
      EXPECT_EQ(want.records.notes.open, got.records.notes.open);
      EXPECT_EQ(want.records.notes.openOffset, got.records.notes.openOffset);
    }
  }
}

TEST(IndexedScanTest, NotesTheShapeOfEachSet) {
  const struct {
    const char* name;
    std::string data;
    SetShape first;
  } kCases[] = {
      {"CR LF", Claims("~\r\n"), SetShape::CrLf},
      {"LF", Claims("~\n"), SetShape::Lf},
      {"CR", Claims("~\r"), SetShape::Cr},
      {"one line", Claims("~"), SetShape::NoSeparator},
      {"a break inside a segment", Claims("~\r\n", "CLM*1\r\n*2"),
       SetShape::NotPlain},
      {"a blank between segments", Claims("~", "CLM*1~ N1*2"),
       SetShape::NotPlain},
      {"binary segment", Claims("~", "BIN*3*a~b"), SetShape::NotPlain},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (bool useIndex : {false, true}) {
      const Scanned scan = ScanWith(c.data, useIndex, BestIndexKernel());
      ASSERT_EQ(StatusNoError, scan.status);
      ASSERT_GE(scan.records.notes.setShapes.size(), 3u);
      EXPECT_EQ(c.first, scan.records.notes.setShapes[1]);
    }
  }
  // A terminator that can start a segment makes no plain set.
  const Scanned letter = ScanWith(Claims("Q"), true, BestIndexKernel());
  ASSERT_EQ(StatusNoError, letter.status);
  ASSERT_GE(letter.records.notes.setShapes.size(), 3u);
  EXPECT_EQ(SetShape::NotPlain, letter.records.notes.setShapes[1]);
}

}  // namespace
}  // namespace scanengine
