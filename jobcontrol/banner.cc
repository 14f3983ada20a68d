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
  // The cut comes before the split, so the CR LF counts towards the 511. With a program name of
  // 600 characters, "Usage is:" and the CR LF take 11, and the second line keeps the first 500 of
  // the name.
  if (line.size() > MaxUsageLine) line.resize(MaxUsageLine);
  const size_t lineBreak = line.find("\r\n");
  if (lineBreak == std::string::npos) return platform::StdOut(line);
  platform::StdOut(std::string_view(line).substr(0, lineBreak));
  // The + 2 steps over the CR LF itself; a row that ends right after it would give an empty second
  // line.
  platform::StdOut(std::string_view(line).substr(lineBreak + 2));
}

}  // namespace

std::string GetProgramVersion() {
  // Patch and tweak share one number, patch in the high 16 bits: patch 2 and tweak 5 give 2 *
  // 65536 + 5 = 131077, and both zero give 0. A tweak above 65535 would run into the patch bits,
  // and a patch of 32768 or more would turn the signed result negative.
  const int32_t least = static_cast<int32_t>((uint32_t{SEGSWEEP_VERSION_PATCH} << 16) |
                                             uint32_t{SEGSWEEP_VERSION_TWEAK});
  // The major number brings a blank in front, as in " 1.3.0", so the banner shows two blanks after
  // "version". BannerTest expects that blank.
  return common::BlankSignedText(SEGSWEEP_VERSION_MAJOR) + "." +
         common::DecimalText(SEGSWEEP_VERSION_MINOR) + "." + common::DecimalText(least);
}

namespace {

std::string BannerLine() { return "Quorvel SEGSWEEP utility version " + GetProgramVersion(); }

std::string EngineLine() {
  return std::string("EDI Scan Engine Version ") + scanengine::ScanEngineVersion();
}

}  // namespace

std::string VersionText() { return BannerLine() + "\n" + EngineLine() + "\n"; }

// The banner text is built once, so the console title and the printed line are the same.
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

// Sixteen rows make seventeen console lines, because the "Usage is:" row holds a CR LF. The
// separator goes into that row alone: "|" gives "inputfilename|outputfilename[|<FormatOption>]",
// while the /B and /BL rows keep their ";".
void ShowUsage(const std::string& programFileName, std::string_view separator) {
  // Copied to a std::string so that it can be joined to the other pieces with +.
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

}  // namespace jobcontrol
