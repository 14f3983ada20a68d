// The only code that talks to the operating system. Everything the engine,
// the writer and the job driver need of the OS (file lookup, read-only
// mapping, positioned reads, buffered writes, the standard error notice)
// is declared here as plain functions and small owning types.
#ifndef SEGSWEEP_PLATFORM_PLATFORM_H_
#define SEGSWEEP_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What a lookup of one literal file name found (no wildcard patterns).
struct FileEntry {
  bool isDirectory;  // a folder: its size reads as 0
  bool isRegular;    // a plain file
  uint64_t size;     // bytes; 0 for anything that is not a plain file
  uint64_t device;   // identity of the file, for same-file checks
  uint64_t inode;
};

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

// A read-only view of a whole open file. While a view is mapped, a page that
// vanishes because another process shortened the file is replaced by zeros
// instead of killing the process, and the view remembers that it happened;
// Changed() also notices a file that was rewritten in place meanwhile. The
// view never exposes more than the `size` bytes it was mapped with.
class ReadOnlyMapping {
 public:
  ReadOnlyMapping() = default;
  ~ReadOnlyMapping();
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

  // Maps the first `size` bytes of `file` (size > 0). Returns false when the
  // system refuses the mapping.
  bool Map(const ReadOnlyFile& file, uint64_t size);
  const unsigned char* data() const { return data_; }
  uint64_t size() const { return size_; }
  // True when the file lost pages or was modified since Map(): the bytes
  // seen through the view may not be the file's bytes.
  bool Changed() const;
  // Releases the view. Returns false, with the system's error code in
  // *errorCode, when the system reports a failure.
  bool Unmap(int* errorCode);

 private:
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  int fd_ = -1;
  int64_t mtimeNs_ = 0;
  int64_t ctimeNs_ = 0;
  uint64_t fileSize_ = 0;
};

// A file open for writing through a large buffer, so that many small writes
// become few system calls. The first failure sticks: later writes do nothing
// and Close() reports it.
class BufferedWriter {
 public:
  BufferedWriter() = default;
  ~BufferedWriter();
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // Creates `name` empty (replacing an existing file) and opens it for
  // writing. Returns false, with the system's reason in *error, on failure.
  bool Create(const char* name, std::string* error);
  // Appends bytes. Returns false once any write has failed.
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

  int fd_ = -1;
  int failedErrno_ = 0;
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

// Writes `line` and CR LF to the standard output in one write; the line
// "$CON:CLOSE" is swallowed. When the standard output is closed or invalid,
// the controlling terminal stands in for it. Failures are ignored: the line
// is lost.
void StdOut(std::string_view line);

// Run once at process start: gives a closed standard output the controlling
// terminal (or /dev/null when there is none) and a closed standard error
// /dev/null, so that no file the program opens later can take their
// descriptors and receive console lines. The standard input is left as it is.
void ReserveStandardStreams();

// Sets the terminal's title to `title`, only when the standard output is a
// terminal: nothing is ever written into a redirected output.
void SetConsoleTitle(std::string_view title);

// Waits for one key press on the terminal (no echo, no line editing; the
// terminal's mode is restored afterwards). Returns -1 at once when the
// standard input is closed; 0 after a key, at once when the standard input is
// not a terminal, and at end of file. A failed read prints
// "ReadConsoleInput Failed" and returns 0.
int WaitForKeyPress();

// Suspends the thread for `milliseconds`.
void Sleep(int milliseconds);

// The full path of the running executable; empty when unknown.
std::string ExecutablePath();

// The local date as MM-DD-YYYY and time as HH:MM:SS, read one after the
// other.
std::string LocalDateText();
std::string LocalTimeText();

// Cuts the existing file `name` to length zero. Returns false on failure.
bool EmptyFile(const char* name);

// Appends `bytes` to `name`, creating it when missing. Returns false when the
// file cannot be opened or the bytes cannot all be written.
bool AppendToFile(const char* name, std::string_view bytes);

// Creates `name` as a new file only if nothing of that name exists, and
// closes it. Returns true when this call created it.
bool CreateNewFile(const char* name);

// True when `name` can be opened for reading and writing, or else for
// reading, without creating it.
bool CanOpenExisting(const char* name);

// Sends every StdOut line (without its CR LF) to `capture` instead of the
// standard output; null restores the standard output. For tests.
using ConsoleCapture = void (*)(void* context, std::string_view line);
void SetConsoleCapture(ConsoleCapture capture, void* context);

// Writes one line (CR LF not added) to standard error, unbuffered. Used for
// notices that have no other place to go.
void WriteStandardError(std::string_view line);

// The system's text for an errno value.
std::string ErrorText(int errorCode);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_PLATFORM_H_
