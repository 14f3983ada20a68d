// What both systems' spools of the standard input share. Internal to
// platform/.
#ifndef SEGSWEEP_PLATFORM_INPUT_SPOOL_H_
#define SEGSWEEP_PLATFORM_INPUT_SPOOL_H_

#include <string>
#include <string_view>

namespace platform {

// The failure of the spool's temporary file: `what` went wrong in `folder`,
// which came from `source` (the variable that named it; empty when none
// did), for the system's `reason`: where the folder came from is said, so
// that a TMPDIR that leads nowhere can be told from a full disk.
std::string SpoolFailure(std::string_view what, const std::string& folder,
                         const std::string& source, const std::string& reason);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_INPUT_SPOOL_H_
