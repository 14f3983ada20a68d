/*
 * Checks how program arguments become a job. One table covers joining the operands into a single
 * command tail, the other covers splitting leading options from operands. Each row is independent
 * and touches no file, so a new case is simply a new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobcontrol/job_control.h"

namespace jobcontrol {
namespace {

// The number of operands decides first, the presence of ";" second. No operand and one empty
// operand both give an empty tail, yet two empty ones give ";", because empty operands still take
// part in the join.
TEST(CommandTailFromOperandsTest, JoinsOperandsIntoOneTail) {
  const struct {
    std::vector<std::string> operands;
    const char* want;
  } kCases[] = {
      {{}, ""},
      // One operand is the tail exactly as given, blanks and all.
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
  for (const auto& c : kCases)
    EXPECT_EQ(c.want, CommandTailFromOperands(c.operands))
        << "operands: " << c.operands.size() << ", want '" << c.want << "'";
}

// Options only before the first operand; "--" ends them; "-" and the help
// requests are operands.
TEST(ParseArgumentsTest, OptionsBeforeTheCommandText) {
  const struct {
    // Plain C strings, so that a row can be copied straight into an argv array.
    std::vector<const char*> arguments;  // after the program name
    std::vector<std::string> operands;
    // Rows fill these by position, so the order matters: in the row for "-q", "--version" the
    // first and the last are true.
    bool quiet, test, noPause, progress, help, version;
    const char* refusal;
  } kCases[] = {
      {{}, {}, false, false, false, false, false, false, ""},
      {{"in", "out", "/U"}, {"in", "out", "/U"}, false, false, false, false, false, false, ""},
      {{"-q", "in", "out"}, {"in", "out"}, true, false, false, false, false, false, ""},
      {{"--quiet", "--no-pause", "in"}, {"in"}, true, false, true, false, false, false, ""},
      {{"-qt", "a", "b"}, {"a", "b"}, true, true, false, false, false, false, ""},
      {{"-t", "--progress", "a"}, {"a"}, false, true, false, true, false, false, ""},
      // After the first operand nothing is an option.
      {{"in", "-q", "--help"}, {"in", "-q", "--help"}, false, false, false, false, false, false, ""},
      {{"--", "-q", "out"}, {"-q", "out"}, false, false, false, false, false, false, ""},
      {{"-", "-"}, {"-", "-"}, false, false, false, false, false, false, ""},
      {{"-q", "-;out;/W"}, {"-;out;/W"}, true, false, false, false, false, false, ""},
      {{"-q", "-", "out"}, {"-", "out"}, true, false, false, false, false, false, ""},
      {{"-H"}, {"-H"}, false, false, false, false, false, false, ""},
      {{"-q", "-?"}, {"-?"}, true, false, false, false, false, false, ""},
      {{"--help"}, {}, false, false, false, false, true, false, ""},
      {{"-q", "--version"}, {}, true, false, false, false, false, true, ""},
      {{"--frobnicate", "in"}, {}, false, false, false, false, false, false,
       "unknown option '--frobnicate'"},
      {{"-qx", "in"}, {}, true, false, false, false, false, false, "unknown option '-x'"},
  };
  for (const auto& c : kCases) {
    // ParseArguments skips argv[0], so a program name must come first. No closing null pointer is
    // added, which leaves argc as the mark of the end.
    std::vector<const char*> argv = {"segsweep"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramOptions got = ParseArguments(static_cast<int>(argv.size()), argv.data());
    // Only the first argument labels a failure, so the rows that start with "-q" share a label.
    const std::string shown = argv.size() > 1 ? argv[1] : "(none)";
    // A refused command line yields no operands: "--frobnicate", "in" expects an empty list, not
    // "in".
    EXPECT_EQ(c.operands, got.operands) << shown;
    // A bundle is taken letter by letter: "-qx" still sets quiet before x is refused.
    EXPECT_EQ(c.quiet, got.settings.quiet) << shown;
    EXPECT_EQ(c.test, got.test) << shown;
    // Quiet does not set noPause, although both suppress pauses.
    EXPECT_EQ(c.noPause, got.settings.noPause) << shown;
    EXPECT_EQ(c.progress, got.settings.progress) << shown;
    EXPECT_EQ(c.help, got.help) << shown;
    EXPECT_EQ(c.version, got.version) << shown;
    // The refusal names the single bad letter, '-x', not the whole bundle '-qx'.
    EXPECT_EQ(c.refusal, got.refusal) << shown;
  }
}

}  // namespace
}  // namespace jobcontrol
