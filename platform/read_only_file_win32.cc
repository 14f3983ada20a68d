// Windows reads of a file at given offsets.
#include <algorithm>

#include "platform/read_only_file.h"
#include "platform/win32_io.h"

namespace platform {

HANDLE OpenForReading(const char* name, SystemError* error) {
  HANDLE handle = CreateFileW(Wide(name).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && error != nullptr) *error = ErrorOf(GetLastError());
  return handle;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const char* name, SystemError* error) {
  Close();
  HANDLE handle = OpenForReading(name, error);
  // HandleOf turns INVALID_HANDLE_VALUE into a file that is not open, so a failed open needs no
  // branch of its own here.
  file_ = HandleOf(handle);
  return handle != INVALID_HANDLE_VALUE;
}

bool ReadOnlyFile::Size(uint64_t* size, SystemError* error) const {
  FileEntry entry;
  if (!file_.IsOpen() || !FillEntry(Handle(file_), &entry)) {
    if (error != nullptr) *error = ErrorOf(file_.IsOpen() ? GetLastError() : ERROR_INVALID_HANDLE);
    return false;
  }
  *size = entry.size;
  return true;
}

bool ReadOnlyFile::ReadAt(uint64_t offset, void* data, size_t count, size_t* got,
                          SystemError* error) const {
  size_t done = 0;
  while (done < count) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(Handle(file_), static_cast<char*>(data) + done, piece, &n, &at)) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_HANDLE_EOF) break;
      return Failed(failure, error);
    }
    if (n == 0) break;
    done += n;
  }
  *got = done;
  return true;
}

bool ReadOnlyFile::Close(SystemError* error) {
  if (!file_.IsOpen()) return true;
  const bool closed = CloseHandle(Handle(file_)) != 0;
  const DWORD failure = GetLastError();
  file_ = FileHandle();
  return closed || Failed(failure, error);
}

}  // namespace platform
