// Clean jobs that meet real file-system faults: a full device, a full small
// file system, folders that do not exist, a temporary folder that cannot
// take files. Each must fail with the file's name and the system's reason,
// leave no temporary file and never touch the input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedConsoleCapture;
using testsupport::ScopedEnvironmentVariable;
using testsupport::ScopedTempDir;
using testsupport::TempFilesIn;

// A tmpfs of 64 KiB mounted on `folder` while the object lives, when the
// process may mount one.
class ScopedSmallFileSystem {
 public:
  explicit ScopedSmallFileSystem(const fs::path& folder) : folder_(folder) {
    fs::create_directory(folder_);
    const std::string command =
        "mount -t tmpfs -o size=64k tmpfs '" + folder_.string() + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~ScopedSmallFileSystem() {
    if (mounted_) std::system(("umount '" + folder_.string() + "'").c_str());
  }
  ScopedSmallFileSystem(const ScopedSmallFileSystem&) = delete;
  ScopedSmallFileSystem& operator=(const ScopedSmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

struct Outcome {
  int32_t result = 0;
  std::string description;
  std::vector<std::string> lines;
};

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
    Outcome outcome;
    ScopedConsoleCapture console;
    outcome.result = CleanFile(inputName_, output, format, outcome.description, length);
    outcome.lines = console.lines();
    return outcome;
  }

  std::string Tmp() const { return (dir_.path() / "tmp").string(); }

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
  for (const char* format : {"/W", "/U", "/B", "/BL"}) {
    SCOPED_TRACE(format);
    ExpectFailure(Clean("/dev/full", format, 80, Tmp()),
                  "Cannot write output file '/dev/full': No space left on device");
    EXPECT_TRUE(TempFilesIn(Tmp()).empty());
  }
}

TEST_F(CleanFileFaultTest, OutputOnAFullFileSystem) {
  const fs::path small = dir_.path() / "small";
  ScopedSmallFileSystem mount(small);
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

TEST_F(CleanFileFaultTest, TemporaryFileOnAFullFileSystem) {
  const fs::path small = dir_.path() / "small";
  ScopedSmallFileSystem mount(small);
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string output = dir_.Write("out.x12", "previous contents");
  for (const char* format : {"/B", "/BL"}) {
    SCOPED_TRACE(format);
    const Outcome outcome = Clean(output, format, 80, small.string());
    EXPECT_EQ(-1, outcome.result);
    const std::string prefix = "Cannot write temporary file '" + small.string() + "/SGW";
    const std::string suffix = "': No space left on device";
    EXPECT_TRUE(outcome.description.starts_with(prefix)) << outcome.description;
    EXPECT_TRUE(outcome.description.ends_with(suffix)) << outcome.description;
    ASSERT_EQ(3u, outcome.lines.size());
    EXPECT_EQ(outcome.description, outcome.lines[2]);
    EXPECT_TRUE(TempFilesIn(small).empty());
    EXPECT_EQ("previous contents", ReadFile(output));
  }
}

TEST_F(CleanFileFaultTest, OutputThatCannotBeCreated) {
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

TEST_F(CleanFileFaultTest, TemporaryFolderThatCannotTakeFiles) {
  const std::string output = dir_.Write("out.x12", "previous contents");
  const std::string missing = dir_.File("no such folder");
  const std::string aFile = dir_.Write("plain file", "not a folder");
  const struct {
    std::string tmpdir;
    const char* reason;
  } kCases[] = {
      {missing, "No such file or directory"},
      {aFile, "Not a directory"},
  };
  for (const auto& c : kCases) {
    for (const char* format : {"/B", "/BL"}) {
      SCOPED_TRACE(testing::Message() << c.tmpdir << " " << format);
      ExpectFailure(Clean(output, format, 80, c.tmpdir),
                    "Cannot create temporary file in '" + c.tmpdir + "': " + c.reason);
      EXPECT_EQ("previous contents", ReadFile(output));
    }
  }
  EXPECT_EQ("not a folder", ReadFile(aFile));
}

}  // namespace
}  // namespace writer
