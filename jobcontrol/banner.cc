#include <string>

#include "common/text_format.h"
#include "jobcontrol/job_control.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"

namespace jobcontrol {
namespace {

constexpr size_t MaxUsageLine = 511;

// Prints one row of the usage, cut to MaxUsageLine; a row that holds a CR LF
// is printed as the two lines it makes, so that the program's file name in
// the second can never break it again.
void UsageLine(std::string line) {
  if (line.size() > MaxUsageLine) line.resize(MaxUsageLine);
  const size_t lineBreak = line.find("\r\n");
  if (lineBreak == std::string::npos) return platform::StdOut(line);
  platform::StdOut(std::string_view(line).substr(0, lineBreak));
  platform::StdOut(std::string_view(line).substr(lineBreak + 2));
}

}  // namespace

std::string GetProgramVersion() {
  const int32_t least = static_cast<int32_t>((uint32_t{SEGSWEEP_VERSION_PATCH} << 16) |
                                             uint32_t{SEGSWEEP_VERSION_TWEAK});
  return common::BlankSignedText(SEGSWEEP_VERSION_MAJOR) + "." +
         common::DecimalText(SEGSWEEP_VERSION_MINOR) + "." + common::DecimalText(least);
}

namespace {

std::string BannerLine() { return "Quorvel SEGSWEEP utility version " + GetProgramVersion(); }

std::string EngineLine() {
  return std::string("EDI Scan Engine Version ") + scanengine::ScanEngineVersion();
}

}  // namespace

void ShowVersion() {
  platform::StdOut(BannerLine());
  platform::StdOut(EngineLine());
}

void ShowBanner() {
  platform::StdOut("");
  const std::string banner = BannerLine();
  platform::SetConsoleTitle(banner);
  platform::StdOut(banner);
  platform::StdOut("Copyright 2026 the segsweep developers.");
  platform::StdOut("Licensed under the Apache License, Version 2.0.");
  platform::StdOut("Usage: segsweep /H; see also the README and segsweep(1).");
  platform::StdOut(EngineLine());
}

void ShowUsage(const std::string& programFileName, std::string_view separator) {
  const std::string sep(separator);
  UsageLine("");
  UsageLine("Help");
  UsageLine("-----------------------------");
  UsageLine("Usage is:\r\n" + programFileName + " inputfilename" + sep + "outputfilename[" +
            sep + "<FormatOption>]");
  UsageLine("Optional <FormatOption>");
  UsageLine("/W      segments terminated with segment terminator only (wrapped)");
  UsageLine("/U      segments terminated with segment terminator plus CRLF (unwrapped PC)");
  UsageLine("/LS     segments terminated with segment terminator plus LF (unwrapped Unix)");
  UsageLine("/M      segments terminated with CRLF only");
  UsageLine("/L      segments terminated with LF only");
  UsageLine("/B;nnn  fixed length records (blocked) size nnn + CRLF (PC)");
  UsageLine("/BL;nnn fixed length records (blocked) size nnn + LF (Unix)");
  UsageLine("   Blocked options /B, /BL: Interchanges are space-padded to whole ");
  UsageLine("   number of records; ISA segment always starts new record.");
  UsageLine("");
  UsageLine("Default <FormatOption> is /U");
}

void ShowHelp(const std::string& programFileName) {
  const std::string& p = programFileName;
  const char* const rows[] = {
      "",
      "Rewrites every X12 interchange of INPUT into OUTPUT in one layout, the envelope",
      "trailers rebuilt; with -t, checks each INPUT and writes nothing.",
      "",
      "The command text is separate words, or one word whose items are separated",
      "by \";\", quoted so that the shell does not end the command there:",
      "  " "\x01" " in.x12 out.x12 /B 80",
      "  " "\x01" " 'in.x12;out.x12;/B;80'",
      "INPUT \"-\" is the standard input, OUTPUT \"-\" the standard output (the console",
      "lines then go to standard error); a file named \"-\" is given as ./-",
      "",
      "LAYOUT (case-insensitive; /U when left out):",
      "  /W         each segment ends with the segment terminator only (wrapped)",
      "  /U         the segment terminator and CR LF",
      "  /LS        the segment terminator and LF",
      "  /M         CR LF in place of the segment terminator",
      "  /L         LF in place of the segment terminator",
      "  /B LENGTH  wrapped, cut into records of LENGTH bytes, each followed by CR LF",
      "  /BL LENGTH the same with LF",
      "  In /B and /BL each interchange begins a new record and its last record is",
      "  padded with blanks.",
      "",
      "Options, only before INPUT (\"--\" ends them; an INPUT or OUTPUT whose name",
      "begins with \"-\" is given as ./-name or after --):",
      "  -q, --quiet     no banner, no pauses, nothing on success; a failure is one",
      "                  line on standard error, and so is each notice that data was",
      "                  left out, added or rebuilt",
      "  -t, --test      check each INPUT as a job would (the scan, every check, the",
      "                  segment count) and write nothing",
      "      --no-pause  never pause, even at a terminal",
      "      --progress  show the progress on standard error wherever it goes (without",
      "                  it: only on a terminal, once a job has run for a second)",
      "      --strict    fail (status 125 to 129, no output) at a trailer that",
      "                  disagrees with what it closes (IEA01, IEA02, GE01, GE02, SE01,",
      "                  SE02) or an interchange seen before in the file or the run;",
      "                  without it such trailers are rebuilt and the job says so",
      "      --help      show this help and exit",
      "      --version   show the version and exit",
      "  " "\x01" " /H (or -H, /?, -?) shows the short usage and waits for a key.",
      "",
      "At a terminal a job pauses a second after the banner and five at its end (a",
      "key ends that pause); in scripts, pipes and redirections it never pauses.",
      "",
      "Error log: each job empties SEGSWEEP_ERROR_LOG.TXT in the current folder when",
      "it starts and appends a report to it when it fails; the environment variable",
      "SEGSWEEP_ERROR_LOG names another file. Only ever a plain file.",
      "TMPDIR: the folder where the standard input is held while a job reads it.",
      "",
      "Exit status:",
      "  0      the job wrote its output (with -t: every INPUT passed)",
      "  1      the job failed: the console and the error log say why; no output is",
      "         left, or the old one as it was",
      "  128+N  interrupted by signal N (also when the reader of a \"-\" output goes",
      "         away: SIGPIPE, quietly)",
      "",
      "See segsweep(1) and the README.",
  };
  platform::StdOut("Usage: " + p + " [OPTION]... INPUT OUTPUT [LAYOUT [LENGTH]]");
  platform::StdOut("  or:  " + p + " [OPTION]... 'INPUT;OUTPUT[;LAYOUT[;LENGTH]]'");
  platform::StdOut("  or:  " + p + " -t [OPTION]... INPUT...");
  for (std::string row : rows) {
    // \x01 stands for the program's name.
    if (const size_t at = row.find('\x01'); at != std::string::npos) row.replace(at, 1, p);
    platform::StdOut(row);
  }
}

}  // namespace jobcontrol
