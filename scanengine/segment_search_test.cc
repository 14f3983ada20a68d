// The plain-run test that lets the writer copy a set without cutting it:
// every way a run can fail to be plain, and terminators on both sides of a
// 64-byte chunk's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "scanengine/segment_search.h"

namespace scanengine {
namespace {

TEST(IsPlainRunTest, PlainOnlyWhenEverySegmentIsFollowedByOneSeparator) {
  // Byte 64 opens the second chunk. After padded + "~\r\n" the next segment starts exactly there;
  // with "xx" before the '~' the terminator is byte 63, so what follows it lies in the next chunk.
  const std::string padded = "ST*" + std::string(58, 'x');  // the first terminator at 61
  // `segments` and `separator` are compared only for plain runs; the 0 and "" of the others are
  // fillers.
  const struct {
    const char* name;
    std::string run;
    char terminator;
    bool plain;
    int64_t segments;
    std::string separator;
  } kCases[] = {
      {"one line", "ST*1~BEG*2~SE*3~", '~', true, 3, ""},
      {"CR LF", "ST*1~\r\nBEG*2~\r\nSE*3~", '~', true, 3, "\r\n"},
      {"LF", "ST*1~\nBEG*2~\nSE*3~", '~', true, 3, "\n"},
      {"CR", "ST*1~\rBEG*2~\rSE*3~", '~', true, 3, "\r"},
      {"blanks inside a segment", "ST*  1 ~BEG* ~SE*3~", '~', true, 3, ""},
      {"separators differ", "ST*1~\r\nBEG*2~\nSE*3~", '~', false, 0, ""},
      {"a break inside a segment", "ST*1~BE\r\nG*2~SE*3~", '~', false, 0, ""},
      {"a blank between segments", "ST*1~ BEG*2~SE*3~", '~', false, 0, ""},
      {"an empty segment", "ST*1~~SE*3~", '~', false, 0, ""},
      {"no terminator at the end", "ST*1~SE*3", '~', false, 0, ""},
      {"a lower-case start", "ST*1~beg*2~SE*3~", '~', false, 0, ""},
      {"a letter terminator", "ST*1QSE*3Q", 'Q', false, 0, ""},
      {"LF terminator", "ST*1\nSE*3\n", '\n', false, 0, ""},
      // Terminators and separators on both sides of byte 64.
      {"CR LF across the chunk edge", padded + "~\r\nSE*3~", '~', true, 2, "\r\n"},
      {"LF alone across the chunk edge", padded + "~\nSE*3~\r\nX~", '~', false, 0, ""},
      {"start across the chunk edge", padded + "xx~" + "SE*3~", '~', true, 2, ""},
      {"blank across the chunk edge", padded + "xx~" + " SE*3~", '~', false, 0, ""},
      {"long plain run", [] {
         std::string run;
         // Ten lines of 8 bytes, ninety of 9 and a last one of 5 make 895 bytes: thirteen full
         // chunks and one of 63, with terminators at changing places in them.
         for (int i = 0; i < 100; ++i) run += "REF*" + std::to_string(i) + "~\r\n";
         return run + "SE*1~";
       }(), '~', true, 101, "\r\n"},
  };
  for (const auto& c : kCases) {
    // Marks that a refusal must leave alone. In the case that ends in "~\r\nX~" the first chunk
    // passes and only the second fails, so a count written early would show.
    PlainRun run{-1, "unchanged", 0};
    EXPECT_EQ(c.plain, IsPlainRun(c.run.data(), c.run.size(), c.terminator, &run)) << c.name;
    if (c.plain) {
      EXPECT_EQ(c.segments, run.segments) << c.name;
      // Built from pointer and length, so a wrong length fails even if the text is right.
      EXPECT_EQ(c.separator, std::string(run.separator, run.separatorLength)) << c.name;
    } else {
      EXPECT_EQ(-1, run.segments) << c.name;
    }
  }
}

// A clean run gives the segments the set read-back gives, line breaks left
// out, and refuses whatever the read-back would have to skip.
TEST(CutCleanRunTest, SegmentsWithLineBreaksAnywhere) {
  // In the long case the pieces cover bytes 0 to 102 and 105 to 174, across the chunk edges at 64
  // and 128, and must still give one segment.
  const struct {
    const char* name;
    std::string run;
    bool clean;
    std::string segments;  // each followed by "|"
  } kCases[] = {
      {"wrapped at eight columns", "ST*850*0\r\n001~BEG*0\r\n0*SA~SE*3\r\n*0001~", true,
       "ST*850*0001|BEG*00*SA|SE*3*0001|"},
      {"a line per segment", "ST*1~\r\nBEG*2~\nSE*3~", true, "ST*1|BEG*2|SE*3|"},
      {"a break right after the start", "S\r\nT*1~S\nE*3~", true, "ST*1|SE*3|"},
      {"long segments over chunk edges", "ST*" + std::string(100, 'x') + "\r\n" +
                                             std::string(70, 'y') + "~SE*3~",
       true, "ST*" + std::string(100, 'x') + std::string(70, 'y') + "|SE*3|"},
      {"a blank after a terminator", "ST*1~ SE*3~", false, ""},
      {"an empty segment", "ST*1~\r\n~SE*3~", false, ""},
      {"a lower-case start", "ST*1~se*3~", false, ""},
      {"no terminator at the end", "ST*1~SE*3\r\n", false, ""},
  };
  for (const auto& c : kCases) {
    std::string cut;
    int64_t segments = -1;
    // Pieces are joined without a mark, so "ST*850*0" and "001" give "ST*850*0001"; the bar comes
    // only from the end callback.
    const bool clean = CutCleanRun(
        c.run.data(), c.run.size(), '~', &segments,
        [&](const char* piece, size_t length) { cut.append(piece, length); },
        [&] { cut += '|'; });
    // For a refused run only the result is checked, since the callbacks may have run before the
    // fault: "ST*1~ SE*3~" has already given "ST*1|".
    EXPECT_EQ(c.clean, clean) << c.name;
    if (c.clean) {
      EXPECT_EQ(c.segments, cut) << c.name;
      // No run holds a '|', so the bars count the end calls.
      EXPECT_EQ(static_cast<int64_t>(std::count(cut.begin(), cut.end(), '|')), segments)
          << c.name;
    }
  }
}

}  // namespace
}  // namespace scanengine
