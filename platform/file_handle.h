// The platform's open file, passed between its parts without showing what
// the system calls it.
#ifndef SEGSWEEP_PLATFORM_FILE_HANDLE_H_
#define SEGSWEEP_PLATFORM_FILE_HANDLE_H_

#include <cstdint>

namespace platform {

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

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_FILE_HANDLE_H_
