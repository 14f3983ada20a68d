// The spool's failure text, the same on every system.
#include "platform/input_spool.h"

#include <string>
#include <string_view>

namespace platform {

std::string SpoolFailure(std::string_view what, const std::string& folder,
                         const std::string& source, const std::string& reason) {
  std::string text(what);
  text += " in '" + folder + "' (";
  text += source.empty() ? std::string("TMPDIR is not set") : "from " + source;
  return text + "): " + reason;
}

}  // namespace platform
