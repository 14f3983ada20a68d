// Throughput of the envelope scan over generated claim data in both shapes,
// and of the generator itself. The data is generated once per shape, outside
// the timed loops. --claims_bytes=N sets its size (default 64 MiB), so a
// quick run can check that the benchmark still works.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/claims_generator.h"
#include "scanengine/scan_engine.h"

namespace {

constexpr uint64_t kSeed = 837;
uint64_t claimsBytes = uint64_t{64} << 20;
// Set when a benchmark refused its result; the exit code then shows it.
bool anyFailed = false;

// The generated bytes with the generator's own counts for them; ScanClaims checks against the
// counts, so both must come from one call.
struct Input {
  std::string bytes;
  bench::ClaimsSummary summary;
};

const Input& InputFor(bench::ClaimsShape shape) {
  // Static storage keeps the returned reference valid for the rest of the run, and an empty string
  // marks a slot not yet filled. Each shape other than SegmentLines lands in slot 1, so a third
  // shape would need a slot of its own. claimsBytes is read here only when a slot is filled.
  static Input inputs[2];
  Input& input = inputs[shape == bench::ClaimsShape::SegmentLines ? 0 : 1];
  if (input.bytes.empty()) {
    std::string error;
    if (!bench::GenerateClaims(kSeed, shape, claimsBytes, &input.bytes,
                               &input.summary, &error)) {
      std::fprintf(stderr, "scan_bench: %s\n", error.c_str());
      std::exit(1);
    }
  }
  return input;
}

void ScanClaims(benchmark::State& state, bench::ClaimsShape shape) {
  const Input& input = InputFor(shape);
  // The cast relies on the data fitting a signed 32-bit length; TakeClaimsBytes refuses a size
  // above INT32_MAX, and the default is 67,108,864.
  const int32_t length = static_cast<int32_t>(input.bytes.size());
  for (auto _ : state) {
    // The arrays are built anew inside the loop, so no pass sees the results of another, and their
    // construction is timed too. The check below leaves one entry of each size out: 3 generated
    // sets need sets.size() to be 4.
    scanengine::InterchangeArray interchanges(1);
    scanengine::Ta1Array ta1s(1);
    scanengine::GroupArray groups(1);
    scanengine::TransactionSetArray sets(1);
    scanengine::ScanControlBlock block{};
    const scanengine::ScanStatus status =
        scanengine::ScanBuffer(input.bytes.data(), length, nullptr,
                               interchanges, ta1s, groups, sets, block);
    benchmark::DoNotOptimize(sets.data());
    // A scan that stops early would look fast; refuse to report it.
    if (status != scanengine::StatusNoError ||
        static_cast<int64_t>(sets.size()) - 1 != input.summary.sets ||
        static_cast<int64_t>(interchanges.size()) - 1 !=
            input.summary.interchanges) {
      // SkipWithError marks the run as failed but does not leave the loop, hence the break.
      state.SkipWithError("the scan did not index the generated data whole");
      anyFailed = true;
      break;
    }
  }
  const int64_t iterations = static_cast<int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * length);
  // kIsRate divides by the elapsed time, so the value must be the total over all passes, not the
  // count of one.
  state.counters["segments"] = benchmark::Counter(
      static_cast<double>(input.summary.segments * iterations),
      benchmark::Counter::kIsRate);
  state.counters["avg_segment_bytes"] =
      static_cast<double>(length) / static_cast<double>(input.summary.segments);
}

void GenerateClaims(benchmark::State& state, bench::ClaimsShape shape) {
  std::string bytes;
  std::string error;
  for (auto _ : state) {
    if (!bench::GenerateClaims(kSeed, shape, claimsBytes, &bytes, nullptr,
                               &error)) {
      state.SkipWithError(error.c_str());
      anyFailed = true;
      break;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(claimsBytes));
}

// Takes --claims_bytes=N out of the arguments, leaving the rest for the
// benchmark library. Returns false on a malformed value.
bool TakeClaimsBytes(int* argc, char** argv) {
  static constexpr char kFlag[] = "--claims_bytes=";
  // kept never runs ahead of i, so arguments can be moved down in place; it starts at 1 to keep
  // the program name.
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    const char* value = argv[i] + sizeof kFlag - 1;
    char* end = nullptr;
    // strtoull turns "-5" into a huge unsigned value and returns ULLONG_MAX on overflow, so the
    // upper bound refuses both. Text such as "12k" leaves end at the k and is refused too.
    const unsigned long long bytes = std::strtoull(value, &end, 10);
    if (*value == '\0' || *end != '\0' || bytes < bench::SmallestClaimsSize ||
        bytes > INT32_MAX) {
      std::fprintf(stderr,
                   "scan_bench: --claims_bytes needs a number from %llu to "
                   "%d\n",
                   static_cast<unsigned long long>(bench::SmallestClaimsSize),
                   INT32_MAX);
      return false;
    }
    claimsBytes = bytes;
  }
  *argc = kept;
  argv[kept] = nullptr;
  return true;
}

}  // namespace

// TakeClaimsBytes has to run before ReportUnrecognizedArguments, which would reject --claims_bytes
// as unknown, and before the benchmarks, which read claimsBytes.
int main(int argc, char** argv) {
  if (!TakeClaimsBytes(&argc, argv)) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("ScanBuffer/SegmentLines", ScanClaims,
                               bench::ClaimsShape::SegmentLines)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ScanBuffer/Wrapped80", ScanClaims,
                               bench::ClaimsShape::Wrapped80)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GenerateClaims/SegmentLines", GenerateClaims,
                               bench::ClaimsShape::SegmentLines)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("GenerateClaims/Wrapped80", GenerateClaims,
                               bench::ClaimsShape::Wrapped80)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}
