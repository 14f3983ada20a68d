// Windows spool of the standard input into a temporary file that the system
// deletes when it is closed.
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

// A new file "SGW....tmp" in `folder`, deleted by the system when its last
// handle closes, also when the process is killed.
HANDLE CreateSpoolFile(const std::string& folder) {
  std::wstring name(MAX_PATH + 1, L'\0');
  if (GetTempFileNameW(Wide(folder).c_str(), L"SGW", 0, name.data()) == 0)
    return INVALID_HANDLE_VALUE;
  name.resize(wcslen(name.c_str()));
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    DeleteFileW(name.c_str());
    SetLastError(failure);
  }
  return handle;
}

// Copies the standard input into `spool` until its end, or until more than
// `largest` bytes were copied. Returns 0 or the Win32 error of a failure; a
// Ctrl-C cancels a read that waits and ends the copy.
DWORD CopyStandardInput(HANDLE spool, uint64_t largest) {
  HANDLE input = StandardHandle(StandardStream::Input);
  if (input == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  while (InterruptSignal() == 0) {
    DWORD n = 0;
    if (!ReadFile(input, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD failure = GetLastError();
      // A pipe whose writer has closed its end has ended.
      if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) break;
      if (failure == ERROR_OPERATION_ABORTED) continue;
      return failure;
    }
    if (n == 0) break;
    if (!WriteAll(spool, std::string_view(buffer.data(), n))) return GetLastError();
    total += n;
    if (total > largest) break;
  }
  return 0;
}

}  // namespace

bool SpoolStandardInput(uint64_t largest, MappedFile* input, std::string* error) {
  HANDLE spool = CreateSpoolFile(TempFolder());
  if (spool == INVALID_HANDLE_VALUE) {
    *error = ErrorText(GetLastError());
    return false;
  }
  const DWORD failure = CopyStandardInput(spool, largest);
  if (InterruptSignal() != 0 || failure != 0) {
    *error = InterruptSignal() != 0 ? InterruptionText(InterruptSignal()) : ErrorText(failure);
    CloseHandle(spool);
    return false;
  }
  input->Adopt(HandleOf(spool));
  return true;
}

}  // namespace platform
