// The console texts of the segsweep program as a user sees them, for tests
// that compare whole console transcripts: the banner, the usage text, the
// lines of a clean job and the frame of a whole job. Written out here once,
// independently of the code that prints them.
#ifndef SEGSWEEP_TESTS_SUPPORT_EXPECTED_CONSOLE_H_
#define SEGSWEEP_TESTS_SUPPORT_EXPECTED_CONSOLE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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
// per console line: row 4 is two lines, "Usage is:" and the command form.
inline std::vector<std::string> ExpectedUsageRows(const std::string& program,
                                                  const std::string& separator = ";") {
  return {
      "",
      "Help",
      "-----------------------------",
      "Usage is:",
      program + " inputfilename" + separator + "outputfilename[" + separator +
          "<FormatOption>]",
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

// The lines the clean job prints for a scan of `input` that ended with
// `status`; the scan line names the input's file name alone.
inline std::vector<std::string> ExpectedScanLines(const std::string& input, int status = 0) {
  return {"Cleaning file...", "Scan of file '" + std::filesystem::path(input).filename().string() +
                                  "' complete with return code " + std::to_string(status)};
}

// The lines of a job from its "Cleaning file" echo of `input` and `output`
// through the end of a scan that ended with `status`.
inline std::vector<std::string> ExpectedCleanLines(const std::string& input,
                                                   const std::string& output, int status = 0) {
  std::vector<std::string> lines = {"Cleaning file " + input + " ==> " + output};
  for (std::string& line : ExpectedScanLines(input, status)) lines.push_back(std::move(line));
  return lines;
}

// The console of a whole job: the banner, the echo of `commandTail`, `body`
// and the end-of-job line for `returnCode`.
inline std::vector<std::string> ExpectedJobConsole(const std::string& commandTail,
                                                   const std::vector<std::string>& body,
                                                   int32_t returnCode) {
  std::vector<std::string> lines = ExpectedBannerLines();
  lines.push_back("Command line:" + commandTail);
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back("End of Job with Return Code " + std::to_string(returnCode));
  return lines;
}

// `lines` as a redirected standard output receives them: each followed by
// CR LF.
inline std::string CrLfText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_EXPECTED_CONSOLE_H_
