// Inputs larger than one scan can cover, cleaned window by window. Small
// windows on small files show every edge a window can cut; sparse files
// (a hole reads as junk between interchanges) cross 2^31 and 2^32 for real
// without filling the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/output_file.h"
#include "platform/process.h"
#include "tests/support/clean_harness.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

namespace fs = std::filesystem;
using testsupport::JoinSegments;
using testsupport::MakeIsa;
using testsupport::ReadFile;
using testsupport::ScopedTempDir;

using Outcome = testsupport::CleanOutcome;

Outcome Clean(const ScopedTempDir& dir, const std::string& input, const std::string& format,
              int32_t length, uint64_t window, bool strict = false, uint64_t cached = 0) {
  const std::string output = dir.File("out.x12");
  fs::remove(output);
  return testsupport::RunCleanFile(input, output, format, length, window, {}, strict, cached);
}

// Interchange `n`, with its own control number and `sets` sets of a few
// hundred bytes, its segments followed by `end`.
std::string Interchange(int n, int sets, std::string_view end = "~\r\n") {
  char control[10];
  std::snprintf(control, sizeof control, "%09d", n);
  std::vector<std::string> segments = {MakeIsa('*', ':', control),
                                       "GS*PO*S*R*20240101*1200*" + std::to_string(n) + "*X*1"};
  for (int s = 0; s < sets; ++s) {
    segments.push_back("ST*850*" + std::to_string(1000 + s));
    segments.push_back("REF*ZZ*" + std::string(200 + 37 * s % 150, 'A' + n % 26));
    segments.push_back("SE*3*" + std::to_string(1000 + s));
  }
  segments.push_back("GE*" + std::to_string(sets) + "*" + std::to_string(n));
  segments.push_back(std::string("IEA*1*") + control);
  return JoinSegments(segments, end);
}

// Every window length gives what one scan of the whole file gives: the same
// result, console lines, description and output, for good inputs and for
// each kind of failure wherever the window's edges fall.
TEST(CleanInWindowsTest, EveryWindowGivesTheSingleScansResult) {
  ScopedTempDir dir;
  std::string many;
  for (int n = 1; n <= 40; ++n) many += Interchange(n, n % 7, n % 3 ? "~\r\n" : "~") + "junk\r\n";
  std::string nested = many;
  nested.replace(nested.find("GE*", nested.size() - 9000), 2, "GS");  // 110 late in the file
  const std::string longJunk =
      Interchange(1, 3) + std::string(20000, ' ') + "\r\n" + Interchange(2, 2);
  std::string leftOut = many;
  for (size_t at = leftOut.find("GE*"); at != std::string::npos;
       at = leftOut.find("GE*", at + 30))
    leftOut.insert(at, "NTE*BETWEEN SE AND GE~");
  std::string doubledIea = many;
  const size_t iea = doubledIea.find("IEA*", doubledIea.size() / 2);
  doubledIea.insert(iea, doubledIea.substr(iea, 17));
  // An SE01 one too high in every set, an IEA02 that is not its ISA13 late
  // in the file.
  std::string disagreeing = many;
  for (size_t at = disagreeing.find("SE*3*"); at != std::string::npos;
       at = disagreeing.find("SE*3*", at))
    disagreeing.replace(at, 5, "SE*4*");
  disagreeing.replace(disagreeing.find("IEA*1*", disagreeing.size() - 5000) + 6, 9, "999999999");
  const struct {
    const char* name;
    std::string data;
    bool strictToo = false;  // run strict as well
  } kCases[] = {
      {"trailers that disagree in every window", disagreeing, true},
      {"an interchange again windows later", many + Interchange(3, 2), true},
      {"many interchanges and junk", many},
      {"junk longer than a window", longJunk},
      {"a GS in the junk after the last window's interchange",
       longJunk + std::string(9000, ' ') + "\r\nGS*PO*S*R*20240101*1200*1*X*1~"},
      {"an ISA cut off at the end", many + MakeIsa().substr(0, 70)},
      {"a doubled IEA in the middle", doubledIea},
      {"segments outside sets in every window", leftOut},
      {"a misplaced GS near the end", nested},
      {"the end inside the last interchange", many.substr(0, many.size() - 20)},
      {"no interchange", std::string(30000, 'x')},
  };
  for (const auto& c : kCases) {
    const std::string input = dir.Write("in.x12", c.data);
    for (const bool strict : {false, true}) {
      if (strict && !c.strictToo) continue;
      for (const char* format : {"/U", "/B"}) {
        const Outcome whole = Clean(dir, input, format, 80, LargestScanLength, strict);
        // Refused when strict; said otherwise.
        if (c.strictToo) {
          EXPECT_TRUE(strict ? whole.result == -1 : whole.lines.size() > 2) << c.name;
        }
        for (uint64_t window : {uint64_t{4096}, uint64_t{5000}, uint64_t{7777}, uint64_t{12345}}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << format << " window " << window
                                          << (strict ? " strict" : ""));
          EXPECT_EQ(whole, Clean(dir, input, format, 80, window, strict));
        }
        // Windows bounded by bytes, down to one set each.
        for (uint64_t cached : {uint64_t{1}, uint64_t{700}, uint64_t{4096}, uint64_t{33333}}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << format << " bytes " << cached
                                          << (strict ? " strict" : ""));
          EXPECT_EQ(whole, Clean(dir, input, format, 80, LargestScanLength, strict, cached));
          EXPECT_EQ(whole, Clean(dir, input, format, 80, 5000, strict, cached));
        }
      }
    }
  }
}

// Bytes outside interchanges, segment IDs and encodings, wherever the
// windows' edges fall: a damaged header after padding or long junk, a
// segment start that the terminator of the interchange before makes, an
// ID that no segment may have, a UTF-16 input longer than a window; and the
// inputs on which fuzzing once found the windows telling a later error than
// one scan, at every window length.
TEST(CleanInWindowsTest, EveryWindowChecksGapsAndIdsAsOneScan) {
  ScopedTempDir dir;
  std::string many;
  for (int n = 1; n <= 30; ++n) many += Interchange(n, n % 4, "~");
  std::string damaged = Interchange(99, 2, "~");
  damaged.erase(4, 1);  // ISA01 one byte short
  std::string changed = Interchange(98, 1, "~");
  changed[3] = '#';
  std::string utf16;
  for (char c : many.substr(0, 6000)) utf16 += std::string{c, '\0'};
  std::string badId = many;
  badId.insert(badId.find("REF*", badId.size() - 3000), "ref*1~");
  std::string afterTerminator = many;
  afterTerminator.insert(afterTerminator.find("ISA*", 8000), "junk~GS*PO*S*R*1*1*1*X*1~");
  const struct {
    const char* name;
    std::string data;
  } kCases[] = {
      {"a damaged ISA after padding", many + std::string(16, '\0') + damaged + many},
      {"a changed separator after long junk",
       std::string(9000, 'x') + "\r\n" + changed + "\r\n" + many},
      {"a changed separator first, then long junk", changed + std::string(9000, ' ') + many},
      {"a GS after the terminator of the interchange before", afterTerminator},
      {"a lower-case ID late in the file", badId},
      {"UTF-16 longer than a window", utf16},
      {"a terminator converted to UTF-8 after junk",
       std::string(4100, 'x') + "\r\n" + Interchange(3, 1, "\xE2\x80\xA6")},
      {"an ISA holding a UTF-8 character after long junk",
       std::string(6000, 'x') + "\r\n" + Interchange(3, 1).replace(40, 1, "\xC3\x89")},
  };
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const auto& c : kCases) inputs.emplace_back(c.name, c.data);
  for (const auto& finding : fs::directory_iterator(SEGSWEEP_CLEAN_REGRESSIONS))
    if (finding.path().filename().string().rfind("windowed-scan-differs", 0) == 0)
      inputs.emplace_back(finding.path().filename().string(), ReadFile(finding.path().string()));
  ASSERT_GT(inputs.size(), std::size(kCases));
  for (const auto& [name, data] : inputs) {
    const std::string input = dir.Write("in.x12", data);
    const Outcome whole = Clean(dir, input, "/U", 0, LargestScanLength);
    const bool small = data.size() < 8000;
#ifdef _WIN32
    // A job costs many times more under wine; the same code meets every
    // length in the POSIX builds.
    const uint64_t step = small ? 13 : 97;
#else
    const uint64_t step = small ? 1 : 97;
#endif
    for (uint64_t window = MinScanWindow; window <= data.size(); window += step) {
      SCOPED_TRACE(testing::Message() << name << ", window " << window);
      ASSERT_EQ(whole, Clean(dir, input, "/U", 0, window));
    }
    for (uint64_t cached = 1; cached <= data.size(); cached += small ? 13 : 397) {
      SCOPED_TRACE(testing::Message() << name << ", bytes " << cached);
      ASSERT_EQ(whole, Clean(dir, input, "/U", 0, LargestScanLength, false, cached));
    }
  }
}

// An interchange of `groups` groups of `sets` tiny sets each (ST and SE
// only), the smallest records the input can give; `inside` is put after
// every set and `ta1s` TA1s before the first group.
std::string TinySets(int n, int groups, int sets, std::string_view inside = "",
                     int ta1s = 0) {
  char control[10];
  std::snprintf(control, sizeof control, "%09d", n);
  std::string data = MakeIsa('*', ':', control) + "~";
  for (int t = 0; t < ta1s; ++t) data += "TA1*" + std::string(control) + "*240101*1200*A*000~";
  for (int g = 1; g <= groups; ++g) {
    data += "GS*PO*S*R*20240101*1200*" + std::to_string(g) + "*X*1~\r\n";
    for (int k = 1; k <= sets; ++k) {
      data += "ST*1*" + std::to_string(k) + "~SE*2*" + std::to_string(k) + "~";
      data += inside;
    }
    data += "GE*" + std::to_string(sets) + "*" + std::to_string(g) + "~";
  }
  return data + "IEA*" + std::to_string(groups) + "*" + control + "~\r\n";
}

// The records' budget (an eighth of the window) ends windows inside
// interchanges, at set boundaries, between groups, in front of TA1s and
// between interchanges; every count, check and note carried over gives what
// one scan of the whole file gives, at every such end.
TEST(CleanInWindowsTest, EveryEndForTheBudgetGivesTheSingleScansResult) {
  ScopedTempDir dir;
  const std::string sets = TinySets(1, 1, 150) + TinySets(2, 3, 20) + TinySets(3, 40, 0);
  std::string tinyInterchanges;
  for (int n = 1; n <= 30; ++n) tinyInterchanges += TinySets(n, n % 2, 1);
  // A TA1 after a group: all TA1s are written before the groups, so the
  // interchange is scanned again whole.
  std::string lateTa1 = TinySets(1, 4, 10, "", 1);
  lateTa1.insert(lateTa1.rfind("GS*"), "TA1*000000001*240101*1200*A*000~");
  std::string lateGs = sets;
  lateGs.replace(lateGs.find("SE*2*120"), 2, "GS");
  std::string lateSt = sets;
  lateSt.replace(lateSt.find("SE*2*130"), 2, "ST");
  const std::string cutGroup = sets.substr(0, sets.find("GE*"));
  const std::string cutSet = sets.substr(0, sets.find("ST*1*140") + 7);
  std::string binary = TinySets(1, 2, 30, "");
  for (size_t at = binary.find("SE*2*2"); at != std::string::npos;
       at = binary.find("SE*2*2", at + 40))
    binary.insert(at, "BIN*5*a~b*c~");
  std::string lastIea = sets;
  while (lastIea.back() == '\r' || lastIea.back() == '\n' || lastIea.back() == '~')
    lastIea.pop_back();
  // A GE01 and a GE02 of groups the budget cut, an SE02 after many ends,
  // and an interchange again after ends.
  std::string disagreeing = sets;
  disagreeing.replace(disagreeing.find("GE*150*1"), 8, "GE*151*1");
  disagreeing.replace(disagreeing.find("GE*20*3"), 7, "GE*20*4");
  disagreeing.replace(disagreeing.find("SE*2*133"), 8, "SE*2*134");
  const struct {
    const char* name;
    std::string data;
    bool strictToo = false;  // run strict as well
  } kCases[] = {
      {"trailers that disagree across ends", disagreeing, true},
      {"an interchange again after ends", sets + TinySets(2, 1, 2), true},
      {"tiny sets, groups and empty groups", sets},
      {"many TA1s before the groups", TinySets(1, 2, 5, "", 60) + TinySets(2, 1, 3, "", 2)},
      {"tiny interchanges", tinyInterchanges},
      {"a TA1 after a group", lateTa1 + TinySets(2, 2, 30)},
      {"segments outside sets across ends", TinySets(1, 2, 60, "NTE*OUT~") + TinySets(2, 1, 5)},
      {"a GS inside a set after ends", lateGs},
      {"an ST inside a set after ends", lateSt},
      {"the end inside a group begun windows before", cutGroup},
      {"the end inside a set", cutSet},
      {"binary segments after ends", binary},
      {"a final IEA without terminator", lastIea},
  };
  for (const auto& c : kCases) {
    const std::string input = dir.Write("in.x12", c.data);
    for (const bool strict : {false, true}) {
      if (strict && !c.strictToo) continue;
      for (const char* format : {"/U", "/W", "/B"}) {
        const Outcome whole = Clean(dir, input, format, 30, LargestScanLength, strict);
        // Refused when strict; said otherwise.
        if (c.strictToo) {
          EXPECT_TRUE(strict ? whole.result == -1 : whole.lines.size() > 2) << c.name;
        }
        for (uint64_t window :
             {uint64_t{4096}, uint64_t{4800}, uint64_t{150000}, uint64_t{400000}}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << format << " window " << window
                                          << (strict ? " strict" : ""));
          EXPECT_EQ(whole, Clean(dir, input, format, 30, window, strict));
        }
        for (uint64_t cached : {uint64_t{1}, uint64_t{2000}}) {
          SCOPED_TRACE(testing::Message() << c.name << " " << format << " bytes " << cached
                                          << (strict ? " strict" : ""));
          EXPECT_EQ(whole, Clean(dir, input, format, 30, LargestScanLength, strict, cached));
        }
      }
    }
  }
}

// Many tiny sets in one group: the job's peak memory follows the budget, not
// the number of sets; the pages of the mapped input behind the scan and the
// write are let go of too.
TEST(CleanInWindowsTest, TinySetsStayWithinTheBudget) {
  if (!platform::ResetPeakResident() || platform::PeakResidentBytes() == 0)
    GTEST_SKIP() << "the system keeps no peak of resident memory";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer keeps freed memory";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer keeps freed memory";
#endif
#endif
  ScopedTempDir dir;
  constexpr int kSets = 1200000;  // 30 MiB of input, 100 MiB of set records in one scan
  const std::string input = dir.Write("in.x12", TinySets(1, 1, kSets));
  const uint64_t window = uint64_t{64} << 20;  // a budget of 8 MiB
  platform::ResetPeakResident();
  const uint64_t before = platform::PeakResidentBytes();
  const CleanResult result =
      CleanFile(input, dir.File("out.x12"), Layout::Unwrapped, 0, nullptr, window);
  const uint64_t peak = platform::PeakResidentBytes() - before;
  EXPECT_EQ(2 * kSets + 4, result.segmentsWritten) << result.description;
  EXPECT_LT(peak, uint64_t{32} << 20) << "peak resident growth " << (peak >> 20) << " MiB";
}

// An output written in place (here a FIFO) is written only once the whole
// input is checked, each window scanned again, and scanned again where the
// budget ended it: the same bytes as an output that is replaced whole,
// which is written while the input is checked.
TEST(CleanInWindowsTest, OutputWrittenInPlaceGetsTheSameBytes) {
  ScopedTempDir dir;
  std::string data;
  for (int n = 1; n <= 30; ++n) data += Interchange(n, n % 5) + "\r\n";
  std::string lateTa1 = TinySets(31, 3, 40);
  lateTa1.insert(lateTa1.rfind("GS*"), "TA1*000000031*240101*1200*A*000~");
  data += lateTa1 + TinySets(32, 2, 60, "NTE*OUT~");
  const std::string input = dir.Write("in.x12", data);
  const std::string fifo = dir.File("out.fifo");
  if (std::system(("mkfifo '" + fifo + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot make a FIFO here";
  const Outcome replaced = Clean(dir, input, "/BL", 100, 5000);
  ASSERT_GT(replaced.result, 0);
  std::string read;
  std::thread reader([&] { read = ReadFile(fifo); });
  const Outcome inPlace = testsupport::RunCleanFile(input, fifo, "/BL", 100, 5000);
  reader.join();
  EXPECT_EQ(replaced.result, inPlace.result);
  EXPECT_EQ("", inPlace.description);
  EXPECT_EQ(replaced.lines, inPlace.lines);
  EXPECT_EQ(replaced.output, read);
}

// An input held in memory, cleaned into a sink: the bytes, the result and the
// lines of the job on the same bytes as files, window by window and where the
// budget ends windows or the check begins again; and the records of every
// checked stretch, each interchange once.
TEST(CleanInWindowsTest, BytesInMemoryGetTheFileJobsOutput) {
  ScopedTempDir dir;
  std::string many;
  for (int n = 1; n <= 30; ++n) many += Interchange(n, n % 5) + "junk\r\n";
  std::string lateTa1 = TinySets(31, 3, 40);
  lateTa1.insert(lateTa1.rfind("GS*"), "TA1*000000031*240101*1200*A*000~");
  const std::string good = many + lateTa1 + TinySets(32, 2, 60, "NTE*OUT~");
  std::string nested = many;
  nested.replace(nested.find("GE*", nested.size() / 2), 2, "GS");
  struct Seen : JobObserver {
    void Line(std::string_view line) override { lines.emplace_back(line); }
    void WindowChecked(uint64_t start, std::string_view, const ScanRecords& records) override {
      if (start == 0) interchanges = sets = 0;
      interchanges += static_cast<int64_t>(records.interchanges.size()) - 1 -
                      (records.options.carriedIn.open ? 1 : 0);
      for (size_t i = 1; i < records.interchanges.size(); ++i)
        for (size_t g = static_cast<size_t>(records.interchanges[i].FirstGroup);
             g != 0 && g < records.groups.size() &&
             records.groups[g].Interchange == static_cast<int32_t>(i);
             ++g)
          sets += records.groups[g].SetCount -
                  (i == 1 && g == 1 && records.options.carriedIn.inGroup
                       ? records.options.carriedIn.group.SetCount
                       : 0);
    }
    std::string output;
    std::vector<std::string> lines;
    int64_t interchanges = 0;
    int64_t sets = 0;
  };
  for (const std::string* input : {&good, static_cast<const std::string*>(&nested)}) {
    const std::string& data = *input;
    const std::string name = dir.Write("in.x12", data);
    for (uint64_t window : {uint64_t{4096}, uint64_t{4800}, LargestScanLength}) {
      SCOPED_TRACE(testing::Message() << data.size() << " bytes, window " << window);
      const Outcome files = Clean(dir, name, "/BL", 100, window);
      Seen seen;
      const OutputSink sink{&seen, [](void* context, const char* bytes, size_t size) {
                              static_cast<Seen*>(context)->output.append(bytes, size);
                              return true;
                            }};
      platform::MappedFile view;
      CleanRequest request;
      request.inputStatus = ViewInput(data, &view);
      request.input = &view;
      request.outputSink = &sink;
      request.inputName = "in.x12";
      request.layout = Layout::BlockedLf;
      request.recordLength = 100;
      request.windowLength = window;
      request.observer = &seen;
      const CleanResult result = Clean(request);
      EXPECT_EQ(&data == &good, result.outcome == CleanOutcome::Cleaned);
      EXPECT_EQ(files.result, result.outcome == CleanOutcome::Cleaned ? result.segmentsWritten
                                                                      : int64_t{-1});
      EXPECT_EQ(files.description, result.description);
      EXPECT_EQ(files.lines, seen.lines);
      if (result.outcome != CleanOutcome::Cleaned) continue;
      EXPECT_EQ(files.output, seen.output);
      EXPECT_EQ(result.facts.interchanges, seen.interchanges);
      EXPECT_EQ(result.facts.sets, seen.sets);
    }
  }
}

// An input in memory shorter than an ISA fails as a file of its length does.
TEST(CleanInWindowsTest, BytesInMemoryTooShortForAnIsa) {
  platform::MappedFile view;
  EXPECT_EQ(scanengine::StatusFileTooSmall, ViewInput(std::string(104, 'x'), &view));
  EXPECT_EQ(nullptr, view.data());
  const std::string data(105, 'x');
  EXPECT_EQ(scanengine::StatusNoError, ViewInput(data, &view));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(data.data()), view.data());
  EXPECT_FALSE(view.Changed());
}

// The stop token is asked between two windows: a job it stops says nothing
// more, makes no output and leaves an old one as it was.
TEST(CleanInWindowsTest, TheObserverStopsTheCheckBetweenWindows) {
  ScopedTempDir dir;
  std::string data;
  for (int n = 1; n <= 20; ++n) data += Interchange(n, 3) + "\r\n";
  const std::string input = dir.Write("in.x12", data);
  const std::string output = dir.Write("out.x12", "kept as it was");
  struct Asked : JobObserver {
    void Line(std::string_view line) override { lines.emplace_back(line); }
    bool StopNow() override { return ++times == 2; }
    int times = 0;
    std::vector<std::string> lines;
  } asked;
  platform::MappedFile mapped;
  platform::OutputFile prepared;
  prepared.Prepare(output.c_str());
  CleanRequest request;
  request.inputStatus = OpenInput(input, &mapped);
  request.input = &mapped;
  request.output = &prepared;
  request.inputName = input;
  request.outputName = output;
  request.windowLength = 4096;
  request.observer = &asked;
  const CleanResult result = Clean(request);
  EXPECT_EQ(CleanOutcome::Stopped, result.outcome);
  EXPECT_EQ(2, asked.times);
  EXPECT_EQ("", result.description);
  EXPECT_EQ(std::vector<std::string>{"Cleaning file..."}, asked.lines);
  prepared.Discard();
  EXPECT_EQ("kept as it was", ReadFile(output));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"in.x12", "out.x12"}), names);
}

// A single interchange longer than a window cannot be scanned: 106, with
// where it begins.
TEST(CleanInWindowsTest, InterchangeLongerThanAWindow) {
  ScopedTempDir dir;
  const std::string first = Interchange(1, 2);
  const std::string input = dir.Write("in.x12", first + "\r\n" + Interchange(2, 40));
  const Outcome outcome = Clean(dir, input, "/U", 0, 4096);
  const std::string at = std::to_string(first.size() + 2) + " (0x'" +
                         testsupport::Hex(first.size() + 2) + "')";
  EXPECT_EQ(-1, outcome.result);
  // Ten segments a line, then an empty line.
  EXPECT_EQ("Error in Scan (106):File too large for library. File offset " + at +
                "\r\nAt line 12, column 1",
            outcome.description);
  EXPECT_EQ((std::vector<std::string>{
                "Cleaning file...", "Scan of file 'in.x12' complete with return code 106",
                "Error in Scan (106):File too large for library",
                "The interchange at file offset " + at + " holds 2 GiB or more",
                "At line 12, column 1"}),
            outcome.lines);
  EXPECT_FALSE(fs::exists(dir.File("out.x12")));
}

// Writes `pieces` at their offsets into a sparse file of `size` bytes.
void WriteSparse(const std::string& name, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
  }
  fs::resize_file(name, size);
  std::fstream out(name, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [offset, bytes] : pieces) {
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_TRUE(out.good());
}

constexpr uint64_t k2G = uint64_t{1} << 31;
constexpr uint64_t k4G = uint64_t{1} << 32;

// Real inputs past 2^31 and 2^32, with the real window length.
TEST(CleanInWindowsTest, SparseInputsBeyond2And4GiB) {
  ScopedTempDir dir;
  const std::string input = dir.File("in.x12");
  const std::string a = Interchange(1, 2);
  const std::string b = Interchange(2, 3);  // ends before 2^31
  const std::string c = Interchange(3, 4);  // crosses 2^31
  const std::string d = Interchange(4, 1);  // after 2^32
  WriteSparse(input, k4G + 100000,
              {{0, a}, {k2G - 1000 - b.size(), b}, {k2G - 300, c}, {k4G + 5000, d}});
  const Outcome outcome = Clean(dir, input, "/W", 0, LargestScanLength);
  std::string want;
  int64_t segments = 0;
  for (const std::string* part : {&a, &b, &c, &d}) {
    const std::string one = dir.Write("one.x12", *part);
    const Outcome single = Clean(dir, one, "/W", 0, LargestScanLength);
    want += single.output;
    segments += single.result;
  }
  EXPECT_EQ(segments, outcome.result);
  EXPECT_EQ("", outcome.description);
  EXPECT_EQ(want, outcome.output);

  // A GS inside a group after 2^31: its offset past 32 bits, in decimal
  // and hexadecimal, its line counted over the whole input (10 segments a
  // line in the first interchange, 16 in the second, 5 before the GS), and
  // the bytes around it (the hole after it reads as NUL bytes).
  std::string broken = d;
  const size_t ge = broken.find("GE*");
  broken.replace(ge, 2, "GS");
  WriteSparse(input, k2G + 100000, {{0, a}, {k2G - 300, c}, {k2G + 5000, broken}});
  const uint64_t offset = k2G + 5000 + ge;
  std::ostringstream hex;
  hex << std::uppercase << std::hex << offset;
  const std::string at = std::to_string(offset) + " (0x'" + hex.str() + "')";
  const Outcome nested = Clean(dir, input, "/U", 0, LargestScanLength);
  EXPECT_EQ(-1, nested.result);
  EXPECT_EQ("Error in Scan (110):GS segment not allowed here. File offset " + at +
                "\r\nAt line 32, column 1",
            nested.description);
  EXPECT_EQ((std::vector<std::string>{
                "Cleaning file...", "Scan of file 'in.x12' complete with return code 110",
                "Error in Scan (110):GS segment not allowed here",
                "The invalid control segment was detected at file offset " + at,
                "At line 32, column 1",
                "Data preceding error '" + broken.substr(ge - 48, 48) + "'",
                "Data following error '" + (broken + std::string(48, '\0')).substr(ge, 48) + "'"}),
            nested.lines);
  EXPECT_FALSE(fs::exists(dir.File("out.x12")));

  // An interchange that a hole inside a segment of one of its sets makes
  // longer than 2^31 bytes: no record can describe it.
  const std::string head = a.substr(0, a.find("SE*")) + "NTE*";
  WriteSparse(input, k2G + 4096, {{100, head}, {k2G + 100, "~" + a.substr(a.find("SE*"))}});
  const Outcome huge = Clean(dir, input, "/U", 0, LargestScanLength);
  EXPECT_EQ(-1, huge.result);
  EXPECT_EQ(
      "Error in Scan (106):File too large for library. File offset 100 (0x'64')\r\n"
      "At line 1, column 101",
      huge.description);
  fs::remove(input);
}

}  // namespace
}  // namespace writer
