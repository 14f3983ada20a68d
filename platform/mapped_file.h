// The read-only mapping of a job's input, which a file shortened or
// rewritten under it cannot turn into a crash or unnoticed damage.
#ifndef SEGSWEEP_PLATFORM_MAPPED_FILE_H_
#define SEGSWEEP_PLATFORM_MAPPED_FILE_H_

#include <cstdint>
#include <string>

#include "platform/file_handle.h"
#include "platform/file_lookup.h"
#include "platform/system_error.h"

namespace platform {

// An input file open for reading and, once Map() has run, mapped read-only,
// for as long as the object lives: it owns the open file and its view and
// releases both when destroyed or assigned over. Renaming, replacing or
// removing the file's name changes nothing the view shows. While mapped, a
// page that vanishes because another process shortened the file reads as
// zeros instead of killing the process, and Changed() reports it; Changed()
// also notices a file that was rewritten in place (by its size and its
// modification time, so not a rewrite that keeps both). The view never exposes
// more than the bytes it was mapped with. It may instead view bytes that the
// caller holds in memory (ViewBytes), so that an input already read is taken
// as a mapped file is.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `name` for reading, without blocking on a FIFO. Returns false, with
  // the system's reason in *error when it is not null, on failure.
  bool Open(const char* name, SystemError* error);
  // Sets *size to the open file's current size (0 for anything but a plain
  // file). Returns false, with the system's reason in *error when it is not
  // null, on failure.
  bool Size(uint64_t* size, SystemError* error = nullptr) const;
  // Sets *entry to what the open file is (its identity, for same-file
  // checks, and its permission bits). Returns false, with the reason in
  // *error when it is not null, on failure.
  bool Describe(FileEntry* entry, SystemError* error = nullptr) const;
  // Maps the first `size` bytes of the open file (size > 0). Returns false,
  // with the reason in *error when it is not null, when the system refuses
  // the mapping or a view is mapped already.
  bool Map(uint64_t size, SystemError* error = nullptr);
  // Views the `size` bytes at `data`, which stay the caller's and must stay
  // unchanged while viewed: there is no file, Changed() is false, Describe
  // fails, ReleasePages does nothing and Unmap lets go of them without
  // freeing them. Releases whatever the object held before.
  void ViewBytes(const void* data, uint64_t size);
  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }
  // True when the file lost pages or was modified since Map(): the bytes
  // seen through the view may not be the file's bytes.
  bool Changed() const;
  // Lets go of the resident pages that lie wholly inside the view's bytes
  // [offset, offset + length): they leave the process's memory and are read
  // from the file again if touched. A hint; nothing the view shows changes.
  void ReleasePages(uint64_t offset, uint64_t length) const;
  // Releases the view. Returns false, with the system's reason in *error
  // when it is not null, when the system reports a failure.
  bool Unmap(SystemError* error = nullptr);
  // Releases the view and closes the file. Returns false, with the reason
  // in *error when it is not null, when the system reports a failure
  // closing it.
  bool Close(SystemError* error = nullptr);

 private:
  friend bool SpoolStandardInput(uint64_t largest, MappedFile* input, SystemError* error);
  // Takes over the open file `file`.
  void Adopt(FileHandle file);
  // Closes the open file_, the system's part of Close.
  bool CloseFile(SystemError* error);

  FileHandle file_;
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  int64_t mtimeNs_ = 0;
  bool borrowed_ = false;  // the view is the caller's bytes (ViewBytes)
};

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_MAPPED_FILE_H_
