// Files handled whole: the folders on the way to a file made, a file read
// to its end.
#ifndef SEGSWEEP_PLATFORM_WHOLE_FILES_H_
#define SEGSWEEP_PLATFORM_WHOLE_FILES_H_

#include <string>

#include "platform/system_error.h"

namespace platform {

// Creates the folder `path` and every missing folder above it, each with
// the permission bits 0777 less the umask; an existing folder is left as it
// is. Returns false, with the system's reason in *error, when one cannot be
// made or a part of the path is no folder.
bool CreateFolders(const std::string& path, SystemError* error);

// Reads all of the file `name` ("-": all of the standard input) into
// *bytes. Returns false, with the system's reason in *error, on failure;
// with InterruptionError when a signal ended the wait for the standard
// input's data.
bool ReadWholeFile(const std::string& name, std::string* bytes, SystemError* error);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_WHOLE_FILES_H_
