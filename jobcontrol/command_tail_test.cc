#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobcontrol/arguments.h"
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

// Options anywhere before "--" (GNU style), or only before the first
// operand when POSIXLY_CORRECT asks for the old rule; "--" ends them; "-",
// the help requests and a one-word command text from "-" are operands.
TEST(ParseArgumentsTest, OptionsAnywhereOrBeforeTheCommandText) {
  const struct {
    bool anywhere;
    std::vector<const char*> arguments;  // after the program name
    std::vector<std::string> operands;
    bool quiet, test, noPause, progress, help, version;
    const char* refusal;
  } kCases[] = {
      {true, {}, {}, false, false, false, false, false, false, ""},
      {true, {"in", "out", "/U"}, {"in", "out", "/U"}, false, false, false, false, false, false, ""},
      {true, {"-q", "in", "out"}, {"in", "out"}, true, false, false, false, false, false, ""},
      {true, {"--quiet", "--no-pause", "in"}, {"in"}, true, false, true, false, false, false, ""},
      {true, {"-qt", "a", "b"}, {"a", "b"}, true, true, false, false, false, false, ""},
      {true, {"-t", "--progress", "a"}, {"a"}, false, true, false, true, false, false, ""},
      // After and between the operands too.
      {true, {"in", "out", "-q"}, {"in", "out"}, true, false, false, false, false, false, ""},
      {true, {"in", "-q", "out", "--no-pause"}, {"in", "out"}, true, false, true, false, false, false, ""},
      {true, {"in", "--", "-q", "--help"}, {"in", "-q", "--help"}, false, false, false, false, false, false, ""},
      // The old rule: after the first operand nothing is an option.
      {false, {"-q", "in", "-q", "--help"}, {"in", "-q", "--help"}, true, false, false, false, false, false, ""},
      {false, {"in", "out", "-x"}, {"in", "out", "-x"}, false, false, false, false, false, false, ""},
      {true, {"--", "-q", "out"}, {"-q", "out"}, false, false, false, false, false, false, ""},
      {true, {"-", "-"}, {"-", "-"}, false, false, false, false, false, false, ""},
      {true, {"-", "-", "-q"}, {"-", "-"}, true, false, false, false, false, false, ""},
      {true, {"-q", "-;out;/W"}, {"-;out;/W"}, true, false, false, false, false, false, ""},
      {true, {"-q", "-", "out"}, {"-", "out"}, true, false, false, false, false, false, ""},
      {true, {"-H"}, {"-H"}, false, false, false, false, false, false, ""},
      {true, {"-q", "-?"}, {"-?"}, true, false, false, false, false, false, ""},
      {true, {"--help"}, {}, false, false, false, false, true, false, ""},
      {true, {"-q", "--version"}, {}, true, false, false, false, false, true, ""},
      // Long names shortened while unambiguous.
      {true, {"--qu", "--no-p", "--prog", "in"}, {"in"}, true, false, true, true, false, false, ""},
      {true, {"in", "--vers"}, {"in"}, false, false, false, false, false, true, ""},
      {true, {"--frobnicate", "in"}, {}, false, false, false, false, false, false,
       "unknown option '--frobnicate'"},
      {true, {"in", "out", "--quiet=yes"}, {"in", "out"}, false, false, false, false, false, false,
       "option '--quiet' takes no value"},
      {true, {"-qx", "in"}, {}, true, false, false, false, false, false, "unknown option '-x'"},
      // A name that begins with "-" is still an option.
      {true, {"in", "-dash.x12"}, {"in"}, false, false, false, false, false, false, "unknown option '-d'"},
  };
  for (const auto& c : kCases) {
    std::vector<const char*> argv = {"segsweep"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramOptions got =
        ParseArgumentsInOrder(static_cast<int>(argv.size()), argv.data(), c.anywhere);
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    EXPECT_EQ(c.operands, got.operands) << shown;
    EXPECT_EQ(c.quiet, got.settings.quiet) << shown;
    EXPECT_EQ(c.test, got.test) << shown;
    EXPECT_EQ(c.noPause, got.settings.noPause) << shown;
    EXPECT_EQ(c.progress, got.settings.progress) << shown;
    EXPECT_EQ(c.help, got.help) << shown;
    EXPECT_EQ(c.version, got.version) << shown;
    EXPECT_EQ(c.refusal, got.refusal) << shown;
  }
}

// The options with values, in every spelling, and the values refused.
TEST(ParseArgumentsTest, OptionValues) {
  const struct {
    std::vector<const char*> arguments;
    const char* outDir;
    const char* layout;
    int32_t jobs;
    const char* refusal;
  } kCases[] = {
      {{"--out-dir", "o", "a"}, "o", "", 0, ""},
      {{"a", "--out-dir=o", "--layout", "/B:80", "--jobs=8"}, "o", "/B:80", 8, ""},
      {{"--out", "o", "--lay=/W", "--j", "3", "a"}, "o", "/W", 3, ""},
      {{"a", "--out-dir"}, "", "", 0, "option '--out-dir' needs a value"},
      {{"--out-dir=", "a"}, "", "", 0, "option '--out-dir' needs a value"},
      {{"--jobs", "0", "a"}, "", "", 0, "invalid number of jobs '0'"},
      {{"--jobs", "1025", "a"}, "", "", 0, "invalid number of jobs '1025'"},
  };
  for (const auto& c : kCases) {
    std::vector<const char*> argv = {"segsweep"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const ProgramOptions got =
        ParseArgumentsInOrder(static_cast<int>(argv.size()), argv.data(), true);
    const std::string shown = c.arguments[0];
    EXPECT_EQ(c.outDir, got.outDir) << shown;
    EXPECT_EQ(c.layout, got.layout) << shown;
    EXPECT_EQ(c.jobs, got.jobs) << shown;
    EXPECT_EQ(c.refusal, got.refusal) << shown;
  }
}

// An abbreviation that two options share is refused with both names; an
// exact name wins over the longer ones it begins.
TEST(ParseArgumentsTest, AmbiguousAbbreviations) {
  auto none = [](const std::string&, ProgramOptions*, std::string*) { return true; };
  const ProgramOption table[] = {
      {"no-pause", 0, nullptr, OptionGroup::Every, none, ""},
      {"no-sync", 0, nullptr, OptionGroup::Every, none, ""},
      {"split", 0, "HOW", OptionGroup::Every, none, ""},
      {"splitter", 0, nullptr, OptionGroup::Every, none, ""},
  };
  const struct {
    const char* name;
    const char* found;  // null for none
    const char* refusal;
  } kCases[] = {
      {"no-s", "no-sync", ""},
      {"no", nullptr, "option '--no' is ambiguous; possibilities: '--no-pause' '--no-sync'"},
      {"split", "split", ""},
      {"spli", nullptr, "option '--spli' is ambiguous; possibilities: '--split' '--splitter'"},
      {"", nullptr, "unknown option '--'"},
      {"nope", nullptr, "unknown option '--nope'"},
  };
  for (const auto& c : kCases) {
    std::string refusal;
    const ProgramOption* got = FindLongOption(table, c.name, &refusal);
    EXPECT_EQ(c.found == nullptr ? std::string("(none)") : c.found,
              got == nullptr ? std::string("(none)") : got->name)
        << c.name;
    EXPECT_EQ(c.refusal, refusal) << c.name;
  }
}

// Every option of the table is read by its own name, and no two share one.
TEST(ParseArgumentsTest, TableNamesAreDistinct) {
  const auto table = ProgramOptionTable();
  for (size_t i = 0; i < table.size(); ++i)
    for (size_t j = i + 1; j < table.size(); ++j) {
      EXPECT_STRNE(table[i].name, table[j].name);
      if (table[i].letter != 0) {
        EXPECT_NE(table[i].letter, table[j].letter) << table[i].name;
      }
    }
}

}  // namespace
}  // namespace jobcontrol
