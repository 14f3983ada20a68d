// --help and --version through the built program: plain LF lines that fit
// 79 columns, and an option list that is the man page's, neither leaving
// out an option the other names.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Folder;

const std::string kManPage = SEGSWEEP_MAN_PAGE;

// The options the man page describes: every "-x" and "--name" in the tag
// of a .TP entry (the line after it), with groff's "\-" read as "-".
std::set<std::string> ManPageOptions() {
  std::istringstream page(testsupport::ReadFile(kManPage));
  std::set<std::string> options;
  const std::regex option("(^|[^-A-Za-z0-9])(--?[A-Za-z0-9][-a-z0-9]*)");
  bool tag = false;
  for (std::string line; std::getline(page, line);) {
    if (tag) {
      std::string plain;
      for (size_t at = 0; at < line.size(); ++at) {
        if (line.compare(at, 2, "\\-") == 0) {
          plain += '-';
          ++at;
        } else {
          plain += line[at];
        }
      }
      for (std::sregex_iterator it(plain.begin(), plain.end(), option), end; it != end; ++it)
        options.insert((*it)[2]);
    }
    tag = line == ".TP";
  }
  return options;
}

// The options --help lists: the entries "  -x, --name" and "      --name".
std::set<std::string> HelpOptions(const std::string& help) {
  std::istringstream text(help);
  std::set<std::string> options;
  const std::regex entry("^  (-[A-Za-z0-9]), (--[-a-z0-9]+).*|^      (--[-a-z0-9]+).*");
  for (std::string line; std::getline(text, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, entry)) continue;
    for (size_t group = 1; group < match.size(); ++group)
      if (match[group].matched) options.insert(match[group]);
  }
  return options;
}

TEST(HelpTest, HelpListsTheManPagesOptionsAndNoOthers) {
  Folder run;
  ASSERT_EQ(0, run.Shell("segsweep --help > help.txt"));
  const std::string help = run.Read("help.txt");
  const std::set<std::string> listed = HelpOptions(help);
  const std::set<std::string> described = ManPageOptions();
  ASSERT_FALSE(listed.empty()) << help;
  for (const std::string& option : described) {
    // The help requests of the command text ("-H", "-?") are named in its
    // text, not as entries.
    if (option == "-H") {
      EXPECT_NE(std::string::npos, help.find(" -H")) << help;
      continue;
    }
    EXPECT_TRUE(listed.count(option)) << option << " is in the man page but not in --help";
  }
  for (const std::string& option : listed)
    EXPECT_TRUE(described.count(option)) << option << " is in --help but not in the man page";
}

// The answers are no console report: LF line ends, no CR, no terminal
// escape, at most 79 columns; each form and group with its example.
TEST(HelpTest, HelpAndVersionArePlainLinesThatFit) {
  Folder run;
  for (const char* request : {"--help", "--version", "--he", "--vers"}) {
    SCOPED_TRACE(request);
    ASSERT_EQ(0, run.Shell(std::string("segsweep ") + request + " > answer.txt"));
    const std::string answer = run.Read("answer.txt");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ('\n', answer.back());
    EXPECT_EQ(std::string::npos, answer.find('\r'));
    EXPECT_EQ(std::string::npos, answer.find('\x1b'));
    std::istringstream lines(answer);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  }
  ASSERT_EQ(0, run.Shell("segsweep --help > help.txt"));
  const std::string help = run.Read("help.txt");
  for (const char* needle :
       {"A single job:", "Check:", "Many files in one run:", "The report:", "Every form:",
        "  or:  segsweep -t", "  or:  segsweep --out-dir DIR", "'INPUT;OUTPUT[;LAYOUT[;LENGTH]]'"})
    EXPECT_NE(std::string::npos, help.find(needle)) << needle;
  // One example for each group.
  size_t examples = 0;
  for (size_t at = help.find("  Example: segsweep "); at != std::string::npos;
       at = help.find("  Example: segsweep ", at + 1))
    ++examples;
  EXPECT_EQ(5u, examples) << help;
}

}  // namespace
