/*
 * Runs CleanFile on a generated interchange behind a junk line, checking return code, description
 * and start of output.
 */
#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace writer {
namespace {

TEST(CleanFileSmokeTest, Unwrapped) {
  testsupport::ScopedTempDir dir;
  std::string in = dir.Write("in.x12", "junk\r\n" + testsupport::MakeInterchange(2, "~"));
  std::string out = dir.File("out.x12");
  std::string description;
  EXPECT_EQ(10, CleanFile(in, out, "/U", description, 0));
  EXPECT_EQ("", description);
  // Matching from offset 0 requires the leading junk to be gone.
  EXPECT_EQ(testsupport::MakeInterchange(2, "~\r\n").substr(0, 40), testsupport::ReadFile(out).substr(0, 40));
  // Reuses both paths, so the first call must leave the input usable.
  EXPECT_EQ(10, CleanFile(in, out, "/B", description, 80));
}

}  // namespace
}  // namespace writer
