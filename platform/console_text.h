// What the console does the same on every system: the text of a line as a
// terminal or console may be shown it, and which standard stream the lines
// go to. Not an interface: nothing outside platform/ includes it.
#ifndef SEGSWEEP_PLATFORM_CONSOLE_TEXT_H_
#define SEGSWEEP_PLATFORM_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

namespace platform {

// `line` with the control characters a terminal would act on written as
// \xHH (C0 but TAB, DEL, C1 raw or UTF-8 encoded); CR and LF too unless
// `keepLineBreaks`.
std::string SafeText(std::string_view line, bool keepLineBreaks);

// True when the console's lines go to the standard error rather than the
// standard output (SetConsoleToStandardError).
bool ConsoleToStandardError();

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_CONSOLE_TEXT_H_
