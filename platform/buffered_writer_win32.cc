// Windows buffered writes into a file of a name or a prepared output.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/win32_io.h"

namespace platform {
namespace {
constexpr size_t WriteBufferSize = 1 << 20;
}

bool WriteAll(HANDLE handle, std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
    if (!WriteFile(handle, text.data(), piece, &n, nullptr)) return false;
    if (n == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    text.remove_prefix(n);
  }
  return true;
}

BufferedWriter::~BufferedWriter() {
  std::string ignored;
  Close(&ignored);
}

void BufferedWriter::Start(FileHandle file, bool ownsFile) {
  file_ = file;
  ownsFile_ = ownsFile;
  failed_ = false;
  readerGone_ = false;
  failure_.clear();
  flushed_ = 0;
  startWriteback_ = false;
  buffer_.clear();
  buffer_.reserve(WriteBufferSize);
}

void BufferedWriter::FailWith(std::string reason) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(reason);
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
    const DWORD failure = GetLastError();
    if (failure == ERROR_NO_DATA || failure == ERROR_BROKEN_PIPE ||
        failure == ERROR_PIPE_NOT_CONNECTED)
      readerGone_ = true;
    FailWith(ErrorText(failure));
  }
  if (!failed_) flushed_ += bytes.size();
  return !failed_;
}

bool BufferedWriter::Flush() {
  WriteFully(buffer_);
  buffer_.clear();
  return !failed_;
}

bool BufferedWriter::Write(std::string_view bytes) {
  if (!file_.IsOpen() || failed_) return false;
  if (int signal = InterruptSignal(); signal != 0) {
    FailWith(InterruptionText(signal));
    return false;
  }
  if (buffer_.size() + bytes.size() > WriteBufferSize && !Flush()) return false;
  if (bytes.size() >= WriteBufferSize) return WriteFully(bytes);
  buffer_.append(bytes);
  return true;
}

bool BufferedWriter::Close(std::string* error) {
  if (!file_.IsOpen()) return true;
  Flush();
  if (ownsFile_ && !CloseHandle(Handle(file_))) FailWith(ErrorText(GetLastError()));
  file_ = FileHandle();
  if (failed_) *error = failure_;
  return !failed_;
}

}  // namespace platform
