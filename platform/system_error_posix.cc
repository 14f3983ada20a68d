// POSIX failures as the system words them.
#include <errno.h>

#include <cstring>
#include <string>
#include <string_view>

#include "platform/posix_io.h"

namespace platform {

// The GNU strerror_r: safe while jobs of a batch fail side by side.
std::string ErrorText(int errorCode) {
  char buffer[256];
  return strerror_r(errorCode, buffer, sizeof buffer);
}

SystemError ErrorOf(int errorCode) { return SystemError{errorCode, ErrorText(errorCode)}; }

int64_t SystemErrorNumber(std::string_view text) {
  // The system's codes lie below this; a failure path asks, so a search will do.
  for (int code = 1; code < 4096; ++code)
    if (ErrorText(code) == text) return code;
  return 0;
}

SystemError InputOutputError() { return ErrorOf(EIO); }

SystemError NameTooLongError() { return ErrorOf(ENAMETOOLONG); }

}  // namespace platform
