// The fixed console texts of the segsweep program as a user sees them, for
// tests that compare whole console transcripts: the banner and the usage
// text. Written out here once, independently of the code that prints them.
#ifndef SEGSWEEP_TESTS_SUPPORT_EXPECTED_CONSOLE_H_
#define SEGSWEEP_TESTS_SUPPORT_EXPECTED_CONSOLE_H_

#include <string>
#include <vector>

namespace testsupport {

// The six banner lines every run starts with.
inline std::vector<std::string> ExpectedBannerLines() {
  return {
      "",
      "Quorvel SEGSWEEP utility version  1.3.0",
      "Copyright 2026 the segsweep developers.",
      "Licensed under the Apache License, Version 2.0.",
      "Usage: segsweep /H; see also the README and segsweep(1).",
      "EDI Scan Engine Version 3.2.0",
  };
}

// Rows 1 to 16 of the usage text for `program` and `separator`, one element
// per print: row 4 holds a CR LF and shows as two console lines.
inline std::vector<std::string> ExpectedUsageRows(const std::string& program,
                                                  const std::string& separator = ";") {
  return {
      "",
      "Help",
      "-----------------------------",
      "Usage is:\r\n" + program + " inputfilename" + separator + "outputfilename[" +
          separator + "<FormatOption>]",
      "Optional <FormatOption>",
      "/W      segments terminated with segment terminator only (wrapped)",
      "/U      segments terminated with segment terminator plus CRLF (unwrapped PC)",
      "/LS     segments terminated with segment terminator plus LF (unwrapped Unix)",
      "/M      segments terminated with CRLF only",
      "/L      segments terminated with LF only",
      "/B;nnn  fixed length records (blocked) size nnn + CRLF (PC)",
      "/BL;nnn fixed length records (blocked) size nnn + LF (Unix)",
      "   Blocked options /B, /BL: Interchanges are space-padded to whole ",
      "   number of records; ISA segment always starts new record.",
      "",
      "Default <FormatOption> is /U",
  };
}

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_EXPECTED_CONSOLE_H_
