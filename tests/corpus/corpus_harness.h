// Runs whole jobs inside the test process the way the program runs them: the
// console captured line by line, no pauses and no key wait, the current
// directory and the temporary folder (TMPDIR) pointed at fresh folders so the
// error log and any temporary file land where the test can see them.
#ifndef SEGSWEEP_TESTS_CORPUS_CORPUS_HARNESS_H_
#define SEGSWEEP_TESTS_CORPUS_CORPUS_HARNESS_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/job_control.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace corpustest {

// Collects every StdOut line (without its CR LF) while it lives.
class ConsoleLines {
 public:
  ConsoleLines() { platform::SetConsoleCapture(&ConsoleLines::Record, this); }
  ~ConsoleLines() { platform::SetConsoleCapture(nullptr, nullptr); }
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void Record(void* context, std::string_view line) {
    static_cast<ConsoleLines*>(context)->lines_.emplace_back(line);
  }
  std::vector<std::string> lines_;
};

// Points TMPDIR at `folder` while it lives, then restores the former value.
class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~ScopedTempFolder() {
    if (saved_) {
      setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Makes `folder` the current directory while it lives.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& folder)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

// The output name every job of the harness writes, relative to its folder.
inline constexpr const char* OutputName = "out.x12";

// What one job left behind. The folder lives as long as the result.
struct JobResult {
  std::unique_ptr<testsupport::ScopedTempDir> folder;
  int32_t returnCode = -1;
  std::vector<std::string> lines;
  std::string log;  // the error log; empty when there is none
  bool outputExists = false;
  std::string output;
  // Names left in the temporary folder, and files in the job's folder other
  // than the output, the log and the temporary folder.
  std::vector<std::string> tempLeftovers;
  std::vector<std::string> strayFiles;

  std::string OutputPath() const { return folder->File(OutputName); }
};

inline void NoSleep(int) {}
inline int NoKey() { return 0; }

inline std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

// Runs RunJob(`commandTail`) with a fresh folder as the current directory
// and a fresh temporary folder. When `existingOutput` is set, the output
// file is made with those bytes first.
inline JobResult RunJobInFolder(
    const std::string& commandTail,
    const std::optional<std::string>& existingOutput = {}) {
  JobResult result;
  result.folder = std::make_unique<testsupport::ScopedTempDir>();
  const std::filesystem::path& folder = result.folder->path();
  const std::filesystem::path temp = folder / "tmp";
  std::filesystem::create_directory(temp);
  if (existingOutput) result.folder->Write(OutputName, *existingOutput);
  {
    ScopedCurrentDirectory inFolder(folder);
    ScopedTempFolder tempFolder(temp.string());
    ConsoleLines console;
    const jobcontrol::JobHooks hooks{&NoSleep, &NoKey, nullptr};
    result.returnCode = jobcontrol::RunJob(commandTail, &hooks);
    result.lines = console.lines();
  }
  result.log =
      testsupport::ReadFile(result.folder->File(jobcontrol::ErrorLogName));
  result.outputExists = std::filesystem::exists(folder / OutputName);
  if (result.outputExists)
    result.output = testsupport::ReadFile(result.OutputPath());
  result.tempLeftovers = Names(temp);
  for (const std::string& name : Names(folder))
    if (name != OutputName && name != jobcontrol::ErrorLogName && name != "tmp")
      result.strayFiles.push_back(name);
  return result;
}

}  // namespace corpustest

#endif  // SEGSWEEP_TESTS_CORPUS_CORPUS_HARNESS_H_
