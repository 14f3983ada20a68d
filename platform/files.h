// Files: lookup by name, reads, the read-only mapping of an input, buffered
// writes, temporary files, and the system's text for an error code.
#ifndef SEGSWEEP_PLATFORM_FILES_H_
#define SEGSWEEP_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class OutputFile;

// What a lookup of one literal file name found (no wildcard patterns).
struct FileEntry {
  bool isDirectory;  // a folder: its size reads as 0
  bool isRegular;    // a plain file
  uint64_t size;     // bytes; 0 for anything that is not a plain file
  uint64_t device;   // identity of the file, for same-file checks
  uint64_t inode;
  uint32_t permissions;  // the permission bits (mode & 07777)
  // A socket or a character device (a terminal, /dev/null): what is read
  // from it and what is written to it are separate streams, so it may be
  // the input and the output of one job at once.
  bool isTwoWay;
};

// The longest file name, with its folders, that the platform takes, in
// bytes: PATH_MAX less its terminator on Linux.
size_t MaxPathLength();

// Looks up `name` (relative to the current directory unless absolute) and
// fills *entry. Returns false when nothing of that name exists or it cannot
// be examined; *entry is then unchanged.
bool LookupFile(const char* name, FileEntry* entry);

// A file open for reading only. Closes itself on destruction.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // Opens `name` for reading. Returns false, with the system's error code in
  // *errorCode when it is not null, if it cannot be opened.
  bool Open(const char* name, int* errorCode);
  // Sets *size to the current size of the open file (0 for anything but a
  // plain file). Returns false, with the error code, on failure.
  bool Size(uint64_t* size, int* errorCode = nullptr) const;
  // Reads up to `count` bytes at `offset` into `data`. Returns the number of
  // bytes read (fewer at the end of the file) or -1, with the error code, on
  // a read error.
  int64_t ReadAt(uint64_t offset, void* data, size_t count,
                 int* errorCode = nullptr) const;
  // Closes the file. Returns false when the system reports a failure.
  bool Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// An input file open for reading and, once Map() has run, mapped read-only,
// for as long as the object lives: it owns its descriptor and its view and
// releases both when destroyed or assigned over. Renaming, replacing or
// removing the file's name changes nothing the view shows. While mapped, a
// page that vanishes because another process shortened the file reads as
// zeros instead of killing the process, and Changed() reports it; Changed()
// also notices a file that was rewritten in place (by its size and its
// modification time, so not a rewrite that keeps both). The view never exposes
// more than the bytes it was mapped with.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `name` for reading, without blocking on a FIFO. Returns false, with
  // the system's error code in *errorCode when it is not null, on failure.
  bool Open(const char* name, int* errorCode);
  // Sets *size to the open file's current size (0 for anything but a plain
  // file). Returns false on failure.
  bool Size(uint64_t* size) const;
  // Sets *entry to what the open file is (its identity, for same-file
  // checks, and its permission bits). Returns false on failure.
  bool Describe(FileEntry* entry) const;
  // Maps the first `size` bytes of the open file (size > 0). Returns false
  // when the system refuses the mapping or a view is mapped already.
  bool Map(uint64_t size);
  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }
  // True when the file lost pages or was modified since Map(): the bytes
  // seen through the view may not be the file's bytes.
  bool Changed() const;
  // Lets go of the resident pages that lie wholly inside the view's bytes
  // [offset, offset + length): they leave the process's memory and are read
  // from the file again if touched. A hint; nothing the view shows changes.
  void ReleasePages(uint64_t offset, uint64_t length) const;
  // Releases the view. Returns false, with the system's error code in
  // *errorCode, when the system reports a failure.
  bool Unmap(int* errorCode);
  // Releases the view and closes the file. Returns false when the system
  // reports a failure closing it.
  bool Close();
  // A name under which the open file itself opens again for as long as this
  // object holds it, also when the file has no name of its own (a spool of
  // the standard input): "/proc/self/fd/N". Empty when nothing is open.
  std::string PathName() const;

 private:
  friend bool SpoolStandardInput(uint64_t largest, MappedFile* input, std::string* error);
  // Takes over the open descriptor `fd`.
  void OpenDescriptor(int fd);

  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  int64_t mtimeNs_ = 0;
};

// Reads the standard input to its end into a spool and opens *input on it
// (not mapped), so that the job works on a view as for a named file. The
// spool is an unnamed file in TempFolder() (O_TMPFILE; where the file system
// cannot make one, a file "SGW..." that is removed the moment it is made),
// so it disappears with the descriptor in every case, interruptions and
// crashes included; it holds no more than `largest` + 1 bytes: after that
// the reading stops, the rest is left unread, and the input is too large.
// The spool carries the standard input's permission bits without the
// execute bits (a pipe's and a socket's: 0600), which a new output takes. Memory use is one buffer, whatever the
// size. Returns false, with the reason in *error (the system's text, or
// InterruptionText when a signal ended the wait for data), on failure.
bool SpoolStandardInput(uint64_t largest, MappedFile* input, std::string* error);

// A file open for writing through a large buffer, so that many small writes
// become few system calls. The first failure sticks: later writes do nothing
// and Close() reports it. A signal recorded by the interrupt handlers
// (platform/process.h) counts as a failure of the next write, reported as
// InterruptionText, so that a job stops writing at once.
class BufferedWriter {
 public:
  BufferedWriter() = default;
  ~BufferedWriter();
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Creates `name` empty (replacing an existing file) and opens it for
  // writing. Returns false, with the system's reason in *error, on failure.
  bool Create(const char* name, std::string* error);
  // Opens the prepared `output` (OutputFile::Open with `input`) and writes
  // into it; Close() then writes out the buffer and leaves the descriptor to
  // `output`, which commits or discards what was written. Returns false,
  // with the reason in *error, when the output cannot be opened.
  bool Create(OutputFile* output, const FileEntry& input, std::string* error);
  // Appends bytes; a piece of a buffer's size or more is written at once,
  // without being copied. Returns false once any write has failed.
  bool Write(std::string_view bytes);
  bool Write(char byte) { return Write(std::string_view(&byte, 1)); }
  // Writes out the buffer and closes the file. Returns false, with the
  // system's reason for the first failure in *error, when anything failed.
  bool Close(std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  // False once a write has failed.
  bool Healthy() const { return failedErrno_ == 0; }
  // Bytes accepted so far: the offset at which the next write lands.
  uint64_t Written() const { return written_; }

 private:
  bool Flush();
  bool WriteFully(std::string_view bytes);

  bool Start(int fd, bool ownsFd);

  int fd_ = -1;
  bool ownsFd_ = true;
  bool startWriteback_ = false;  // the output is flushed to the device when done
  uint64_t flushed_ = 0;         // bytes handed to the system so far
  int failedErrno_ = 0;
  int failedSignal_ = 0;  // the signal that stopped the writes
  uint64_t written_ = 0;
  std::string buffer_;
};

// The folder for temporary files: TMPDIR when it is set and
// not empty, else /tmp, without a trailing "/".
std::string TempFolder();

// Creates a new empty file, readable and writable by its owner only, whose
// name is `folder` + "/" + `prefix` + a unique suffix, and sets *name to that
// name. Returns false with the system's error code in *errorCode on failure.
bool CreateTempFile(const std::string& folder, std::string_view prefix,
                    std::string* name, int* errorCode);

// Deletes the file `name`. Returns false, with the system's reason in *error
// when error is not null, on failure.
bool DeleteFile(const char* name, std::string* error);

// Sets *fullPath to the absolute path of the existing file `name`, with
// symbolic links resolved. Returns false when the file cannot be found.
bool FullPathName(const char* name, std::string* fullPath);

// Files kept beside a job, such as its error log, are only ever plain files:
// `name` is opened without following a symbolic link and without blocking,
// and the open file is checked. A link, FIFO, device, socket or folder of
// that name, or a file that is one of `keep` (same device and inode), is
// treated as no file and left alone.

// Empties the plain file `name`. Returns 1 when it was emptied, 0 when there
// is no plain file of that name to empty (nothing was done), -1 when there
// is one but it could not be emptied.
int EmptyPlainFile(const char* name, const std::vector<FileEntry>& keep);

// Appends `bytes` to the plain file `name`, creating it (mode 0666 less the
// umask) when nothing of that name exists, in one write, so that what
// several processes append never interleaves. Returns false, with the reason
// in *error (the system's text; "Not a plain file" for a link, FIFO, device
// or socket; "Is the job's input or output" for one of `keep`), when it is
// no plain file, cannot be opened or does not take all the bytes.
bool AppendToPlainFile(const char* name, std::string_view bytes,
                       const std::vector<FileEntry>& keep, std::string* error);

// Sets *entry to what the standard output (stream 1) or input (0) is: a
// file, pipe or terminal. Returns false when the stream is closed.
bool LookupStandardStream(int stream, FileEntry* entry);


// True when `name` can be opened for reading and writing, or else for
// reading, without creating it.
bool CanOpenExisting(const char* name);

// The system's text for an errno value.
std::string ErrorText(int errorCode);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_FILES_H_
