// The one way a platform call reports a failure: the system's number for it
// and the words the program shows.
#ifndef SEGSWEEP_PLATFORM_SYSTEM_ERROR_H_
#define SEGSWEEP_PLATFORM_SYSTEM_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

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

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_SYSTEM_ERROR_H_
