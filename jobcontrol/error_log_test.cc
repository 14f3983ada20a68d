/*
 * Exercises the error log on real files in a temporary current directory. Reports are compared as
 * whole texts with their clock masked, and one test checks the clock itself. The reset tests
 * record pauses and console lines instead of sleeping. The log is read under ErrorLogName, so the
 * environment variable must not name another file.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "jobcontrol/job_control.h"
#include "tests/support/job_harness.h"
#include "tests/support/test_support.h"

namespace jobcontrol {
namespace {

namespace fs = std::filesystem;
using testsupport::ExpectedReport;
using testsupport::JobRun;
using testsupport::MaskReportClock;
using testsupport::ReadFile;
using testsupport::ScopedCurrentDir;
using testsupport::ScopedTempDir;
using testsupport::SplitCrLfLines;

// The count returned by strftime sets the string's length; a text that did not fit would come back
// empty.
std::string LocalClock(const char* format) {
  std::time_t now = std::time(nullptr);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, format, std::localtime(&now)));
}

class ErrorLogTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  // Must stay below dir_: it is built from that path, and members are destroyed in reverse order,
  // so it goes before the folder does.
  ScopedCurrentDir cwd_{dir_.path()};
};

TEST_F(ErrorLogTest, ReportHasItsLinesInOrder) {
  const struct {
    const char* description;
    int fileErrorFlag;
    // Six lines are fixed, the description's among them even when empty. A file error adds one,
    // and so does a CR LF inside the description.
    size_t lines;
  } kCases[] = {
      {"Can't Find Input File 'a.x12'", 1, 7},
      {"Invalid output option '/X'", 0, 6},
      {"Command line 'a;b;c;d;e'\r\ndoes not contain two, three or four items separated by ';'",
       0, 7},
      {"", 0, 6},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // Reports are appended, so without this the previous case's report would still be in the log.
    fs::remove(ErrorLogName);
    AppendErrorReport("segsweep", " a;b ", c.description, c.fileErrorFlag, 1);
    const std::string log = ReadFile(ErrorLogName);
    EXPECT_EQ(ExpectedReport("segsweep", " a;b ", c.description, c.fileErrorFlag == 1),
              MaskReportClock(log));
    EXPECT_EQ(c.lines, SplitCrLfLines(log).size());
  }
}

TEST_F(ErrorLogTest, ReportIsAppendedAfterWhatTheLogHolds) {
  dir_.Write(ErrorLogName, "kept\r\n");
  AppendErrorReport("segsweep", "x", "first", 0, 1);
  AppendErrorReport("other", "y", "second", 1, 1);
  EXPECT_EQ("kept\r\n" + ExpectedReport("segsweep", "x", "first", false) +
                ExpectedReport("other", "y", "second", true),
            MaskReportClock(ReadFile(ErrorLogName)));
}

TEST_F(ErrorLogTest, HeaderCarriesTheLocalDateAndTime) {
  // Clock readings on both sides of the call bracket the report's time, so a second ticking over
  // cannot fail the test.
  const std::string dateBefore = LocalClock("%m-%d-%Y");
  const std::string timeBefore = LocalClock("%H:%M:%S");
  AppendErrorReport("segsweep", "x", "d", 0, 1);
  const std::string dateAfter = LocalClock("%m-%d-%Y");
  const std::string timeAfter = LocalClock("%H:%M:%S");
  const std::string header = SplitCrLfLines(ReadFile(ErrorLogName)).at(0);
  const std::string prefix = "Error Running Program segsweep on ";
  ASSERT_EQ(prefix, header.substr(0, prefix.size()));
  // Date 10, " at " 4 and time 8 make 22. These two checks stop the test early because the substr
  // calls below rely on the length.
  ASSERT_EQ(prefix.size() + 22, header.size()) << header;
  const std::string date = header.substr(prefix.size(), 10);
  const std::string time = header.substr(prefix.size() + 14);
  EXPECT_EQ(" at ", header.substr(prefix.size() + 10, 4));
  if (dateBefore == dateAfter) {  // not across midnight
    EXPECT_EQ(dateBefore, date);
    // Comparing text works as comparing times because each field has two digits.
    EXPECT_LE(timeBefore, time);
    EXPECT_GE(timeAfter, time);
  }
}

TEST_F(ErrorLogTest, ResetEmptiesAnExistingLogAndPauses) {
  dir_.Write(ErrorLogName, ExpectedReport("segsweep", "x", "old", true));
  JobRun run;
  {
    testsupport::jobharness::Recording recording(&run, 0);
    ResetErrorLog(recording.hooks());
  }
  // The log is emptied in place, not deleted.
  EXPECT_TRUE(fs::is_regular_file(ErrorLogName));
  EXPECT_EQ(0u, fs::file_size(ErrorLogName));
  EXPECT_EQ(std::vector<int>{500}, run.pauses);
  // A failed emptying would pause as well; the absence of its console line is what tells success
  // apart.
  EXPECT_TRUE(run.console.empty());
}

TEST_F(ErrorLogTest, ResetWithoutALogCreatesNoneAndDoesNotPause) {
  JobRun run;
  {
    testsupport::jobharness::Recording recording(&run, 0);
    ResetErrorLog(recording.hooks());
  }
  EXPECT_FALSE(fs::exists(ErrorLogName));
  EXPECT_TRUE(run.pauses.empty());
  EXPECT_TRUE(run.console.empty());
}

// The lost report is named on standard error (see the pipeline tests), never
// among the console lines.
TEST_F(ErrorLogTest, ReportIntoAFolderIsLostWithoutAConsoleLine) {
  // A folder under the log's name makes the append fail.
  fs::create_directory(ErrorLogName);
  JobRun run;
  {
    testsupport::jobharness::Recording recording(&run, 0);
    AppendErrorReport("segsweep", "x", "d", 0, 1);
  }
  EXPECT_TRUE(run.console.empty());
  EXPECT_TRUE(fs::is_empty(ErrorLogName));
}

}  // namespace
}  // namespace jobcontrol
