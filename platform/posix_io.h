// Writes and signal sets shared by the file, console and process parts of
// the POSIX platform layer.
#ifndef SEGSWEEP_PLATFORM_POSIX_IO_H_
#define SEGSWEEP_PLATFORM_POSIX_IO_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace platform {

// One write(2) that fails with EPIPE instead of ending the process when the
// reader of a pipe has gone (e.g. `segsweep ... | head`): a lost console line
// must not stop the job, and a lost output must be reported, not fatal.
// Unless the interrupt handlers catch SIGPIPE (and pass over the one a write
// raises), SIGPIPE is held back for the call and the one it raised is
// discarded.
ssize_t WriteOnce(int fd, const void* data, size_t size);

// Writes all of `text` to `fd`; false when the descriptor refuses it.
bool WriteAll(int fd, std::string_view text);

// True once InstallInterruptHandlers has made SIGPIPE an interrupting signal
// that the handler tells from the one a write raises.
bool PipeSignalCaught();

// Adds the signals InstallInterruptHandlers catches to `set`, for code that
// lets them through only at chosen moments (e.g. inside a wait).
void AddInterruptSignals(sigset_t* set);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_POSIX_IO_H_
