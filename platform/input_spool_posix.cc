// POSIX spool of the standard input into an unnamed temporary file.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/input_spool.h"
#include "platform/mapped_file.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace platform {
namespace {

// An unnamed file in `folder`, or one whose name is removed at once; -1,
// with errno, when neither can be made.
int CreateUnnamedFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = folder + "/SGWXXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Copies the standard input into `fd` until its end, or until more than
// `largest` bytes were copied. Returns 0, or the errno value of a failure,
// with *writing set when it was the spool's; a recorded interrupting signal
// ends the copy early.
int CopyStandardInput(int fd, uint64_t largest, bool* writing) {
  // The interrupting signals are let through only while waiting for data,
  // atomically with the wait (ppoll): one that comes just before the wait
  // still ends it, instead of leaving the job blocked on a silent pipe.
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  AddInterruptSignals(&interrupts);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  int failure = 0;
  while (InterruptSignal() == 0) {
    struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
    if (ppoll(&wait, 1, nullptr, &previous) < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      failure = errno;
      *writing = true;
      break;
    }
    total += static_cast<uint64_t>(n);
    if (total > largest) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure;
}

}  // namespace

bool SpoolStandardInput(uint64_t largest, MappedFile* input, SystemError* error) {
  struct stat in;
  if (fstat(STDIN_FILENO, &in) != 0) {
    *error = ErrorOf(errno);
    return false;
  }
  std::string source;
  const std::string folder = TempFolder(&source);
  const int fd = CreateUnnamedFile(folder);
  if (fd < 0) {
    *error =
        SpoolFailure("can't create a temporary file", folder, source, ErrorOf(errno));
    return false;
  }
  bool writing = false;
  const int failure = CopyStandardInput(fd, largest, &writing);
  if (InterruptSignal() != 0 || failure != 0) {
    *error = InterruptSignal() != 0 ? InterruptionError(InterruptSignal())
             : writing
                 ? SpoolFailure("can't write the temporary file", folder, source,
                                ErrorOf(failure))
                 : ErrorOf(failure);
    close(fd);
    return false;
  }
  // A socket's bits say nothing about the data: it counts as a pipe.
  fchmod(fd, S_ISSOCK(in.st_mode) ? 0600 : in.st_mode & 0666);
  input->Adopt(HandleOf(fd));
  return true;
}

}  // namespace platform
