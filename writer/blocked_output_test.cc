// The temporary file of the blocked layouts and the cutting of the written
// interchanges into fixed-length records.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScopedTempDir;
using testsupport::TempFilesIn;

// Makes two files under one TMPDIR and checks that they are distinct, empty, and readable and
// writable by the owner alone.
TEST(MakeTempFileNameTest, CreatesAnOwnerOnlyFileInTmpdir) {
  ScopedTempDir dir;
  const fs::path folder = dir.path() / "tmp";
  fs::create_directory(folder);
  // The trailing slash checks that a folder given this way still gets the files directly inside
  // it.
  ScopedEnvironmentVariable tmpdir("TMPDIR", folder.string() + "/");
  std::string first;
  std::string second;
  ASSERT_EQ(0, MakeTempFileName(TempFilePrefix, &first));
  // A prefix longer than three characters is accepted and cut to "SGW".
  ASSERT_EQ(0, MakeTempFileName("SGWLONGER", &second));
  EXPECT_NE(first, second);
  for (const std::string& name : {first, second}) {
    EXPECT_EQ(folder, fs::path(name).parent_path()) << name;
    EXPECT_TRUE(fs::path(name).filename().string().starts_with("SGW")) << name;
    EXPECT_LE(name.size(), MaxFileName);
    EXPECT_TRUE(fs::is_regular_file(name));
    EXPECT_EQ(0u, fs::file_size(name));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
              fs::status(name).permissions() & fs::perms::all)
        << name;
  }
  EXPECT_EQ(2u, TempFilesIn(folder).size());
}

TEST(MakeTempFileNameTest, WithoutTmpdirUsesTmp) {
  for (const std::optional<std::string>& value : {std::optional<std::string>(""),
                                                  std::optional<std::string>()}) {
    ScopedEnvironmentVariable tmpdir("TMPDIR", value);
    std::string name;
    ASSERT_EQ(0, MakeTempFileName(TempFilePrefix, &name));
    EXPECT_TRUE(name.starts_with("/tmp/SGW")) << name;
    // These files lie outside any scoped folder, so the test removes them itself; fs::remove
    // returns false for a missing file, which also proves that the file was created.
    EXPECT_TRUE(fs::remove(name)) << name;
  }
}

// Each case makes the creation fail in another way and expects the errno value as the result, with
// the caller's string left as it was.
TEST(MakeTempFileNameTest, ReturnsTheSystemsReasonAndLeavesTheName) {
  ScopedTempDir dir;
  const std::string aFile = dir.Write("plain", "x");
  // A folder that exists, but whose temporary file names would pass 259
  // characters.
  const fs::path deep = dir.path() / std::string(250 - dir.path().string().size(), 'd');
  // The padding brings the folder's full name to 251 characters, so a slash and a file name of
  // eight or more characters exceed 259. This needs a scoped folder whose own name is at most 250
  // characters long, or the subtraction would wrap around.
  fs::create_directory(deep);
  const struct {
    std::string folder;
    int32_t want;
  } kCases[] = {
      {dir.File("missing"), ENOENT},
      {aFile, ENOTDIR},
      {deep.string(), ENAMETOOLONG},
  };
  for (const auto& c : kCases) {
    ScopedEnvironmentVariable tmpdir("TMPDIR", c.folder);
    std::string name = "unchanged";
    EXPECT_EQ(c.want, MakeTempFileName(TempFilePrefix, &name)) << c.folder;
    EXPECT_EQ("unchanged", name);
  }
  // In the too-long case the file is created before its name is measured, so an empty folder shows
  // that it was deleted again.
  EXPECT_TRUE(fs::is_empty(deep));
}

// Bytes of interchange `i` (1-based) of a written file: each starts with
// "ISA", and every byte tells its interchange and offset apart.
std::string InterchangeBytes(int i, size_t size) {
  // After "ISA", two letters alternate by offset, a and b for interchange 1, c and d for
  // interchange 2, and every tenth offset holds its tens digit. Twelve bytes of interchange 1 read
  // "ISAbababab1b".
  std::string bytes = "ISA";
  const char base = static_cast<char>('a' + 2 * (i - 1));
  for (size_t k = bytes.size(); k < size; ++k)
    bytes += k % 10 == 0 ? static_cast<char>('0' + (k / 10) % 10) : base + static_cast<char>(k % 2);
  // Matters for sizes below 3, where "ISA" itself has to be shortened.
  return bytes.substr(0, size);
}

// Builds the expected file from the record table and compares it byte for byte. The cases include
// a last record that is filled exactly, a record longer than its interchange, and records of one
// byte.
TEST(WriteBlockedOutputTest, CutsEachInterchangeIntoPaddedRecords) {
  // A record is (interchange, first byte, byte count); it is padded to the
  // record length and followed by the record end.
  struct Record {
    // Counts from 1, so the lookup in `interchanges` subtracts 1.
    int interchange;
    size_t from;
    size_t count;
  };
  const struct {
    int32_t length;
    const char* format;
    std::vector<size_t> sizes;
    std::vector<Record> want;
    // Worked out by hand as a check on the table: four records of 80 bytes take 4 * 82 = 328 with
    // CR LF and 4 * 81 = 324 with LF.
    uint64_t wantSize;
  } kCases[] = {
      {80, "/B", {250}, {{1, 0, 80}, {1, 80, 80}, {1, 160, 80}, {1, 240, 10}}, 328},
      {80, "/BL", {250}, {{1, 0, 80}, {1, 80, 80}, {1, 160, 80}, {1, 240, 10}}, 324},
      {50, "/B", {250}, {{1, 0, 50}, {1, 50, 50}, {1, 100, 50}, {1, 150, 50}, {1, 200, 50}}, 260},
      {300, "/B", {250, 120}, {{1, 0, 250}, {2, 0, 120}}, 604},
      {100, "/B", {230, 140},
       {{1, 0, 100}, {1, 100, 100}, {1, 200, 30}, {2, 0, 100}, {2, 100, 40}}, 510},
      {1, "/BL", {4, 3},
       {{1, 0, 1}, {1, 1, 1}, {1, 2, 1}, {1, 3, 1}, {2, 0, 1}, {2, 1, 1}, {2, 2, 1}}, 14},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.format << " " << c.sizes.size());
    ScopedTempDir dir;
    std::vector<std::string> interchanges;
    // Entry 0 only fills the place that the writer skips; the real offsets follow from index 1.
    std::vector<int64_t> starts = {0};
    std::string written;
    for (size_t size : c.sizes) {
      interchanges.push_back(InterchangeBytes(static_cast<int>(interchanges.size()) + 1, size));
      starts.push_back(static_cast<int64_t>(written.size()));
      written += interchanges.back();
    }
    const std::string tempName = dir.Write("SGWtest", written);
    const std::string outName = dir.File("out.x12");
    // A success must leave the error text alone, which an empty starting value could not show.
    std::string error = "untouched";
    ASSERT_TRUE(WriteBlockedOutput(tempName, outName, c.length, c.format, starts, &error));
    EXPECT_EQ("untouched", error);

    const std::string end = std::string(c.format) == "/B" ? "\r\n" : "\n";
    std::string want;
    for (const Record& r : c.want) {
      std::string data = interchanges[r.interchange - 1].substr(r.from, r.count);
      want += data + std::string(static_cast<size_t>(c.length) - data.size(), ' ') + end;
    }
    const std::string out = ReadFile(outName);
    EXPECT_EQ(c.wantSize, out.size());
    EXPECT_EQ(want, out);
    EXPECT_FALSE(fs::exists(tempName));
  }
}

TEST(WriteBlockedOutputTest, SecondInterchangeBeginsTheFourthRecord) {
  ScopedTempDir dir;
  const std::string written = InterchangeBytes(1, 230) + InterchangeBytes(2, 140);
  const std::string tempName = dir.Write("SGWtest", written);
  const std::string outName = dir.File("out.x12");
  std::string error;
  // 230 bytes at length 100 fill two records and 30 bytes of a third, so the second interchange
  // opens record 3, counted from 0. Its 140 bytes take two more, five in all.
  ASSERT_TRUE(WriteBlockedOutput(tempName, outName, 100, "/B", {0, 0, 230}, &error));
  const std::string out = ReadFile(outName);
  ASSERT_EQ(5u * 102, out.size());
  for (size_t record = 0; record < 5; ++record)
    EXPECT_EQ(record == 0 || record == 3, out.compare(record * 102, 3, "ISA") == 0) << record;
}

// Peak resident memory of this process in KiB, from the kernel's process
// status; -1 when it cannot be read.
long PeakResidentKib() {
  // The file is read word by word until the label turns up, and the number after it is taken.
  // Where the file cannot be opened the loop never runs and the result is -1.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// The blanks of a long record are streamed: the record comes out whole.
TEST(WriteBlockedOutputTest, LongRecordIsPaddedToItsFullLength) {
  // Far above the 64 KiB block of blanks and not a multiple of it: the 9999880 blanks go out as
  // 152 full blocks and a last piece of 38408.
  constexpr int32_t kLength = 10000000;
  ScopedTempDir dir;
  const std::string interchange = InterchangeBytes(1, 120);
  const std::string tempName = dir.Write("SGWtest", interchange);
  const std::string outName = dir.File("out.x12");
  std::string error;
  ASSERT_TRUE(WriteBlockedOutput(tempName, outName, kLength, "/B", {0, 0}, &error)) << error;
  EXPECT_EQ(uint64_t{kLength} + 2, fs::file_size(outName));
  const std::string out = ReadFile(outName);
  EXPECT_EQ(interchange + std::string(kLength - interchange.size(), ' ') + "\r\n", out);
  EXPECT_FALSE(fs::exists(tempName));
}

// A record length of two thousand million never makes the job hold such a
// record in memory. The output goes to /dev/null so that the test needs no
// disk space.
TEST(WriteBlockedOutputTest, HugeRecordLengthHoldsOneBoundedBuffer) {
  // Close to the largest int32_t value, 2147483647, so the lengths have to be computed in 64 bits
  // once the record end is added to larger totals.
  constexpr int32_t kLength = 2000000000;
  ScopedTempDir dir;
  const std::string tempName = dir.Write("SGWtest", InterchangeBytes(1, 120));
  std::string error;
  ASSERT_TRUE(WriteBlockedOutput(tempName, "/dev/null", kLength, "/B", {0, 0}, &error)) << error;
  EXPECT_FALSE(fs::exists(tempName));
  const long peak = PeakResidentKib();
  // The check is left out where the peak is unknown. The figure covers the whole process,
  // including tests run earlier in it, so the limit leaves ample room above the buffers used here.
  if (peak >= 0) {
    EXPECT_LT(peak, 512 * 1024) << "peak resident KiB";
  }
}

// Takes the three failures in the order the writer can meet them: opening the temporary file,
// creating the output, and writing to it.
TEST(WriteBlockedOutputTest, FailuresAreDescribedAndTheTemporaryFileRemoved) {
  ScopedTempDir dir;
  const std::string missingTemp = dir.File("SGWmissing");
  const std::string outName = dir.File("out.x12");
  std::string error;
  EXPECT_FALSE(WriteBlockedOutput(missingTemp, outName, 80, "/B", {0, 0}, &error));
  EXPECT_EQ("Cannot read temporary file '" + missingTemp + "': No such file or directory", error);
  // The temporary file is opened before the output is created, so a failure there leaves no output
  // behind.
  EXPECT_FALSE(fs::exists(outName));

  const std::string tempName = dir.Write("SGWtest", InterchangeBytes(1, 120));
  const std::string unreachable = dir.File("no/such/folder/out.x12");
  EXPECT_FALSE(WriteBlockedOutput(tempName, unreachable, 80, "/BL", {0, 0}, &error));
  EXPECT_EQ("Cannot create output file '" + unreachable + "': No such file or directory", error);
  EXPECT_FALSE(fs::exists(tempName));

  const std::string full = dir.Write("SGWfull", InterchangeBytes(1, 120));
  // Linux lets /dev/full be opened but fails writes to it with ENOSPC, so this gets past the
  // create step and ends in the write message.
  EXPECT_FALSE(WriteBlockedOutput(full, "/dev/full", 80, "/B", {0, 0}, &error));
  EXPECT_EQ("Cannot write output file '/dev/full': No space left on device", error);
  EXPECT_FALSE(fs::exists(full));
}

}  // namespace
}  // namespace writer
