// The console: the line writer every message goes through, the standard
// streams, the terminal's title and the key wait.
#ifndef SEGSWEEP_PLATFORM_CONSOLE_H_
#define SEGSWEEP_PLATFORM_CONSOLE_H_

#include <string>
#include <string_view>

#include "platform/file_lookup.h"

namespace platform {

// Writes `line` and CR LF to the console in one write; the line
// "$CON:CLOSE" is swallowed. The console is the standard output, or the
// standard error after SetConsoleToStandardError(true). When the standard
// output is closed or invalid, the controlling terminal stands in for it.
// On a terminal, control characters in the line (C0 other than TAB, CR and
// LF included; DEL; C1, raw or UTF-8 encoded) are written as \xHH, so that
// the bytes of a file name shown in a line can neither drive the terminal
// nor end the line and forge one of their own; elsewhere the bytes are
// written as they are. A message of two lines is printed with two calls.
// Failures are ignored: the line is lost.
void StdOut(std::string_view line);

// StdOut for text whose own line breaks are to be shown as line breaks, the
// bytes of an input around an error: CR and LF in it are written as they are
// also on a terminal, every other control character is escaped as StdOut
// escapes it.
void StdOutLines(std::string_view text);

// Sends the console lines to the standard error (true) or back to the
// standard output (false): for a job whose output is the standard output,
// so that its data is not mixed with them.
void SetConsoleToStandardError(bool toStandardError);

// Run once at process start: gives a closed standard output the controlling
// terminal (or /dev/null when there is none) and a closed standard error
// /dev/null, so that no file the program opens later can take their
// descriptors and receive console lines. The standard input is left as it is.
void ReserveStandardStreams();

// Why the standard output or error carries nothing to the caller: the
// system's text for a closed stream when it was closed when
// ReserveStandardStreams ran and a stand-in took its place; empty when it
// was open, and for the standard input.
std::string StandardStreamClosedReason(StandardStream stream);

// True when the standard error writes into the same file, pipe, socket or
// terminal as the standard output (as after 2>&1); false when either is
// closed.
bool StandardErrorIsStandardOutput();

// True when the standard stream `stream` is a terminal.
bool IsTerminal(StandardStream stream);

// True when a person reads the job at a console that the job's pauses are
// for: on Linux, the standard input and output are both terminals; on
// Windows, they are both the console, and that console was opened for this
// process alone (started from Explorer or a shortcut), so its window closes
// when the job ends.
bool InteractiveConsole();

// Sets the terminal's title to `title`, only when the console is a
// terminal: nothing is ever written into a redirected output. The first
// call keeps the title the terminal had (on xterm-like terminals by pushing
// it on the terminal's title stack), for RestoreConsoleTitle.
void SetConsoleTitle(std::string_view title);

// Gives the terminal back the title it had before the first
// SetConsoleTitle (popping the title stack); nothing when no title was set.
// Run once as the process ends, however it ends: also before EndBySignal.
void RestoreConsoleTitle();

// Waits for one key press on the terminal (no echo, no line editing; the
// terminal's mode is restored afterwards). Returns -1 at once when the
// standard input is closed; 0 after a key, at once when the standard input is
// not a terminal, at end of file, and when an interrupting signal ends the
// wait. A failed read prints "ReadConsoleInput Failed" and returns 0.
int WaitForKeyPress();

// Waits `milliseconds`, or less when a key is pressed on the terminal (the
// key is taken, not echoed) or an interrupting signal arrives or is pending.
// Where the standard input is no terminal it sleeps (Sleep).
void PauseUntilKey(int milliseconds);

// Sends every StdOut line (without its CR LF) to `capture` instead of the
// standard output; null restores the standard output. For tests.
using ConsoleCapture = void (*)(void* context, std::string_view line);
void SetConsoleCapture(ConsoleCapture capture, void* context);

// Writes one line and LF to standard error, unbuffered, escaped as StdOut
// escapes it when the standard error is a terminal. Used for notices that
// have no other place to go.
void WriteStandardError(std::string_view line);

// Writes `bytes` to standard error as they stand, unbuffered and without a
// line end: for a status line that redraws itself with its own control
// sequences. Failures are ignored.
void WriteStandardErrorRaw(std::string_view bytes);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_CONSOLE_H_
