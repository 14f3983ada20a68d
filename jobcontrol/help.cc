// The whole usage as --help shows it: every form with an example, each
// option under its form (from the option table), and what a run leaves.
#include <string>
#include <string_view>

#include "jobcontrol/arguments.h"
#include "jobcontrol/job_control.h"
#include "platform/process.h"

namespace jobcontrol {
namespace {

constexpr size_t HelpWidth = 79;
// Where an option's words begin on its line.
constexpr size_t OptionTextColumn = 26;

// `words` wrapped at blanks into lines of at most HelpWidth, the first
// beginning with `first` and the others indented to its width; a "\n" in
// `words` begins a new line.
std::string Wrapped(const std::string& first, std::string_view words) {
  if (const size_t lineBreak = words.find('\n'); lineBreak != std::string_view::npos)
    return Wrapped(first, words.substr(0, lineBreak)) +
           Wrapped(std::string(first.size(), ' '), words.substr(lineBreak + 1));
  const std::string indent(first.size(), ' ');
  std::string text;
  std::string line = first;
  bool lineHasWord = false;
  while (!words.empty()) {
    const size_t end = words.find(' ');
    const std::string_view word = words.substr(0, end);
    words = end == std::string_view::npos ? std::string_view() : words.substr(end + 1);
    if (word.empty()) continue;
    if (lineHasWord && line.size() + 1 + word.size() > HelpWidth) {
      text += line + "\n";
      line = indent;
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  return text + line + "\n";
}

// The options of `group`, one entry each: "  -q, --quiet" or
// "      --jobs N", and the words.
std::string OptionRows(OptionGroup group) {
  std::string text;
  for (const ProgramOption& option : ProgramOptionTable()) {
    if (option.group != group) continue;
    std::string name = option.letter != 0 ? std::string("  -") + option.letter + ", " : "      ";
    name += std::string("--") + option.name;
    if (option.value != nullptr) name += std::string(" ") + option.value;
    if (name.size() + 2 > OptionTextColumn) {
      text += name + "\n";
      name.clear();
    }
    name.resize(OptionTextColumn, ' ');
    text += Wrapped(name, option.help);
  }
  return text;
}

// A group's heading, its words, its options and its example.
// `more` stands after the options, before the example.
std::string Section(const std::string& heading, std::string_view words, OptionGroup group,
                    const std::string& example, const std::string& more = std::string()) {
  std::string text = "\n" + heading + "\n";
  if (!words.empty()) text += Wrapped("  ", words);
  text += OptionRows(group) + more;
  return text + "  Example: " + example + "\n";
}

}  // namespace

std::string HelpText(const std::string& programFileName) {
  const std::string& p = programFileName;
  // The quote that keeps a command text with ";" one word in this system's
  // shell.
  const std::string q(1, platform::ShellQuote());
  std::string text;
  text += "Usage: " + p + " [OPTION]... INPUT OUTPUT [LAYOUT [LENGTH]]\n";
  text += "  or:  " + p + " [OPTION]... " + q + "INPUT;OUTPUT[;LAYOUT[;LENGTH]]" + q + "\n";
  text += "  or:  " + p + " -t [OPTION]... INPUT...\n";
  text += "  or:  " + p + " --out-dir DIR [OPTION]... INPUT...\n";
  text += "  or:  " + p + " --split LEVEL --out-dir DIR [OPTION]... INPUT...\n";
  text += "  or:  " + p + " /H\n";
  text += "  or:  " + p + " --help | --version\n";
  text += Wrapped("", "Rewrites every X12 interchange of INPUT into OUTPUT in one layout, "
                      "the envelope trailers rebuilt; with -t, checks each INPUT and writes "
                      "nothing.");
  text += Section(
      "A single job:",
      "The command text is separate words, or one word whose items are separated by \";\", "
      "quoted so that the shell does not end the command there.\nINPUT \"-\" is the "
      "standard input, OUTPUT \"-\" the standard output (the console lines then go to "
      "standard error); a file named \"-\" is given as ./-",
      OptionGroup::Job, p + " claims.x12 clean.x12 /BL 80",
      "  LAYOUT (case-insensitive; /U when left out):\n"
          "    /W         each segment ends with the segment terminator only (wrapped)\n"
          "    /U         the segment terminator and CR LF\n"
          "    /LS        the segment terminator and LF\n"
          "    /M         CR LF in place of the segment terminator\n"
          "    /L         LF in place of the segment terminator\n"
          "    /B LENGTH  wrapped, cut into records of LENGTH bytes, each followed by\n"
          "               CR LF\n"
          "    /BL LENGTH the same with LF\n"
          "    In /B and /BL each interchange begins a new record and its last record\n"
          "    is padded with blanks.\n" +
          Wrapped("  ", p + " /H (or -H, /?, -?) shows the short usage and waits for a key."));
  text += Section("Check:", "", OptionGroup::Check, p + " -t claims.x12 remits.x12");
  text += Section("Many files in one run:",
                  "Each INPUT a job of its own, side by side; a line per file in the order "
                  "the files were named, then the counts.",
                  OptionGroup::Batch, p + " --out-dir clean --jobs 4 in/*.x12");
  text += Section("The report:", "", OptionGroup::Report,
                  p + " -t --report checks.json in/*.x12");
  text += Section("Every form:",
                  "The options may stand anywhere before \"--\", which ends them "
                  "(with POSIXLY_CORRECT set: only before the first operand); a long one may "
                  "be shortened while it stays unambiguous (--qu). An INPUT or OUTPUT whose "
                  "name begins with \"-\" is given as ./-name or after --.",
                  OptionGroup::Every, p + " -q claims.x12 clean.x12 || exit 1");
  text += "\n";
  text += Wrapped("", "At a terminal a job pauses a second after the banner and five at its "
                      "end (a key ends that pause); in scripts, pipes and redirections it "
                      "never pauses. When the standard output is no terminal, a failure is "
                      "also one line on standard error.");
  text += "\n";
  text += Wrapped("", "Error log: each run empties SEGSWEEP_ERROR_LOG.TXT in the current "
                      "folder when it starts and appends a report to it for each job that "
                      "fails; the environment variable SEGSWEEP_ERROR_LOG names another file. "
                      "Only ever a plain file. TMPDIR: the folder where the standard input is "
                      "held while a job reads it.");
  text += "\n";
  text += "Exit status:\n"
          "  0      the job wrote its output (with -t: every INPUT passed; in a batch:\n"
          "         every file)\n"
          "  1      a failure: the console and the error log say why; no output is\n"
          "         left, or the old one as it was\n"
          "  128+N  interrupted by signal N (also when the reader of a \"-\" output goes\n"
          "         away: SIGPIPE, quietly)\n";
  text += "\n";
  text += "See segsweep(1) and the README.\n";
  return text;
}

}  // namespace jobcontrol
