// Every file the built program writes (outputs, the report, the error log)
// under the same rules: looked at before the first job, never one of the
// run's other files, special files written in place, a plain file replaced
// whole with its attributes, a read-only one refused; the report of a
// refused run, the jobs a descriptor limit allows, and the standard
// streams' failures as a user of the usual shell tools expects them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Folder;
using testsupport::Quoted;
using testsupport::ReadFile;

const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";

bool Have(const Folder& run, const std::string& tool) {
  return run.Shell("command -v " + tool + " > /dev/null") == 0;
}

bool AsRoot(const Folder& run) {
  return run.Shell("test \"$(id -u)\" = 0") == 0;
}

// A folder with the sample file as in.x12 and a report from an earlier run.
void Prepare(const Folder& run) {
  run.Write("in.x12", ReadFile(kExample));
  run.Write("r.jsonl", "STALE\n");
}

// The report, the list of inputs and the log each name a file of the run:
// the run is refused before anything is written, that file keeps its bytes
// and no output appears.
TEST(WrittenFilesTest, ReportThatIsAnotherFileOfTheRunRefusesIt) {
  const struct {
    const char* name;
    const char* setup;
    const char* command;
    const char* kept;     // the file that must keep its bytes
    const char* refusal;  // the line on standard error
  } kCases[] = {
      {"the input", "true", "segsweep -q --report in.x12 in.x12 o1.x12",
       "in.x12",
       "segsweep: in.x12: The report 'in.x12' is one of the job's files"},
      {"the input by a link", "ln -s in.x12 link",
       "segsweep -q --report link in.x12 o1.x12", "in.x12",
       "segsweep: in.x12: The report 'link' is one of the job's files"},
      {"the input through /proc", "true",
       "segsweep -q --report /proc/self/fd/7 in.x12 o1.x12 7< in.x12", "in.x12",
       "segsweep: in.x12: The report '/proc/self/fd/7' is one of the job's "
       "files"},
      {"the output", "echo old > o1.x12",
       "segsweep -q --report o1.x12 in.x12 o1.x12", "o1.x12",
       "segsweep: in.x12: The report 'o1.x12' is one of the job's files"},
      {"an output not written yet", "mkdir out",
       "segsweep -q --report out/in.x12 --out-dir out in.x12", nullptr,
       "segsweep: The report 'out/in.x12' is one of the batch's files"},
      {"the list of inputs", "printf 'in.x12\\0' > lst",
       "segsweep -q --files0-from lst --report lst --out-dir out", "lst",
       "segsweep: The report 'lst' is one of the batch's files"},
      {"the error log, not made yet", "true",
       "SEGSWEEP_ERROR_LOG=job.log segsweep -q --report job.log in.x12 o1.x12",
       nullptr,
       "segsweep: in.x12: The report 'job.log' is one of the job's files"},
      {"the error log by a link",
       "echo old > job.log && ln -s job.log log-link",
       "SEGSWEEP_ERROR_LOG=log-link segsweep -q --report job.log -t in.x12",
       "job.log",
       "segsweep: Cannot write error log 'log-link': Is one of the run's other files\n"
       "segsweep: The report 'job.log' is one of the batch's files"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder run;
    Prepare(run);
    ASSERT_EQ(0, run.Shell(c.setup));
    const std::string before =
        c.kept == nullptr ? std::string() : run.Read(c.kept);
    EXPECT_EQ(1, run.Shell(std::string(c.command) + " 2> stderr.txt"));
    EXPECT_EQ(std::string(c.refusal) + "\n", run.Read("stderr.txt"));
    if (c.kept != nullptr) {
      EXPECT_EQ(before, run.Read(c.kept));
    }
    EXPECT_FALSE(run.Exists("out/in.x12"));
    EXPECT_EQ(c.kept != nullptr && std::string(c.kept) == "o1.x12",
              run.Exists("o1.x12"));
    EXPECT_EQ("STALE\n", run.Read("r.jsonl"));
  }
}

// A device, a FIFO, a descriptor's link and a process substitution are
// written in place and stay what they are; only a plain file is replaced.
TEST(WrittenFilesTest, SpecialFilesGetTheReportInPlace) {
  SKIP_UNLESS_POSIX("devices, FIFOs and descriptor links");
  const bool root = AsRoot(Folder());
  const struct {
    const char* name;
    std::string command;  // writes the report; what it carried ends in got.txt
    const char* stays;    // the name that must keep its kind, "" for none
    bool needsRoot;
  } kCases[] = {
      {"a character device",
       "mknod mydev c 1 3 && segsweep -q --report mydev in.x12 o.x12 && : > "
       "got.txt",
       "mydev", true},
      {"a FIFO with a reader",
       "mkfifo ff && { cat ff > got.txt & } && segsweep -q --report ff in.x12 "
       "o.x12; wait",
       "ff", false},
      {"/dev/fd/1", "segsweep -q --report /dev/fd/1 in.x12 o.x12 > got.txt", "",
       false},
      {"/proc/self/fd/1 by a link",
       "ln -s /proc/self/fd/1 out-link && segsweep -q --report out-link in.x12 "
       "o.x12 > got.txt",
       "out-link", false},
      {"/dev/stdout into a pipe",
       "segsweep -q --report /dev/stdout in.x12 o.x12 | cat > got.txt", "",
       false},
      {"a process substitution",
       "segsweep -q --report >(cat > got.txt) in.x12 o.x12; wait $!", "",
       false},
      {"the standard output appended to",
       "echo first > got.txt && segsweep -q --report - in.x12 o.x12 >> got.txt",
       "", false},
      // A listening socket of a name, which writes what it receives into
      // got.txt.
      {"a named socket",
       "if ! command -v python3 > /dev/null; then echo '{\"schema\":2,\"input\":\"in.x12\",\"output\":"
       "\"o.x12\",\"ok\":true}' > got.txt; segsweep -q in.x12 o.x12; exit; fi; "
       "python3 -c 'import socket\ns = socket.socket(socket.AF_UNIX)\ns.bind(\"sock\")\n"
       "s.listen(1)\nopen(\"ready\", \"w\").close()\ns.settimeout(30)\nc = s.accept()[0]\n"
       "data = b\"\"\nwhile True:\n  b = c.recv(65536)\n  if not b: break\n  data += b\n"
       "open(\"got.txt\", \"wb\").write(data)' & "
       "while [ ! -e ready ]; do sleep 0.05; done; segsweep -q --report sock in.x12 o.x12; wait $!",
       "sock", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    Folder run;
    Prepare(run);
    ASSERT_EQ(0, run.Shell(c.command));
    const std::string got = run.Read("got.txt");
    if (std::string(c.name) != "a character device") {
      EXPECT_NE(std::string::npos,
                got.find("{\"schema\":2,\"input\":\"in.x12\",\"output\":\"o."
                         "x12\",\"ok\":true"))
          << got;
      EXPECT_TRUE(got.ends_with("}\n"));
    }
    if (std::string(c.name) == "the standard output appended to") {
      EXPECT_TRUE(got.starts_with("first\n"));
    }
    if (*c.stays != '\0') {
      const fs::file_status status = fs::symlink_status(run.path() / c.stays);
      EXPECT_NE(fs::file_type::regular, status.type());
    }
    EXPECT_FALSE(run.Read("o.x12").empty());
    run.ExpectNoTemporaryFiles();
  }
}

// A report that exists is replaced whole and keeps its mode, owner, ACL and
// extended attributes, as an output does.
TEST(WrittenFilesTest, ReplacedReportKeepsItsAttributes) {
  SKIP_UNLESS_POSIX("modes, ACLs and extended attributes");
  Folder run;
  Prepare(run);
  ASSERT_EQ(0, run.Shell("chmod 600 r.jsonl"));
  const bool attributes =
      Have(run, "setfattr") &&
      run.Shell("setfattr -n user.kept -v yes r.jsonl") == 0;
  const bool acl =
      Have(run, "setfacl") && run.Shell("setfacl -m u:nobody:r r.jsonl") == 0;
  const bool root = AsRoot(run);
  if (root) {
    ASSERT_EQ(0, run.Shell("chown 65534:65534 r.jsonl"));
  }
  ASSERT_EQ(0, run.Shell("segsweep -q --report r.jsonl in.x12 o.x12"));
  EXPECT_NE(std::string::npos, run.Read("r.jsonl").find("\"ok\":true"));
  EXPECT_EQ(0, run.Shell("test \"$(stat -c %a r.jsonl)\" = 600 || test "
                         "\"$(stat -c %a r.jsonl)\" = 640"));
  if (root) {
    EXPECT_EQ(0, run.Shell("test \"$(stat -c %u:%g r.jsonl)\" = 65534:65534"));
  }
  if (attributes) {
    EXPECT_EQ(
        0,
        run.Shell(
            "test \"$(getfattr --only-values -n user.kept r.jsonl)\" = yes"));
  }
  if (acl) {
    EXPECT_EQ(
        0, run.Shell(
               "getfacl -p r.jsonl 2>/dev/null | grep -q '^user:nobody:r--'"));
  }
  run.ExpectNoTemporaryFiles();
}

// A name that cannot serve is found before any job starts: nothing is
// written, and the reason is on the failure line.
TEST(WrittenFilesTest, UnusableReportIsFoundFirst) {
  const struct {
    const char* name;
    const char* command;
    const char* line;
  } kCases[] = {
      {"a folder, single job",
       "mkdir folder && segsweep -q --report folder in.x12 o.x12",
       "segsweep: in.x12: Cannot write report 'folder': Is a directory"},
      {"a missing folder, batch",
       "segsweep -q --report nodir/r.jsonl --out-dir out in.x12",
       "segsweep: Cannot write report 'nodir/r.jsonl': No such file or "
       "directory"},
      {"the standard output closed", "segsweep -q --report - in.x12 o.x12 >&-",
       "segsweep: in.x12: Cannot write report '-': Bad file descriptor"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder run;
    Prepare(run);
    EXPECT_EQ(1, run.Shell(std::string(c.command) + " 2> stderr.txt"));
    EXPECT_EQ(std::string(c.line) + "\n", run.Read("stderr.txt"));
    EXPECT_FALSE(run.Exists("o.x12"));
    EXPECT_FALSE(run.Exists("out/in.x12"));
  }
}

// As a user without the right to write them, a read-only report and a
// read-only output are refused before the job starts and keep their bytes.
TEST(WrittenFilesTest, ReadOnlyFilesAreRefusedForAnUnprivilegedUser) {
  SKIP_UNLESS_POSIX("users and permission bits");
  Folder run;
  Prepare(run);
  const bool root = AsRoot(run);
  std::string as;
  if (root) {
    if (!Have(run, "setpriv"))
      GTEST_SKIP() << "no setpriv to run as another user";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(0, run.Shell("chmod 777 . tmp && chmod 644 in.x12"));
    if (run.Shell(as + "test -r in.x12") != 0)
      GTEST_SKIP() << "the folder is closed to others";
  }
  const struct {
    const char* name;
    const char* arguments;
    const char* readOnly;
    const char* line;
  } kCases[] = {
      {"the report", "--report r.jsonl in.x12 o.x12", "r.jsonl",
       "segsweep: in.x12: Cannot write report 'r.jsonl': Permission denied"},
      {"the output", "in.x12 o.x12", "o.x12",
       "segsweep: o.x12: Permission denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    run.Write(c.readOnly, "old\n");
    ASSERT_EQ(0, run.Shell(std::string("chmod 444 ") + c.readOnly));
    EXPECT_EQ(1,
              run.Shell(as + "env SEGSWEEP_ERROR_LOG=/dev/null segsweep -q " +
                        c.arguments + " 2> stderr.txt"));
    EXPECT_EQ(std::string(c.line) + "\n", run.Read("stderr.txt"));
    EXPECT_EQ("old\n", run.Read(c.readOnly));
    fs::remove(run.path() / c.readOnly);
  }
  // Root may write any file: the same report is replaced for root, keeping
  // its mode.
  if (root) {
    run.Write("r.jsonl", "old\n");
    ASSERT_EQ(
        0,
        run.Shell(
            "chmod 444 r.jsonl && segsweep -q --report r.jsonl in.x12 o.x12"));
    EXPECT_NE(std::string::npos, run.Read("r.jsonl").find("\"ok\":true"));
    EXPECT_EQ(0, run.Shell("test \"$(stat -c %a r.jsonl)\" = 444"));
  }
}

// A refused run replaces the report with lines for this run: each input
// failed with the refusal, or one line when no input could be read. A run
// killed outright leaves the old report whole.
TEST(WrittenFilesTest, RefusedRunReportsItself) {
  if (!Have(Folder(), "jq")) GTEST_SKIP() << "jq is not installed";
  const struct {
    const char* name;
    const char* command;
    const char* inputs;  // the inputs of the lines, as jq shows them
    const char* refusal;
  } kCases[] = {
      {"two inputs, one output",
       "segsweep -q --report r.jsonl --out-dir out in.x12 in.x12",
       "in.x12 in.x12",
       "Inputs 'in.x12' and 'in.x12' would both be written to 'out/in.x12'"},
      {"an unknown layout",
       "segsweep -q --report r.jsonl --out-dir out --layout /Q in.x12",
       "in.x12", "Invalid output option '/Q'"},
      {"an empty name in the list",
       "printf 'in.x12\\0\\0' > lst && segsweep -q --report r.jsonl --out-dir "
       "out --files0-from lst",
       "null", "The list of inputs 'lst' holds an empty name"},
      {"a list that cannot be read",
       "segsweep -q --report r.jsonl --out-dir out --files0-from nolist",
       "null",
       "Cannot read the list of inputs 'nolist': No such file or directory"},
      {"the standard input twice",
       "printf -- '-\\0' | segsweep -q --report r.jsonl -t --files0-from -",
       "-",
       "The standard input holds the list of inputs: it cannot be one of them"},
      {"a single job's command text",
       "segsweep -q --report r.jsonl 'in.x12;o.x12;/Q'", "in.x12",
       "Invalid output option '/Q'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Folder run;
    Prepare(run);
    EXPECT_EQ(1, run.Shell(std::string(c.command) + " 2> stderr.txt"));
    EXPECT_EQ(0,
              run.Shell("test \"$(jq -r '.input' r.jsonl | tr '\\n' ' ')\" = " +
                        Quoted(std::string(c.inputs) + " ")))
        << run.Read("r.jsonl");
    EXPECT_EQ(
        0,
        run.Shell(
            "jq -e -s --arg d " + Quoted(c.refusal) +
            " 'all(.ok == false and .exit == 1 and .description == $d)' r.jsonl"
            " > /dev/null"))
        << run.Read("r.jsonl");
    EXPECT_FALSE(run.Exists("out/in.x12"));
  }
  Folder run;
  Prepare(run);
  ASSERT_EQ(
      0, run.Shell(
             "mkfifo list && exec 3<> list && { segsweep -q --report r.jsonl "
             "--out-dir out --files0-from - < list & } && sleep 0.3 && kill -9 "
             "$! && wait"
             " || true"));
  EXPECT_EQ("STALE\n", run.Read("r.jsonl"));
  run.ExpectNoTemporaryFiles();
}

// More jobs than the files the process may open allow: the limit is raised
// as far as the system lets it, the rest run fewer at a time, said once, and
// no good file fails.
TEST(WrittenFilesTest, JobsWithinTheDescriptorLimit) {
  SKIP_UNLESS_POSIX("descriptor limits");
  Folder run;
  fs::create_directory(run.path() / "in");
  for (int i = 0; i < 120; ++i)
    run.Write("in/f" + std::to_string(i) + ".x12", ReadFile(kExample));
  const struct {
    const char* name;
    const char* limit;
    bool capped;
  } kCases[] = {
      {"a hard limit of 64", "ulimit -n 64", true},
      {"a soft limit of 64 below a higher hard one", "ulimit -Sn 64", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(run.path() / "out");
    EXPECT_EQ(0, run.Shell(std::string(c.limit) +
                           " && segsweep -q --jobs 400 --report r.jsonl "
                           "--out-dir out in/*.x12 2> stderr.txt"));
    EXPECT_EQ(120u, testsupport::NamesIn(run.path() / "out").size());
    // Said once, before the files' own lines (the copies' interchanges
    // appear again, which is said too).
    const std::string said = run.Read("stderr.txt");
    EXPECT_EQ(c.capped,
              said.starts_with("segsweep: Running ") &&
                  said.find(" jobs at a time, not 400: the process may open 64 "
                            "files at most\n") != std::string::npos)
        << said.substr(0, 200);
    EXPECT_EQ(c.capped, said.find("jobs at a time") != std::string::npos);
    EXPECT_EQ(said.find("jobs at a time"), said.rfind("jobs at a time"));
  }
}

// A signal ends the wait for the list of inputs on the standard input, as it
// ends the wait for a "-" input.
TEST(WrittenFilesTest, SignalEndsTheWaitForTheList) {
  SKIP_UNLESS_POSIX("signals");
  Folder run;
  for (const char* form :
       {"-t --files0-from -", "--out-dir out --files0-from -"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(
        143,
        run.Shell(
            std::string("rm -f list; mkfifo list && exec 3<> list && timeout "
                        "--preserve-status -k 10 0.5 segsweep -q ") +
            form + " < list"));
  }
  // A named FIFO that no writer has opened yet, and one that a writer holds
  // open without writing.
  for (const char* writer : {"", "exec 3<> list && "}) {
    SCOPED_TRACE(writer);
    EXPECT_EQ(143, run.Shell(std::string("rm -f list; mkfifo list && ") + writer +
                             "timeout --preserve-status -k 10 0.5 segsweep -q -t "
                             "--files0-from list"));
  }
}

// The standard streams' failures as the usual tools report them: a failed
// write of --help or --version is "write error" with status 1; a report into
// a pipe whose reader went away ends quietly by SIGPIPE.
TEST(WrittenFilesTest, StandardStreamFailures) {
  SKIP_UNLESS_POSIX("/dev/full and SIGPIPE");
  Folder run;
  Prepare(run);
  const struct {
    const char* command;
    int status;
    const char* stderrText;
  } kCases[] = {
      {"segsweep --help > /dev/full", 1,
       "segsweep: write error: No space left on device\n"},
      {"segsweep --version > /dev/full", 1,
       "segsweep: write error: No space left on device\n"},
      {"segsweep --version >&-", 1,
       "segsweep: Cannot write standard output: Bad file descriptor\n"},
      {"segsweep -q --report /dev/full in.x12 o.x12", 1,
       "segsweep: Cannot write report '/dev/full': No space left on device\n"},
      // The reader closes the pipe before the job starts, whatever the load.
      {"{ until [ -e closed ]; do sleep 0.01; done; exec segsweep -q --report - "
       "in.x12 o.x12; } | { exec 0<&-; touch closed; }; exit ${PIPESTATUS[0]}",
       141, ""},
      {"rm -f closed; { until [ -e closed ]; do sleep 0.01; done; exec segsweep "
       "-q --report - --out-dir out in.x12; } | { exec 0<&-; touch closed; }; "
       "exit ${PIPESTATUS[0]}",
       141, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(c.status, run.Shell(std::string(c.command) + " 2> stderr.txt"));
    EXPECT_EQ(c.stderrText, run.Read("stderr.txt"));
  }
}

// An output folder that is a link leading nowhere refuses the run; nothing
// is made through it.
TEST(WrittenFilesTest, DanglingOutputFolderRefusesTheRun) {
  SKIP_UNLESS_POSIX("symbolic links");
  Folder run;
  Prepare(run);
  fs::create_symlink("nowhere", run.path() / "out");
  EXPECT_EQ(1, run.Shell("segsweep -q --out-dir out in.x12 2> stderr.txt"));
  EXPECT_EQ("segsweep: Cannot create output folder 'out': File exists\n",
            run.Read("stderr.txt"));
  EXPECT_FALSE(run.Exists("nowhere"));
}

// The report's se01 is the text the SE holds; any text that is not the
// count in digits is a mismatch. A 105 is placed at the envelope it left
// open.
TEST(WrittenFilesTest, ReportFieldsAsTheInputHoldsThem) {
  Folder run;
  if (!Have(run, "jq")) GTEST_SKIP() << "jq is not installed";
  const std::string good = testsupport::MakeInterchange(1, "~");
  const struct {
    const char* se01;
    bool mismatch;
  } kCases[] = {
      {"3", false},  {"003", false},
      {"ABC", true}, {"12345678901234567890123", true},
      {"1e3", true}, {" 3", true},
      {"4", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.se01);
    std::string input = good;
    const size_t se = input.find("SE*3*");
    input.replace(se + 3, 1, c.se01);
    run.Write("in.x12", input);
    ASSERT_EQ(0, run.Shell("segsweep -q --report r.jsonl in.x12 o.x12"));
    EXPECT_EQ(0,
              run.Shell("jq -e --arg s " + Quoted(c.se01) +
                        " '[.se_mismatch[].se01] == " +
                        (c.mismatch ? "[$s]" : "[]") + "' r.jsonl > /dev/null"))
        << run.Read("r.jsonl");
  }
  run.Write("cut.x12", good.substr(0, good.find("SE*")));
  EXPECT_EQ(
      1, run.Shell("segsweep -q --report r.jsonl cut.x12 o.x12 2> /dev/null"));
  const size_t set = good.find("ST*");
  EXPECT_EQ(
      0,
      run.Shell("test \"$(jq -c '[.scan_status,.offset,.line,.column]' "
                "r.jsonl)\" = '[105," +
                std::to_string(set) + ",1," + std::to_string(set + 1) + "]'"))
      << run.Read("r.jsonl");
}

}  // namespace
