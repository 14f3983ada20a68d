// POSIX implementation of the process part of the platform layer.
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {

void Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

std::string ExecutablePath() {
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return std::string();
  return std::string(path.data(), static_cast<size_t>(n));
}

namespace {

std::string LocalTimeFormatted(const char* format) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return std::string();
  char text[32];
  size_t n = strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace

std::string LocalDateText() { return LocalTimeFormatted("%m-%d-%Y"); }
std::string LocalTimeText() { return LocalTimeFormatted("%H:%M:%S"); }

}  // namespace platform
