#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <system_error>

#include "scanengine/scan_engine.h"
#include "tests/support/scan_harness.h"
#include "tests/support/test_support.h"

namespace scanengine {
namespace {

using testsupport::AllZero;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;
using testsupport::MakeSmallInterchange;
using testsupport::SameRecords;
using testsupport::ScanData;
using testsupport::ScanNamedFile;
using testsupport::ScanRun;
using testsupport::ScopedTempDir;
using testsupport::SegmentAt;

namespace fs = std::filesystem;

// A block whose every word is set, to see which ones a call writes.
ScanControlBlock MarkedBlock() {
  ScanControlBlock block;
  // memcpy below reads sizeof block bytes from this array, so the block may be at most 44 bytes; a
  // field added beyond that needs a longer array. Word i holds 1000 + i, so the marks differ from
  // zero and from one another.
  int32_t words[11];
  for (int i = 0; i < 11; ++i) words[i] = 1000 + i;
  std::memcpy(&block, words, sizeof block);
  block.NotifyWindow = 0;  // no progress
  return block;
}

// Checks what a refused call leaves behind. Two fields are still written: the version stamp, and
// ScanOffset, whose marker of at least 1000 must have become 0. The other fields compared keep
// their markers, and each array keeps its single all-zero element 0.
void ExpectUntouched(const ScanRun& run, const char* name) {
  EXPECT_EQ(197123, +run.block.VersionStamp) << name;
  EXPECT_EQ(0, +run.block.ScanOffset) << name;
  const ScanControlBlock marked = MarkedBlock();
  EXPECT_EQ(+marked.NotifyViaDialogItem, +run.block.NotifyViaDialogItem) << name;
  EXPECT_EQ(+marked.Reserved5, +run.block.Reserved5) << name;
  EXPECT_EQ(0, std::memcmp(marked.Reserved7, run.block.Reserved7, sizeof marked.Reserved7))
      << name;
  // These are fatal because the checks below index element 0. A failure returns from this helper
  // only, so a caller's loop goes on with its next case.
  ASSERT_EQ(1u, run.interchanges.size()) << name;
  ASSERT_EQ(1u, run.ta1s.size()) << name;
  ASSERT_EQ(1u, run.groups.size()) << name;
  ASSERT_EQ(1u, run.sets.size()) << name;
  EXPECT_TRUE(AllZero(run.interchanges[0])) << name;
  EXPECT_TRUE(AllZero(run.ta1s[0])) << name;
  EXPECT_TRUE(AllZero(run.groups[0])) << name;
  EXPECT_TRUE(AllZero(run.sets[0])) << name;
}

TEST(ScanFileTest, RefusedBeforeScanning) {
  ScopedTempDir dir;
  const std::string isa = MakeIsa();
  const std::string sparse31 = dir.Write("sparse31.x12", "");
  // The three files are created empty first because resize_file needs an existing file; growing
  // them afterwards sets the length without writing data.
  const std::string sparse32 = dir.Write("sparse32.x12", "");
  const std::string sparse32Small = dir.Write("sparse32small.x12", "");
  // The sizes probe 32-bit limits. 2^31 is one more than a signed 32-bit length can hold. Cut to
  // 32 bits, 2^32 + 200 would become 200 and pass for a valid size, and 2^32 + 50 would become 50
  // and be reported as too small; all three must give StatusFileTooLarge.
  std::error_code error;
  // Sparse files: no disk space is used.
  fs::resize_file(sparse31, uint64_t{1} << 31, error);
  ASSERT_FALSE(error) << error.message();
  fs::resize_file(sparse32, (uint64_t{1} << 32) + 200, error);
  ASSERT_FALSE(error) << error.message();
  fs::resize_file(sparse32Small, (uint64_t{1} << 32) + 50, error);
  ASSERT_FALSE(error) << error.message();

  const struct {
    const char* name;
    std::string path;
    ScanStatus want;
  } kCases[] = {
      {"missing", dir.File("missing.x12"), StatusFileNotFound},
      {"missing folder", dir.File("no/such/folder.x12"), StatusFileNotFound},
      {"empty", dir.Write("empty.x12", ""), StatusFileTooSmall},
      {"104 bytes", dir.Write("104.x12", isa.substr(0, 104)), StatusFileTooSmall},
      {"a folder", dir.path().string(), StatusFileTooSmall},
      {"a device", "/dev/null", StatusFileTooSmall},
      {"2^31 bytes", sparse31, StatusFileTooLarge},
      {"2^32 + 200 bytes", sparse32, StatusFileTooLarge},
      {"2^32 + 50 bytes", sparse32Small, StatusFileTooLarge},
  };
  for (const auto& c : kCases) {
    // Systems without this device skip the case, since the name would be reported as not found
    // there instead of too small.
    if (c.path == "/dev/null" && !fs::exists(c.path)) continue;
    const ScanRun run = ScanNamedFile(c.path, nullptr, MarkedBlock());
    EXPECT_EQ(c.want, run.status) << c.name;
    ExpectUntouched(run, c.name);
  }
}

TEST(ScanFileTest, UnreadableFile) {
  ScopedTempDir dir;
  const std::string name = dir.Write("locked.x12", MakeInterchange());
  fs::permissions(name, fs::perms::none);
  // Tries the open directly instead of asking who runs the test: a privileged process ignores the
  // permission bits, and the scan would then succeed.
  if (std::ifstream(name).is_open())
    GTEST_SKIP() << "this process reads files whatever their permissions";
  const ScanRun run = ScanNamedFile(name, nullptr, MarkedBlock());
  EXPECT_EQ(StatusCannotOpen, run.status);
  ExpectUntouched(run, "unreadable");
}

TEST(ScanFileTest, FileThatCannotBeMapped) {
  SKIP_UNLESS_POSIX("a /sys attribute file");
  // A kernel attribute file: it has a size and opens for reading, but the
  // system refuses to map it.
  const std::string name = "/sys/devices/system/cpu/online";
  std::error_code error;
  // The existence test comes first so that file_size, which throws on error in this form, is not
  // called for a missing name. Below 105 bytes the size check would answer before the mapping is
  // tried.
  if (!fs::is_regular_file(name, error) || fs::file_size(name, error) < 105)
    GTEST_SKIP() << "no attribute file to try";
  const ScanRun run = ScanNamedFile(name, nullptr, MarkedBlock());
  EXPECT_EQ(StatusCannotMap, run.status);
  ExpectUntouched(run, "unmappable");
}

// 105 bytes is the smallest size that passes the size check, so these statuses come from the scan
// itself. A lone ISA has no byte after it to serve as terminator and counts as no interchange;
// with "~" added it opens an interchange that the input never closes.
TEST(ScanFileTest, SmallestFilesReachTheScanner) {
  ScopedTempDir dir;
  const std::string isa = MakeIsa();
  const struct {
    const char* name;
    std::string bytes;
    ScanStatus want;
  } kCases[] = {
      {"105 bytes, a whole ISA", isa, StatusNoInterchange},
      {"105 bytes of junk", std::string(105, 'x'), StatusNoInterchange},
      {"106 bytes, an ISA and its terminator", isa + "~", StatusUnexpectedEnd},
  };
  for (const auto& c : kCases) {
    const ScanRun run = ScanNamedFile(dir.Write("f.x12", c.bytes), nullptr, MarkedBlock());
    EXPECT_EQ(c.want, run.status) << c.name;
    EXPECT_EQ(197123, +run.block.VersionStamp) << c.name;
  }
}

TEST(ScanFileTest, GivesWhatScanBufferGivesForTheFilesBytes) {
  ScopedTempDir dir;
  // Mixes stray bytes before the first interchange, a line break between two of them and three
  // differently built interchanges, so that offsets after irregular stretches are compared too.
  const std::string data = "lead\r\n" + MakeSmallInterchange() + "\r\n" +
                           MakeInterchange(3, "~\r\n", '|') + MakeInterchange(250, "\n");
  const ScanRun want = ScanData(data);
  // The in-memory scan is the reference, so it must succeed first; two equal failures would prove
  // nothing.
  ASSERT_EQ(StatusNoError, want.status);
  const ScanRun got = ScanNamedFile(dir.Write("in.x12", data));
  EXPECT_EQ(StatusNoError, got.status);
  EXPECT_EQ(197123, +got.block.VersionStamp);
  EXPECT_EQ(+want.block.ScanOffset, +got.block.ScanOffset);
  // Element 0 is never filled, so three interchanges make four elements.
  EXPECT_EQ(4u, got.interchanges.size());
  EXPECT_TRUE(SameRecords(want.interchanges, got.interchanges));
  EXPECT_TRUE(SameRecords(want.ta1s, got.ta1s));
  EXPECT_TRUE(SameRecords(want.groups, got.groups));
  EXPECT_TRUE(SameRecords(want.sets, got.sets));
}

TEST(ScanFileTest, RelativeNameIsTakenFromTheCurrentFolder) {
  ScopedTempDir dir;
  dir.Write("relative.x12", MakeInterchange());
  // The current folder belongs to the whole process. It is put back before any check runs, so a
  // failing check cannot leave later tests in a folder that is about to be removed.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const ScanRun found = ScanNamedFile("relative.x12");
  const ScanRun missing = ScanNamedFile("absent.x12");
  fs::current_path(previous);
  EXPECT_EQ(StatusNoError, found.status);
  EXPECT_EQ(2u, found.interchanges.size());
  EXPECT_EQ(StatusFileNotFound, missing.status);
}

// Each case overwrites one byte of a valid interchange to turn one segment ID into another: byte 1
// of "IEA*" set to 'S' gives "ISA*" inside an open interchange. Where "GE*" becomes "XE*", the
// group is never closed, so the segment blamed is the IEA that follows.
TEST(ScanFileTest, NestingErrorLeavesItsOffset) {
  ScopedTempDir dir;
  const std::string valid = MakeSmallInterchange();
  const struct {
    const char* segment;
    size_t byte;
    char to;
    ScanStatus want;
    const char* offending;
  } kCases[] = {
      {"IEA*", 1, 'S', StatusIsaNotAllowed, "IEA*"}, {"GE*", 0, 'X', StatusIeaNotAllowed, "IEA*"},
      {"GE*", 1, 'S', StatusGsNotAllowed, "GE*"},    {"SE*", 0, 'G', StatusGeNotAllowed, "SE*"},
      {"SE*", 1, 'T', StatusStNotAllowed, "SE*"},    {"ST*", 1, 'E', StatusSeNotAllowed, "ST*"},
      {"TD1*", 1, 'A', StatusTa1NotAllowed, "TD1*"},
  };
  for (const auto& c : kCases) {
    std::string data = valid;
    data[static_cast<size_t>(SegmentAt(valid, c.segment)) + c.byte] = c.to;
    const ScanRun run = ScanNamedFile(dir.Write("bad.x12", data));
    EXPECT_EQ(c.want, run.status) << c.want;
    // The offset is looked up in the valid text because the altered one may no longer contain that
    // ID; replacing a byte in place moves nothing, so positions agree.
    EXPECT_EQ(SegmentAt(valid, c.offending), +run.block.ScanOffset) << c.want;
    // 0 is also what a refused call leaves, so a nonzero offset shows that the scan recorded the
    // place.
    EXPECT_NE(0, +run.block.ScanOffset) << c.want;
  }
}

TEST(ScanFileTest, SegmentFileThatCannotBeCreated) {
  ScopedTempDir dir;
  const std::string input = dir.Write("in.x12", MakeInterchange());
  const std::string segments = dir.File("no/such/folder/segments.txt");
  const ScanRun run = ScanNamedFile(input, segments.c_str(), MarkedBlock());
  EXPECT_EQ(StatusCannotOpenSegmentFile, run.status);
  ExpectUntouched(run, "segment file");
  // The missing folders must not be created on the way to the refusal.
  EXPECT_FALSE(fs::exists(segments));
}

// The output is named four ways that reach the same file: the same path, a hard link, a symbolic
// link and a detour through a subfolder. Comparing path strings would catch only the first.
TEST(ScanFileTest, SegmentFileThatIsTheInputItself) {
  SKIP_UNLESS_POSIX("symbolic links");
  ScopedTempDir dir;
  const std::string data = MakeInterchange(3);
  const std::string input = dir.Write("in.x12", data);
  fs::create_hard_link(input, dir.File("hard.x12"));
  fs::create_symlink(input, dir.File("soft.x12"));
  // The folder must exist, because POSIX resolves "sub" before it applies "..".
  fs::create_directory(dir.File("sub"));
  for (const std::string& segments : {input, dir.File("hard.x12"), dir.File("soft.x12"),
                                      dir.File("sub/../in.x12")}) {
    const ScanRun run = ScanNamedFile(input, segments.c_str(), MarkedBlock());
    EXPECT_EQ(StatusCannotOpenSegmentFile, run.status) << segments;
    ExpectUntouched(run, segments.c_str());
    // Opening the output for writing could empty the input before the refusal, so the bytes are
    // compared as well as the status.
    EXPECT_EQ(data, testsupport::ReadFile(input)) << segments;
  }
}

// A multi-megabyte input that another party changes half way through the
// scan, from the progress callback.
class ChangedDuringScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = MakeInterchange(80000, "~\r\n");
    // The input has to be long enough for the scan to reach its 50th progress step with much still
    // unread. A fatal failure here keeps the test body from running.
    ASSERT_GT(data_.size(), size_t{4} << 20);
    name_ = dir_.Write("big.x12", data_);
    // Well in the past, so that any change made during the scan gives the
    // file a new time even where the file system's clock is coarse.
    fs::last_write_time(name_, fs::file_time_type::clock::now() - std::chrono::hours(24));
  }

  // Scans the file and runs `change` once, at the 50th progress step.
  ScanRun ScanAndChange(std::function<void()> change) {
    // The callback is a plain function pointer and cannot capture, so its state travels through
    // the void pointer. This object and the target stay on the stack until the scan returns.
    struct Context {
      std::function<void()> change;
      int steps = 0;
    } context{std::move(change)};
    const ScanProgressTarget target{
        &context,
        [](void* c) {
          Context& context = *static_cast<Context*>(c);
          // Counting before comparing makes the change run at exactly one step. The second test
          // lets an empty function through, which would throw if called.
          if (++context.steps == 50 && context.change) context.change();
        },
        nullptr, nullptr, nullptr};
    ScanRun run;
    // A nonzero value turns progress reports on; with 0 the callback would not run and nothing
    // would change.
    run.block.NotifyWindow = 1;
    testsupport::ScanFileInto(&run, name_, nullptr, &target);
    // Proves that step 50 was reached, so a status seen by a test follows a change that really
    // took place.
    EXPECT_GE(context.steps, 50);
    return run;
  }

  void Overwrite(uint64_t offset, const std::string& bytes) {
    // Opening for both reading and writing keeps the existing contents; with out alone the file
    // would be cut to nothing first.
    std::fstream file(name_, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Pushes the bytes out of the stream's buffer while the scan waits in the callback, and lets
    // the check below see a failed write.
    file.flush();
    ASSERT_TRUE(file.good());
  }

  // The length as first written; it does not follow later changes to the file, so a test can use
  // it to grow the file back.
  uint64_t size() const { return data_.size(); }

  ScopedTempDir dir_;
  std::string data_;
  std::string name_;
};

// The baseline for the tests below: the same input and callback without a change give no error.
// 80000 sets plus the unused element 0 make 80001.
TEST_F(ChangedDuringScanTest, UnchangedFileScansCleanly) {
  const ScanRun run = ScanAndChange(nullptr);
  EXPECT_EQ(StatusNoError, run.status);
  EXPECT_EQ(80001u, run.sets.size());
}

// On POSIX, reading a mapped page that lies wholly past the file's new end raises SIGBUS. The scan
// has to turn that into a status instead of ending the process.
TEST_F(ChangedDuringScanTest, ShortenedToNothing) {
  SKIP_UNLESS_POSIX("Windows refuses to shorten a mapped file");
  EXPECT_EQ(StatusUnexpectedEnd, ScanAndChange([&] { fs::resize_file(name_, 0); }).status);
}

TEST_F(ChangedDuringScanTest, ShortenedBehindTheScanPosition) {
  SKIP_UNLESS_POSIX("Windows refuses to shorten a mapped file");
  // Cut inside a page, well before the position reached.
  EXPECT_EQ(StatusUnexpectedEnd,
            ScanAndChange([&] { fs::resize_file(name_, size() / 3 + 7); }).status);
}

// Everything read before the cut was valid, and the trouble starts only when the scan comes to the
// missing quarter.
TEST_F(ChangedDuringScanTest, ShortenedAheadOfTheScanPosition) {
  SKIP_UNLESS_POSIX("Windows refuses to shorten a mapped file");
  EXPECT_EQ(StatusUnexpectedEnd,
            ScanAndChange([&] { fs::resize_file(name_, size() * 3 / 4 + 13); }).status);
}

TEST_F(ChangedDuringScanTest, ShortenedAndGrownBackToItsSize) {
  SKIP_UNLESS_POSIX("Windows refuses to shorten a mapped file");
  EXPECT_EQ(StatusUnexpectedEnd, ScanAndChange([&] {
              // After both calls the size equals the original, so comparing sizes cannot reveal
              // the change. The regrown half reads as zero bytes.
              fs::resize_file(name_, size() / 2);
              fs::resize_file(name_, size());
            }).status);
}

TEST_F(ChangedDuringScanTest, RewrittenInPlaceAheadOfTheScanPosition) {
  // The new bytes scan as cleanly as the old ones: only the change tells.
  const uint64_t offset = data_.find("BEG*00", size() * 3 / 4) + 4;
  EXPECT_EQ(StatusUnexpectedEnd, ScanAndChange([&] { Overwrite(offset, "11"); }).status);
}

TEST_F(ChangedDuringScanTest, RewrittenInPlaceWithTheSameBytes) {
  // The contents stay identical, so only the file's new write time can give the change away; this
  // is why SetUp dates the file a day back. Over a megabyte follows this offset, so the 4096 bytes
  // fit.
  const uint64_t offset = size() * 3 / 4;
  EXPECT_EQ(StatusUnexpectedEnd,
            ScanAndChange([&] { Overwrite(offset, data_.substr(offset, 4096)); }).status);
}

TEST(ScanStatusTextTest, EveryCode) {
  const struct {
    int32_t code;
    const char* text;
  } kCases[] = {
      {0, "No Error"},
      {101, "No Interchange(s) Found (No Valid ISA Segments)"},
      {102, "Can't open file or file is zero size"},
      {103, "File too small to contain an interchange"},
      {104, "Input File Not found"},
      {105, "Unexpected End of File - file is likely corrupt"},
      {106, "File too large for library"},
      {107, "Cannot create file mapping for input file"},
      {108, "ISA segment not allowed here"},
      {109, "IEA segment not allowed here"},
      {110, "GS segment not allowed here"},
      {111, "GE segment not allowed here"},
      {112, "ST segment not allowed here"},
      {113, "SE segment not allowed here"},
      {114, "TA1 segment not allowed here"},
      {115, "Cannot open specified segment file"},
      {116, "Invalid ISA segment (not a valid interchange header)"},
      {117, "Invalid binary segment (its length does not match its data)"},
      {118, "Segment without an ID (it begins with the element separator)"},
      {119, "Invalid segment ID (only capital letters and digits can begin a segment)"},
      {120,
       "Input seems converted to UTF-8 (its delimiters or its ISA hold multi-byte characters)"},
      {121, "Input is UTF-16 text, not X12 bytes"},
      {122, "Input is EBCDIC, not ASCII"},
      {123, "Control segment too long (over 1024 characters; no X12 envelope segment is)"},
      {124, "Description not available for status 124"},
      {125,
       "IEA segment disagrees with its interchange (IEA01 group count or IEA02 control number)"},
      {126, "GE segment disagrees with its group (GE01 set count or GE02 control number)"},
      {127,
       "SE segment disagrees with its transaction set (SE01 segment count or SE02 control "
       "number)"},
      {128, "Interchange appears again in the file (same sender, receiver and ISA13)"},
      {129, "Interchange appears in an earlier input of the run (same sender, receiver and ISA13)"},
      {130, "Description not available for status 130"},
      {100, "Description not available for status 100"},
      {1, "Description not available for status 1"},
      {-1, "Description not available for status -1"},
      {-105, "Description not available for status -105"},
      {std::numeric_limits<int32_t>::max(), "Description not available for status 2147483647"},
      {std::numeric_limits<int32_t>::min(), "Description not available for status -2147483648"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.text, ScanStatusText(c.code)) << c.code;
}

TEST(ScanEngineVersionTest, Text) {
  EXPECT_STREQ("3.2.0", ScanEngineVersion());
  // In decimal this is 197123 (3 * 65536 + 2 * 256 + 3), the number the tests above expect in
  // VersionStamp; a new stamp has to be changed there too.
  EXPECT_EQ(0x00030203, ScanVersionStamp);
}

}  // namespace
}  // namespace scanengine
