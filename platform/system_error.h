// The one way a platform call reports a failure: the system's number for it
// and the words the program shows.
#ifndef SEGSWEEP_PLATFORM_SYSTEM_ERROR_H_
#define SEGSWEEP_PLATFORM_SYSTEM_ERROR_H_

#include <cstdint>
#include <string>

namespace platform {

// How every platform call that can fail reports it: it returns false and
// fills *error with this record. A call whose `error` defaults to null may
// be given none, when the caller has no use for the reason.
struct SystemError {
  // The system's own number for the failure (errno on POSIX, the Win32
  // error code on Windows), which a few messages show beside the text and
  // the Python package hands on as errno; 0 when the failure is none of the
  // system's (an interrupting signal, an output that is the input, a file
  // that another took the place of).
  int64_t number = 0;
  // The words the program shows for it: the system's ("No such file or
  // directory"), InterruptionText for a signal, or the platform's own.
  std::string text;
};

// The failure a read that comes up short, or a close that fails, is
// reported as: the system's input/output error.
SystemError InputOutputError();

// The failure a name longer than MaxPathLength() is reported as: the
// system's error for a file name that is too long.
SystemError NameTooLongError();

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_SYSTEM_ERROR_H_
