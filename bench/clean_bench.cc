// End-to-end speed of the clean job. For each shape of generated claim data
// it writes one input file, then times in the same run: `cat in > out`, a
// plain read/write copy loop, CleanFile to "/U" and CleanFile to "/B" in
// records of 80, and prints each clean time against the cat time. Rows
// for the scan alone and for reading every set back alone show where the
// clean job's time goes.
//
//   clean_bench [--bytes=N] [--dir=FOLDER] [--repetitions=N] [--no-sync]
//
// --bytes is the input size per shape (default 256 MiB), --dir the folder
// for the input and the copies (default TMPDIR, else /tmp; the blocked job's
// own temporary file always goes to TMPDIR, else /tmp), --repetitions how
// often each step runs (default 3; the median is shown). Before each step
// the run calls `sync`, so that no step pays for writing back what an
// earlier one left in the page cache; --no-sync leaves that out, for quick
// runs whose times do not matter. Every file the run makes is deleted
// before it ends. The exit code is 1 when a step fails or gives a wrong
// result, never because of the times.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/claims_generator.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSeed = 837;
constexpr int32_t kRecordLength = 80;
constexpr double kCleanTarget = 4.0;    // "/U" against cat
constexpr double kBlockedTarget = 5.0;  // "/B;80" against cat
constexpr size_t kCopyChunk = size_t{1} << 20;

struct Options {
  uint64_t bytes = uint64_t{256} << 20;
  std::string dir;
  int repetitions = 3;
  bool sync = true;
};

// Takes the value of `--name=` from `arg`; false when `arg` is another flag.
bool FlagValue(const char* arg, std::string_view name, std::string* value) {
  std::string_view text(arg);
  if (text.size() < name.size() + 3 || text.substr(0, 2) != "--" ||
      text.substr(2, name.size()) != name || text[name.size() + 2] != '=')
    return false;
  *value = std::string(text.substr(name.size() + 3));
  return true;
}

bool ParseNumber(const std::string& text, uint64_t low, uint64_t high,
                 uint64_t* number) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value < low || value > high) return false;
  *number = value;
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string value;
    uint64_t number = 0;
    if (FlagValue(argv[i], "bytes", &value)) {
      // The scan records hold 32-bit offsets.
      if (!ParseNumber(value, bench::SmallestClaimsSize, INT32_MAX, &number)) {
        std::fprintf(stderr, "clean_bench: --bytes needs a number from %llu to %d\n",
                     static_cast<unsigned long long>(bench::SmallestClaimsSize),
                     INT32_MAX);
        return false;
      }
      options->bytes = number;
    } else if (FlagValue(argv[i], "dir", &value) && !value.empty()) {
      options->dir = value;
    } else if (FlagValue(argv[i], "repetitions", &value)) {
      if (!ParseNumber(value, 1, 1000, &number)) {
        std::fprintf(stderr, "clean_bench: --repetitions needs a number from 1 to 1000\n");
        return false;
      }
      options->repetitions = static_cast<int>(number);
    } else if (std::string_view(argv[i]) == "--no-sync") {
      options->sync = false;
    } else {
      std::fprintf(stderr,
                   "usage: clean_bench [--bytes=N] [--dir=FOLDER] [--repetitions=N] "
                   "[--no-sync]\n");
      return false;
    }
  }
  if (options->dir.empty()) options->dir = platform::TempFolder();
  return true;
}

double MiB(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Quotes `text` for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

// Dirty pages of an earlier step would otherwise be written back during a
// later one and be charged to it.
void Settle() {
  if (std::system("sync") != 0) std::fprintf(stderr, "clean_bench: sync failed\n");
}

uint64_t SizeOf(const std::string& path) {
  std::error_code ignored;
  const uintmax_t size = fs::file_size(path, ignored);
  return size == static_cast<uintmax_t>(-1) ? 0 : static_cast<uint64_t>(size);
}

bool CopyLoop(const std::string& from, const std::string& to, std::string* error) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) {
    *error = "cannot open " + from + " or " + to;
    return false;
  }
  // Chunks this large go straight between the file and this buffer, one
  // read and one write each.
  std::vector<char> buffer(kCopyChunk);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.gcount() > 0) out.write(buffer.data(), in.gcount());
  }
  out.close();
  if (!in.eof() || !out) {
    *error = "copy loop failed";
    return false;
  }
  return true;
}

// Holds the records of one scan of a file.
struct Scan {
  scanengine::InterchangeArray interchanges{1};
  scanengine::Ta1Array ta1s{1};
  scanengine::GroupArray groups{1};
  scanengine::TransactionSetArray sets{1};
  scanengine::ScanControlBlock block{};

  scanengine::ScanStatus Run(const std::string& path) {
    interchanges.assign(1, {});
    ta1s.assign(1, {});
    groups.assign(1, {});
    sets.assign(1, {});
    block = {};
    return scanengine::ScanFile(path.c_str(), nullptr, interchanges, ta1s, groups,
                                sets, block);
  }
};

void IgnoreLine(void*, std::string_view) {}

// One timed step: returns false, with the reason in *error, when it failed
// or its result is wrong.
struct Step {
  const char* name;
  bool isCleanJob;  // compared with the targets
  double target;    // 0 when none
  std::function<bool(std::string* error)> run;
  std::vector<double> seconds;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

struct ShapeResult {
  const char* shape;
  double catSeconds = 0;
  double copySeconds = 0;
  double cleanSeconds = 0;
  double blockedSeconds = 0;
};

bool RunShape(const Options& options, const fs::path& work, bench::ClaimsShape shape,
              const char* shapeName, ShapeResult* result) {
  const std::string input = (work / "in.x12").string();
  const std::string output = (work / "out.x12").string();
  std::printf("\n== %s: %.0f MiB input\n", shapeName, MiB(options.bytes));

  bench::ClaimsSummary summary;
  std::string error;
  const auto generateStart = std::chrono::steady_clock::now();
  if (!bench::WriteClaimsFile(input, kSeed, shape, options.bytes, &summary, &error)) {
    std::fprintf(stderr, "clean_bench: %s\n", error.c_str());
    return false;
  }
  const double generateSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - generateStart)
          .count();
  const int64_t envelopeSegments =
      2 * summary.interchanges + 2 * summary.groups;
  std::printf(
      "generated in %.2f s: %lld interchanges, %lld groups, %lld sets, %lld segments;\n"
      "  %.1f segments and %.0f bytes per set on average\n",
      generateSeconds, static_cast<long long>(summary.interchanges),
      static_cast<long long>(summary.groups), static_cast<long long>(summary.sets),
      static_cast<long long>(summary.segments),
      static_cast<double>(summary.segments - envelopeSegments) /
          static_cast<double>(summary.sets),
      static_cast<double>(options.bytes) / static_cast<double>(summary.sets));

  const uint64_t inputSize = SizeOf(input);
  Scan scan;
  auto clean = [&](const char* format, std::string* failure) {
    std::string description;
    const int32_t written = writer::CleanFile(input, output, format, description,
                                              std::string_view(format) == "/B" ? kRecordLength : 0);
    if (written != summary.segments) {
      *failure = std::string("CleanFile ") + format + " returned " +
                 std::to_string(written) + " (want " + std::to_string(summary.segments) +
                 "): " + description;
      return false;
    }
    return true;
  };

  std::vector<Step> steps = {
      {"cat in > out", false, 0,
       [&](std::string* failure) {
         const std::string command = "cat " + Quoted(input) + " > " + Quoted(output);
         if (std::system(command.c_str()) != 0 || SizeOf(output) != inputSize) {
           *failure = "cat failed";
           return false;
         }
         return true;
       },
       {}},
      {"read/write loop", false, 0,
       [&](std::string* failure) {
         if (!CopyLoop(input, output, failure)) return false;
         if (SizeOf(output) == inputSize) return true;
         *failure = "short copy";
         return false;
       },
       {}},
      {"CleanFile /U", true, kCleanTarget,
       [&](std::string* failure) { return clean("/U", failure); }, {}},
      {"CleanFile /B;80", true, kBlockedTarget,
       [&](std::string* failure) {
         if (!clean("/B", failure)) return false;
         if (SizeOf(output) % (kRecordLength + 2) == 0) return true;
         *failure = "the output is not whole records";
         return false;
       },
       {}},
      // The parts of the clean job, for reading its time.
      {"  part: ScanFile", false, 0,
       [&](std::string* failure) {
         if (scan.Run(input) == scanengine::StatusNoError &&
             static_cast<int64_t>(scan.sets.size()) - 1 == summary.sets)
           return true;
         *failure = "the scan did not index the whole input";
         return false;
       },
       {}},
      {"  part: ReadSetBytes, every set", false, 0,
       [&](std::string* failure) {
         uint64_t total = 0;
         for (size_t s = 1; s < scan.sets.size(); ++s)
           total += scanengine::ReadSetBytes(input.c_str(), scan.sets[s]).size();
         if (total == 0) *failure = "no set read back";
         return total > 0;
       },
       {}},
      {"  part: GetTransactionSegments, every set", false, 0,
       [&](std::string* failure) {
         scanengine::SegmentList segments;
         int64_t count = 0;
         for (size_t s = 1; s < scan.sets.size(); ++s) {
           const scanengine::TransactionSetRecord& set = scan.sets[s];
           if (scanengine::GetTransactionSegments(input.c_str(),
                                                  scan.interchanges[set.Interchange], set,
                                                  segments) != 0) {
             *failure = "a set did not read back";
             return false;
           }
           count += static_cast<int64_t>(segments.size()) - 1;
         }
         if (count + envelopeSegments == summary.segments) return true;
         *failure = "the sets did not read back whole";
         return false;
       },
       {}},
  };

  // Steps run in turn within each repetition, so a slow spell of the machine
  // touches all of them alike.
  for (int repetition = 0; repetition < options.repetitions; ++repetition) {
    for (Step& step : steps) {
      std::error_code ignored;
      fs::remove(output, ignored);
      if (options.sync) Settle();
      const auto start = std::chrono::steady_clock::now();
      const bool ok = step.run(&error);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) {
        std::fprintf(stderr, "clean_bench: %s: %s\n", step.name, error.c_str());
        return false;
      }
      step.seconds.push_back(seconds);
    }
  }
  std::error_code ignored;
  fs::remove(output, ignored);

  const double catSeconds = Median(steps[0].seconds);
  std::printf("%-42s %10s %10s %10s %9s\n", "step", "median s", "min s", "MiB/s",
              "x cat");
  for (const Step& step : steps) {
    const double median = Median(step.seconds);
    const double ratio = median / catSeconds;
    std::printf("%-42s %10.3f %10.3f %10.0f %9.2f", step.name, median,
                *std::min_element(step.seconds.begin(), step.seconds.end()),
                MiB(inputSize) / median, ratio);
    if (step.isCleanJob)
      std::printf("  target %.0fx: %s", step.target, ratio <= step.target ? "met" : "missed");
    std::printf("\n");
  }
  const int64_t setCount = summary.sets;
  std::printf("per set: ReadSetBytes %.2f us, GetTransactionSegments %.2f us\n",
              Median(steps[5].seconds) * 1e6 / static_cast<double>(setCount),
              Median(steps[6].seconds) * 1e6 / static_cast<double>(setCount));

  result->shape = shapeName;
  result->catSeconds = catSeconds;
  result->copySeconds = Median(steps[1].seconds);
  result->cleanSeconds = Median(steps[2].seconds);
  result->blockedSeconds = Median(steps[3].seconds);
  return true;
}

// Makes a new folder inside `parent` for this run's files.
bool MakeWorkFolder(const fs::path& parent, fs::path* work) {
  std::random_device device;
  std::mt19937_64 random(device() ^ static_cast<uint64_t>(
                                        std::chrono::steady_clock::now().time_since_epoch().count()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "clean_bench.%016llx",
                  static_cast<unsigned long long>(random()));
    std::error_code error;
    if (fs::create_directory(parent / name, error)) {
      *work = parent / name;
      return true;
    }
    if (error) return false;
  }
  return false;
}

// The peak of one shape's run: the input, the blocked job's temporary file
// (as large as the input at most) and its output (records of 82 bytes for
// each 80, a little more than the input), with room to spare.
bool EnoughSpace(const Options& options) {
  const uint64_t input = options.bytes;
  const uint64_t output = input + input / 16 + (uint64_t{16} << 20);
  const uint64_t spare = uint64_t{256} << 20;
  const std::string tempFolder = platform::TempFolder();
  platform::FileEntry work{};
  platform::FileEntry temp{};
  const bool sameDevice = platform::LookupFile(options.dir.c_str(), &work) &&
                          platform::LookupFile(tempFolder.c_str(), &temp) &&
                          work.device == temp.device;
  struct Need {
    std::string folder;
    uint64_t bytes;
  };
  std::vector<Need> needs;
  if (sameDevice) {
    needs.push_back({options.dir, input + input + output + spare});
  } else {
    needs.push_back({options.dir, input + output + spare});
    needs.push_back({tempFolder, input + spare});
  }
  bool enough = true;
  for (const Need& need : needs) {
    std::error_code error;
    const fs::space_info space = fs::space(need.folder, error);
    if (error) {
      std::fprintf(stderr, "clean_bench: cannot read the free space of %s: %s\n",
                   need.folder.c_str(), error.message().c_str());
      return false;
    }
    if (space.available < need.bytes) {
      std::fprintf(stderr,
                   "clean_bench: not enough free space in %s: %.0f MiB needed, %.0f MiB "
                   "free; give a smaller --bytes or another --dir\n",
                   need.folder.c_str(), MiB(need.bytes), MiB(space.available));
      enough = false;
    }
  }
  return enough;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 1;
  if (!EnoughSpace(options)) return 1;
  fs::path work;
  if (!MakeWorkFolder(options.dir, &work)) {
    std::fprintf(stderr, "clean_bench: cannot make a folder in %s\n", options.dir.c_str());
    return 1;
  }
  std::printf("clean_bench: %.0f MiB per shape, %d repetitions, files in %s,\n"
              "  blocked temporary file in %s\n",
              MiB(options.bytes), options.repetitions, work.c_str(),
              platform::TempFolder().c_str());
  // CleanFile reports its steps on the console; they would drown the table.
  platform::SetConsoleCapture(IgnoreLine, nullptr);

  ShapeResult results[2];
  const bool ok =
      RunShape(options, work, bench::ClaimsShape::SegmentLines, "segment lines (~ CR LF)",
               &results[0]) &&
      RunShape(options, work, bench::ClaimsShape::Wrapped80, "wrapped at 80", &results[1]);
  platform::SetConsoleCapture(nullptr, nullptr);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  if (!ok) return 1;

  std::printf("\n%-24s %8s %8s %8s %8s %10s %10s\n", "summary (median s)", "cat",
              "loop", "/U", "/B;80", "/U x cat", "/B x cat");
  for (const ShapeResult& r : results)
    std::printf("%-24s %8.3f %8.3f %8.3f %8.3f %10.2f %10.2f\n", r.shape, r.catSeconds,
                r.copySeconds, r.cleanSeconds, r.blockedSeconds,
                r.cleanSeconds / r.catSeconds, r.blockedSeconds / r.catSeconds);
  return 0;
}
