// Windows folders made on the way to a file, and files read whole.
#include <utility>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/whole_files.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

bool Failed(SystemError* error) {
  *error = ErrorOf(GetLastError());
  return false;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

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
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return Failed(error);
  // Something of the name is there after all: another process's new folder,
  // or a link that leads nowhere (which no folder is made through).
  HANDLE folder = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  FileEntry entry;
  const bool isFolder = folder != INVALID_HANDLE_VALUE && FillEntry(folder, &entry) &&
                        entry.isDirectory;
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  if (isFolder) return true;
  *error = ErrorOf(ERROR_ALREADY_EXISTS);
  return false;
}

}  // namespace

bool CreateFolders(const std::string& path, SystemError* error) {
  return CreateFoldersWide(Wide(path), error);
}

namespace {

// The reading of a whole file, run on a thread of its own for the standard
// input: a read that waits for a pipe cannot be cancelled from outside, so
// the caller waits for the thread or for a Ctrl-C instead.
struct WholeRead {
  HANDLE handle;
  std::string bytes;
  DWORD failure = 0;
};

DWORD WINAPI ReadToEnd(void* context) {
  WholeRead& read = *static_cast<WholeRead*>(context);
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(read.handle, buffer, sizeof buffer, &n, nullptr)) {
      if (GetLastError() != ERROR_BROKEN_PIPE && GetLastError() != ERROR_HANDLE_EOF)
        read.failure = GetLastError();
      break;
    }
    if (n == 0) break;
    read.bytes.append(buffer, n);
  }
  return 0;
}

}  // namespace

bool ReadWholeFile(const std::string& name, std::string* bytes, SystemError* error) {
  const bool standardInput = name == "-";
  HANDLE handle = standardInput ? StandardHandle(StandardStream::Input)
                                : OpenForReading(name.c_str(), error);
  if (handle == INVALID_HANDLE_VALUE) {
    if (standardInput) *error = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // Left to the end of the process when a Ctrl-C ends the wait.
  WholeRead* read = new WholeRead{handle, std::string(), 0};
  HANDLE thread = standardInput ? CreateThread(nullptr, 0, ReadToEnd, read, 0, nullptr) : nullptr;
  if (thread == nullptr) {
    ReadToEnd(read);
  } else {
    HANDLE waits[2] = {thread, InterruptEvent()};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(thread);
    if (woken != WAIT_OBJECT_0) {
      *error = InterruptionError(InterruptSignal());
      return false;
    }
  }
  if (!standardInput) CloseHandle(handle);
  const bool ok = read->failure == 0;
  if (!ok) *error = ErrorOf(read->failure);
  *bytes = std::move(read->bytes);
  delete read;
  return ok;
}

}  // namespace platform
