// Writes through a large buffer into a file the program writes, its first
// failure kept.
#ifndef SEGSWEEP_PLATFORM_BUFFERED_WRITER_H_
#define SEGSWEEP_PLATFORM_BUFFERED_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_handle.h"
#include "platform/file_lookup.h"
#include "platform/system_error.h"

namespace platform {

class OutputFile;

// A file open for writing through a large buffer, so that many small writes
// become few system calls. The first failure sticks: later writes do nothing
// and Close() reports it. A signal recorded by the interrupt handlers
// (platform/process.h) counts as a failure of the next write, reported as
// InterruptionError, so that a job stops writing at once.
class BufferedWriter {
 public:
  BufferedWriter();
  ~BufferedWriter();
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Writes the file `name` through an OutputFile of its own: prepared and
  // opened here, committed by Close() when every write succeeded (a new
  // file gets 0666 less the umask), else discarded. Returns false, with the
  // reason in *error, when it cannot be opened.
  bool Create(const char* name, SystemError* error);
  // Opens the prepared `output` (OutputFile::Open with `input`) and writes
  // into it; Close() then writes out the buffer and leaves the descriptor to
  // `output`, which commits or discards what was written. Returns false,
  // with the reason in *error, when the output cannot be opened.
  bool Create(OutputFile* output, const FileEntry& input, SystemError* error);
  // Appends bytes; a piece of a buffer's size or more is written at once,
  // without being copied. Returns false once any write has failed.
  bool Write(std::string_view bytes);
  bool Write(char byte) { return Write(std::string_view(&byte, 1)); }
  // Writes out the buffer and closes the file. Returns false, with the
  // system's reason for the first failure in *error, when anything failed.
  bool Close(SystemError* error);
  // True once a write failed because the pipe or socket it writes into has
  // no reader any more.
  bool ReaderGone() const { return readerGone_; }

 private:
  bool Flush();
  bool WriteFully(std::string_view bytes);

  void Start(FileHandle file);
  void FailWith(SystemError reason);
  // Commits or discards the output Create(name) made; false when the
  // commit fails.
  void EndOwnedOutput();

  FileHandle file_;
  std::unique_ptr<OutputFile> owned_;  // made by Create(name)
  bool startWriteback_ = false;  // the output is flushed to the device when done
  uint64_t flushed_ = 0;         // bytes handed to the system so far
  bool failed_ = false;
  bool readerGone_ = false;
  SystemError failure_;  // the first failure
  std::string buffer_;
};

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_BUFFERED_WRITER_H_
