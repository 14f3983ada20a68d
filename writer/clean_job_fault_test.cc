// Clean jobs that meet real file-system faults: a full device, a full small
// file system, folders that do not exist, a temporary folder that cannot
// take files. Each output fault must fail with the file's name and the
// system's reason; none may leave a temporary file or touch the input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/clean_harness.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScopedTempDir;
using testsupport::ScopedTmpfs;
using testsupport::TempFilesIn;

using Outcome = testsupport::CleanOutcome;

class CleanFileFaultTest : public testing::Test {
 protected:
  CleanFileFaultTest() {
    // About 110 KiB: more than the small file system holds.
    input_ = testsupport::MakeInterchange(2000, "~\r\n");
    inputName_ = dir_.Write("in.x12", input_);
    fs::create_directory(dir_.path() / "tmp");
  }

  // Every fault leaves the input as it was.
  void TearDown() override { EXPECT_EQ(input_, ReadFile(inputName_)); }

  Outcome Clean(const std::string& output, const std::string& format, int32_t length,
                const std::string& tmpdir) {
    ScopedEnvironmentVariable environment("TMPDIR", tmpdir);
    return testsupport::RunCleanFile(inputName_, output, format, length);
  }

  std::string Tmp() const { return (dir_.path() / "tmp").string(); }

  // The output of the same job when nothing fails.
  std::string GoodOutput(const std::string& format, int32_t length) {
    const std::string output = dir_.File("good.x12");
    EXPECT_EQ(6004, Clean(output, format, length, Tmp()).result);
    return ReadFile(output);
  }

  // A failed job: result -1, the description printed after the scan line.
  static void ExpectFailure(const Outcome& outcome, const std::string& description) {
    EXPECT_EQ(-1, outcome.result);
    EXPECT_EQ(description, outcome.description);
    EXPECT_EQ((std::vector<std::string>{"Cleaning file...",
                                        "Scan of file 'in.x12' complete with return code 0",
                                        description}),
              outcome.lines);
  }

  ScopedTempDir dir_;
  std::string input_;
  std::string inputName_;
};

TEST_F(CleanFileFaultTest, OutputOnAFullDevice) {
  SKIP_UNLESS_POSIX("/dev/full");
  for (const char* format : {"/W", "/U", "/B", "/BL"}) {
    SCOPED_TRACE(format);
    ExpectFailure(Clean("/dev/full", format, 80, Tmp()),
                  "Cannot write output file '/dev/full': No space left on device");
    EXPECT_TRUE(TempFilesIn(Tmp()).empty());
  }
}

TEST_F(CleanFileFaultTest, OutputOnAFullFileSystem) {
  const fs::path small = dir_.path() / "small";
  ScopedTmpfs mount(small, "64k");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string output = (small / "out.x12").string();
  for (const char* format : {"/U", "/L", "/B", "/BL"}) {
    SCOPED_TRACE(format);
    ExpectFailure(Clean(output, format, 80, Tmp()),
                  "Cannot write output file '" + output + "': No space left on device");
    // Nothing of the output appears, not even what did fit.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(TempFilesIn(Tmp()).empty());
    EXPECT_TRUE(TempFilesIn(small).empty());
  }
}

TEST_F(CleanFileFaultTest, OutputThatCannotBeCreated) {
  SKIP_UNLESS_POSIX("the C library's words for errno values");
  const std::string missing = dir_.File("no such folder/out.x12");
  const std::string folder = dir_.File("tmp");
  const std::string longName = dir_.File(std::string(200, 'a') + "/" + std::string(200, 'b') +
                                         "/" + std::string(200, 'c') + ".x12");
  for (const char* format : {"/U", "/B"}) {
    SCOPED_TRACE(format);
    ExpectFailure(Clean(missing, format, 80, Tmp()),
                  "Cannot create output file '" + missing + "': No such file or directory");
    ExpectFailure(Clean(folder, format, 80, Tmp()),
                  "Cannot create output file '" + folder + "': Is a directory");
    const Outcome outcome = Clean(longName, format, 80, Tmp());
    EXPECT_EQ(-1, outcome.result);
    EXPECT_EQ(MaxDescription, outcome.description.size());
    EXPECT_EQ(("Cannot create output file '" + longName).substr(0, MaxDescription),
              outcome.description);
    EXPECT_TRUE(TempFilesIn(Tmp()).empty());
  }
}

// The blocked layouts cut their records as they write: a temporary folder
// that is full, missing or no folder at all changes nothing, and nothing is
// created there.
TEST_F(CleanFileFaultTest, BlockedLayoutsNeedNoTemporaryFolder) {
  const fs::path small = dir_.path() / "small";
  ScopedTmpfs mount(small, "64k");
  if (mount.mounted()) dir_.Write("small/filler", std::string(60 * 1024, 'x'));
  const std::string aFile = dir_.Write("plain file", "not a folder");
  std::vector<std::string> folders = {dir_.File("no such folder"), aFile};
  if (mount.mounted()) folders.push_back(small.string());
  for (const char* format : {"/B", "/BL"}) {
    const std::string good = GoodOutput(format, 80);
    for (const std::string& tmpdir : folders) {
      SCOPED_TRACE(testing::Message() << tmpdir << " " << format);
      const std::string output = dir_.Write("out.x12", "previous contents");
      const Outcome outcome = Clean(output, format, 80, tmpdir);
      EXPECT_EQ(6004, outcome.result);
      EXPECT_EQ("", outcome.description);
      EXPECT_EQ(good, ReadFile(output));
    }
  }
  EXPECT_EQ("not a folder", ReadFile(aFile));
  if (mount.mounted()) {
    EXPECT_EQ((std::vector<std::string>{}), TempFilesIn(small));
  }
}

}  // namespace
}  // namespace writer
