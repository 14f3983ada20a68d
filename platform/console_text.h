// The text of a console line as a terminal or console may be shown it, the
// same on every system. Not an interface: nothing outside platform/
// includes it.
#ifndef SEGSWEEP_PLATFORM_CONSOLE_TEXT_H_
#define SEGSWEEP_PLATFORM_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

namespace platform {

// `line` with the control characters a terminal would act on written as
// \xHH (C0 but TAB, DEL, C1 raw or UTF-8 encoded); CR and LF too unless
// `keepLineBreaks`.
std::string SafeText(std::string_view line, bool keepLineBreaks);

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_CONSOLE_TEXT_H_
