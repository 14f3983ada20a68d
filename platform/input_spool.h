// The standard input spooled into a temporary file, so that a job reads it
// as it reads a named input.
#ifndef SEGSWEEP_PLATFORM_INPUT_SPOOL_H_
#define SEGSWEEP_PLATFORM_INPUT_SPOOL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mapped_file.h"
#include "platform/system_error.h"

namespace platform {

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
// *error, on failure: InterruptionError when a signal ended the wait for
// data; the system's failure when the standard input cannot be read; when
// the spool cannot be made or written, the system's failure in a text that
// names the temporary folder and where it came from ("can't create a
// temporary file in '/x' (from TMPDIR): No such file or directory").
bool SpoolStandardInput(uint64_t largest, MappedFile* input, SystemError* error);

// The failure of the spool's temporary file, as both systems word it:
// `what` went wrong in `folder`, which came from `source` (the variable
// that named it; empty when none did), for the system's `reason`, whose
// number it keeps: where the folder came from is said, so that a TMPDIR
// that leads nowhere can be told from a full disk.
SystemError SpoolFailure(std::string_view what, const std::string& folder,
                         const std::string& source, const SystemError& reason);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_INPUT_SPOOL_H_
