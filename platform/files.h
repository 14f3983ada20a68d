// Files: lookup by name, reads, the read-only mapping of an input, buffered
// writes, the files kept beside a job, and the system's reasons for failures.
#ifndef SEGSWEEP_PLATFORM_FILES_H_
#define SEGSWEEP_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.h"

namespace platform {

class OutputFile;

// A failure as the operating system reported it.
struct SystemError {
  // The system's own number for the failure, which a few messages show
  // beside the text; 0 for none.
  int64_t number = 0;
  // The system's words for it, e.g. "No such file or directory".
  std::string text;
};

// The system's number for the failure whose words are `text`, as
// SystemError::text gives them, for callers that hand failures on by number;
// 0 when no failure of the system has those words.
int64_t SystemErrorNumber(std::string_view text);

// The failure a read that comes up short, or a close that fails, is
// reported as: the system's input/output error.
SystemError InputOutputError();

// The failure a name longer than MaxPathLength() is reported as: the
// system's error for a file name that is too long.
SystemError NameTooLongError();

// The standard streams a job may use in place of named files.
enum class StandardStream { Input, Output, Error };

// An open file as the system knows it. Opaque: the platform's parts hand it
// to each other (an OutputFile to the BufferedWriter that writes into it);
// callers only pass it on. A default value is no open file.
class FileHandle {
 public:
  FileHandle() = default;
  bool IsOpen() const { return value_ != -1; }

 private:
  friend struct HandleAccess;  // the implementation's way in

  intptr_t value_ = -1;
};

// Which file a name or an open file leads to, for telling whether two are
// one file however they are reached (another spelling, a link, an open
// file). Opaque: compared with SameFile only. A default value stands for no
// file found.
class FileIdentity {
 public:
  FileIdentity() = default;
  // True when it was taken from a file, false for the default value.
  bool Known() const { return known_; }

 private:
  friend bool SameFile(const FileIdentity& a, const FileIdentity& b);
  friend struct IdentityAccess;  // the implementation's way in

  bool known_ = false;
  uint64_t volume_ = 0;
  uint64_t index_ = 0;
};

// True when `a` and `b` are the same file; false when either is unknown.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// What a lookup of one literal file name found (no wildcard patterns).
struct FileEntry {
  bool isDirectory;  // a folder: its size reads as 0
  bool isRegular;    // a plain file
  uint64_t size;     // bytes; 0 for anything that is not a plain file
  FileIdentity identity;  // which file it is, for same-file checks
  uint32_t permissions;   // the permission bits (mode & 07777)
  // A socket or a character device (a terminal, /dev/null): what is read
  // from it and what is written to it are separate streams, so it may be
  // the input and the output of one job at once.
  bool isTwoWay;
};

// The longest file name, with its folders, that the platform takes, in
// bytes: PATH_MAX less its terminator on Linux, MAX_PATH less its
// terminator (259) on Windows.
size_t MaxPathLength();

// Looks up `name` (relative to the current directory unless absolute) and
// fills *entry. Returns false when nothing of that name exists or it cannot
// be examined, with the system's reason in *error when it is not null;
// *entry is then unchanged.
bool LookupFile(const char* name, FileEntry* entry, SystemError* error = nullptr);

// Sets *entry to what the standard input or output is: a file, pipe or
// terminal. Returns false when the stream is closed, and for the error
// stream.
bool LookupStandardStream(StandardStream stream, FileEntry* entry);

// Sets *fullPath to the absolute path of the existing file `name`, with
// symbolic links resolved. Returns false when the file cannot be found.
bool FullPathName(const char* name, std::string* fullPath);

// The folder for temporary files: TMPDIR when it is set and not empty, else
// /tmp (on Windows, the folder GetTempPathW names: TMP, TEMP or the
// profile's), without a trailing separator. *source, when not null, gets
// where it came from: the name of the environment variable, or empty for
// the default.
std::string TempFolder(std::string* source = nullptr);

// Creates the folder `path` and every missing folder above it, each with
// the permission bits 0777 less the umask; an existing folder is left as it
// is. Returns false, with the system's reason in *error, when one cannot be
// made or a part of the path is no folder.
bool CreateFolders(const std::string& path, SystemError* error);

// Reads all of the file `name` ("-": all of the standard input) into
// *bytes. Returns false, with the system's reason in *error, on failure;
// with InterruptionText when a signal ended the wait for the standard
// input's data.
bool ReadWholeFile(const std::string& name, std::string* bytes, SystemError* error);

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
  // Reads up to `count` bytes at `offset` into `data`. Returns the number of
  // bytes read (fewer at the end of the file) or -1, with the reason in
  // *error when it is not null, on a read error.
  int64_t ReadAt(uint64_t offset, void* data, size_t count,
                 SystemError* error = nullptr) const;
  // Closes the file. Returns false when the system reports a failure.
  bool Close();

 private:
  FileHandle file_;
};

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
  // checks, and its permission bits). Returns false on failure.
  bool Describe(FileEntry* entry) const;
  // Maps the first `size` bytes of the open file (size > 0). Returns false
  // when the system refuses the mapping or a view is mapped already.
  bool Map(uint64_t size);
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
  // Releases the view. Returns false, with the system's reason in *error,
  // when the system reports a failure.
  bool Unmap(SystemError* error);
  // Releases the view and closes the file. Returns false when the system
  // reports a failure closing it.
  bool Close();

 private:
  friend bool SpoolStandardInput(uint64_t largest, MappedFile* input, std::string* error);
  // Takes over the open file `file`.
  void Adopt(FileHandle file);
  // Closes the open file_, the system's part of Close.
  bool CloseFile();

  FileHandle file_;
  const unsigned char* data_ = nullptr;
  uint64_t size_ = 0;
  int64_t mtimeNs_ = 0;
  bool borrowed_ = false;  // the view is the caller's bytes (ViewBytes)
};

// Reads the standard input to its end into a spool and opens *input on it
// (not mapped), so that the job works on a view as for a named file. The
// spool is an unnamed file in TempFolder() (where the file system cannot
// make one, a file "SGW..." that is removed the moment it is made), so it
// disappears with the open file in every case, interruptions and crashes
// included; it holds no more than `largest` + 1 bytes: after that the
// reading stops, the rest is left unread, and the input is too large. The
// spool carries the standard input's permission bits without the execute
// bits (a pipe's and a socket's: 0600), which a new output takes. Memory use
// is one buffer, whatever the size. Returns false, with the reason in
// *error, on failure: InterruptionText when a signal ended the wait for
// data; the system's text when the standard input cannot be read; when the
// spool cannot be made or written, a text that names the temporary folder
// and where it came from, followed by the system's text ("can't create a
// temporary file in '/x' (from TMPDIR): No such file or directory").
bool SpoolStandardInput(uint64_t largest, MappedFile* input, std::string* error);

// A file open for writing through a large buffer, so that many small writes
// become few system calls. The first failure sticks: later writes do nothing
// and Close() reports it. A signal recorded by the interrupt handlers
// (platform/process.h) counts as a failure of the next write, reported as
// InterruptionText, so that a job stops writing at once.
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
  // True once a write failed because the pipe or socket it writes into has
  // no reader any more.
  bool ReaderGone() const { return readerGone_; }

 private:
  bool Flush();
  bool WriteFully(std::string_view bytes);

  void Start(FileHandle file);
  void FailWith(std::string reason);
  // Commits or discards the output Create(name) made; false when the
  // commit fails.
  void EndOwnedOutput();

  FileHandle file_;
  std::unique_ptr<OutputFile> owned_;  // made by Create(name)
  bool startWriteback_ = false;  // the output is flushed to the device when done
  uint64_t flushed_ = 0;         // bytes handed to the system so far
  bool failed_ = false;
  bool readerGone_ = false;
  std::string failure_;  // the first failure's reason
  std::string buffer_;
};

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_FILES_H_
