// POSIX folders made on the way to a file, and files read or written whole.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/posix_io.h"

namespace platform {
namespace {

// Must come right after the call that failed, before anything else can change errno. It returns
// false so that it can end a `return` or an `||` chain. `error` must not be null.
bool Failed(SystemError* error) {
  *error = ErrorOf(errno);
  return false;
}

// Writes all of `bytes` to `fd`, going on after an interruption.
bool WriteFullyToDescriptor(int fd, std::string_view bytes, SystemError* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = WriteOnce(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(error);
    // Bytes were still left to write, so a result of 0 means no progress; going on could loop
    // forever.
    if (n == 0) {
      *error = ErrorOf(EIO);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Makes the missing parents first, by recursion, and stops at the first folder that exists. For
// "out/a/b/" the trailing slash is skipped, the parent is "out/a" and its parent "out", which has
// no slash left; then the three are made from the outside in. A slash at position 0 is the root
// and is not made.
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
  // EEXIST is accepted because another process may have made the folder since the stat above.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return Failed(error);
  return true;
}

// "-" reads the standard input, which stays open afterwards. When the open fails *bytes is
// untouched; when a later read fails it holds what came before.
bool ReadWholeFile(const std::string& name, std::string* bytes, SystemError* error) {
  const bool standardInput = name == "-";
  int fd = STDIN_FILENO;
  if (!standardInput) {
    do {
      fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Failed(error);
  }
  bytes->clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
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

// The bytes go to a temporary file beside the target, which rename then puts in its place in one
// step: a reader sees the old contents or the new, never a part. It has to be the same folder
// because rename cannot cross file systems.
bool WriteWholeFile(const std::string& name, std::string_view bytes, SystemError* error) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::random_device seed;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (slash == std::string::npos ? std::string() : folder) + "." + base + ".SGW" +
           std::to_string(seed() % 1000000);
    // O_EXCL refuses a name that is taken, and the loop then tries another number, up to 100
    // times. The target "out/r.txt" may get "out/.r.txt.SGW48213".
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return Failed(error);
  }
  if (fd < 0) return Failed(error);
  // The data is forced to disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  const bool written = WriteFullyToDescriptor(fd, bytes, error) &&
                       (fdatasync(fd) == 0 || Failed(error));
  const bool closed = close(fd) == 0 || errno == EINTR || Failed(error);
  if (written && closed && rename(temp.c_str(), name.c_str()) == 0) return true;
  // Only a failed rename is recorded here, since an earlier failure has already set *error. It
  // comes before unlink, which may change errno.
  if (written && closed) Failed(error);
  unlink(temp.c_str());
  return false;
}

bool WriteStandardOutput(std::string_view bytes, SystemError* error) {
  return WriteFullyToDescriptor(STDOUT_FILENO, bytes, error);
}

}  // namespace platform
