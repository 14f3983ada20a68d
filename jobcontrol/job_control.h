// The segsweep program: the command line, its checks, the job that calls the
// clean job, the console report, the error log, the banner and the usage
// text. Only this layer decides the exit code.
#ifndef SEGSWEEP_JOBCONTROL_JOB_CONTROL_H_
#define SEGSWEEP_JOBCONTROL_JOB_CONTROL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/job_request.h"
#include "platform/file_lookup.h"
#include "platform/output_file.h"
#include "writer/writer.h"

namespace jobcontrol {

// The error log, in the current directory, unless the environment variable
// ErrorLogVariable names another file for the job.
inline constexpr const char* ErrorLogName = "SEGSWEEP_ERROR_LOG.TXT";
inline constexpr const char* ErrorLogVariable = "SEGSWEEP_ERROR_LOG";

// The name of the error log of this job: the value of SEGSWEEP_ERROR_LOG when
// it is set and not empty, else ErrorLogName.
std::string ErrorLogPath();

// The waits of a job, replaceable so that tests need not sleep or wait for a
// key. A null hook, or null hooks, use the real pause, key wait and test.
struct JobHooks {
  void (*sleep)(int milliseconds);
  int (*waitForKeyPress)();
  // Whether someone watches at a terminal: the pauses and the help
  // request's key wait are taken only then. The real test asks whether the
  // standard input and output are both terminals; batch runs, pipes and
  // redirections never pause or wait.
  bool (*interactive)();
};

// How a run talks to the user, from the options before the command text.
struct JobSettings {
  // No banner, no pauses, no progress (unless `progress`) and nothing on
  // success; a failure is one line on standard error that places it as
  // compilers do ("segsweep: bad.x12:27:1: GS segment not allowed here (scan
  // status 110, file offset 785)", "segsweep: nosuch.x12: No such file or
  // directory"), and the notices that the output differs from the input
  // one line each.
  bool quiet = false;
  // No pauses, even at a terminal.
  bool noPause = false;
  // The progress line on standard error from the start, wherever it goes
  // (without it: only on a terminal, once a job has run for a second).
  bool progress = false;
  // A single job's report (--report): its JSON line written there ("-": the
  // standard output, the console then on standard error).
  std::string report;
  // --strict: a trailer that disagrees with what it closes, or an
  // interchange seen before in the run, fails the job (125 to 129) instead
  // of being rebuilt or told.
  bool strict = false;
  // --no-sync: outputs are not flushed to the device before they take their
  // names (see platform::OutputFile::SetFlushed).
  bool noSync = false;
  // Said after the failure when the input is not found: how to write a
  // command text whose words, joined, named no file (HintForOperands).
  std::string hint;
};

// What the program's arguments ask for. Options are recognised anywhere
// before "--", GNU style (with POSIXLY_CORRECT set and not empty: only
// before the first operand); "-", the help requests "-H", "-h" and "-?" and
// a one-word command text beginning "-;" are operands; every other argument
// that begins with "-" is an option, short ones bundled ("-qt"), long ones
// by their name or an unambiguous beginning of it ("--qu").
struct ProgramOptions {
  JobSettings settings;
  bool test = false;     // -t, --test: check each operand as an input, write nothing
  bool help = false;     // --help
  bool version = false;  // --version
  // The batch form: each operand cleaned into outDir (--out-dir DIR), in
  // `layout` (--layout, as the command text writes it: "/B;80", "/B:80";
  // empty for /U), keeping the operand's relative path under outDir with
  // keepPaths (--keep-paths), `jobs` at a time (--jobs N; 0: one per
  // processor).
  std::string outDir;
  std::string layout;
  bool keepPaths = false;
  int32_t jobs = 0;
  // --split LEVEL ("interchange", "group" or "set"): each input written
  // into outDir as pieces, each a complete interchange; empty for none.
  std::string split;
  // --report FILE ("-": the standard output): a JSON line per input.
  std::string report;
  // --files0-from FILE ("-": the standard input): more inputs, each name
  // ended by a NUL.
  std::string files0From;
  std::vector<std::string> operands;
  // For arguments that cannot run (an unknown option): the line that says
  // why; empty otherwise.
  std::string refusal;
};

// Reads the program's arguments (argv[0] is the program) into options.
// Looks at no file.
ProgramOptions ParseArguments(int argc, const char* const* argv);

// Runs what `options` ask for and returns the exit code: the full usage
// (--help) or the version (--version) on standard output with 0, without
// waiting for a key or touching the error log (a standard output that was
// closed when the process started gets no answer: "Cannot write standard
// output: " and the system's reason go to standard error, and 1); a refusal
// on standard error with 1; else RunBatch or RunJob. 128 + N for a run
// that signal N stopped: the caller then ends the process by that signal.
int32_t RunProgram(const ProgramOptions& options, const JobHooks* hooks = nullptr);

// The command tail from the operands: none gives an empty tail; one is the
// tail as it stands; several are joined with ";" when none holds a ";",
// else with single blanks.
std::string CommandTailFromOperands(const std::vector<std::string>& operands);

// For operands that were joined with blanks (some hold ";") into a tail
// whose input names no file, while their items taken apart (every operand
// split at ";") would name an existing file or "-": the line that says how
// to write them, either way. Empty otherwise. Looks up the two input names.
std::string HintForOperands(const std::vector<std::string>& operands);

// Runs one job for `commandTail` (input;output[;option[;length]] or a help
// request), printing every step with StdOut. Returns 0 for a help request or
// a job that wrote 3 or more segments, else 1; a failure is also reported in
// the error log, and a job that writes fewer than 3 segments leaves no
// output (an old one as it was). A job stopped by an interrupting signal N (see
// platform::InstallInterruptHandlers) is a failure that returns 128 + N; the
// caller then ends the process by that signal. So is a help request whose
// key wait a signal ends. A signal that comes once the output is complete,
// in the final pause, only ends that pause.
int32_t RunJob(const std::string& commandTail, const JobHooks* hooks = nullptr,
               const JobSettings& settings = {});

// Runs the batch form: each input (the operands, then the names that
// options.files0From holds) a job of its own, cleaned into options.outDir
// (or, with options.test, checked and not written), options.jobs at a time.
// Nothing starts when an input cannot be taken (the standard input, a name
// that --keep-paths refuses, two inputs with one output, an input inside
// the output folder); the error log is emptied once and gets a report per
// failed file. Says one line per file as it ends and a last line with the
// counts (with settings.quiet: only the failures, on standard error), and
// writes options.report when asked. Returns 0 when every file succeeded, 1
// otherwise, 128 + N when signal N stopped the run (its running jobs
// stopped, their temporary files removed, the report holding the files
// done before the first that was not).
int32_t RunBatch(const ProgramOptions& options, const JobHooks* hooks = nullptr);

// True when `name` can serve as the output: an existing plain file (even a
// read-only one), an existing device or FIFO (used as it is), or a name in
// a folder where this process may create files. False for a directory or an
// unusable path. Nothing is created.
bool CheckOutputPath(const std::string& name);

// The error log of a run: the file ErrorLogPath() names, looked at once
// when the run starts, as every file the program writes is
// (platform::OutputFile): a link that stands there then is followed once,
// one planted later never is; a device, FIFO or socket is written in place,
// a plain file appended to. A log that is one of the run's files (its
// inputs, outputs, report, list of inputs) is never emptied or written.
struct ErrorLog {
  platform::OutputFile file;
  bool isRunFile = false;
};

// Prepares *log for a run whose files are `runFiles` (platform::SameFile).
void PrepareErrorLog(const std::vector<platform::FileIdentity>& runFiles, ErrorLog* log);

// Empties an existing plain log in place and then pauses 500 ms (unless
// `pause` is false); prints "Cannot empty previous log file" when it
// cannot. Does nothing when there is no plain log, or it is one of the
// run's files. Without `log`: the log as PrepareErrorLog finds it for a run
// of no files.
void ResetErrorLog(const JobHooks* hooks, const ErrorLog& log, bool pause = true);
void ResetErrorLog(const JobHooks* hooks = nullptr);

// Appends the report of a failed job to the error log, creating it when
// missing: header line with date and time, the command line, the
// description (a CR LF inside makes two lines), the "File Error is" line when
// `fileErrorFlag` is 1, the return code and the end line. The report is
// written in one append, so reports of jobs that share a log never mix;
// safe to call from several threads with one `log`. A log that cannot be
// written loses the report; standard error then names the log and the
// reason ("segsweep: Cannot write error log '<name>': <reason>"), and
// nothing else changes. Without `log`: as ResetErrorLog.
void AppendErrorReport(const std::string& programFileName, const std::string& commandTail,
                       const std::string& errorDescription, int fileErrorFlag,
                       int32_t returnCode, const ErrorLog& log);
void AppendErrorReport(const std::string& programFileName, const std::string& commandTail,
                       const std::string& errorDescription, int fileErrorFlag,
                       int32_t returnCode);

// Prints an empty line, the banner line (also the terminal's title), three
// notice lines and the engine version line.
void ShowBanner();

// The banner line and the engine version line, as --version shows them,
// each ended by LF.
std::string VersionText();

// The program version as the banner shows it: " 1.3.0" for 1.3.0.0.
std::string GetProgramVersion();

// Prints the usage text with `programFileName` and the item separator.
void ShowUsage(const std::string& programFileName, std::string_view separator);

// The whole usage, as --help shows it: every command form, the options
// grouped by the form they belong to (from the option table) with an
// example each, the layouts, the environment, the exit status and the log.
// Lines end with LF and fit 79 columns (with a program name of that size).
std::string HelpText(const std::string& programFileName);

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_JOB_CONTROL_H_
