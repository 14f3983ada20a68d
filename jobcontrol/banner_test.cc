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

TEST(UsageTest, RowLongerThan511CharactersIsCut) {
  const std::string program(600, 'p');
  const std::vector<std::string> lines = CapturedLines([&] { ShowUsage(program, ";"); });
  ASSERT_EQ(16u, lines.size());
  EXPECT_EQ(ExpectedUsageRows(program)[3].substr(0, 511), lines[3]);
}

}  // namespace
}  // namespace jobcontrol
