#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobcontrol/job_control.h"

namespace jobcontrol {
namespace {

TEST(CommandTailFromArgumentsTest, JoinsArgumentsIntoOneTail) {
  const struct {
    std::vector<const char*> arguments;  // after the program name
    const char* want;
  } kCases[] = {
      {{}, ""},
      // One argument is the tail exactly as given, blanks and all.
      {{"in.x12;out.x12;/B;80"}, "in.x12;out.x12;/B;80"},
      {{" a b.x12 ; out.x12 ;/ls"}, " a b.x12 ; out.x12 ;/ls"},
      {{"/H"}, "/H"},
      {{""}, ""},
      {{"  "}, "  "},
      // Several without ";" are the items: joined with ";".
      {{"in.x12", "out.x12"}, "in.x12;out.x12"},
      {{"in.x12", "out.x12", "/B", "80"}, "in.x12;out.x12;/B;80"},
      {{"a b.x12", "out.x12"}, "a b.x12;out.x12"},
      {{"", ""}, ";"},
      // Several of which some hold ";": joined with single blanks.
      {{"in.x12;out.x12", "/B;80"}, "in.x12;out.x12 /B;80"},
      {{"in.x12;out.x12;/B;", "80"}, "in.x12;out.x12;/B; 80"},
      {{"in.x12", "out.x12;/W"}, "in.x12 out.x12;/W"},
  };
  for (const auto& c : kCases) {
    std::vector<const char*> argv = {"segsweep"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(c.want, CommandTailFromArguments(static_cast<int>(argv.size()), argv.data()))
        << "arguments: " << c.arguments.size() << ", want '" << c.want << "'";
  }
}

TEST(CommandTailFromArgumentsTest, NoArgumentVectorAtAllGivesAnEmptyTail) {
  EXPECT_EQ("", CommandTailFromArguments(0, nullptr));
}

}  // namespace
}  // namespace jobcontrol
