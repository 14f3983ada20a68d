// Windows writes into the plain files kept beside a job, such as its error
// log.
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

constexpr const char* NotPlainText = "Not a plain file";
constexpr const char* KeptFileText = "Is the job's input or output";

// Opens the plain file `name` with `access` as the files kept beside a job
// are opened: a reparse point (a symbolic link, a junction) is not
// followed, and the open file is checked to be a disk file that is no
// folder and none of `keep`. Returns the handle, or INVALID_HANDLE_VALUE
// with *isPlain false when there is no such plain file, or true when there
// is one that cannot be opened; *error, when given, then says why.
HANDLE OpenPlainFile(const char* name, DWORD access, DWORD disposition,
                     const std::vector<FileIdentity>& keep, bool* isPlain,
                     std::string* error = nullptr) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  *isPlain = false;
  const std::wstring wide = Wide(name);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      reason = ErrorText(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      reason = NotPlainText;
      return INVALID_HANDLE_VALUE;
    }
    *isPlain = true;
  } else if (disposition == OPEN_EXISTING) {
    reason = ErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = ErrorText(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  // The name may have changed hands between the look and the open; a
  // device name (NUL, CON) opens as no disk file at all.
  FileEntry entry;
  bool plain = FillEntry(handle, &entry) && entry.isRegular;
  if (!plain) reason = NotPlainText;
  for (const FileIdentity& kept : keep)
    if (plain && SameFile(entry.identity, kept)) {
      plain = false;
      reason = KeptFileText;
    }
  if (!plain) {
    CloseHandle(handle);
    *isPlain = false;
    return INVALID_HANDLE_VALUE;
  }
  *isPlain = true;
  return handle;
}

}  // namespace

EmptyResult EmptyPlainFile(const char* name, const std::vector<FileIdentity>& keep) {
  bool isPlain = false;
  HANDLE handle = OpenPlainFile(name, GENERIC_WRITE, OPEN_EXISTING, keep, &isPlain);
  if (handle == INVALID_HANDLE_VALUE)
    return isPlain ? EmptyResult::Failed : EmptyResult::NoPlainFile;
  const bool emptied = SetEndOfFile(handle) != 0;
  const bool closed = CloseHandle(handle) != 0;
  return emptied && closed ? EmptyResult::Emptied : EmptyResult::Failed;
}

bool AppendToPlainFile(const char* name, std::string_view bytes,
                       const std::vector<FileIdentity>& keep, std::string* error) {
  bool isPlain = false;
  // Append access alone: every write goes to the end of the file as it is
  // then, so that what several processes append never interleaves.
  HANDLE handle =
      OpenPlainFile(name, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, keep, &isPlain, error);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(handle, bytes);
  const DWORD writeError = GetLastError();
  const bool closed = CloseHandle(handle) != 0;
  if ((!written || !closed) && error != nullptr)
    *error = ErrorText(!written ? writeError : GetLastError());
  return written && closed;
}

}  // namespace platform
