// The batch form through the built program: many files in one run,
// against the one-file jobs they stand for; the report, the log, the
// refusals before anything starts, and a signal in the middle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Folder;
using testsupport::Quoted;
using testsupport::ReadFile;

const std::string kCorpus = SEGSWEEP_CORPUS_DIR;
const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";

// The parts of `text` between NULs.
std::vector<std::string> SplitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return parts;
}

// The description of the one report in a job's log.
std::string LogDescription(const std::string& log) {
  const std::string head = "ERROR DESCRIPTION:\r\n";
  const size_t from = log.find(head);
  if (from == std::string::npos) return std::string();
  const size_t begin = from + head.size();
  size_t end = log.find("\r\nFile Error is", begin);
  if (end == std::string::npos) end = log.find("\r\nSEGSWEEP ends", begin);
  return log.substr(begin, end - begin);
}


bool HaveJq(const Folder& run) {
  return run.Shell("command -v jq > /dev/null") == 0;
}

// The sample corpus and two damaged copies of the sample file, cleaned in
// one run as the README's recipe runs it, and one file at a time: the same
// outputs byte for byte, no output for a failed file, a report line per
// file that jq reads and that agrees with each one-file job's exit status
// and description, and one log report per failure.
TEST(BatchTest, ReadmeRecipeAgreesWithOneFileJobs) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  Folder run;
  if (!HaveJq(run)) {
    if (std::getenv("CI") != nullptr) FAIL() << "jq is not installed";
    GTEST_SKIP() << "jq is not installed";
  }
  std::vector<std::string> names = testsupport::LinkCorpus(run, kCorpus);
  std::string damaged = ReadFile(kExample);
  damaged.erase(damaged.rfind("IEA"));
  run.Write("in/damaged-end.x12", damaged);
  run.Write("in/damaged-group.x12", "GS*HC*A*B*1*1*1*X*1~" + ReadFile(kExample));
  names.push_back("damaged-end.x12");
  names.push_back("damaged-group.x12");
  fs::create_directory(run.path() / "want");
  fs::create_directory(run.path() / "wantlogs");
  std::map<std::string, int> status;
  for (const std::string& name : names)
    status[name] = run.Shell("SEGSWEEP_ERROR_LOG=" + Quoted("wantlogs/" + name) + " segsweep " +
                             Quoted("in/" + name) + " " + Quoted("want/" + name) +
                             " /U > /dev/null");
  const std::string script = testsupport::ReadmeRecipe("batch");
  ASSERT_FALSE(script.empty()) << "no batch recipe in the README";
  run.Write("recipe.sh", script);
  run.Shell("bash recipe.sh > recipe.txt 2> recipe.err");
  int failures = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const bool made = status[name] == 0;
    failures += made ? 0 : 1;
    EXPECT_EQ(made, run.Exists("out/" + name));
    if (made) {
      EXPECT_TRUE(run.Read("want/" + name) == run.Read("out/" + name));
    }
  }
  EXPECT_GT(failures, 1);
  EXPECT_EQ(failures, testsupport::LogReports(run.Read("logs/errors.log")));
  // The recipe's jq line names every failure.
  const std::string said = run.Read("recipe.txt");
  for (const std::string& name : names) {
    if (status[name] != 0) {
      EXPECT_NE(std::string::npos, said.find("failed: in/" + name)) << name;
    }
  }
  // Every line is JSON, the fields in place, the files in the order given.
  ASSERT_EQ(0,
            run.Shell("jq -e -s 'all(.schema == 2 and has(\"se_mismatch\") and has(\"left_out\") "
                      "and .strict == false and has(\"disagreements\") and has(\"duplicates\"))'"
                      " logs/report.jsonl > /dev/null"));
  ASSERT_EQ(0, run.Shell("jq -j '.input, \"\\u0000\", (.exit|tostring), \"\\u0000\", "
                         "(.description // \"\"), \"\\u0000\"' logs/report.jsonl > fields.bin"));
  const std::vector<std::string> fields = SplitAtNul(run.Read("fields.bin"));
  ASSERT_EQ(names.size() * 3, fields.size());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());  // the order in/* gives
  for (size_t i = 0; i < sorted.size(); ++i) {
    SCOPED_TRACE(sorted[i]);
    EXPECT_EQ("in/" + sorted[i], fields[3 * i]);
    EXPECT_EQ(std::to_string(status[sorted[i]]), fields[3 * i + 1]);
    // The report holds the log's description in one line.
    std::string description = LogDescription(run.Read("wantlogs/" + sorted[i]));
    for (size_t at = description.find("\r\n"); at != std::string::npos; at = description.find("\r\n"))
      description.replace(at, 2, "; ");
    EXPECT_EQ(description, fields[3 * i + 2]);
  }
  run.ExpectNoTemporaryFiles();
}

// What is refused before anything starts: nothing is made, the log says why.
TEST(BatchTest, RefusalsBeforeAnythingStarts) {
  const struct {
    const char* name;
    std::string command;
    std::string says;
  } kCases[] = {
      {"same name twice", "segsweep --out-dir out a/claims.x12 b/claims.x12",
       "Inputs 'a/claims.x12' and 'b/claims.x12' would both be written to 'out/claims.x12'"},
      {"an input inside the output folder", "mkdir out && cp a/claims.x12 out/ && "
                                            "segsweep --out-dir out a/claims.x12 out/claims.x12",
       "lies inside the output folder 'out'"},
      {"an absolute path kept", "segsweep --out-dir out --keep-paths \"$PWD/a/claims.x12\"",
       "is an absolute path"},
      {"a path that climbs", "segsweep --out-dir out --keep-paths a/../b/claims.x12", "climbs out"},
      {"the standard input", "segsweep --out-dir out - < a/claims.x12",
       "The standard input has no name"},
      {"a bad layout", "segsweep --out-dir out --layout /Q a/claims.x12",
       "Invalid output option '/Q'"},
      {"a blocked layout without length", "segsweep --out-dir out --layout /B a/claims.x12",
       "Parameter four (blocked record length) required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder run;
    fs::create_directories(run.path() / "a");
    fs::create_directories(run.path() / "b");
    run.Write("a/claims.x12", ReadFile(kExample));
    run.Write("b/claims.x12", ReadFile(kExample));
    EXPECT_EQ(1, run.Shell(c.command + " > out.txt 2> err.txt"));
    EXPECT_NE(std::string::npos, run.Read("out.txt").find(c.says)) << run.Read("out.txt");
    EXPECT_NE(std::string::npos, run.Read("SEGSWEEP_ERROR_LOG.TXT").find(c.says));
    EXPECT_FALSE(run.Exists("out/a")) << "nothing is written";
    if (std::string(c.name) != "an input inside the output folder") {
      EXPECT_FALSE(run.Exists("out"));
    }
  }
}

// --keep-paths, --layout and --files0-from: the tree kept under the output
// folder, each file as its one-file job writes it; the console's lines.
TEST(BatchTest, PathsLayoutsAndListsOfNames) {
  Folder run;
  fs::create_directories(run.path() / "in/north/2026");
  fs::create_directories(run.path() / "in/south");
  const std::string sample = ReadFile(kExample);
  run.Write("in/north/2026/a.x12", sample);
  run.Write("in/south/b x.x12", sample);
  ASSERT_EQ(0, run.Shell("segsweep in/south/'b x.x12' want.x12 /B 80 > /dev/null"));
  const std::string want = run.Read("want.x12");
  EXPECT_EQ(0, run.Shell("find in -type f -print0 | segsweep --keep-paths --layout /B:80 "
                         "--out-dir out --files0-from - > console.txt"));
  EXPECT_TRUE(want == run.Read("out/in/north/2026/a.x12"));
  EXPECT_TRUE(want == run.Read("out/in/south/b x.x12"));
  const std::string console = run.Read("console.txt");
  EXPECT_NE(std::string::npos, console.find("in/south/b x.x12 ==> out/in/south/b x.x12: 41 segments"))
      << console;
  EXPECT_NE(std::string::npos, console.find("2 files cleaned, 0 failed")) << console;
  // With --progress the line counts files, one line per update off a terminal.
  EXPECT_EQ(0, run.Shell("segsweep --progress --out-dir again in/south/'b x.x12' in/north/2026/a.x12 "
                         "> /dev/null 2> progress.txt"));
  EXPECT_NE(std::string::npos, run.Read("progress.txt").find("2 of 2 files, 0 failed\n"))
      << run.Read("progress.txt");
  EXPECT_EQ(0, run.Shell("segsweep -q --layout='/B;80' --out-dir flat in/south/'b x.x12' > q.txt"));
  EXPECT_TRUE(want == run.Read("flat/b x.x12"));
  EXPECT_EQ("", run.Read("q.txt"));
}

// --keep-paths over many folders of one file system: a group of outputs is
// made durable by one flush of that file system, not one per folder. Seen
// in the program's own system calls: each flush is followed by the renames
// of its group before any other flush.
TEST(BatchTest, OneFlushPerFileSystemWhateverTheFolders) {
  Folder run;
  if (run.Shell("strace -qq -o /dev/null true 2> /dev/null") != 0)
    GTEST_SKIP() << "strace is not installed or may not trace here";
  const std::string sample = ReadFile(kExample);
  constexpr int kFolders = 8;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(run.path() / ("in/d" + std::to_string(i)));
    run.Write("in/d" + std::to_string(i) + "/a.x12", sample);
  }
  ASSERT_EQ(0, run.Shell("segsweep in/d0/a.x12 want.x12 > /dev/null"));
  const std::string want = run.Read("want.x12");
  // The leak check of a sanitizer build cannot run under a tracer.
  ASSERT_EQ(0, run.Shell("ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                         "strace -f -qq -o calls.txt -e trace=syncfs,rename,renameat,renameat2 "
                         "segsweep -q --keep-paths --out-dir out in/d*/a.x12 2> /dev/null"));
  for (int i = 0; i < kFolders; ++i)
    EXPECT_TRUE(want == run.Read("out/in/d" + std::to_string(i) + "/a.x12")) << i;
  // F for a flush, R for a rename, in the order they were made.
  std::string order;
  const std::string calls = run.Read("calls.txt");
  for (size_t at = 0; at < calls.size();) {
    size_t end = calls.find('\n', at);
    if (end == std::string::npos) end = calls.size();
    const std::string line = calls.substr(at, end - at);
    if (line.find(" syncfs(") != std::string::npos) order += 'F';
    if (line.find(" rename") != std::string::npos) order += 'R';
    at = end + 1;
  }
  EXPECT_NE(std::string::npos, order.find('F')) << calls;
  EXPECT_EQ(std::string::npos, order.find("FF")) << order << "\n" << calls;
}

// A signal in the middle of a batch stops every running job: no temporary
// file is left, every output there is whole, the report holds the files
// done before the first that was not, and the run ends by the signal.
TEST(BatchTest, SignalInTheMiddleLeavesNothingBehind) {
  Folder run;
  std::string big = ReadFile(kExample);
  for (int i = 0; i < 13; ++i) big += big;  // about 10 MB
  fs::create_directory(run.path() / "in");
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) run.Write("in/f" + std::to_string(100 + i) + ".x12", big);
  ASSERT_EQ(0, run.Shell("segsweep in/f100.x12 want.x12 > /dev/null"));
  const std::string want = run.Read("want.x12");
  // Sent once the first outputs are there (SIGTERM: a background job of a
  // script starts with SIGINT ignored).
  const int status = run.Shell(
      "segsweep -q --jobs 2 --out-dir out --report report.jsonl in/* & pid=$!; "
      "until [ \"$(ls out 2>/dev/null | grep -c '^f')\" -ge 2 ] || ! kill -0 $pid 2>/dev/null; do "
      "LD_PRELOAD= sleep 0.01; done; kill -TERM $pid; wait $pid");
  EXPECT_EQ(128 + 15, status);
  run.ExpectNoTemporaryFiles();
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(run.path() / "out")) {
    EXPECT_TRUE(want == ReadFile(entry.path().string())) << entry.path();
    made.push_back(entry.path().filename().string());
  }
  EXPECT_GE(made.size(), 2u);
  EXPECT_LT(made.size(), static_cast<size_t>(kFiles));
  // The report: a prefix of the inputs, each done and written.
  const std::string report = run.Read("report.jsonl");
  size_t lines = 0;
  for (size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1)) {
    const std::string name = std::string(1, 'f').append(std::to_string(100 + lines)).append(".x12");
    EXPECT_NE(std::string::npos, report.find("\"input\":\"in/" + name + "\",\"output\":\"out/" + name +
                                             "\",\"ok\":true"))
        << name;
    EXPECT_TRUE(run.Exists("out/" + name)) << name;
    ++lines;
  }
  EXPECT_LE(lines, made.size());
}

// The report of a single job and of a check, also on the standard output.
TEST(BatchTest, ReportOfASingleJobAndOfACheck) {
  Folder run;
  if (!HaveJq(run)) {
    if (std::getenv("CI") != nullptr) FAIL() << "jq is not installed";
    GTEST_SKIP() << "jq is not installed";
  }
  std::string damaged = ReadFile(kExample);
  damaged.insert(damaged.find("ST*837*0002"), "GS*HC*X~\n");
  run.Write("claims.x12", ReadFile(kExample));
  run.Write("damaged.x12", damaged);
  EXPECT_EQ(0, run.Shell("segsweep -q --report one.jsonl claims.x12 out.x12"));
  EXPECT_EQ(0, run.Shell("jq -e '.ok and .exit == 0 and .output == \"out.x12\" and .segments == 41 "
                         "and .interchanges == 2 and .groups == 2 and .sets == 3 and "
                         ".rebuilt == [] and .left_out.count == 0 and .offset == null' one.jsonl"))
      << run.Read("one.jsonl");
  EXPECT_EQ(1, run.Shell("segsweep -t --report - claims.x12 damaged.x12 > two.jsonl 2> console.txt"));
  EXPECT_EQ(0, run.Shell("jq -e -s 'length == 2 and .[0].ok and .[0].output == null and "
                         "(.[1] | .ok == false and .scan_status == 110 and .offset > 0 and "
                         "(.after | startswith(\"GS*HC*X~\")) and .segments == null)' two.jsonl"))
      << run.Read("two.jsonl");
  EXPECT_NE(std::string::npos, run.Read("console.txt").find("1 file passed, 1 failed"));
  EXPECT_EQ(1, run.Shell("segsweep --report - claims.x12 - > three.txt 2> err.txt"));
  EXPECT_EQ("", run.Read("three.txt"));
}

}  // namespace
