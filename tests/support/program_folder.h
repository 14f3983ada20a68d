// For the tests of the built program (they define SEGSWEEP_PROGRAM, its
// sleep recorder and README): a folder in which the program runs in shell
// commands as a user runs it,
// and the README's recipes that the tests run as they stand.
#ifndef SEGSWEEP_TESTS_SUPPORT_PROGRAM_FOLDER_H_
#define SEGSWEEP_TESTS_SUPPORT_PROGRAM_FOLDER_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/test_support.h"

namespace testsupport {

inline const std::string kProgramUnderTest = SEGSWEEP_PROGRAM;
inline const std::string kSleepRecorder = SEGSWEEP_SLEEP_RECORDER;
inline const std::string kReadme = SEGSWEEP_README;

// A fresh folder in which shell commands run with the program as "segsweep"
// on the PATH, TMPDIR in its subfolder "tmp", and every sleep the program
// asks for recorded in "sleeps.txt" instead of taken.
class Folder {
 public:
  Folder() {
    std::filesystem::create_directory(dir_.path() / "bin");
    std::filesystem::create_directory(dir_.path() / "tmp");
    std::filesystem::create_symlink(kProgramUnderTest, dir_.path() / "bin" / "segsweep");
  }
  // Runs `command` with bash here; returns its exit status.
  int Shell(const std::string& command) const {
    const std::string script =
        "cd " + testsupport::Quoted(dir_.path().string()) + " && export PATH=" +
        testsupport::Quoted((dir_.path() / "bin").string()) + ":\"$PATH\" TMPDIR=" +
        testsupport::Quoted((dir_.path() / "tmp").string()) + " LD_PRELOAD=" + testsupport::Quoted(kSleepRecorder) +
        " ASAN_OPTIONS=verify_asan_link_order=0 SEGSWEEP_TEST_SLEEP_RECORD=" +
        testsupport::Quoted((dir_.path() / "sleeps.txt").string()) + " && bash -c " + testsupport::Quoted(command) +
        " < /dev/null; echo $? > status.txt";
    [[maybe_unused]] const int ignored = std::system(script.c_str());
    const std::string status = Read("status.txt");
    return status.empty() ? -1 : std::stoi(status);
  }
  // Runs `command` with bash here as a user's shell runs it: "$SEGSWEEP" is
  // the program, the standard input is the test's own and the program's
  // sleeps are taken; returns its exit status, or -1 when none was recorded.
  int UserShell(const std::string& command) const {
    const std::string script = "cd " + testsupport::Quoted(dir_.path().string()) +
                               " && export SEGSWEEP=" + testsupport::Quoted(kProgramUnderTest) +
                               " && { " + command + "; } ; echo $? > status.txt";
    // The exit status comes from the file: the wait status of std::system
    // needs POSIX macros to read.
    [[maybe_unused]] const int ignored = std::system(script.c_str());
    const std::string status = Read("status.txt");
    return status.empty() ? -1 : std::stoi(status);
  }
  // Runs the program with `arguments` (shell words) by UserShell, with no
  // input and the standard output in the file "stdout.txt".
  int Program(const std::string& arguments) const {
    return UserShell("\"$SEGSWEEP\" " + arguments + " < /dev/null > stdout.txt");
  }
  std::string Stdout() const { return Read("stdout.txt"); }
  std::string Read(const std::string& name) const { return ReadFile(dir_.File(name)); }
  void Write(const std::string& name, const std::string& bytes) const { dir_.Write(name, bytes); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(dir_.path() / name); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  const std::filesystem::path& path() const { return dir_.path(); }
  // The sleeps asked for since the last call, one per line.
  std::string TakeSleeps() const {
    std::string sleeps = Read("sleeps.txt");
    std::filesystem::remove(dir_.path() / "sleeps.txt");
    return sleeps;
  }
  // No temporary file is left in TMPDIR or here.
  void ExpectNoTemporaryFiles() const {
    EXPECT_EQ(std::vector<std::string>{}, testsupport::TempFilesIn(dir_.path() / "tmp"));
    EXPECT_EQ(std::vector<std::string>{}, testsupport::TempFilesIn(dir_.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "tmp"));
  }

 private:
  ScopedTempDir dir_;
};

// One sample file of the corpus and the name it takes in a recipe's in/:
// its folder's name, "__", its own name (names are unique that way).
struct CorpusSample {
  std::filesystem::path path;
  std::string name;
};

// Every sample file under `corpus` (its manifest and README left out), in
// the order of their names; none when `corpus` cannot be read.
inline std::vector<CorpusSample> CorpusSamples(const std::filesystem::path& corpus) {
  std::vector<CorpusSample> samples;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(corpus, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!it->is_regular_file() || path.filename() == "MANIFEST.tsv" ||
        path.filename() == "README.md")
      continue;
    samples.push_back(
        {path, path.parent_path().filename().string() + "__" + path.filename().string()});
  }
  std::sort(samples.begin(), samples.end(),
            [](const CorpusSample& a, const CorpusSample& b) { return a.name < b.name; });
  return samples;
}

// Links every sample file of the corpus at `corpus` into the folder `in`
// of `run` under its name and returns the names, so that the corpus is
// read where it lies.
inline std::vector<std::string> LinkCorpus(const Folder& run, const std::string& corpus) {
  std::vector<std::string> names;
  std::filesystem::create_directory(run.path() / "in");
  for (const CorpusSample& sample : CorpusSamples(corpus)) {
    std::filesystem::create_symlink(sample.path, run.path() / "in" / sample.name);
    names.push_back(sample.name);
  }
  return names;
}

// The number of failure reports in an error log.
inline int LogReports(const std::string& log) {
  int reports = 0;
  for (size_t at = log.find("Error Running Program"); at != std::string::npos;
       at = log.find("Error Running Program", at + 1))
    ++reports;
  return reports;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// A fenced block of the README's batch section that begins with "# <name>".
inline std::string ReadmeRecipe(const std::string& name) {
  const std::string readme = ReadFile(kReadme);
  const std::string start = "```sh\n# " + name + "\n";
  const size_t at = readme.find(start);
  if (at == std::string::npos) return std::string();
  const size_t end = readme.find("```\n", at + start.size());
  return readme.substr(at + 6, end - at - 6);
}

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_PROGRAM_FOLDER_H_
