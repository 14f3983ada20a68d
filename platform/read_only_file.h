// A file read at given offsets, for the few bytes a job reads again.
#ifndef SEGSWEEP_PLATFORM_READ_ONLY_FILE_H_
#define SEGSWEEP_PLATFORM_READ_ONLY_FILE_H_

#include <cstddef>
#include <cstdint>

#include "platform/file_handle.h"
#include "platform/system_error.h"

namespace platform {

// A file open for reading only. Closes itself on destruction.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens `name` for reading, without blocking on a FIFO. Returns false,
  // with the system's reason in *error when it is not null, if it cannot be
  // opened.
  bool Open(const char* name, SystemError* error);
  // Sets *size to the current size of the open file (0 for anything but a
  // plain file). Returns false, with the reason in *error when it is not
  // null, on failure.
  bool Size(uint64_t* size, SystemError* error = nullptr) const;
  // Reads up to `count` bytes at `offset` into `data` and sets *got to the
  // number read (fewer at the end of the file). Returns false, with the
  // reason in *error when it is not null, on a read error.
  bool ReadAt(uint64_t offset, void* data, size_t count, size_t* got,
              SystemError* error = nullptr) const;
  // Closes the file. Returns false, with the reason in *error when it is
  // not null, when the system reports a failure.
  bool Close(SystemError* error = nullptr);

 private:
  FileHandle file_;
};

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_READ_ONLY_FILE_H_
