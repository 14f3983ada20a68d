// What the POSIX parts of the platform layer share: the descriptor inside a
// FileHandle, the device and inode inside a FileIdentity, the system's
// reasons, pipe-safe writes and the interrupting signals. Not an interface:
// nothing outside platform/ includes it.
#ifndef SEGSWEEP_PLATFORM_POSIX_IO_H_
#define SEGSWEEP_PLATFORM_POSIX_IO_H_

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/file_lookup.h"
#include "platform/system_error.h"

namespace platform {

struct HandleAccess {
  static int Descriptor(FileHandle file) { return static_cast<int>(file.value_); }
  static FileHandle Of(int fd) {
    FileHandle file;
    file.value_ = fd < 0 ? -1 : fd;
    return file;
  }
};

// The descriptor of `file`, -1 when it is not open.
inline int Descriptor(FileHandle file) { return HandleAccess::Descriptor(file); }
// `fd` as a FileHandle; a negative one is no open file.
inline FileHandle HandleOf(int fd) { return HandleAccess::Of(fd); }

struct IdentityAccess {
  static FileIdentity Of(const struct stat& st) {
    FileIdentity identity;
    identity.known_ = true;
    identity.volume_ = static_cast<uint64_t>(st.st_dev);
    identity.index_ = static_cast<uint64_t>(st.st_ino);
    return identity;
  }
  static bool SameVolume(const FileIdentity& a, const FileIdentity& b) {
    return a.known_ && b.known_ && a.volume_ == b.volume_;
  }
};

// Which file `st` describes.
inline FileIdentity IdentityOf(const struct stat& st) { return IdentityAccess::Of(st); }

// Fills *entry from what stat(2) found.
void FillEntry(const struct stat& st, FileEntry* entry);

// The system's text for an errno value.
std::string ErrorText(int errorCode);

// An errno value as a SystemError.
SystemError ErrorOf(int errorCode);

// False, with the failure `errorCode` in *error when `error` is not null:
// the way out of a call whose caller may not want the reason.
inline bool Failed(int errorCode, SystemError* error) {
  if (error != nullptr) *error = ErrorOf(errorCode);
  return false;
}

// Why the standard stream on descriptor `fd` (1 output, 2 error) carries
// nothing to the caller: the system's text for a closed descriptor when it
// was closed at process start and a stand-in took its place; empty when it
// was open, and for every other descriptor.
std::string ClosedStreamReason(int fd);

// Opens `name` for reading, non-blocking so that neither opening nor reading
// a FIFO that stands in for a file can hang (plain files read the same
// either way), retried on EINTR. Returns the descriptor, or -1 with *error
// (when given) set to the system's reason.
int OpenForReading(const char* name, SystemError* error);

// Sets *size to the size of the open `file` (0 for anything but a plain
// file). Returns false, with *error (when given) set to the system's
// reason, when it cannot be measured.
bool SizeOfOpenFile(FileHandle file, uint64_t* size, SystemError* error);

// One write(2) that fails with EPIPE instead of ending the process when the
// reader of a pipe has gone (e.g. `segsweep ... | head`): a lost console line
// must not stop the job, and a lost output must be reported, not fatal.
// Unless the interrupt handlers catch SIGPIPE (and pass over the one a write
// raises), SIGPIPE is held back for the call and the one it raised is
// discarded.
ssize_t WriteOnce(int fd, const void* data, size_t size);

// Writes all of `text` to `fd`; false when the descriptor refuses it, with
// the reason in errno (EIO for a write that takes nothing).
bool WriteAll(int fd, std::string_view text);

// True once InstallInterruptHandlers has made SIGPIPE an interrupting signal
// that the handler tells from the one a write raises.
bool PipeSignalCaught();

// Adds the signals InstallInterruptHandlers catches to `set`, for code that
// lets them through only at chosen moments (e.g. inside a wait).
void AddInterruptSignals(sigset_t* set);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_POSIX_IO_H_
