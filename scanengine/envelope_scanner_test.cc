#include "scanengine/scan_engine.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace scanengine {
namespace {

TEST(ScanBufferSmokeTest, OneInterchange) {
  std::string data = testsupport::MakeInterchange(2, "~\r\n");
  InterchangeArray interchanges(1);
  Ta1Array ta1s(1);
  GroupArray groups(1);
  TransactionSetArray sets(1);
  ScanControlBlock block{};
  EXPECT_EQ(0, ScanBuffer(data.data(), static_cast<int32_t>(data.size()), nullptr,
                          interchanges, ta1s, groups, sets, block));
  ASSERT_EQ(2u, interchanges.size());
  EXPECT_EQ(10, interchanges[1].SegmentCount);
  EXPECT_EQ(static_cast<int32_t>(data.size()) - 2, interchanges[1].Length);
  ASSERT_EQ(3u, sets.size());
  EXPECT_EQ(3, sets[2].SegmentCount);
}

}  // namespace
}  // namespace scanengine
