// The optional services of a scan: progress notifications and the segment
// file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "scanengine/scan_engine.h"
#include "tests/support/scan_harness.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::JoinSegments;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;
using testsupport::MakeSmallInterchange;
using testsupport::ReadFile;
using testsupport::ScanData;
using testsupport::ScanRun;
using testsupport::ScopedTempDir;
using testsupport::SegmentAt;

// Records every notification, with the scan position at each step.
struct Recorder {
  // Borrowed, and it must be set before a scan runs: the step callback dereferences it without a
  // check.
  const ScanControlBlock* block = nullptr;
  std::vector<std::string> events;

  // The target carries a pointer to this recorder as its context, so the recorder must stay in
  // place, neither moved nor destroyed, until the scan returns. The callbacks capture nothing,
  // which lets them convert to plain function pointers; all their state goes through the context.
  ScanProgressTarget Target() {
    return ScanProgressTarget{
        this,
        [](void* c) {
          Recorder& r = *static_cast<Recorder*>(c);
          // The offset is read while the scan is running, so each entry keeps the position the
          // block held at that very step.
          r.events.push_back("Step@" + std::to_string(r.block->ScanOffset));
        },
        [](void* c) -> int32_t {
          static_cast<Recorder*>(c)->events.push_back("GetRangeUpper");
          // An arbitrary mark: it must come back as "SetPosition 77", which proves that the final
          // position is the upper range just asked for.
          return 77;
        },
        [](void* c, int32_t position) {
          static_cast<Recorder*>(c)->events.push_back("SetPosition " +
                                                      std::to_string(position));
        },
        [](void* c) { static_cast<Recorder*>(c)->events.push_back("Dispatch"); }};
  }
};

struct Watched {
  ScanRun run;
  std::vector<std::string> events;
};

// A negative `length` means all of `data`; 0 is passed on as a real length, so a caller can scan
// nothing of a non-empty buffer.
Watched ScanWatched(const std::string& data, int32_t notifyWindow, int32_t viaDialogItem,
                    const char* segmentFile = nullptr, int32_t length = -1) {
  Watched watched;
  watched.run.block.NotifyWindow = notifyWindow;
  watched.run.block.NotifyViaDialogItem = viaDialogItem;
  watched.run.block.NotifyDialog = 3;
  watched.run.block.NotifyControlId = 4;
  Recorder recorder;
  // The recorder watches the block inside `watched`, the one handed to the scan, so it must point
  // there before ScanInto starts.
  recorder.block = &watched.run.block;
  const ScanProgressTarget target = recorder.Target();
  testsupport::ScanInto(&watched.run, data.data(),
                        length >= 0 ? length : static_cast<int32_t>(data.size()), segmentFile,
                        &target);
  // The recorder ends with this function, so its entries are copied out.
  watched.events = recorder.events;
  return watched;
}

// The notifications a '~'-terminated input without other '~' bytes must
// give: a main-loop pass starts at 0 and after every terminator, and a step
// goes out at each pass whose whole percentage differs from the last one.
std::vector<std::string> ExpectedEvents(const std::string& data, bool viaDialogItem,
                                        int* largestJump) {
  std::vector<std::string> events;
  const int64_t length = static_cast<int64_t>(data.size());
  // Starting from 0 means that the pass at offset 0 gives no step.
  int64_t last = 0;
  *largestJump = 0;
  // `top` stays below `length`, so the place after the last terminator is no pass and 100 percent
  // never gives a step.
  for (int64_t top = 0; top < length; ++top) {
    if (top != 0 && data[static_cast<size_t>(top) - 1] != '~') continue;
    // Multiplying first keeps the fraction: with 1000 bytes, 406 gives 40, 409 gives 40 again and
    // so no step, and 420 gives 42, one step for two points. Sixty-four bits keep the product from
    // overflowing.
    const int64_t percent = top * 100 / length;
    if (percent == last) continue;
    *largestJump = std::max(*largestJump, static_cast<int>(percent - last));
    last = percent;
    events.push_back("Step@" + std::to_string(top));
    if (viaDialogItem) events.push_back("Dispatch");
  }
  // The closing pair is expected even when no percentage changed, with one dispatch after the pair
  // and not one after each call.
  events.push_back("GetRangeUpper");
  events.push_back("SetPosition 77");
  if (viaDialogItem) events.push_back("Dispatch");
  return events;
}

// Junk in front (the first pass jumps over it and the ISA), a long segment
// (one pass covers several points) and many short ones (several passes
// within one point).
std::string ProgressInput() {
  // Bytes without a '~' keep ExpectedEvents from seeing a pass inside the junk.
  std::string data(300, 'x');
  data += JoinSegments({MakeIsa(), "GS*PO*S*R*20210101*1200*1*X*005010", "ST*850*0001",
                        "NTE*" + std::string(150, 'N'), "SE*3*0001", "GE*1*1", "IEA*1*1"},
                       "~");
  return data + MakeInterchange(12);
}

TEST(ScanProgressTest, OneStepPerChangedPercentage) {
  const std::string data = ProgressInput();
  for (int32_t viaDialogItem : {0, 1}) {
    int largestJump = 0;
    const std::vector<std::string> want = ExpectedEvents(data, viaDialogItem != 0, &largestJump);
    // Guards the input, not the scanner: without a jump of several points, a scanner that sent one
    // step per point could pass unnoticed.
    ASSERT_GE(largestJump, 3);
    const Watched watched = ScanWatched(data, 1, viaDialogItem);
    EXPECT_EQ(StatusNoError, watched.run.status);
    // Comparing the whole lists checks order, positions and count together.
    EXPECT_EQ(want, watched.events) << viaDialogItem;
    // The first pass runs over the junk and the ISA: a jump of many points,
    // and a single step for it.
    ASSERT_FALSE(watched.events.empty());
    // 300 bytes of junk, 105 of ISA and its terminator put the next pass at 406.
    EXPECT_EQ("Step@406", watched.events[0]);
  }
}

TEST(ScanProgressTest, NothingWithoutNotifyWindow) {
  const std::string data = ProgressInput();
  const ScanRun plain = ScanData(data);
  // The dialog item flag is set here to show that a zero NotifyWindow silences the dispatches too.
  const Watched watched = ScanWatched(data, 0, 1);
  EXPECT_TRUE(watched.events.empty());
  EXPECT_EQ(plain.status, watched.run.status);
  EXPECT_EQ(plain.sets.size(), watched.run.sets.size());
  // The unary plus makes a temporary value, so EXPECT_EQ, which takes its arguments by reference,
  // binds to that and not to the block's field.
  EXPECT_EQ(+plain.block.ScanOffset, +watched.run.block.ScanOffset);
}

TEST(ScanProgressTest, NoTargetOrPartialTargetIsHarmless) {
  const std::string data = ProgressInput();
  ScanControlBlock block{};
  // Notifications are asked for in full, so the scan really meets the missing target and then the
  // target without callbacks.
  block.NotifyWindow = 1;
  block.NotifyViaDialogItem = 1;
  EXPECT_EQ(StatusNoError, ScanData(data, nullptr, block, nullptr).status);
  const ScanProgressTarget empty{nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(StatusNoError, ScanData(data, nullptr, block, &empty).status);
}

TEST(ScanProgressTest, FinalPairOnceAtEveryEnd) {
  ScopedTempDir dir;
  std::string nesting = MakeSmallInterchange();
  // Turning "GE" into "GS" opens a group inside an open group, which the scan must refuse.
  nesting[static_cast<size_t>(SegmentAt(nesting, "GE*")) + 1] = 'S';
  const std::string valid = MakeSmallInterchange();
  const struct {
    const char* name;
    std::string data;
    // Passed on to ScanWatched: -1 takes all of `data`, while 0 leaves a valid interchange unseen.
    int32_t length;
    ScanStatus want;
  } kCases[] = {
      {"no error", valid, -1, StatusNoError},
      {"no interchange", std::string(500, 'x'), -1, StatusNoInterchange},
      {"length 0", valid, 0, StatusNoInterchange},
      {"unexpected end", valid.substr(0, valid.size() - 3), -1, StatusUnexpectedEnd},
      {"nesting error", nesting, -1, StatusGsNotAllowed},
  };
  for (int32_t viaDialogItem : {0, 1}) {
    for (const auto& c : kCases) {
      const Watched watched = ScanWatched(c.data, 1, viaDialogItem, nullptr, c.length);
      EXPECT_EQ(c.want, watched.run.status) << c.name;
      const std::vector<std::string>& e = watched.events;
      // Stops the test before the subtraction below, which is unsigned and would wrap on too short
      // a list.
      ASSERT_GE(e.size(), viaDialogItem ? 3u : 2u) << c.name;
      // Index of the first closing entry: with eight events and dispatches on it is 5, so entries
      // 5, 6 and 7 are the range query, the position and the dispatch.
      const size_t tail = e.size() - (viaDialogItem ? 3 : 2);
      EXPECT_EQ("GetRangeUpper", e[tail]) << c.name;
      EXPECT_EQ("SetPosition 77", e[tail + 1]) << c.name;
      if (viaDialogItem) {
        EXPECT_EQ("Dispatch", e[tail + 2]) << c.name;
      }
      EXPECT_EQ(1, std::count(e.begin(), e.end(), "GetRangeUpper")) << c.name;
      EXPECT_EQ(1, std::count(e.begin(), e.end(), "SetPosition 77")) << c.name;
      const auto steps = std::count_if(e.begin(), e.end(), [](const std::string& event) {
        // Searching backwards from 0 can match only at the start, so this is a prefix test.
        return event.rfind("Step@", 0) == 0;
      });
      const auto dispatches = std::count(e.begin(), e.end(), "Dispatch");
      // One dispatch follows each step and one the closing pair: four steps make five dispatches.
      EXPECT_EQ(viaDialogItem ? steps + 1 : 0, dispatches) << c.name;
    }
  }
  // A scan that cannot open its segment file does nothing at all.
  const std::string segments = dir.File("missing/segments.txt");
  const Watched refused = ScanWatched(valid, 1, 1, segments.c_str());
  EXPECT_EQ(StatusCannotOpenSegmentFile, refused.run.status);
  EXPECT_TRUE(refused.events.empty());
}

// Scans into a fixed name in `dir`, so a test that writes that name first tests replacing the
// file. The file must exist whatever `want` is, and it is read after the scan has returned, so its
// content must be complete by then.
std::string ScanToSegmentFile(const ScopedTempDir& dir, const std::string& data,
                              ScanStatus want) {
  const std::string name = dir.File("segments.txt");
  const ScanRun run = ScanData(data, name.c_str());
  EXPECT_EQ(want, run.status);
  EXPECT_TRUE(std::filesystem::exists(name));
  return ReadFile(name);
}

TEST(SegmentFileTest, TildeTerminatedInterchange) {
  ScopedTempDir dir;
  // Only the interchange may reach the file: the junk around it vanishes though it ends in '~',
  // the blanks at the end of BEG are cut, and the line break inside N1 is taken out.
  const std::string data = "lead junk ~\r\n" +
                           JoinSegments({MakeIsa(), "GS*PO*S*R*20210101*1200*1*X*005010",
                                         "ST*850*0001", "BEG*00*SA*4500001**20210101   ",
                                         "N1*ST*WARE\r\nHOUSE", "SE*4*0001", "GE*1*1",
                                         "IEA*1*000000001"},
                                        "~\r\n") +
                           "trailing junk ~\r\n";
  EXPECT_EQ(MakeIsa() +
                "~\r\n"
                "GS*PO*S*R*20210101*1200*1*X*005010~\r\n"
                "ST*850*0001~\r\n"
                "BEG*00*SA*4500001**20210101~\r\n"
                "N1*ST*WAREHOUSE~\r\n"
                "SE*4*0001~\r\n"
                "GE*1*1~\r\n"
                "IEA*1*000000001~\r\n",
            ScanToSegmentFile(dir, data, StatusNoError));
}

TEST(SegmentFileTest, CrTerminatedInterchange) {
  ScopedTempDir dir;
  // A blank ISA16 is kept: the ISA line is always 105 characters.
  const std::string isa = MakeIsa('*', ' ');
  // CR is the terminator here and the LF after it lies between segments. Each expected line ends
  // in a single CR LF, with no extra CR for the terminator. PO1 loses its two blanks while the ISA
  // line keeps its last one.
  const std::string data = JoinSegments({isa, "GS*PO*S*R*20210101*1200*1*X*005010", "ST*850*1",
                                         "PO1*1*2  ", "SE*3*1", "GE*1*1", "IEA*1*1"},
                                        "\r\n");
  EXPECT_EQ(isa +
                "\r\n"
                "GS*PO*S*R*20210101*1200*1*X*005010\r\n"
                "ST*850*1\r\n"
                "PO1*1*2\r\n"
                "SE*3*1\r\n"
                "GE*1*1\r\n"
                "IEA*1*1\r\n",
            ScanToSegmentFile(dir, data, StatusNoError));
}

TEST(SegmentFileTest, LineEndIsChosenAtEveryIsa) {
  ScopedTempDir dir;
  // The terminators are CR, '~' and CR, the last with an LF after it. The CR interchanges get
  // plain CR LF line ends and the middle one "~\r\n", so a choice carried over from an earlier ISA
  // would show.
  const std::string data = JoinSegments({MakeIsa(), "TA1*1*2*3*A*0", "IEA*0*1"}, "\r") +
                           JoinSegments({MakeIsa('|'), "TA1|1|2|3|A|0", "IEA|0|2"}, "~") +
                           JoinSegments({MakeIsa(), "IEA*0*3"}, "\r\n");
  EXPECT_EQ(MakeIsa() + "\r\nTA1*1*2*3*A*0\r\nIEA*0*1\r\n" + MakeIsa('|') +
                "~\r\nTA1|1|2|3|A|0~\r\nIEA|0|2~\r\n" + MakeIsa() + "\r\nIEA*0*3\r\n",
            ScanToSegmentFile(dir, data, StatusNoError));
}

TEST(SegmentFileTest, OffendingSegmentIsTheLastLine) {
  ScopedTempDir dir;
  std::string data = MakeSmallInterchange();
  const size_t ge = static_cast<size_t>(SegmentAt(data, "GE*"));
  data[ge + 1] = 'S';
  std::string want;
  // Builds what the file must hold before the fault: the segments as they stand, with CR LF put
  // after each '~'.
  for (char c : data.substr(0, ge)) want += c == '~' ? std::string("~\r\n") : std::string(1, c);
  // The refused segment is still written; nothing that follows it is.
  want += "GS*1*1~\r\n";
  EXPECT_EQ(want, ScanToSegmentFile(dir, data, StatusGsNotAllowed));
}

TEST(SegmentFileTest, LongSegmentIsWrittenWhole) {
  ScopedTempDir dir;
  // With "NTE*" counted, 104 characters longer than SegmentBufferSize.
  const std::string note = "NTE*" + std::string(SegmentBufferSize + 100, 'N');
  const std::string data = JoinSegments({MakeIsa(), note, "IEA*0*1"}, "~");
  EXPECT_EQ(MakeIsa() + "~\r\n" + note + "~\r\nIEA*0*1~\r\n",
            ScanToSegmentFile(dir, data, StatusNoError));
}

TEST(SegmentFileTest, ReplacesAnExistingFileAndIsEmptyWithoutInterchange) {
  ScopedTempDir dir;
  // Far longer than what the scans below write, so old bytes left behind would show.
  dir.Write("segments.txt", std::string(10000, 'o'));
  EXPECT_EQ("", ScanToSegmentFile(dir, std::string(300, 'x'), StatusNoInterchange));
  dir.Write("segments.txt", std::string(10000, 'o'));
  // Input that ends right after the ISA fails, yet the ISA line must be in the file.
  EXPECT_EQ(MakeIsa() + "~\r\n", ScanToSegmentFile(dir, MakeIsa() + "~", StatusUnexpectedEnd));
}

TEST(SegmentFileTest, CannotBeCreated) {
  ScopedTempDir dir;
  const std::string data = MakeSmallInterchange();
  const struct {
    const char* name;
    std::string path;
  } kCases[] = {
      {"missing folder", dir.File("missing/segments.txt")},
      {"a folder", dir.path().string()},
  };
  for (const auto& c : kCases) {
    ScanControlBlock block{};
    // A leftover offset that must come back as 0, which shows that the field is reset even when
    // the scan is refused.
    block.ScanOffset = 555;
    const ScanRun run = ScanData(data, c.path.c_str(), block);
    EXPECT_EQ(StatusCannotOpenSegmentFile, run.status) << c.name;
    EXPECT_EQ(197123, +run.block.VersionStamp) << c.name;
    EXPECT_EQ(0, +run.block.ScanOffset) << c.name;
    // One entry is expected in each of the four lists on this path too.
    EXPECT_EQ(1u, run.interchanges.size()) << c.name;
    EXPECT_EQ(1u, run.ta1s.size()) << c.name;
    EXPECT_EQ(1u, run.groups.size()) << c.name;
    EXPECT_EQ(1u, run.sets.size()) << c.name;
  }
  // An empty name asks for no file.
  EXPECT_EQ(StatusNoError, ScanData(data, "").status);
}

}  // namespace
}  // namespace scanengine
