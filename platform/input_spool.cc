// The spool's failure text, the same on every system.
#include "platform/input_spool.h"

#include <string>
#include <string_view>

namespace platform {

SystemError SpoolFailure(std::string_view what, const std::string& folder,
                         const std::string& source, const SystemError& reason) {
  std::string text(what);
  text += " in '" + folder + "' (";
  text += source.empty() ? std::string("TMPDIR is not set") : "from " + source;
  return SystemError{reason.number, text + "): " + reason.text};
}

}  // namespace platform
