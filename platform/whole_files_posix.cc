// POSIX folders made on the way to a file, and files read whole.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/posix_io.h"
#include "platform/process.h"
#include "platform/whole_files.h"

namespace platform {
namespace {

// Must come right after the call that failed, before anything else can change errno. It returns
// false so that it can end a `return` or an `||` chain. `error` must not be null.
bool Failed(SystemError* error) {
  *error = ErrorOf(errno);
  return false;
}

}  // namespace

bool CreateFolders(const std::string& path, SystemError* error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *error = ErrorOf(ENOTDIR);
    return false;
  }
  const size_t slash = path.find_last_not_of('/') == std::string::npos
                           ? std::string::npos
                           : path.rfind('/', path.find_last_not_of('/'));
  if (slash != std::string::npos && slash > 0 &&
      !CreateFolders(path.substr(0, slash), error))
    return false;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != EEXIST) return Failed(error);
  // Something of the name is there after all: another process's new folder,
  // or a link that leads nowhere (which no folder is made through).
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *error = ErrorOf(EEXIST);
  return false;
}

bool ReadWholeFile(const std::string& name, std::string* bytes, SystemError* error) {
  const bool standardInput = name == "-";
  int fd = STDIN_FILENO;
  if (!standardInput) {
    // A FIFO waits here for its writer; a signal ends the wait.
    do {
      fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR && InterruptSignal() == 0);
    if (fd < 0 && errno == EINTR) {
      *error = InterruptionError(InterruptSignal());
      return false;
    }
    if (fd < 0) return Failed(error);
  }
  bytes->clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A signal ends the wait for a pipe's writer, as it ends a job's.
    if (n < 0 && errno == EINTR && InterruptSignal() != 0) {
      *error = InterruptionError(InterruptSignal());
      ok = false;
      break;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = Failed(error);
      break;
    }
    if (n == 0) break;
    bytes->append(buffer, static_cast<size_t>(n));
  }
  if (!standardInput) close(fd);
  return ok;
}

}  // namespace platform
