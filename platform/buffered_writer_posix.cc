// POSIX buffered writes into a prepared output.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/buffered_writer.h"
#include "platform/output_file.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace platform {

bool BufferedWriter::Create(OutputFile* output, const FileEntry& input, SystemError* error) {
  if (!output->Open(input, error)) return false;
  Start(output->handle());
  startWriteback_ = output->ReplacedWhole();
  return true;
}

bool BufferedWriter::WriteFully(std::string_view bytes) {
  const int fd = Descriptor(file_);
  size_t done = 0;
  while (!failed_ && done < bytes.size()) {
    if (int signal = InterruptSignal(); signal != 0) {
      FailWith(InterruptionError(signal));
      break;
    }
    ssize_t n = WriteOnce(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE && !failed_) readerGone_ = true;
    if (n < 0) FailWith(ErrorOf(errno));
    else if (n == 0) FailWith(ErrorOf(EIO));
    else done += static_cast<size_t>(n);
  }
  // An output that is flushed to its device when complete has its writeback
  // started now, so that the disk works while the job goes on and the final
  // flush finds little left to do.
  if (startWriteback_ && done > 0)
    sync_file_range(fd, static_cast<off_t>(flushed_), static_cast<off_t>(done),
                    SYNC_FILE_RANGE_WRITE);
  flushed_ += done;
  return !failed_;
}

}  // namespace platform
