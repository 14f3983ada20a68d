// What the Windows parts of the platform layer share: the HANDLE inside a
// FileHandle, the volume serial and file index inside a FileIdentity, UTF-8
// names turned into the UTF-16 the system takes, the system's reasons, and
// the event that a Ctrl-C or a closing console sets. Not an interface:
// nothing outside platform/ includes it.
#ifndef SEGSWEEP_PLATFORM_WIN32_IO_H_
#define SEGSWEEP_PLATFORM_WIN32_IO_H_

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// <windows.h> renames it to its W form; the platform's own function of that
// name must keep its own.
#undef SetConsoleTitle

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/file_lookup.h"
#include "platform/system_error.h"

namespace platform {

struct HandleAccess {
  static HANDLE Handle(FileHandle file) {
    return file.value_ == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(file.value_);
  }
  static FileHandle Of(HANDLE handle) {
    FileHandle file;
    file.value_ = handle == INVALID_HANDLE_VALUE || handle == nullptr
                      ? -1
                      : reinterpret_cast<intptr_t>(handle);
    return file;
  }
};

// The HANDLE of `file`, INVALID_HANDLE_VALUE when it is not open.
inline HANDLE Handle(FileHandle file) { return HandleAccess::Handle(file); }
// `handle` as a FileHandle; an invalid or null one is no open file.
inline FileHandle HandleOf(HANDLE handle) { return HandleAccess::Of(handle); }

struct IdentityAccess {
  static FileIdentity Of(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.known_ = true;
    identity.volume_ = info.dwVolumeSerialNumber;
    identity.index_ = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
  }
};

// `text` (UTF-8) in UTF-16, as the W functions take names; an ill-formed
// byte becomes U+FFFD.
std::wstring Wide(std::string_view text);
// `text` (UTF-16) in UTF-8.
std::string Narrow(std::wstring_view text);

// The system's text for a Win32 error code, without its final full stop
// and line break.
std::string ErrorText(DWORD errorCode);
SystemError ErrorOf(DWORD errorCode);

// False, with the failure `errorCode` in *error when `error` is not null:
// the way out of a call whose caller may not want the reason.
inline bool Failed(DWORD errorCode, SystemError* error) {
  if (error != nullptr) *error = ErrorOf(errorCode);
  return false;
}

// Fills *entry from the open `handle`: a disk file or folder, a character
// device (the console, NUL) or a pipe. False when the handle cannot be
// examined.
bool FillEntry(HANDLE handle, FileEntry* entry);

// Opens `name` for reading, sharing it with readers, writers and those who
// rename or delete it, so that the job never stands in their way. Returns the
// handle, or INVALID_HANDLE_VALUE with *error (when given) set.
HANDLE OpenForReading(const char* name, SystemError* error);

// The standard handle of `stream`; INVALID_HANDLE_VALUE when the process
// has none.
HANDLE StandardHandle(StandardStream stream);

// Why the standard output or error carries nothing: the system's text for an
// invalid handle when the process started without it; empty otherwise.
std::string ClosedStreamReason(StandardStream stream);

// Writes all of `text` to `handle`; false when the handle refuses it, with
// the reason in GetLastError.
bool WriteAll(HANDLE handle, std::string_view text);

// Whether a write's failure `code` says the pipe's reader went away.
inline bool ReaderWentAway(DWORD code) {
  return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED;
}

// Set from the console's control handler when a Ctrl-C, a Ctrl-Break or the
// closing of the console stops the job; waits end when it is set.
HANDLE InterruptEvent();

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_WIN32_IO_H_
