#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobcontrol/job_control.h"
#include "tests/support/expected_console.h"
#include "tests/support/job_harness.h"

namespace jobcontrol {
namespace {

using testsupport::CapturedLines;
using testsupport::ExpectedUsageRows;

TEST(BannerTest, VersionComesFromTheBuildWithABlankInFront) {
  EXPECT_EQ(" 1.3.0", GetProgramVersion());
}

TEST(BannerTest, PrintsEmptyLineBannerNoticesAndEngineVersion) {
  EXPECT_EQ(testsupport::ExpectedBannerLines(), CapturedLines([] { ShowBanner(); }));
}

TEST(UsageTest, PrintsTheSixteenRows) {
  const struct {
    const char* program;
    const char* separator;
  } kCases[] = {
      {"segsweep", ";"},
      {"sweeper.bin", ";"},
      // Only row 4 follows the separator; rows 11 and 12 keep their ";".
      {"segsweep", "|"},
      {"", ";"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ExpectedUsageRows(c.program, c.separator),
              CapturedLines([&] { ShowUsage(c.program, c.separator); }))
        << c.program << " " << c.separator;
  }
}

// The cut applies to the whole row: row 4 keeps 511 characters with the CR
// LF between its two lines.
TEST(UsageTest, RowLongerThan511CharactersIsCut) {
  const std::string program(600, 'p');
  const std::vector<std::string> lines = CapturedLines([&] { ShowUsage(program, ";"); });
  ASSERT_EQ(17u, lines.size());
  EXPECT_EQ("Usage is:", lines[3]);
  EXPECT_EQ(ExpectedUsageRows(program)[4].substr(0, 511 - 11), lines[4]);
}

}  // namespace
}  // namespace jobcontrol
