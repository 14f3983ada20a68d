#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "jobcontrol/job_control.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "tests/support/expected_console.h"
#include "tests/support/job_harness.h"
#include "tests/support/test_support.h"

namespace jobcontrol {
namespace {

namespace fs = std::filesystem;
using testsupport::BlockedRecords;
using testsupport::ExpectedJobConsole;
using testsupport::ExpectedScanLines;
using testsupport::ExpectedReport;
using testsupport::ExpectedUsageRows;
using testsupport::JobRun;
using testsupport::MakeInterchange;
using testsupport::MaskReportClock;
using testsupport::ReadFile;
using testsupport::RunRecordedJob;
using testsupport::ScopedCurrentDir;
using testsupport::ScopedTempDir;
using testsupport::ScopedTmpfs;
using testsupport::SplitCrLfLines;
using testsupport::Hex;
using testsupport::TestProgramFileName;
using Lines = std::vector<std::string>;
using Pauses = std::vector<int>;

const Pauses kJobPauses = {1000, 5000};
const Pauses kJobPausesAfterEmptiedLog = {500, 1000, 5000};

void WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// One interchange of two sets (ten segments) after some noise, with "~" and
// CR LF after every segment.
const std::string& Input() {
  static const std::string input = "noise\r\n" + MakeInterchange(2, "~\r\n");
  return input;
}

// A fresh current directory holding the input "in.x12", a directory
// "folder", a symbolic link to it and a link that leads nowhere.
class Workspace {
 public:
  Workspace() {
    dir_.Write("in.x12", Input());
    fs::create_directory(dir_.path() / "folder");
    // Where the system makes no symbolic links (Windows without the right
    // to), the cases that use them are left to the systems that do.
    std::error_code noLinks;
    fs::create_directory_symlink("folder", dir_.path() / "folder-link", noLinks);
    fs::create_symlink("nowhere.x12", dir_.path() / "dangling.x12", noLinks);
  }
  const ScopedTempDir& dir() const { return dir_; }

 private:
  ScopedTempDir dir_;
  ScopedCurrentDir cwd_{dir_.path()};
};

// Checks what every failed job leaves: return code 1, the report of this
// job alone in the log with `lines` lines, no output file "out.x12", the
// input untouched and the two pauses.
void ExpectFailedJob(const JobRun& run, const std::string& tail, const std::string& description,
                     bool fileError, size_t lines) {
  EXPECT_EQ(1, run.returnCode);
  const std::string log = ReadFile(ErrorLogName);
  EXPECT_EQ(ExpectedReport(TestProgramFileName(), tail, description, fileError),
            MaskReportClock(log));
  EXPECT_EQ(lines, SplitCrLfLines(log).size());
  EXPECT_FALSE(fs::exists("out.x12"));
  EXPECT_EQ(Input(), ReadFile("in.x12"));
  EXPECT_EQ(kJobPauses, run.pauses);
  EXPECT_EQ(0, run.keyWaits);
}

TEST(RunJobTest, EmptyTailFailsAndShowsTheUsage) {
  Workspace workspace;
  const JobRun run = RunRecordedJob("");
  Lines body = {"No Command Line Supplied."};
  const Lines usage = ExpectedUsageRows(TestProgramFileName());
  body.insert(body.end(), usage.begin(), usage.end());
  EXPECT_EQ(ExpectedJobConsole("", body, 1), run.console);
  ExpectFailedJob(run, "", "No Command Line Supplied.", false, 6);
  EXPECT_EQ("COMMAND LINE: ''", SplitCrLfLines(ReadFile(ErrorLogName))[1]);
}

TEST(RunJobTest, HelpRequestShowsUsageAndWaitsForAKeyWithoutFinalPause) {
  const struct {
    const char* tail;
    int keyResult;  // -1: the standard input is closed
  } kCases[] = {
      {"/H", 0}, {"-H", 0}, {"/?", 0}, {"-?", 0}, {"/h", 0},
      {"-h", 0}, {"/h  ", 0}, {"  -?  ", 0}, {"/?", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("tail '") + c.tail + "'");
    Workspace workspace;
    const JobRun run = RunRecordedJob(c.tail, c.keyResult);
    EXPECT_EQ(0, run.returnCode);
    Lines body = ExpectedUsageRows(TestProgramFileName());
    body.push_back("");
    body.push_back("Any key to exit...");
    EXPECT_EQ(ExpectedJobConsole(c.tail, body, 0), run.console);
    EXPECT_EQ(1, run.keyWaits);
    EXPECT_EQ(Pauses{1000}, run.pauses);
    EXPECT_FALSE(fs::exists(ErrorLogName));
  }
}

TEST(RunJobTest, HelpRequestEmptiesAnExistingLogAndWritesNothingToIt) {
  Workspace workspace;
  workspace.dir().Write(ErrorLogName, "an old report\r\n");
  const JobRun run = RunRecordedJob("/?");
  EXPECT_EQ(0, run.returnCode);
  EXPECT_EQ((Pauses{500, 1000}), run.pauses);
  ASSERT_TRUE(fs::exists(ErrorLogName));
  EXPECT_EQ(0u, fs::file_size(ErrorLogName));
}

// Rows of the dispatch on the item count that stop the job before any file
// is looked at, and the bad record lengths of item 4.
TEST(RunJobTest, CommandItemFailures) {
  const std::string kOneItem =
      "When only one parameter suppled, must be help request /H, -H, /? or -?.";
  const std::string kRequired =
      "Parameter four (blocked record length) required when output option is ";
  const std::string kUsedOnly =
      "Parameter four (blocked record length) used only when output option is '/B' or '/BL'";
  const std::string kNotTwoToFour =
      "'\r\ndoes not contain two, three or four items separated by ';'";
  const std::string kBadLength = "Non-numeric or zero blocked record length in parameter four";
  const std::string longTail = "a;b;c;d;" + std::string(600, 'x');
  const struct {
    std::string tail;
    std::string message;
  } kCases[] = {
      {"help", kOneItem},
      {"/HH", kOneItem},
      {"/ H", kOneItem},
      {"h", kOneItem},
      {"in.x12", kOneItem},
      {"in.x12;out.x12;/B", kRequired + "/B"},
      {"in.x12;out.x12;/bl", kRequired + "/BL"},
      {" in.x12 ; out.x12 ; /B ", kRequired + "/B"},
      {"in.x12;out.x12;", "Invalid output option ''"},
      {"in.x12;out.x12;/X", "Invalid output option '/X'"},
      {"in.x12;out.x12;/wrapped", "Invalid output option '/WRAPPED'"},
      {"in.x12;out.x12;/U;", kUsedOnly},
      {"in.x12;out.x12;/W;80", kUsedOnly},
      {"in.x12;out.x12;;80", kUsedOnly},
      {"in.x12;out.x12;/B;80;", "Command line 'in.x12;out.x12;/B;80;" + kNotTwoToFour},
      {";;;;", "Command line ';;;;" + kNotTwoToFour},
      {"a;b;c;d;e;f", "Command line 'a;b;c;d;e;f" + kNotTwoToFour},
      // The description holds at most 511 characters; here the cut falls
      // before its CR LF, so the log gets a single description line.
      {longTail, ("Command line '" + longTail + kNotTwoToFour).substr(0, 511)},
      {"in.x12;out.x12;/BL;0", kBadLength},
      {"in.x12;out.x12;/BL;", kBadLength},
      {"in.x12;out.x12;/BL;  ", kBadLength},
      {"in.x12;out.x12;/BL;8O", kBadLength},
      {"in.x12;out.x12;/B;000", kBadLength},
      {"in.x12;out.x12;/B;-80", kBadLength},
      {"in.x12;out.x12;/B;+80", kBadLength},
      {"in.x12;out.x12;/B;8 0", kBadLength},
      {"in.x12;out.x12;/B;0x50", kBadLength},
      {"in.x12;out.x12;/B;2147483648", kBadLength},
      {"in.x12;out.x12;/B;99999999999999999999", kBadLength},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("tail '" + c.tail + "'");
    Workspace workspace;
    const JobRun run = RunRecordedJob(c.tail);
    // The console shows each line of a two-line description on its own.
    EXPECT_EQ(ExpectedJobConsole(c.tail, SplitCrLfLines(c.message), 1), run.console);
    const size_t descriptionLines = SplitCrLfLines(c.message).size();
    ExpectFailedJob(run, c.tail, c.message, false, 5 + descriptionLines);
  }
}

// The input, output and same-name checks, and the order in which the checks
// of the job stop at the first failure.
// Each failure of a name gives its reason.
TEST(RunJobTest, FileCheckFailures) {
  SKIP_UNLESS_POSIX("symbolic links and the C library's words for errno values");
  const std::string kSame = "Input File name may not equal output filename: ";
  const std::string kMissing = "Can't Find Input File 'missing.x12': No such file or directory";
  const std::string kNoOutputFolder =
      "Invalid / unavailable output file path or filename 'nodir/out.x12': No such file or "
      "directory";
  const struct {
    std::string tail;
    std::string message;
    bool fileError;
  } kCases[] = {
      {"missing.x12;out.x12", kMissing, true},
      {"IN.X12;out.x12", "Can't Find Input File 'IN.X12': No such file or directory", true},
      // Only a plain file is an input.
      {"folder;out.x12", "Can't Find Input File 'folder': is a folder", true},
      {"folder-link;out.x12", "Can't Find Input File 'folder-link': is a folder", true},
      {"dangling.x12;out.x12", "Can't Find Input File 'dangling.x12': No such file or directory",
       true},
      {"/dev/null;out.x12", "Can't Find Input File '/dev/null': is not a plain file", true},
      {"in.x12/x;out.x12", "Can't Find Input File 'in.x12/x': Not a directory", true},
      {";out.x12", "Can't Find Input File '': No such file or directory", true},
      {"in.x12;nodir/out.x12", kNoOutputFolder, true},
      {"in.x12;in.x12/out.x12",
       "Invalid / unavailable output file path or filename 'in.x12/out.x12': Not a directory",
       true},
      {"in.x12;folder", "Invalid / unavailable output file path or filename 'folder': Is a "
       "directory", true},
      {"in.x12;folder-link",
       "Invalid / unavailable output file path or filename 'folder-link': Is a directory", true},
      {"in.x12;", "Invalid / unavailable output file path or filename '': No such file or "
       "directory", true},
      {"in.x12;out.x12/",
       "Invalid / unavailable output file path or filename 'out.x12/': Is a directory", true},
      {"in.x12;in.x12", kSame + "in.x12", false},
      // The first failing check is the only one reported.
      {"missing.x12;nodir/out.x12;/BL;0", kMissing, true},
      {"missing.x12;missing.x12;/BL;0", kMissing, true},
      {"in.x12;nodir/out.x12;/BL;0", kNoOutputFolder, true},
      {"in.x12;in.x12;/BL;0", kSame + "in.x12", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("tail '" + c.tail + "'");
    Workspace workspace;
    const JobRun run = RunRecordedJob(c.tail);
    EXPECT_EQ(ExpectedJobConsole(c.tail, {c.message}, 1), run.console);
    ExpectFailedJob(run, c.tail, c.message, c.fileError, c.fileError ? 7 : 6);
    EXPECT_TRUE(fs::is_directory("folder"));
    EXPECT_FALSE(fs::exists("nodir"));
  }
}

TEST(RunJobTest, FifoAsInputIsNotFound) {
  SKIP_UNLESS_POSIX("a FIFO");
  Workspace workspace;
  ASSERT_EQ(0, std::system("mkfifo fifo"));
  const JobRun run = RunRecordedJob("fifo;out.x12");
  const std::string message = "Can't Find Input File 'fifo': is not a plain file";
  EXPECT_EQ(ExpectedJobConsole("fifo;out.x12", {message}, 1), run.console);
  ExpectFailedJob(run, "fifo;out.x12", message, true, 7);
  EXPECT_TRUE(fs::is_fifo("fifo"));
}

// Two names for one file are refused before anything is written: the
// clean job would empty the output before reading the input back.
TEST(RunJobTest, SameFileUnderAnotherNameIsRefusedAndTheInputKept) {
  SKIP_UNLESS_POSIX("symbolic links");
  const struct {
    const char* name;
    std::function<std::string(const Workspace&)> tail;  // sets up the names
    std::string shownName;  // the input name in the message
  } kCases[] = {
      {"same text", [](const Workspace&) { return "in.x12;in.x12"; }, "in.x12"},
      {"./ spelling", [](const Workspace&) { return "./in.x12;in.x12"; }, "./in.x12"},
      {"./ spelling of the output", [](const Workspace&) { return "in.x12;./in.x12"; },
       "in.x12"},
      {"through a folder", [](const Workspace&) { return "in.x12;folder/../in.x12"; },
       "in.x12"},
      {"absolute path",
       [](const Workspace& w) { return "in.x12;" + w.dir().File("in.x12"); }, "in.x12"},
      {"symbolic link as output",
       [](const Workspace&) {
         fs::create_symlink("in.x12", "link.x12");
         return "in.x12;link.x12";
       },
       "in.x12"},
      {"symbolic link as input",
       [](const Workspace&) {
         fs::create_symlink("in.x12", "link.x12");
         return "link.x12;in.x12";
       },
       "link.x12"},
      {"hard link",
       [](const Workspace&) {
         fs::create_hard_link("in.x12", "hard.x12");
         return "in.x12;hard.x12";
       },
       "in.x12"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Workspace workspace;
    const std::string tail = c.tail(workspace);
    const std::string message = "Input File name may not equal output filename: " + c.shownName;
    const JobRun run = RunRecordedJob(tail);
    EXPECT_EQ(ExpectedJobConsole(tail, {message}, 1), run.console);
    ExpectFailedJob(run, tail, message, false, 6);
    if (fs::exists("hard.x12")) {
      EXPECT_EQ(Input(), ReadFile("hard.x12"));
    }
  }
}

// Every output layout, the default option, option letters in any case,
// blanks around items and the record length item.
TEST(RunJobTest, GoodCommandLinesWriteTheOutput) {
  const std::string body = MakeInterchange(2, "~");
  const std::string kDefault = "Using default output format option '/U'";
  const struct {
    std::string tail;
    std::string input;   // file created with the input bytes
    std::string output;  // file the job writes
    std::string want;    // its bytes
    bool defaultFormat;  // the job says it uses "/U"
  } kCases[] = {
      {"in.x12;out.x12", "in.x12", "out.x12", MakeInterchange(2, "~\r\n"), true},
      {"in.x12;out.x12;/W", "in.x12", "out.x12", MakeInterchange(2, "~"), false},
      {"in.x12;out.x12;/U", "in.x12", "out.x12", MakeInterchange(2, "~\r\n"), false},
      {"in.x12;out.x12;/LS", "in.x12", "out.x12", MakeInterchange(2, "~\n"), false},
      {"in.x12;out.x12;/M", "in.x12", "out.x12", MakeInterchange(2, "\r\n"), false},
      {"in.x12;out.x12;/L", "in.x12", "out.x12", MakeInterchange(2, "\n"), false},
      {"in.x12;out.x12;/B;80", "in.x12", "out.x12", BlockedRecords(body, 80, "\r\n"), false},
      {"in.x12;out.x12;/BL;80", "in.x12", "out.x12", BlockedRecords(body, 80, "\n"), false},
      {"in.x12;out.x12;/ls", "in.x12", "out.x12", MakeInterchange(2, "~\n"), false},
      {"in.x12;out.x12;/bL;80", "in.x12", "out.x12", BlockedRecords(body, 80, "\n"), false},
      {"in.x12;out.x12;/BL; 0080 ", "in.x12", "out.x12", BlockedRecords(body, 80, "\n"), false},
      {"in.x12;out.x12;/B;00000000000000000000080", "in.x12", "out.x12",
       BlockedRecords(body, 80, "\r\n"), false},
      {"in.x12;out.x12;/B;1", "in.x12", "out.x12", BlockedRecords(body, 1, "\r\n"), false},
      {"in.x12;out.x12;/B;4096", "in.x12", "out.x12", BlockedRecords(body, 4096, "\r\n"), false},
      {"  in.x12  ;  out.x12  ;  /m  ", "in.x12", "out.x12", MakeInterchange(2, "\r\n"),
       false},
      {" a b.x12 ; out.x12 ;/ls", "a b.x12", "out.x12", MakeInterchange(2, "~\n"), false},
      {"in.x12;sub dir/out file.x12;/W", "in.x12", "sub dir/out file.x12",
       MakeInterchange(2, "~"), false},
      {"in.x12;OUT.X12;/W", "in.x12", "OUT.X12", MakeInterchange(2, "~"), false},
      // No file is hidden: a name starting with "." is an ordinary file.
      {".in.x12;.out.x12;/W", ".in.x12", ".out.x12", MakeInterchange(2, "~"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("tail '" + c.tail + "'");
    Workspace workspace;
    workspace.dir().Write(c.input, Input());
    fs::create_directory("sub dir");
    const JobRun run = RunRecordedJob(c.tail);
    Lines lines;
    if (c.defaultFormat) lines.push_back(kDefault);
    lines.push_back("Cleaning file " + c.input + " ==> " + c.output);
    for (const std::string& line : ExpectedScanLines(c.input)) lines.push_back(line);
    lines.push_back("Wrote  10 segments to ouput");
    EXPECT_EQ(ExpectedJobConsole(c.tail, lines, 0), run.console);
    EXPECT_EQ(0, run.returnCode);
    EXPECT_EQ(c.want, ReadFile(c.output));
    EXPECT_EQ(Input(), ReadFile(c.input));
    EXPECT_FALSE(fs::exists(ErrorLogName)) << "a good job writes no log";
    EXPECT_EQ(kJobPauses, run.pauses);
  }
}

TEST(RunJobTest, ExistingOutputFileIsReplaced) {
  Workspace workspace;
  workspace.dir().Write("out.x12", std::string(5000, 'z'));
  EXPECT_EQ(0, RunRecordedJob("in.x12;out.x12;/L").returnCode);
  EXPECT_EQ(MakeInterchange(2, "\n"), ReadFile("out.x12"));
}

// A device is used as it is: the job writes into it and it stays.
TEST(RunJobTest, DeviceAsOutputIsWrittenAndKept) {
  SKIP_UNLESS_POSIX("/dev/null");
  for (const char* format : {"/U", "/BL;80"}) {
    SCOPED_TRACE(format);
    Workspace workspace;
    const std::string tail = std::string("in.x12;/dev/null;") + format;
    const JobRun run = RunRecordedJob(tail);
    EXPECT_EQ(0, run.returnCode);
    Lines lines = {"Cleaning file in.x12 ==> /dev/null"};
    for (const std::string& line : ExpectedScanLines("in.x12")) lines.push_back(line);
    lines.push_back("Wrote  10 segments to ouput");
    EXPECT_EQ(ExpectedJobConsole(tail, lines, 0), run.console);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
  }
}

// One interchange holding one transaction set of `setSegments` segments
// (ST, REF..., SE), so that the job writes setSegments + 4 segments; "~"
// ends every segment.
std::string InterchangeWithSet(int setSegments) {
  std::string out = testsupport::MakeIsa() + "~GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010~";
  out += "ST*850*0001~";
  for (int i = 2; i < setSegments; ++i) out += "REF*ZZ*" + std::to_string(i) + "~";
  out += "SE*" + std::to_string(setSegments) + "*0001~GE*1*1~IEA*1*000000001~";
  return out;
}

TEST(RunJobTest, WroteLineShowsTheSegmentCount) {
  const std::string isa = testsupport::MakeIsa() + "~";
  const struct {
    std::string input;  // written as in.x12 and copied by "/W"
    std::string wroteLine;
    int32_t returnCode;
  } kCases[] = {
      {isa + "IEA*0*000000001~", "Wrote   2 segments to ouput", 1},
      {isa + "TA1*000000001*210101*1200*A*000~GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010~"
             "GE*0*1~IEA*1*000000001~",
       "Wrote   5 segments to ouput", 0},
      {InterchangeWithSet(341), "Wrote 345 segments to ouput", 0},
      {InterchangeWithSet(1230), "Wrote 1,234 segments to ouput", 0},
  };
  const std::string kTooFew =
      "Wrote less than 3 segments, input cannot contain any valid ANSI Interchanges";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.wroteLine);
    Workspace workspace;
    workspace.dir().Write("in.x12", c.input);
    const std::string tail = "in.x12;out.x12;/W";
    const JobRun run = RunRecordedJob(tail);
    Lines lines = {"Cleaning file in.x12 ==> out.x12"};
    for (const std::string& line : ExpectedScanLines("in.x12")) lines.push_back(line);
    lines.push_back(c.wroteLine);
    if (c.returnCode == 1) lines.push_back(kTooFew);
    EXPECT_EQ(ExpectedJobConsole(tail, lines, c.returnCode), run.console);
    EXPECT_EQ(c.returnCode, run.returnCode);
    // Too few segments make no output.
    EXPECT_EQ(c.returnCode == 0, fs::exists("out.x12"));
    if (c.returnCode == 0) {
      EXPECT_EQ(c.input, ReadFile("out.x12"));
    }
    EXPECT_EQ(kJobPauses, run.pauses);
    if (c.returnCode == 1) {
      EXPECT_EQ(ExpectedReport(TestProgramFileName(), tail, kTooFew, false),
                MaskReportClock(ReadFile(ErrorLogName)));
    } else {
      EXPECT_FALSE(fs::exists(ErrorLogName));
    }
  }
}

// A failed clean job: the driver adds nothing to its console lines and logs
// the description it left.
TEST(RunJobTest, CleanFileFailureIsReportedWithItsDescription) {
  const std::string noInterchange(150, 'j');
  const std::string kNoInterchange =
      "Error in Scan (101):" + scanengine::ScanStatusText(scanengine::StatusNoInterchange);
  // A GS inside a transaction set: status 110 at the offset of that GS.
  std::string nested = MakeInterchange(1, "~");
  const std::string gs = "GS*PO*SENDER*RECEIVER*20210101*1200*2*X*005010~";
  const size_t at = nested.find("SE*");
  nested.insert(at, gs);
  const int p = static_cast<int>(at);
  const std::string kNested =
      "Error in Scan (110):" + scanengine::ScanStatusText(scanengine::StatusGsNotAllowed);
  const std::string offset = std::to_string(p) + " (0x'" + Hex(p) + "')";
  // The interchange stands on one line.
  const std::string column = "At line 1, column " + std::to_string(p + 1);
  const struct {
    std::string name;
    std::string input;
    Lines lines;  // after "Cleaning file...", up to the end-of-job line
    std::string description;
  } kCases[] = {
      {"no interchange", noInterchange,
       {"Scan of file 'in.x12' complete with return code 101", kNoInterchange},
       kNoInterchange},
      {"misplaced GS", nested,
       {"Scan of file 'in.x12' complete with return code 110", kNested,
        "The invalid control segment was detected at file offset " + offset, column,
        "Data preceding error '" + nested.substr(at - 48, 48) + "'",
        "Data following error '" + nested.substr(at, 48) + "'"},
       kNested + ". File offset " + offset + "\r\n" + column},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Workspace workspace;
    workspace.dir().Write("in.x12", c.input);
    const std::string tail = "in.x12;out.x12";
    const JobRun run = RunRecordedJob(tail);
    Lines lines = {"Using default output format option '/U'", "Cleaning file in.x12 ==> out.x12",
                   "Cleaning file..."};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(ExpectedJobConsole(tail, lines, 1), run.console);
    EXPECT_EQ(1, run.returnCode);
    EXPECT_EQ(ExpectedReport(TestProgramFileName(), tail, c.description, false),
              MaskReportClock(ReadFile(ErrorLogName)));
    EXPECT_FALSE(fs::exists("out.x12"));
    EXPECT_EQ(c.input, ReadFile("in.x12"));
  }
}

// Names up to the platform's limit are used, a 300-byte one among them,
// not only the 259 characters of the job state; a longer one is refused with
// the message of its check.
TEST(RunJobTest, NamesUpToThePlatformLimit) {
  SKIP_UNLESS_POSIX("PATH_MAX");
  // A relative name of exactly `length` characters inside folders of 200
  // (each below the system's limit of 255 for one name).
  auto nameOfLength = [](size_t length, char fill) {
    std::string folder = "deep/";
    while (length - folder.size() > 250) folder += std::string(200, 'd') + "/";
    return folder + std::string(length - folder.size() - 4, fill) + ".x12";
  };
  const size_t tooLong = platform::MaxPathLength() + 1;
  const struct {
    size_t inputLength;   // 0: "in.x12"
    size_t outputLength;  // 0: "out.x12"
    bool accepted;
  } kCases[] = {
      {259, 0, true}, {260, 0, true}, {300, 0, true},    {tooLong, 0, false},
      {0, 259, true}, {0, 300, true}, {300, 300, true},  {0, tooLong, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.inputLength) + " " + std::to_string(c.outputLength));
    Workspace workspace;
    const std::string input = c.inputLength ? nameOfLength(c.inputLength, 'i') : "in.x12";
    const std::string output = c.outputLength ? nameOfLength(c.outputLength, 'o') : "out.x12";
    ASSERT_EQ(c.inputLength ? c.inputLength : 6, input.size());
    ASSERT_EQ(c.outputLength ? c.outputLength : 7, output.size());
    // The folders exist, so that only the length can refuse a name.
    for (const std::string& name : {input, output})
      if (fs::path(name).has_parent_path()) fs::create_directories(fs::path(name).parent_path());
    if (c.inputLength) WriteFile(input, Input());
    const std::string tail = input + ";" + output + ";/W";
    const JobRun run = RunRecordedJob(tail);
    if (c.accepted) {
      EXPECT_EQ(0, run.returnCode);
      EXPECT_EQ(MakeInterchange(2, "~"), ReadFile(output));
      continue;
    }
    const std::string message =
        (c.inputLength ? "Can't Find Input File '" + input + "'"
                       : "Invalid / unavailable output file path or filename '" + output + "'") +
        ": File name too long";
    // The description as the job keeps it: at most 511 characters.
    const std::string shown = message.substr(0, 511);
    EXPECT_EQ(1, run.returnCode);
    ASSERT_GE(run.console.size(), 2u);
    EXPECT_EQ(shown, run.console[run.console.size() - 2]);
    EXPECT_EQ(ExpectedReport(TestProgramFileName(), tail, shown, true),
              MaskReportClock(ReadFile(ErrorLogName)));
    std::error_code error;
    EXPECT_FALSE(fs::exists(output, error));
  }
}

TEST(RunJobTest, ExistingLogIsEmptiedAtTheStart) {
  SKIP_UNLESS_POSIX("the C library's words for errno values");
  const struct {
    const char* tail;
    int32_t returnCode;
  } kCases[] = {
      {"in.x12;out.x12;/W", 0},
      {"missing.x12;out.x12", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tail);
    Workspace workspace;
    workspace.dir().Write(ErrorLogName, ExpectedReport("segsweep", "old;run", "Old", true));
    const JobRun run = RunRecordedJob(c.tail);
    EXPECT_EQ(c.returnCode, run.returnCode);
    EXPECT_EQ(kJobPausesAfterEmptiedLog, run.pauses);
    const Lines banner = testsupport::ExpectedBannerLines();
    ASSERT_LE(banner.size(), run.console.size());
    EXPECT_EQ(banner, Lines(run.console.begin(), run.console.begin() + banner.size()))
        << "an emptied log is not reported";
    const std::string log = ReadFile(ErrorLogName);
    if (c.returnCode == 0) {
      EXPECT_TRUE(fs::exists(ErrorLogName));
      EXPECT_EQ("", log);
    } else {
      EXPECT_EQ(ExpectedReport(TestProgramFileName(), c.tail,
                               "Can't Find Input File 'missing.x12': No such file or directory",
                               true),
                MaskReportClock(log));
    }
  }
}

// Only a plain file counts as the log: a folder of that name is neither
// emptied (no pause) nor written.
TEST(RunJobTest, FolderNamedLikeTheLogIsLeftAlone) {
  SKIP_UNLESS_POSIX("the C library's words for errno values");
  Workspace workspace;
  fs::create_directory(ErrorLogName);
  const JobRun run = RunRecordedJob("missing.x12;out.x12");
  EXPECT_EQ(1, run.returnCode);
  EXPECT_EQ(kJobPauses, run.pauses);
  EXPECT_EQ(ExpectedJobConsole("missing.x12;out.x12",
                               {"Can't Find Input File 'missing.x12': No such file or directory"},
                               1),
            run.console);
  EXPECT_TRUE(fs::is_directory(ErrorLogName));
  EXPECT_TRUE(fs::is_empty(ErrorLogName));
}

// A log on a read-only file system cannot be emptied: the job says so,
// pauses as after emptying it, and goes on; its own report is lost.
TEST(RunJobTest, LogThatCannotBeEmptiedIsReported) {
  ScopedTempDir mount;
  const std::string folder = mount.File("ro");
  ScopedTmpfs tmpfs(folder, "1m");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  ScopedTempDir elsewhere;
  const std::string oldLog = ExpectedReport("segsweep", "old;run", "Old", true);
  WriteFile(folder + "/" + ErrorLogName, oldLog);
  WriteFile(folder + "/in.x12", Input());
  if (!tmpfs.MakeReadOnly()) GTEST_SKIP() << "cannot make the tmpfs read-only here";

  const std::string output = elsewhere.File("out.x12");
  const struct {
    std::string tail;
    int32_t returnCode;
    Lines lines;
  } kCases[] = {
      {"in.x12;" + output + ";/W", 0,
       {"Cleaning file in.x12 ==> " + output, "Cleaning file...",
        "Scan of file 'in.x12' complete with return code 0", "Wrote  10 segments to ouput"}},
      {"missing.x12;" + output,
       1,
       {"Can't Find Input File 'missing.x12': No such file or directory"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tail);
    ScopedCurrentDir cwd(folder);
    const JobRun run = RunRecordedJob(c.tail);
    Lines want = {"Cannot empty previous log file"};
    const Lines job = ExpectedJobConsole(c.tail, c.lines, c.returnCode);
    want.insert(want.end(), job.begin(), job.end());
    EXPECT_EQ(want, run.console);
    EXPECT_EQ(c.returnCode, run.returnCode);
    EXPECT_EQ(kJobPausesAfterEmptiedLog, run.pauses);
    EXPECT_EQ(oldLog, ReadFile(ErrorLogName));
  }
  EXPECT_EQ(MakeInterchange(2, "~"), ReadFile(output));
}

// The job's last console call is the close marker: swallowed when it is
// exactly "$CON:CLOSE", an ordinary line in any other spelling.
TEST(ConsoleTest, OnlyTheExactCloseMarkerIsSwallowed) {
  const Lines lines = testsupport::CapturedLines([] {
    platform::StdOut("$CON:CLOSE");
    platform::StdOut("$con:close");
    platform::StdOut("$CON:CLOSE ");
    platform::StdOut("");
  });
  EXPECT_EQ((Lines{"$con:close", "$CON:CLOSE ", ""}), lines);
}

TEST(CheckOutputPathTest, AcceptsWhatCanBeWrittenAndCreatesNothing) {
  SKIP_UNLESS_POSIX("symbolic links");
  const struct {
    const char* name;
    std::function<void()> setup;
    bool want;
    std::function<bool()> afterwards;  // true when the name is as it should be
  } kCases[] = {
      {"new.x12", [] {}, true, [] { return !fs::exists(fs::symlink_status("new.x12")); }},
      {"folder/new.x12", [] {}, true, [] { return !fs::exists("folder/new.x12"); }},
      {"old.x12", [] { WriteFile("old.x12", "kept"); }, true,
       [] { return ReadFile("old.x12") == "kept"; }},
      // A file found by the search is accepted at once: an empty one stays.
      {"empty.x12", [] { WriteFile("empty.x12", ""); }, true,
       [] { return fs::is_regular_file("empty.x12"); }},
      {"readonly.x12",
       [] {
         WriteFile("readonly.x12", "kept");
         fs::permissions("readonly.x12", fs::perms::owner_read);
       },
       true, [] { return ReadFile("readonly.x12") == "kept"; }},
      {"folder", [] {}, false, [] { return fs::is_directory("folder"); }},
      {"folder-link", [] {}, false, [] { return fs::is_directory("folder"); }},
      {"/dev/null", [] {}, true, [] { return fs::is_character_file("/dev/null"); }},
      {"fifo",
       [] { ASSERT_EQ(0, std::system("mkfifo fifo")); }, true,
       [] { return fs::is_fifo("fifo"); }},
      {"nodir/new.x12", [] {}, false, [] { return !fs::exists("nodir"); }},
      {"in.x12/new.x12", [] {}, false, [] { return ReadFile("in.x12") == Input(); }},
      {"", [] {}, false, [] { return true; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("name '") + c.name + "'");
    Workspace workspace;
    c.setup();
    EXPECT_EQ(c.want, CheckOutputPath(c.name));
    EXPECT_TRUE(c.afterwards());
  }
}

}  // namespace
}  // namespace jobcontrol
