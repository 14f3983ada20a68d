// The process: sleeping, the executable's path and the local clock.
#ifndef SEGSWEEP_PLATFORM_PROCESS_H_
#define SEGSWEEP_PLATFORM_PROCESS_H_

#include <string>

namespace platform {

// Suspends the thread for `milliseconds`.
void Sleep(int milliseconds);

// The full path of the running executable; empty when unknown.
std::string ExecutablePath();

// The local date as MM-DD-YYYY and time as HH:MM:SS, read one after the
// other.
std::string LocalDateText();
std::string LocalTimeText();

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_PROCESS_H_
