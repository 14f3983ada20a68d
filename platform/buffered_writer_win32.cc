// Windows buffered writes into a prepared output.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/buffered_writer.h"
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

bool BufferedWriter::Create(OutputFile* output, const FileEntry& input, SystemError* error) {
  if (!output->Open(input, error)) return false;
  Start(output->handle());
  return true;
}

bool BufferedWriter::WriteFully(std::string_view bytes) {
  if (failed_) return false;
  if (int signal = InterruptSignal(); signal != 0) {
    FailWith(InterruptionError(signal));
    return false;
  }
  if (!WriteAll(Handle(file_), bytes)) {
    const DWORD failure = GetLastError();
    if (ReaderWentAway(failure)) readerGone_ = true;
    FailWith(ErrorOf(failure));
  }
  if (!failed_) flushed_ += bytes.size();
  return !failed_;
}

}  // namespace platform
