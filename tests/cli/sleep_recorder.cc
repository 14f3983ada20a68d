// Preloaded into the segsweep program by the tests (LD_PRELOAD), it stands
// in for the calls the program pauses with: nanosleep, and ppoll with a
// time limit (the pause that a key can end). Every pause the program asks
// for is appended, in milliseconds, one per line, to the file that
// SEGSWEEP_TEST_SLEEP_RECORD names, and returns at once as if its time were
// up. A ppoll without a limit (the wait for a key) is left to the system.
// So a test sees which pauses a run asked for without waiting for them.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void Record(const struct timespec* wait) {
  if (const char* record = std::getenv("SEGSWEEP_TEST_SLEEP_RECORD")) {
    if (std::FILE* file = std::fopen(record, "a")) {
      std::fprintf(file, "%lld\n",
                   static_cast<long long>(wait->tv_sec) * 1000 + wait->tv_nsec / 1000000);
      std::fclose(file);
    }
  }
}

}  // namespace

extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining) {
  Record(request);
  if (remaining != nullptr) {
    remaining->tv_sec = 0;
    remaining->tv_nsec = 0;
  }
  return 0;
}

extern "C" int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* limit,
                     const sigset_t* mask) {
  if (limit != nullptr) {
    Record(limit);
    return 0;
  }
  using Ppoll = int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
  static const Ppoll real = reinterpret_cast<Ppoll>(dlsym(RTLD_NEXT, "ppoll"));
  return real(fds, count, limit, mask);
}
