// Windows spool of the standard input into a temporary file that the system
// deletes when it is closed.
#include <string>
#include <string_view>
#include <vector>

#include "platform/input_spool.h"
#include "platform/mapped_file.h"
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

// The copy of the standard input into the spool, run on a thread of its
// own: a read that waits for a pipe cannot be cancelled from outside on
// every system, so the job waits for the thread or for a Ctrl-C instead.
struct SpoolCopy {
  HANDLE input;
  HANDLE spool;
  uint64_t largest;
  DWORD failure = 0;
  bool writing = false;  // the failure was the spool's
};

// Copies until the end of the input, or until more than `largest` bytes
// were copied.
DWORD WINAPI CopyInput(void* context) {
  SpoolCopy& copy = *static_cast<SpoolCopy*>(context);
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(copy.input, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD failure = GetLastError();
      // A pipe whose writer has closed its end has ended.
      if (failure != ERROR_BROKEN_PIPE && failure != ERROR_HANDLE_EOF) copy.failure = failure;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(copy.spool, std::string_view(buffer.data(), n))) {
      copy.failure = GetLastError();
      copy.writing = true;
      break;
    }
    total += n;
    if (total > copy.largest) break;
  }
  return 0;
}

// Runs the copy and waits for it. Returns false when a Ctrl-C ended the
// wait: the copy is then left to the end of the process, which follows.
bool CopyStandardInput(SpoolCopy* copy) {
  HANDLE thread = CreateThread(nullptr, 0, CopyInput, copy, 0, nullptr);
  if (thread == nullptr) {
    CopyInput(copy);
    return true;
  }
  HANDLE waits[2] = {thread, InterruptEvent()};
  const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(thread);
  return woken == WAIT_OBJECT_0;
}

}  // namespace

bool SpoolStandardInput(uint64_t largest, MappedFile* input, SystemError* error) {
  std::string source;
  const std::string folder = TempFolder(&source);
  HANDLE spool = CreateSpoolFile(folder);
  if (spool == INVALID_HANDLE_VALUE) {
    *error = SpoolFailure("can't create a temporary file", folder, source,
                          ErrorOf(GetLastError()));
    return false;
  }
  HANDLE standardInput = StandardHandle(StandardStream::Input);
  if (standardInput == INVALID_HANDLE_VALUE) {
    CloseHandle(spool);
    *error = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  // Lives on while a copy that a Ctrl-C left behind may still use it.
  static SpoolCopy copy{};
  copy = SpoolCopy{standardInput, spool, largest};
  if (!CopyStandardInput(&copy)) {
    *error = InterruptionError(InterruptSignal());
    return false;
  }
  if (InterruptSignal() != 0 || copy.failure != 0) {
    *error = InterruptSignal() != 0 ? InterruptionError(InterruptSignal())
             : copy.writing
                 ? SpoolFailure("can't write the temporary file", folder, source,
                                ErrorOf(copy.failure))
                 : ErrorOf(copy.failure);
    CloseHandle(spool);
    return false;
  }
  input->Adopt(HandleOf(spool));
  return true;
}

}  // namespace platform
