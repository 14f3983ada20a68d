// POSIX reads of a file at given offsets.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_io.h"
#include "platform/read_only_file.h"

namespace platform {

// O_NONBLOCK makes the open of a FIFO without a writer return at once instead of waiting for one,
// and O_NOCTTY keeps a terminal from becoming the controlling terminal of the process.
int OpenForReading(const char* name, SystemError* error) {
  int fd;
  do {
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && error != nullptr) *error = ErrorOf(errno);
  return fd;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const char* name, SystemError* error) {
  // The earlier file goes first, so a failed open leaves the object closed, not still reading the
  // old file.
  Close();
  const int fd = OpenForReading(name, error);
  if (fd < 0) return false;
  file_ = HandleOf(fd);
  return true;
}

bool SizeOfOpenFile(FileHandle file, uint64_t* size, SystemError* error) {
  struct stat st;
  if (!file.IsOpen() || fstat(Descriptor(file), &st) != 0) {
    // A file that is not open never reaches fstat, so errno would be stale there: EBADF is given
    // instead.
    if (error != nullptr) *error = ErrorOf(file.IsOpen() ? errno : EBADF);
    return false;
  }
  *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

bool ReadOnlyFile::Size(uint64_t* size, SystemError* error) const {
  return SizeOfOpenFile(file_, size, error);
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* data, size_t count, size_t* got,
                          SystemError* error) const {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(Descriptor(file_), static_cast<char*>(data) + done, count - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(errno, error);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  *got = done;
  return true;
}

bool ReadOnlyFile::Close(SystemError* error) {
  if (!file_.IsOpen()) return true;
  const int result = close(Descriptor(file_));
  file_ = FileHandle();
  return result == 0 || Failed(errno, error);
}

}  // namespace platform
