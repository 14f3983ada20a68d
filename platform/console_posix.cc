// POSIX implementation of the console part of the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/posix_io.h"

namespace platform {
namespace {

ConsoleCapture consoleCapture = nullptr;
void* consoleCaptureContext = nullptr;

}  // namespace

void WriteStandardError(std::string_view line) {
  std::string text(line);
  text += '\n';
  WriteAll(STDERR_FILENO, text);
}

void SetConsoleCapture(ConsoleCapture capture, void* context) {
  consoleCapture = capture;
  consoleCaptureContext = context;
}

namespace {

std::mutex consoleLock;
int terminalFd = -1;

bool IsValidDescriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The descriptor lines go to: the standard output, or the controlling
// terminal in its place when the standard output is closed.
int ConsoleDescriptor() {
  std::lock_guard<std::mutex> hold(consoleLock);
  if (IsValidDescriptor(STDOUT_FILENO)) return STDOUT_FILENO;
  if (terminalFd < 0) terminalFd = open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  return terminalFd;
}

}  // namespace

void StdOut(std::string_view line) {
  if (line == "$CON:CLOSE") return;
  if (consoleCapture != nullptr) {
    consoleCapture(consoleCaptureContext, line);
    return;
  }
  std::string text(line);
  text += "\r\n";
  int fd = ConsoleDescriptor();
  if (fd >= 0) WriteAll(fd, text);
}

void SetConsoleTitle(std::string_view title) {
  if (consoleCapture != nullptr || !isatty(STDOUT_FILENO)) return;
  std::string text = "\033]0;";
  text += title;
  text += '\007';
  WriteAll(STDOUT_FILENO, text);
}

void ReserveStandardStreams() {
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

int WaitForKeyPress() {
  if (!IsValidDescriptor(STDIN_FILENO)) return -1;
  if (!isatty(STDIN_FILENO)) return 0;
  struct termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char key;
  ssize_t n;
  do {
    n = read(STDIN_FILENO, &key, 1);
  } while (n < 0 && errno == EINTR);
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (n < 0) StdOut("ReadConsoleInput Failed");
  return 0;
}

}  // namespace platform
