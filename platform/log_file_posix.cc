// POSIX writes into the plain files kept beside a job, such as its error
// log.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/posix_io.h"

namespace platform {
namespace {

// Why a file of the name is not written into.
constexpr const char* NotPlainText = "Not a plain file";
constexpr const char* KeptFileText = "Is the job's input or output";

// Opens the plain file `name` for writing as the files kept beside a job are
// opened: no link followed, no wait for a FIFO's reader, and the open file
// checked to be a plain file that is none of `keep`. Returns the descriptor,
// -1 with *isPlain false when there is no such plain file, or -1 with
// *isPlain true when there is one that cannot be opened; *error, when given,
// then says why.
int OpenPlainFile(const char* name, int flags, const std::vector<FileIdentity>& keep,
                  bool* isPlain, std::string* error = nullptr) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  *isPlain = false;
  struct stat st;
  // Looked at first so that a FIFO or device of that name is not even opened.
  if (lstat(name, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      reason = S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : NotPlainText;
      return -1;
    }
    *isPlain = true;
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    reason = ErrorText(errno);
    return -1;
  }
  int fd;
  do {
    fd = open(name, flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = ErrorText(errno);
    return -1;
  }
  // The name may have changed hands between the look and the open.
  bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!plain) reason = NotPlainText;
  for (const FileIdentity& kept : keep)
    if (plain && SameFile(IdentityOf(st), kept)) {
      plain = false;
      reason = KeptFileText;
    }
  if (!plain) {
    close(fd);
    *isPlain = false;
    return -1;
  }
  *isPlain = true;
  return fd;
}

}  // namespace

EmptyResult EmptyPlainFile(const char* name, const std::vector<FileIdentity>& keep) {
  bool isPlain = false;
  const int fd = OpenPlainFile(name, 0, keep, &isPlain);
  if (fd < 0) return isPlain ? EmptyResult::Failed : EmptyResult::NoPlainFile;
  const bool emptied = ftruncate(fd, 0) == 0;
  const bool closed = close(fd) == 0;
  return emptied && closed ? EmptyResult::Emptied : EmptyResult::Failed;
}

bool AppendToPlainFile(const char* name, std::string_view bytes,
                       const std::vector<FileIdentity>& keep, std::string* error) {
  bool isPlain = false;
  const int fd = OpenPlainFile(name, O_CREAT | O_APPEND, keep, &isPlain, error);
  if (fd < 0) return false;
  // One write, unless the file takes only part of it: the rest then gives
  // the reason (a full disk, a file-size limit) or goes after it.
  const bool written = WriteAll(fd, bytes);
  const int writeErrno = errno;
  const bool closed = close(fd) == 0;
  if ((!written || !closed) && error != nullptr)
    *error = ErrorText(!written ? writeErrno : errno);
  return written && closed;
}

}  // namespace platform
