// POSIX failures as the system words them.
#include <errno.h>

#include <cstring>
#include <string>

#include "platform/posix_io.h"
#include "platform/system_error.h"

namespace platform {

// The GNU strerror_r: safe while jobs of a batch fail side by side.
std::string ErrorText(int errorCode) {
  char buffer[256];
  return strerror_r(errorCode, buffer, sizeof buffer);
}

SystemError ErrorOf(int errorCode) { return SystemError{errorCode, ErrorText(errorCode)}; }

SystemError InputOutputError() { return ErrorOf(EIO); }

SystemError NameTooLongError() { return ErrorOf(ENAMETOOLONG); }

}  // namespace platform
