// Preloaded into the segsweep program by the tests (LD_PRELOAD), it stands
// in for nanosleep, the one call the program sleeps with: every sleep the
// program asks for is appended, in milliseconds, one per line, to the file
// that SEGSWEEP_TEST_SLEEP_RECORD names, and returns at once. So a test
// sees which pauses a run asked for without waiting for them.
#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  if (const char* record = std::getenv("SEGSWEEP_TEST_SLEEP_RECORD")) {
    if (std::FILE* file = std::fopen(record, "a")) {
      std::fprintf(file, "%lld\n",
                   static_cast<long long>(request->tv_sec) * 1000 + request->tv_nsec / 1000000);
      std::fclose(file);
    }
  }
  if (remaining != nullptr) {
    remaining->tv_sec = 0;
    remaining->tv_nsec = 0;
  }
  return 0;
}
