#include "jobcontrol/file_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobcontrol/job_control.h"
#include "tests/support/job_harness.h"
#include "tests/support/test_support.h"

namespace jobcontrol {
namespace {

namespace fs = std::filesystem;
using testsupport::MakeInterchange;
using testsupport::ReadFile;
using testsupport::ScopedCurrentDir;
using testsupport::ScopedTempDir;

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// A job whose output waits to be published: the old file stays under the
// name until PublishOutputs names the new one; a failed rename fails the
// job as a failed commit does; an output never published is discarded.
TEST(PublishLaterTest, OutputTakesItsNameOnlyOncePublished) {
  enum class Then { Publish, ReplaceFolderThenPublish, Drop };
  for (const Then then : {Then::Publish, Then::ReplaceFolderThenPublish, Then::Drop}) {
    SCOPED_TRACE(static_cast<int>(then));
    ScopedTempDir dir;
    ScopedCurrentDir cwd(dir.path());
    dir.Write("in.x12", MakeInterchange(2));
    fs::create_directory(dir.path() / "out");
    fs::create_directory(dir.path() / "alone");
    dir.Write("out/in.x12", "old");
    ErrorLog log;
    PrepareErrorLog({}, &log);
    FileJobRequest request;
    request.input = "in.x12";
    request.output = "out/in.x12";
    request.commandTail = "in.x12;out/in.x12;/U";
    request.programFileName = "segsweep";
    FileJobRequest alone = request;
    alone.output = "alone/in.x12";
    ASSERT_EQ(0, RunFileJob(alone, JobSettings(), {}, log).returnCode);
    const std::string written = ReadFile("alone/in.x12");

    FileJobOutcome outcome = RunFileJob(request, JobSettings(), {}, log, nullptr, 0, true);
    ASSERT_EQ(0, outcome.returnCode);
    ASSERT_NE(nullptr, outcome.output);
    EXPECT_EQ("old", ReadFile("out/in.x12"));
    switch (then) {
      case Then::Publish:
        PublishOutputs({&request}, {&outcome}, log);
        EXPECT_EQ(0, outcome.returnCode);
        EXPECT_EQ(written, ReadFile("out/in.x12"));
        break;
      case Then::ReplaceFolderThenPublish:
        fs::rename(dir.path() / "out", dir.path() / "moved");
        fs::create_directory(dir.path() / "out");
        dir.Write("out/in.x12", "old");
        PublishOutputs({&request}, {&outcome}, log);
        EXPECT_EQ(1, outcome.returnCode);
        // The reason is the system's own.
        EXPECT_TRUE(outcome.description.starts_with("Cannot write output file 'out/in.x12': "))
            << outcome.description;
        EXPECT_EQ("out/in.x12: " + outcome.description, outcome.failureLine);
        EXPECT_EQ(writer::CleanOutcome::OutputFailed, outcome.clean.outcome);
        EXPECT_NE(std::string::npos, ReadFile(ErrorLogName).find(outcome.description));
        EXPECT_EQ("old", ReadFile("out/in.x12"));
        break;
      case Then::Drop:
        outcome.output.reset();
        EXPECT_EQ("old", ReadFile("out/in.x12"));
        break;
    }
    EXPECT_EQ(nullptr, outcome.output);
    EXPECT_EQ(std::vector<std::string>{"in.x12"}, FolderNames(dir.path() / "out"));
  }
}

}  // namespace
}  // namespace jobcontrol
