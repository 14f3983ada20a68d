#include "jobcontrol/run_interchanges.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace jobcontrol {
namespace {

writer::InterchangeKey Key(char c) {
  writer::InterchangeKey key;
  key.fill(c);
  return key;
}

// The inputs are compared in the run's order, not in the order their jobs
// look: the later input waits for the earlier ones, one that passes (its
// job ended before its check) holds it up no longer, and a key seen in two
// inputs is told to the later one with the earlier one's name and offset.
TEST(RunInterchangesTest, LaterInputsWaitAndAreTold) {
  // Input 2 (a standard input, say) is taken up first, then 0, 1 and 3.
  RunInterchanges run({2, 0, 1, 3}, {"a.x12", "b.x12", "-", "c.x12"});
  std::vector<writer::EarlierSighting> toldB;
  // Input 1 looks first: it must wait for 2 and 0.
  std::thread b([&] {
    run.Look(1, {{Key('x'), 10}, {Key('y'), 20}, {Key('z'), 30}}, &toldB);
  });
  std::vector<writer::EarlierSighting> toldStdin;
  run.Look(2, {{Key('y'), 5}}, &toldStdin);
  run.Pass(0);
  run.Pass(0);  // harmless twice
  b.join();
  EXPECT_TRUE(toldStdin.empty());
  ASSERT_EQ(1u, toldB.size());
  EXPECT_EQ(1u, toldB[0].index);
  EXPECT_EQ("-", toldB[0].input);
  EXPECT_EQ(5u, toldB[0].offset);
  // An input after them all is told where each key was seen first.
  RunInterchanges::ForInput last{&run, 3};
  const writer::InterchangeLedger ledger = last.Ledger();
  std::vector<writer::EarlierSighting> toldC;
  ledger.Look(ledger.context, {{Key('y'), 7}, {Key('x'), 8}, {Key('w'), 9}}, &toldC);
  ASSERT_EQ(2u, toldC.size());
  EXPECT_EQ(0u, toldC[0].index);
  EXPECT_EQ("-", toldC[0].input);
  EXPECT_EQ(1u, toldC[1].index);
  EXPECT_EQ("b.x12", toldC[1].input);
  EXPECT_EQ(10u, toldC[1].offset);
}

}  // namespace
}  // namespace jobcontrol
