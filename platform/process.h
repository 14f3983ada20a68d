// The process: sleeping, the executable's path, the local clock, and the
// signals that stop a job.
#ifndef SEGSWEEP_PLATFORM_PROCESS_H_
#define SEGSWEEP_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_error.h"

namespace platform {

// Suspends the thread for `milliseconds`, or less when a signal recorded by
// the interrupt handlers (below) arrives meanwhile or is already pending.
void Sleep(int milliseconds);

// Milliseconds on a clock that only goes forward, from an arbitrary start:
// for measuring how long something took.
uint64_t MonotonicMilliseconds();

// Run once at process start. The signals that would end the process and that
// someone sends to stop it (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1,
// SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGVTALRM, SIGPROF) no longer end it at
// once: the first of them is recorded (InterruptSignal) and the system calls
// it meets fail with EINTR instead of restarting, so that the job can stop
// at its next safe point, remove what it must and then end by the signal
// (EndBySignal). The SIGPIPE that a write into a pipe or socket without a
// reader raises is no such signal: that write fails with EPIPE and the job
// goes on to deal with it; only a SIGPIPE sent by another process counts. A
// signal that the process inherited as ignored (nohup, a background job of a
// script) stays ignored. SIGXFSZ is ignored, so that a file-size limit fails
// the write with EFBIG like a full disk.
void InstallInterruptHandlers();

// The number of the first interrupting signal received, or 0.
int InterruptSignal();

// "interrupted by signal N (SIGNAME)", the words a failure caused by signal
// `signal` is reported in; the name only for the signals above.
std::string InterruptionText(int signal);

// The failure a call that signal `signal` stopped reports: its words are
// InterruptionText, its number 0, as the signal is no failure of the
// system's.
inline SystemError InterruptionError(int signal) {
  return SystemError{0, InterruptionText(signal)};
}

// What signal `signal` is called in the line "Job interrupted by ...":
// "SIGINT" for the signals above ("signal N" for another); on Windows
// "Ctrl-C", "Ctrl-Break" or "the closing of the console".
std::string InterruptionName(int signal);

// The signal a process ends by when the pipe it writes into loses its
// reader (SIGPIPE), as the other programs of a pipeline end.
int BrokenPipeSignal();

// Ends the process by `signal` with its default action, so that the parent
// (a shell, a loop, xargs) sees that the job was interrupted; no core file
// is written, even for a signal whose default action dumps one. Does not
// return.
[[noreturn]] void EndBySignal(int signal);

// Raises the number of files this process may have open at once to the
// most the system lets it have (the soft limit up to the hard one), and
// returns that number; 0 where the system sets no such number per process
// (Windows: handles are bounded by memory only).
uint64_t RaiseOpenFileLimit();

// The number of files this process has open now; 0 where it cannot be
// told.
uint64_t OpenFileCount();

// The program's arguments as UTF-8 texts, the program's name first. On
// Linux, `argv` as it stands: the shell has expanded any wildcards. On
// Windows, the command line as the system holds it (UTF-16), split as the C
// runtime splits it; and since cmd expands no wildcards, an argument with "*"
// or "?" in its last part that is no option (it begins with neither "-" nor,
// at three characters or fewer, "/") becomes the names of the files it
// matches, in name order, or stays as it is when it matches none.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The quote character that keeps a text with blanks or ";" one word in this
// system's usual shell: ' on POSIX systems, " on Windows.
char ShellQuote();

// The value of the environment variable `name`; empty when it is unset.
std::string EnvironmentVariable(const char* name);

// The full path of the running executable; empty when unknown.
std::string ExecutablePath();

// The process's memory in bytes as the system accounts for it, 0 where it
// keeps no such account: the anonymous memory resident now (heap, stacks;
// no mapped file), and the peak of all resident memory, mapped files
// included, since the start or the last ResetPeakResident.
uint64_t AnonymousResidentBytes();
uint64_t PeakResidentBytes();
// Starts the peak afresh from what is resident now; false where the system
// cannot.
bool ResetPeakResident();

// The processor time, user and system together, in seconds: what this
// process has used so far, and what its children that it has waited for
// have used; 0 where the system keeps no such account.
double ProcessCpuSeconds();
double ChildrenCpuSeconds();

// The local date as MM-DD-YYYY and time as HH:MM:SS, read one after the
// other.
std::string LocalDateText();
std::string LocalTimeText();

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_PROCESS_H_
