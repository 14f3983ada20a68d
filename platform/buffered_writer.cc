// Buffered writes, the part that is the same on every system: the buffer,
// the first failure kept, large pieces written without a copy.
#include <string>
#include <string_view>

#include "platform/buffered_writer.h"
#include "platform/output_file.h"
#include "platform/process.h"

namespace platform {
namespace {
constexpr size_t WriteBufferSize = 1 << 20;
}

BufferedWriter::BufferedWriter() = default;

BufferedWriter::~BufferedWriter() {
  SystemError ignored;
  Close(&ignored);
}

bool BufferedWriter::Create(const char* name, SystemError* error) {
  owned_ = std::make_unique<OutputFile>();
  owned_->Prepare(name);
  FileEntry none{};
  none.permissions = 0666;
  if (Create(owned_.get(), none, error)) return true;
  owned_.reset();
  return false;
}

void BufferedWriter::EndOwnedOutput() {
  if (owned_ == nullptr) return;
  SystemError reason;
  if (!failed_ && !owned_->Commit(&reason)) FailWith(reason);
  owned_.reset();
}

void BufferedWriter::Start(FileHandle file) {
  file_ = file;
  failed_ = false;
  readerGone_ = false;
  failure_ = SystemError();
  flushed_ = 0;
  startWriteback_ = false;
  buffer_.clear();
  buffer_.reserve(WriteBufferSize);
}

void BufferedWriter::FailWith(SystemError reason) {
  if (failed_) return;
  failed_ = true;
  failure_ = std::move(reason);
}

bool BufferedWriter::Flush() {
  WriteFully(buffer_);
  buffer_.clear();
  return !failed_;
}

bool BufferedWriter::Close(SystemError* error) {
  if (!file_.IsOpen()) return true;
  Flush();
  file_ = FileHandle();
  EndOwnedOutput();
  if (failed_) *error = failure_;
  return !failed_;
}

bool BufferedWriter::Write(std::string_view bytes) {
  if (!file_.IsOpen() || failed_) return false;
  if (int signal = InterruptSignal(); signal != 0) {
    FailWith(InterruptionError(signal));
    return false;
  }
  if (buffer_.size() + bytes.size() > WriteBufferSize && !Flush()) return false;
  if (bytes.size() >= WriteBufferSize) {
    // Large pieces go out as they stand, without a copy into the buffer.
    return WriteFully(bytes);
  }
  buffer_.append(bytes);
  return true;
}

}  // namespace platform
