// The split against the clean of the same input, in the same run, through
// the built program: one generated claims file (about 2.6 KB a set, so
// 256 MiB holds about 100,000 sets) is copied with `cat`, cleaned to "/U",
// split per interchange and split per set, each step timed (wall, and the
// CPU seconds of the program's process) with its peak resident memory, and
// shown against cat and against the clean. Each step writes into a folder of
// its own, so that no step pays for deleting what an earlier one made
// (ext4 hands out new files slowly after many deletions); everything is
// deleted at the end.
//
//   split_bench [--bytes=N] [--dir=FOLDER] [--repetitions=N] [--no-sync]
//               [--program=SEGSWEEP]
//
// --bytes is the input size (default 256 MiB), --dir the folder for the
// input and the outputs (default TMPDIR, else /tmp), --repetitions how often
// each step runs (default 3; the median wall time is shown, with that run's
// CPU time and memory). Before each step the run calls `sync`; --no-sync
// leaves that out, for quick runs whose times do not matter. The times come
// from GNU time (/usr/bin/time). The exit code is 1 when a step fails or
// its pieces are wrong (the pieces per interchange, in the order of their
// names, must be the clean's bytes; there must be a piece per set), never
// because of the times.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/claims_generator.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSeed = 837;

struct Options {
  uint64_t bytes = uint64_t{256} << 20;
  std::string dir;
  int repetitions = 3;
  bool sync = true;
  std::string program = SEGSWEEP_PROGRAM;
};

bool FlagValue(std::string_view arg, std::string_view name, std::string* value) {
  if (arg.size() < name.size() + 3 || arg.substr(0, 2) != "--" ||
      arg.substr(2, name.size()) != name || arg[name.size() + 2] != '=')
    return false;
  *value = std::string(arg.substr(name.size() + 3));
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string value;
    const std::string_view arg = argv[i];
    if (FlagValue(arg, "bytes", &value)) {
      options->bytes = std::strtoull(value.c_str(), nullptr, 10);
      if (options->bytes < bench::SmallestClaimsSize || options->bytes > INT32_MAX) {
        std::fprintf(stderr, "split_bench: --bytes needs a number from %llu to %d\n",
                     static_cast<unsigned long long>(bench::SmallestClaimsSize), INT32_MAX);
        return false;
      }
    } else if (FlagValue(arg, "dir", &value) && !value.empty()) {
      options->dir = value;
    } else if (FlagValue(arg, "repetitions", &value)) {
      options->repetitions = std::atoi(value.c_str());
      if (options->repetitions < 1 || options->repetitions > 100) {
        std::fprintf(stderr, "split_bench: --repetitions needs a number from 1 to 100\n");
        return false;
      }
    } else if (FlagValue(arg, "program", &value) && !value.empty()) {
      options->program = value;
    } else if (arg == "--no-sync") {
      options->sync = false;
    } else {
      std::fprintf(stderr,
                   "usage: split_bench [--bytes=N] [--dir=FOLDER] [--repetitions=N] "
                   "[--no-sync] [--program=SEGSWEEP]\n");
      return false;
    }
  }
  if (options->dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    options->dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  return true;
}

// `text` as one word of a POSIX shell command.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// One run of a step: wall and CPU seconds, peak resident KiB.
struct Run {
  bool ok = false;
  double wall = 0;
  double cpu = 0;
  long peakKib = 0;
};

// Runs `command` under GNU time in `folder`.
Run Timed(const std::string& command, const fs::path& folder, bool sync) {
  if (sync && std::system("sync") != 0) std::fprintf(stderr, "split_bench: sync failed\n");
  const fs::path times = folder / "time.txt";
  const std::string line = "cd " + Quoted(folder.string()) +
                           " && /usr/bin/time -f '%e %U %S %M' -o time.txt sh -c " +
                           Quoted(command) + " > /dev/null 2> stderr.txt";
  Run run;
  const int status = std::system(line.c_str());
  std::ifstream in(times);
  double user = 0;
  double system = 0;
  in >> run.wall >> user >> system >> run.peakKib;
  run.cpu = user + system;
  run.ok = status == 0 && !in.fail();
  if (!run.ok) {
    std::ifstream err(folder / "stderr.txt");
    std::fprintf(stderr, "split_bench: '%s' failed: %s\n", command.c_str(),
                 std::string(std::istreambuf_iterator<char>(err), {}).c_str());
  }
  return run;
}

// The files of `folder` but the step's own, in the order of their names.
std::vector<fs::path> Pieces(const fs::path& folder) {
  std::vector<fs::path> pieces;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "time.txt" && name != "stderr.txt") pieces.push_back(entry.path());
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Step {
  const char* name;
  std::string command;  // run in a fresh folder that holds nothing else
  Run median;
  size_t pieces = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  if (!fs::exists("/usr/bin/time")) {
    std::fprintf(stderr, "split_bench: GNU time (/usr/bin/time) is needed\n");
    return 2;
  }
  std::string workName;
  if (!bench::MakeWorkFolder(options.dir, "split_bench", &workName)) {
    std::fprintf(stderr, "split_bench: cannot make a folder in %s\n", options.dir.c_str());
    return 1;
  }
  const fs::path work = workName;
  std::error_code error;
  const fs::path input = work / "in.x12";
  bench::ClaimsSummary summary;
  std::string reason;
  if (!bench::WriteClaimsFile(input.string(), kSeed, bench::ClaimsShape::SegmentLines,
                              options.bytes, &summary, &reason)) {
    std::fprintf(stderr, "split_bench: %s\n", reason.c_str());
    return 1;
  }
  const std::string in = Quoted(input.string());
  const std::string program = Quoted(options.program);
  std::vector<Step> steps = {
      {"cat in > out", "cat " + in + " > out.x12", {}, 0},
      {"clean /U", program + " -q " + in + " out.x12 /U", {}, 0},
      {"split interchange /U", program + " -q --split interchange --out-dir . " + in, {}, 0},
      {"split set /U", program + " -q --split set --out-dir . " + in, {}, 0},
  };
  bool ok = true;
  std::string clean;
  for (size_t s = 0; s < steps.size(); ++s) {
    Step& step = steps[s];
    std::vector<Run> runs;
    for (int r = 0; r < options.repetitions; ++r) {
      const fs::path folder = work / (std::to_string(s) + "." + std::to_string(r));
      fs::create_directory(folder, error);
      const Run run = Timed(step.command, folder, options.sync);
      ok = ok && run.ok;
      runs.push_back(run);
      const std::vector<fs::path> pieces = Pieces(folder);
      step.pieces = pieces.size();
      if (s == 1 && r == 0 && !pieces.empty()) clean = ReadAll(pieces.front());
      if (s == 2 && r == 0) {
        std::string together;
        for (const fs::path& piece : pieces) together += ReadAll(piece);
        if (together != clean) {
          std::fprintf(stderr, "split_bench: the pieces per interchange are not the clean\n");
          ok = false;
        }
      }
      if (s == 3 && pieces.size() != static_cast<size_t>(summary.sets)) {
        std::fprintf(stderr, "split_bench: %zu pieces for %lld sets\n", pieces.size(),
                     static_cast<long long>(summary.sets));
        ok = false;
      }
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.wall < b.wall; });
    step.median = runs[runs.size() / 2];
  }
  std::printf("input: %.1f MiB, %lld interchanges, %lld groups, %lld sets; %u cores; "
              "median of %d\n",
              static_cast<double>(options.bytes) / (1 << 20),
              static_cast<long long>(summary.interchanges), static_cast<long long>(summary.groups),
              static_cast<long long>(summary.sets), std::thread::hardware_concurrency(),
              options.repetitions);
  std::printf("%-22s %9s %9s %8s %8s %10s %10s %9s %9s\n", "step", "wall s", "cpu s", "wall/cat",
              "cpu/cat", "wall/clean", "cpu/clean", "peak MiB", "pieces");
  const Run& cat = steps[0].median;
  const Run& cleaned = steps[1].median;
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  for (const Step& step : steps)
    std::printf("%-22s %9.3f %9.3f %8.2f %8.2f %10.2f %10.2f %9.1f %9zu\n", step.name,
                step.median.wall, step.median.cpu, ratio(step.median.wall, cat.wall),
                ratio(step.median.cpu, cat.cpu), ratio(step.median.wall, cleaned.wall),
                ratio(step.median.cpu, cleaned.cpu),
                static_cast<double>(step.median.peakKib) / 1024, step.pieces);
  fs::remove_all(work, error);
  return ok ? 0 : 1;
}
