// Windows folders made on the way to a file, and files read or written whole.
#include <random>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

bool Failed(SystemError* error) {
  *error = ErrorOf(GetLastError());
  return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Makes the missing parents first, by recursion. `end` drops trailing separators and `parent` is
// the start of the last name: for "C:\a\b\" they are 6 and 5, so `above` is "C:\a". One level up,
// `above` is "C:", and the recursion stops at the colon.
bool CreateFoldersWide(const std::wstring& path, SystemError* error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    *error = ErrorOf(ERROR_DIRECTORY);
    return false;
  }
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  size_t parent = end;
  while (parent > 0 && !IsSeparator(path[parent - 1])) --parent;
  // The parent, unless it is a root ("\", "C:\", a share) or a drive ("C:").
  if (parent > 1) {
    const std::wstring above = path.substr(0, parent - 1);
    if (!above.empty() && above.back() != L':' && !CreateFoldersWide(above, error)) return false;
  }
  // Another process may have made the folder since its attributes were asked for, so
  // ERROR_ALREADY_EXISTS is accepted.
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return Failed(error);
  return true;
}

}  // namespace

bool CreateFolders(const std::string& path, SystemError* error) {
  return CreateFoldersWide(Wide(path), error);
}

bool ReadWholeFile(const std::string& name, std::string* bytes, SystemError* error) {
  const bool standardInput = name == "-";
  HANDLE handle = standardInput ? StandardHandle(StandardStream::Input)
                                : OpenForReading(name.c_str(), error);
  if (handle == INVALID_HANDLE_VALUE) {
    // For a named file OpenForReading has already set *error; only the missing standard input
    // needs a reason here.
    if (standardInput) *error = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  bytes->clear();
  char buffer[65536];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
      // A pipe whose writer has closed its end reports ERROR_BROKEN_PIPE, which is the normal end
      // of piped input and not a failure.
      if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_HANDLE_EOF)
        ok = Failed(error);
      break;
    }
    if (n == 0) break;
    bytes->append(buffer, n);
  }
  // The standard input belongs to the whole process and is left open.
  if (!standardInput) CloseHandle(handle);
  return ok;
}

// Writes a temporary file in the target's folder and then moves it over the target, so that a
// failed write leaves the old file as it was.
bool WriteWholeFile(const std::string& name, std::string_view bytes, SystemError* error) {
  const std::wstring target = Wide(name);
  // `start` is where the last name begins. A colon ends the folder part too: "C:r.txt" gives 2 and
  // a temporary name such as "C:.r.txt.SGW48213", in the same current folder of that drive.
  size_t start = target.size();
  while (start > 0 && !IsSeparator(target[start - 1]) && target[start - 1] != L':') --start;
  std::random_device seed;
  std::wstring temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target.substr(0, start) + L"." + target.substr(start) + L".SGW" +
           std::to_wstring(seed() % 1000000);
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken, and the loop draws another
    // number. The share mode 0 keeps others from opening the file while it is half written.
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      return Failed(error);
  }
  if (handle == INVALID_HANDLE_VALUE) return Failed(error);
  // The flush comes before the move, so that the target's name is not given to contents still
  // waiting in the cache.
  const bool written =
      (WriteAll(handle, bytes) || Failed(error)) && (FlushFileBuffers(handle) || Failed(error));
  // Closed whether or not the write succeeded, and before the move or the deletion: the handle
  // shares nothing, so both would fail while it is open.
  const bool closed = CloseHandle(handle) || Failed(error);
  // Without MOVEFILE_REPLACE_EXISTING the move would fail whenever the target is already there.
  if (written && closed &&
      MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // An earlier failure has already set *error, so only the move's is recorded, before DeleteFileW
  // can replace the last error.
  if (written && closed) Failed(error);
  DeleteFileW(temp.c_str());
  return false;
}

bool WriteStandardOutput(std::string_view bytes, SystemError* error) {
  HANDLE handle = StandardHandle(StandardStream::Output);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // The handle is not closed, so later writes to the standard output still work.
  return WriteAll(handle, bytes) || Failed(error);
}

}  // namespace platform
