// The fuzz targets' check: a broken property is reported with its line and
// stops the run, so that libFuzzer keeps the input that broke it.
#ifndef SEGSWEEP_FUZZ_FUZZ_CHECK_H_
#define SEGSWEEP_FUZZ_FUZZ_CHECK_H_

#include <cstdio>

namespace fuzzcheck {

// Run before a broken property stops the process, e.g. to remove files.
inline void (*failCleanup)() = nullptr;

[[noreturn]] inline void Fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz:%d: property broken: %s\n", line, what);
  if (failCleanup != nullptr) failCleanup();
  __builtin_trap();
}

}  // namespace fuzzcheck

#define CHECK(condition)                                     \
  do {                                                       \
    if (!(condition)) fuzzcheck::Fail(#condition, __LINE__); \
  } while (false)

#endif  // SEGSWEEP_FUZZ_FUZZ_CHECK_H_
