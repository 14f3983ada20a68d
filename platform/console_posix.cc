// POSIX implementation of the console part of the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/console_text.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace platform {
namespace {

ConsoleCapture consoleCapture = nullptr;
void* consoleCaptureContext = nullptr;

}  // namespace

void SetConsoleCapture(ConsoleCapture capture, void* context) {
  consoleCapture = capture;
  consoleCaptureContext = context;
}

namespace {

std::mutex consoleLock;
int terminalFd = -1;
// The standard streams (by number) that ReserveStandardStreams found closed.
bool standardStreamClosed[3] = {false, false, false};

bool IsValidDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptor lines go to: the standard output (or error), or the
// controlling terminal in its place when it is closed.
int ConsoleDescriptor() {
  std::lock_guard<std::mutex> hold(consoleLock);
  const int stream = ConsoleToStandardError() ? STDERR_FILENO : STDOUT_FILENO;
  if (IsValidDescriptor(stream)) return stream;
  if (terminalFd < 0) terminalFd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  return terminalFd;
}

// Writes `line` and CR LF to the console, escaped on a terminal.
void WriteConsoleLine(std::string_view line, bool keepLineBreaks) {
  if (line == "$CON:CLOSE") return;
  if (consoleCapture != nullptr) {
    consoleCapture(consoleCaptureContext, line);
    return;
  }
  int fd = ConsoleDescriptor();
  if (fd < 0) return;
  std::string text = isatty(fd) ? SafeText(line, keepLineBreaks) : std::string(line);
  text += "\r\n";
  WriteAll(fd, text);
}

}  // namespace

namespace {

int DescriptorOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input: return STDIN_FILENO;
    case StandardStream::Output: return STDOUT_FILENO;
    case StandardStream::Error: return STDERR_FILENO;
  }
  return -1;
}

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) == 1; }

bool StandardErrorIsStandardOutput() {
  struct stat output;
  struct stat error;
  return fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &error) == 0 &&
         output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

bool InteractiveConsole() {
  return IsTerminal(StandardStream::Input) && IsTerminal(StandardStream::Output);
}

void StdOut(std::string_view line) { WriteConsoleLine(line, false); }

void StdOutLines(std::string_view text) { WriteConsoleLine(text, true); }

void WriteStandardError(std::string_view line) {
  std::string text = isatty(STDERR_FILENO) ? SafeText(line, false) : std::string(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

namespace {

// The terminal whose title stack holds the title it had, or -1.
int titlePushedOn = -1;

}  // namespace

void SetConsoleTitle(std::string_view title) {
  if (consoleCapture != nullptr) return;
  const int fd = ConsoleDescriptor();
  if (fd < 0 || !isatty(fd)) return;
  std::string text;
  if (titlePushedOn < 0) {
    // xterm's "push window and icon title"; terminals without a title stack
    // ignore it.
    text = "\033[22;0t";
    titlePushedOn = fd;
  }
  text += "\033]0;";
  text += SafeText(title, false);
  text += '\007';
  WriteAll(fd, text);
}

void RestoreConsoleTitle() {
  if (titlePushedOn < 0) return;
  const int fd = titlePushedOn;
  titlePushedOn = -1;
  if (isatty(fd)) WriteAll(fd, "\033[23;0t");
}

std::string ClosedStreamReason(int fd) {
  const bool closed = fd >= 1 && fd <= 2 && standardStreamClosed[fd];
  return closed ? ErrorText(EBADF) : std::string();
}

std::string StandardStreamClosedReason(StandardStream stream) {
  return ClosedStreamReason(DescriptorOf(stream));
}

void ReserveStandardStreams() {
  standardStreamClosed[STDOUT_FILENO] = !IsValidDescriptor(STDOUT_FILENO);
  standardStreamClosed[STDERR_FILENO] = !IsValidDescriptor(STDERR_FILENO);
  if (!IsValidDescriptor(STDOUT_FILENO)) {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY);
    if (fd < 0) fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != STDOUT_FILENO) {
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
  }
  if (!IsValidDescriptor(STDERR_FILENO)) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0 && fd != STDERR_FILENO) {
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
  }
}

namespace {

// Waits for one key press on the terminal, at most `timeoutMilliseconds`
// (-1: no limit). Returns -1 when the standard input is closed, else 0.
int KeyWait(int timeoutMilliseconds) {
  if (!IsValidDescriptor(STDIN_FILENO)) return -1;
  if (!isatty(STDIN_FILENO)) return 0;
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const uint64_t deadline =
      timeoutMilliseconds < 0 ? 0 : MonotonicMilliseconds() + static_cast<uint64_t>(timeoutMilliseconds);
  // The interrupting signals are let through only inside the wait for the
  // key (ppoll), so that one that came before the wait ends it too.
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  AddInterruptSignals(&interrupts);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  ssize_t n = 0;
  bool first = true;
  while (InterruptSignal() == 0) {
    struct timespec left;
    struct timespec* limit = nullptr;
    if (timeoutMilliseconds >= 0) {
      // The whole time at first; what is left of it after an interruption.
      const uint64_t now = MonotonicMilliseconds();
      const uint64_t remaining = first ? static_cast<uint64_t>(timeoutMilliseconds)
                                       : now >= deadline ? 0 : deadline - now;
      first = false;
      left.tv_sec = static_cast<time_t>(remaining / 1000);
      left.tv_nsec = static_cast<long>(remaining % 1000) * 1000000L;
      limit = &left;
    }
    struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
    n = ppoll(&wait, 1, limit, &previous);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      char key;
      n = read(STDIN_FILENO, &key, 1);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    }
    break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (n < 0 && InterruptSignal() == 0) StdOut("ReadConsoleInput Failed");
  return 0;
}

}  // namespace

int WaitForKeyPress() { return KeyWait(-1); }

void PauseUntilKey(int milliseconds) {
  if (milliseconds <= 0 || InterruptSignal() != 0) return;
  if (!IsValidDescriptor(STDIN_FILENO) || !isatty(STDIN_FILENO)) return Sleep(milliseconds);
  KeyWait(milliseconds);
}

void WriteStandardErrorRaw(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

}  // namespace platform
