// Windows buffered writes into a file of a name or a prepared output.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/win32_io.h"

namespace platform {
// Repeats WriteFile until all of `text` is out, since one call may take less. On false the reason
// is in GetLastError.
bool WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    // WriteFile counts in 32 bits, so a longer text goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), piece, &n, nullptr)) return false;
    if (n == 0) {
      // A call that succeeds with nothing written would repeat forever and leaves no error code,
      // so one is set for the caller to read.
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    text.remove_prefix(n);
  }
  return true;
}

bool BufferedWriter::Create(const char* name, std::string* error) {
  HANDLE handle = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrorText(GetLastError());
    return false;
  }
  Start(HandleOf(handle), true);
  return true;
}

bool BufferedWriter::Create(OutputFile* output, const FileEntry& input, std::string* error) {
  if (!output->Open(input, error)) return false;
  // The handle stays the property of `output`: Close flushes the buffer but does not close it.
  Start(output->handle(), false);
  return true;
}

bool BufferedWriter::WriteFully(std::string_view bytes) {
  if (failed_) return false;
  if (int signal = InterruptSignal(); signal != 0) {
    FailWith(InterruptionText(signal));
    return false;
  }
  if (!WriteAll(Handle(file_), bytes)) {
    // Read at once, before another system call can replace it.
    const DWORD failure = GetLastError();
    if (failure == ERROR_NO_DATA || failure == ERROR_BROKEN_PIPE ||
        failure == ERROR_PIPE_NOT_CONNECTED)
      readerGone_ = true;
    FailWith(ErrorText(failure));
  }
  // After a failure nothing of this piece is counted, even if part of it went out.
  if (!failed_) flushed_ += bytes.size();
  return !failed_;
}

bool BufferedWriter::Close(std::string* error) {
  if (!file_.IsOpen()) return true;
  Flush();
  if (ownsFile_ && !CloseHandle(Handle(file_))) FailWith(ErrorText(GetLastError()));
  // Makes a later Close, such as the destructor's, return at once instead of closing the handle
  // twice.
  file_ = FileHandle();
  if (failed_) *error = failure_;
  return !failed_;
}

}  // namespace platform
