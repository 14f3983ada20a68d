// Files looked up by name: what a name or a standard stream leads to, which
// file it is, its full path, and the folder for temporary files.
#ifndef SEGSWEEP_PLATFORM_FILE_LOOKUP_H_
#define SEGSWEEP_PLATFORM_FILE_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system_error.h"

namespace platform {

// The standard streams a job may use in place of named files.
enum class StandardStream { Input, Output, Error };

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
// terminal. Returns false, with the reason in *error when it is not null,
// when the stream is closed, and for the error stream.
bool LookupStandardStream(StandardStream stream, FileEntry* entry,
                          SystemError* error = nullptr);

// Sets *fullPath to the absolute path of the existing file `name`, with
// symbolic links resolved. Returns false, with the reason in *error when it
// is not null, when the file cannot be found.
bool FullPathName(const char* name, std::string* fullPath, SystemError* error = nullptr);

// The folder for temporary files: TMPDIR when it is set and not empty, else
// /tmp (on Windows, the folder GetTempPathW names: TMP, TEMP or the
// profile's), without a trailing separator. *source, when not null, gets
// where it came from: the name of the environment variable, or empty for
// the default.
std::string TempFolder(std::string* source = nullptr);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_FILE_LOOKUP_H_
