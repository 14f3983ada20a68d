// End-to-end speed of the clean job. For each shape of generated claim data
// it writes one input file, then times in the same run: `cat in > out`, a
// plain read/write copy loop, the same copy flushed to the disk (`dd
// conv=fdatasync`, the floor of any job whose output is flushed), the scan
// alone (a check of a copy that ends before the last IEA's terminator, so
// that the scan reads everything and fails with 105 at the very end), the
// line and column of the input's end as a failure's report counts them over
// the mapped input, and CleanFile in each of the seven layouts ("/B" and
// "/BL" in records of 80), and prints each step's wall time against cat's
// (and a clean job's against the flushed copy's) and its processor time,
// user and system, against cat's.
//
//   clean_bench [--bytes=N] [--dir=FOLDER] [--repetitions=N] [--no-sync]
//   clean_bench --large=GiB[,GiB...] [--dir=FOLDER] [--no-sync]
//   clean_bench --tiny=MILLIONS [--dir=FOLDER] [--no-sync]
//
// --bytes is the input size per shape (default 256 MiB), --dir the folder
// for the input and the copies (default TMPDIR, else /tmp), --repetitions
// how often each step runs (default 3; the median is shown). --large runs
// instead one 64 MiB part of claims repeated to each size given (e.g.
// 1,2.5,5, past 2 GiB and 4 GiB), cleaned once to "/U" beside cat, and
// checks that the output is the part's own output repeated; it shows the
// time per GiB, which must stay flat, and the peak anonymous and resident
// memory. --tiny runs instead one interchange of that many million tiny
// sets (ST and SE only) in one group, the input whose records take the most
// memory for its size, cleaned once to "/U" beside cat, with the same
// figures: the memory must stay within the records' budget whatever the
// number of sets. Before each step
// the run calls `sync`, so that no step pays for writing back what an
// earlier one left in the page cache; --no-sync leaves that out, for quick
// runs whose times do not matter. Every file the run makes is deleted
// before it ends. The exit code is 1 when a step fails or gives a wrong
// result, never because of the times.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bench/claims_generator.h"
#include "platform/platform.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSeed = 837;
constexpr int32_t kRecordLength = 80;
constexpr size_t kCopyChunk = size_t{1} << 20;

struct Options {
  uint64_t bytes = uint64_t{256} << 20;
  std::string dir;
  int repetitions = 3;
  bool sync = true;
  std::vector<double> largeGiB;  // sizes of the large-input runs; none: the shapes
  double tinyMillions = 0;       // the tiny-sets run; 0: none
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
    } else if (FlagValue(argv[i], "large", &value)) {
      std::stringstream list(value);
      std::string item;
      while (std::getline(list, item, ',')) {
        const double gib = std::strtod(item.c_str(), nullptr);
        if (!(gib > 0 && gib <= 64)) {
          std::fprintf(stderr, "clean_bench: --large needs sizes in GiB, e.g. 1,2.5,5\n");
          return false;
        }
        options->largeGiB.push_back(gib);
      }
    } else if (FlagValue(argv[i], "tiny", &value)) {
      options->tinyMillions = std::strtod(value.c_str(), nullptr);
      if (!(options->tinyMillions > 0 && options->tinyMillions <= 200)) {
        std::fprintf(stderr, "clean_bench: --tiny needs millions of sets, e.g. 20\n");
        return false;
      }
    } else if (std::string_view(argv[i]) == "--no-sync") {
      options->sync = false;
    } else {
      std::fprintf(stderr,
                   "usage: clean_bench [--bytes=N] [--dir=FOLDER] [--repetitions=N] "
                   "[--no-sync] [--large=GiB,...] [--tiny=MILLIONS]\n");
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

// One timed step: returns false, with the reason in *error, when it failed
// or its result is wrong.
struct Step {
  std::string name;
  double target;  // the most this step may take against cat; 0 when none
  std::function<bool(std::string* error)> run;
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;  // the process's and its children's
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle]
                                : (values[middle - 1] + values[middle]) / 2;
}

// The layouts timed, with the most processor time each may take against
// cat's. The targets of the wrapped input are looser: every segment there
// is copied in pieces around its line breaks; so are the blocked layouts,
// whose records are cut across the segments.
struct Layout {
  const char* option;
  writer::Layout layout;
  int32_t recordLength;
  double target;
  double wrappedTarget;
};
using L = writer::Layout;
constexpr Layout kLayouts[] = {
    {"/W", L::Wrapped, 0, 1.3, 1.6},         {"/U", L::Unwrapped, 0, 1.3, 1.6},
    {"/LS", L::UnwrappedLf, 0, 1.3, 1.6},    {"/M", L::CrLfOnly, 0, 1.3, 1.6},
    {"/L", L::LfOnly, 0, 1.3, 1.6},          {"/B", L::Blocked, kRecordLength, 1.6, 1.6},
    {"/BL", L::BlockedLf, kRecordLength, 1.6, 1.6},
};

// One clean job, its lines dropped: the segments written, or -1 with
// *description telling why.
int64_t Clean(const std::string& input, const std::string& output, writer::Layout layout,
              int32_t recordLength, std::string* description) {
  const writer::CleanResult result = writer::CleanFile(input, output, layout, recordLength);
  *description = result.description;
  return result.outcome == writer::CleanOutcome::Cleaned ? result.segmentsWritten : -1;
}
constexpr double kScanTarget = 0.5;
// Counting the lines of the whole mapped input reads it once and writes
// nothing: at most what cat takes.
constexpr double kPositionTarget = 1.0;

struct ShapeResult {
  const char* shape;
  double catSeconds = 0;
  double catCpu = 0;
  std::vector<std::pair<std::string, double>> ratios;  // step name, cpu x cat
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
  // The same bytes up to the last character of the last IEA, which is cut
  // off (a complete IEA without its terminator would be taken whole), so
  // that the scan reads all of them and fails at the very end.
  const std::string cut = (work / "cut.x12").string();
  {
    std::ifstream in(input, std::ios::binary);
    std::string tail(static_cast<size_t>(std::min<uint64_t>(inputSize, 1 << 20)), '\0');
    in.seekg(static_cast<std::streamoff>(inputSize - tail.size()));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    size_t last = tail.rfind('~');
    while (last > 0 && (tail[last - 1] == '\r' || tail[last - 1] == '\n')) --last;
    const uint64_t cutSize = inputSize - tail.size() + last - 1;
    std::error_code failed;
    fs::copy_file(input, cut, fs::copy_options::overwrite_existing, failed);
    if (!failed) fs::resize_file(cut, cutSize, failed);
    if (failed) {
      std::fprintf(stderr, "clean_bench: cannot make %s: %s\n", cut.c_str(),
                   failed.message().c_str());
      return false;
    }
  }
  const bool wrapped = shape == bench::ClaimsShape::Wrapped80;
  const bool singleLine = shape == bench::ClaimsShape::SingleLine;

  std::vector<Step> steps = {
      {"cat in > out", 0,
       [&](std::string* failure) {
         const std::string command = "cat " + Quoted(input) + " > " + Quoted(output);
         if (std::system(command.c_str()) != 0 || SizeOf(output) != inputSize) {
           *failure = "cat failed";
           return false;
         }
         return true;
       },
       {},
       {}},
      {"read/write loop", 0,
       [&](std::string* failure) {
         if (!CopyLoop(input, output, failure)) return false;
         if (SizeOf(output) == inputSize) return true;
         *failure = "short copy";
         return false;
       },
       {},
       {}},
      // A plain copy that is flushed to the disk before it ends, as every
      // clean job's output is before it takes the output's name: the floor
      // of a job whose output goes to a plain file.
      {"copy + fdatasync (dd)", 0,
       [&](std::string* failure) {
         const std::string command = "dd bs=1M conv=fdatasync status=none if=" + Quoted(input) +
                                     " of=" + Quoted(output);
         if (std::system(command.c_str()) != 0 || SizeOf(output) != inputSize) {
           *failure = "dd failed";
           return false;
         }
         return true;
       },
       {},
       {}},
      {"scan only (105 at the end)", kScanTarget,
       [&](std::string* failure) {
         // A check: a job whose output is replaced whole writes it while it
         // checks, which a failure at the end would charge to the scan.
         platform::MappedFile view;
         writer::CleanRequest request;
         request.inputStatus = writer::OpenInput(cut, &view);
         request.input = &view;
         request.inputName = cut;
         request.checkOnly = true;
         const writer::CleanResult result = writer::Clean(request);
         const std::string description = result.description;
         if (result.outcome == writer::CleanOutcome::ScanFailed &&
             description.starts_with("Error in Scan (105)"))
           return true;
         *failure = "the cut input did not fail with 105: " + description;
         return false;
       },
       {},
       {}},
      {"line and column of the end", kPositionTarget,
       [&](std::string* failure) {
         platform::MappedFile view;
         if (writer::OpenInput(input, &view) != scanengine::StatusNoError) {
           *failure = "the input cannot be mapped";
           return false;
         }
         const writer::TextPosition end = writer::LineAndColumn(
             std::string_view(reinterpret_cast<const char*>(view.data()), view.size()),
             view.size());
         // A segment a line (or all on one), and the blanks that fill the
         // input to its size on one more line at most.
         const uint64_t lines = singleLine ? 1 : static_cast<uint64_t>(summary.segments) + 1;
         const bool right = wrapped ? end.column <= bench::WrapColumns + 2
                                    : end.line == lines || end.line == lines + 1;
         if (!right)
           *failure = "the end is at line " + std::to_string(end.line) + ", column " +
                      std::to_string(end.column);
         return right;
       },
       {},
       {}},
  };
  for (const Layout& layout : kLayouts) {
    std::string name = std::string("CleanFile ") + layout.option;
    if (layout.recordLength > 0) name += ";" + std::to_string(layout.recordLength);
    steps.push_back(
        {name, wrapped ? layout.wrappedTarget : layout.target,
         [&, layout](std::string* failure) {
           std::string description;
           const int64_t written =
               Clean(input, output, layout.layout, layout.recordLength, &description);
           if (written != summary.segments) {
             *failure = "returned " + std::to_string(written) + " (want " +
                        std::to_string(summary.segments) + "): " + description;
             return false;
           }
           if (layout.recordLength > 0 &&
               SizeOf(output) % (layout.recordLength +
                                 (std::string_view(layout.option) == "/B" ? 2 : 1)) != 0) {
             *failure = "the output is not whole records";
             return false;
           }
           return true;
         },
         {},
         {}});
  }

  // Steps run in turn within each repetition, so a slow spell of the machine
  // touches all of them alike.
  for (int repetition = 0; repetition < options.repetitions; ++repetition) {
    for (Step& step : steps) {
      std::error_code ignored;
      fs::remove(output, ignored);
      if (options.sync) Settle();
      const double cpuStart = platform::ProcessCpuSeconds() + platform::ChildrenCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      const bool ok = step.run(&error);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      step.cpuSeconds.push_back(platform::ProcessCpuSeconds() + platform::ChildrenCpuSeconds() -
                                cpuStart);
      if (!ok) {
        std::fprintf(stderr, "clean_bench: %s: %s\n", step.name.c_str(), error.c_str());
        return false;
      }
      step.seconds.push_back(seconds);
    }
  }
  std::error_code ignored;
  fs::remove(output, ignored);
  fs::remove(cut, ignored);

  // Wall times against cat's and, for the clean jobs, against the flushed
  // copy's; processor times (user and system) against cat's.
  const double catSeconds = Median(steps[0].seconds);
  const double catCpu = std::max(Median(steps[0].cpuSeconds), 1e-6);
  const double ddSeconds = Median(steps[2].seconds);
  std::printf("%-34s %8s %8s %8s %7s %7s %7s %7s\n", "step", "wall s", "min s", "cpu s",
              "MiB/s", "x cat", "cpu x", "x dd");
  result->shape = shapeName;
  result->catSeconds = catSeconds;
  result->catCpu = catCpu;
  for (const Step& step : steps) {
    const double median = Median(step.seconds);
    const double ratio = median / catSeconds;
    const double cpu = Median(step.cpuSeconds);
    const double cpuRatio = cpu / catCpu;
    std::printf("%-34s %8.3f %8.3f %8.3f %7.0f %7.2f %7.2f", step.name.c_str(), median,
                *std::min_element(step.seconds.begin(), step.seconds.end()), cpu,
                MiB(inputSize) / median, ratio, cpuRatio);
    if (step.name.starts_with("CleanFile")) std::printf(" %7.2f", median / ddSeconds);
    if (step.target > 0) {
      std::printf("  cpu target %.1fx: %s", step.target,
                  cpuRatio <= step.target ? "met" : "missed");
      result->ratios.emplace_back(step.name, cpuRatio);
    }
    std::printf("\n");
  }
  return true;
}

// The peak of one shape's run: the input, its copy without the last byte
// and an output (records of 82 bytes for each 80, a little more than the
// input), with room to spare.
bool EnoughSpace(const Options& options) {
  const uint64_t input = options.bytes;
  const uint64_t output = input + input / 16 + (uint64_t{16} << 20);
  uint64_t need = input + input + output + (uint64_t{256} << 20);
  if (!options.largeGiB.empty()) {
    // The largest input and its output, both about that size.
    const double largest = *std::max_element(options.largeGiB.begin(), options.largeGiB.end());
    need = static_cast<uint64_t>(2.2 * largest * (1 << 30)) + (uint64_t{1} << 30);
  }
  // About 20 bytes of input and 23 of output a set.
  if (options.tinyMillions > 0)
    need = static_cast<uint64_t>(options.tinyMillions * 45e6) + (uint64_t{1} << 30);
  std::error_code error;
  const fs::space_info space = fs::space(options.dir, error);
  if (error) {
    std::fprintf(stderr, "clean_bench: cannot read the free space of %s: %s\n",
                 options.dir.c_str(), error.message().c_str());
    return false;
  }
  if (space.available < need) {
    std::fprintf(stderr,
                 "clean_bench: not enough free space in %s: %.0f MiB needed, %.0f MiB "
                 "free; give a smaller --bytes or another --dir\n",
                 options.dir.c_str(), MiB(need), MiB(space.available));
    return false;
  }
  return true;
}

// The peak memory of one step above what the process held before it (the
// benchmark's own copies of its inputs): resident (the mapped input counts
// while it is resident) from the system's peak, anonymous (heap: the scan's
// records, the output buffer) sampled every millisecond, as the system
// keeps no peak of it.
class MemoryPeaks {
 public:
  MemoryPeaks()
      : startAnonymous_(platform::AnonymousResidentBytes()),
        startResident_((platform::ResetPeakResident(), platform::PeakResidentBytes())) {
    sampler_ = std::thread([this] {
      while (!stop_.load()) {
        peakAnonymous_ = std::max(peakAnonymous_.load(), platform::AnonymousResidentBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~MemoryPeaks() { Stop(); }
  void Stop() {
    if (!sampler_.joinable()) return;
    stop_.store(true);
    sampler_.join();
    peakAnonymous_ = std::max(peakAnonymous_.load(), platform::AnonymousResidentBytes());
    peakResident_ = platform::PeakResidentBytes();
  }
  double AnonymousMiB() const {
    return MiB(peakAnonymous_.load() - std::min(peakAnonymous_.load(), startAnonymous_));
  }
  double ResidentMiB() const {
    return MiB(peakResident_ - std::min(peakResident_, startResident_));
  }

 private:
  const uint64_t startAnonymous_;
  const uint64_t startResident_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peakAnonymous_{0};
  uint64_t peakResident_ = 0;
  std::thread sampler_;
};

// One "/U" clean of `input` while `peaks` watches: the segments written (as
// Clean gives them) and, in *seconds, how long it took; `peaks` is stopped.
int64_t TimedUnwrappedClean(const std::string& input, const std::string& output,
                            MemoryPeaks* peaks, double* seconds, double* cpuSeconds,
                            std::string* description) {
  const double cpuStart = platform::ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int64_t written = Clean(input, output, L::Unwrapped, 0, description);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpuSeconds = platform::ProcessCpuSeconds() - cpuStart;
  peaks->Stop();
  return written;
}

// Times `cat input > output` after the page cache has settled; its
// processor time in *cpuSeconds.
double CatSeconds(const Options& options, const std::string& input, const std::string& output,
                  double* cpuSeconds) {
  if (options.sync) Settle();
  const double cpuStart = platform::ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const std::string command = "cat " + Quoted(input) + " > " + Quoted(output);
  if (std::system(command.c_str()) != 0) return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpuSeconds = platform::ChildrenCpuSeconds() - cpuStart;
  fs::remove(output);
  if (options.sync) Settle();
  return seconds;
}

// The large inputs: one 64 MiB part of generated claims repeated to the
// size asked for, past 2 GiB and 4 GiB, cleaned to "/U" beside cat. The
// output must be the part's own output repeated.
bool RunLarge(const Options& options, const fs::path& work) {
  const std::string part = (work / "part.x12").string();
  const std::string partOut = (work / "part.out").string();
  const std::string input = (work / "large.x12").string();
  const std::string output = (work / "large.out").string();
  std::string error;
  bench::ClaimsSummary summary;
  if (!bench::WriteClaimsFile(part, kSeed, bench::ClaimsShape::SegmentLines, uint64_t{64} << 20,
                              &summary, &error)) {
    std::fprintf(stderr, "clean_bench: %s\n", error.c_str());
    return false;
  }
  std::string description;
  const int64_t partSegments = Clean(part, partOut, L::Unwrapped, 0, &description);
  std::ifstream partIn(part, std::ios::binary);
  const std::string partBytes((std::istreambuf_iterator<char>(partIn)),
                              std::istreambuf_iterator<char>());
  std::ifstream partOutIn(partOut, std::ios::binary);
  const std::string partOutput((std::istreambuf_iterator<char>(partOutIn)),
                               std::istreambuf_iterator<char>());
  std::printf("\n== large inputs: a 64 MiB part repeated, \"/U\"\n");
  std::printf("%-10s %8s %8s %7s %8s %8s %7s %8s %14s %14s\n", "input", "cat s", "clean s",
              "x cat", "cat cpu", "cpu s", "cpu x", "s/GiB", "peak anon MiB", "peak RSS MiB");
  for (double gib : options.largeGiB) {
    const uint64_t parts = static_cast<uint64_t>(gib * 16 + 0.5);
    {
      std::ofstream out(input, std::ios::binary | std::ios::trunc);
      for (uint64_t k = 0; k < parts; ++k)
        out.write(partBytes.data(), static_cast<std::streamsize>(partBytes.size()));
      if (!out) {
        std::fprintf(stderr, "clean_bench: cannot write %s\n", input.c_str());
        return false;
      }
    }
    double catCpu = 0;
    const double catSeconds = CatSeconds(options, input, output, &catCpu);
    if (catSeconds < 0) return false;
    MemoryPeaks peaks;
    double cleanSeconds = 0;
    double cleanCpu = 0;
    const int64_t written =
        TimedUnwrappedClean(input, output, &peaks, &cleanSeconds, &cleanCpu, &description);
    if (written != partSegments * static_cast<int64_t>(parts)) {
      std::fprintf(stderr, "clean_bench: %.1f GiB: %lld segments written, want %lld: %s\n", gib,
                   static_cast<long long>(written),
                   static_cast<long long>(partSegments * static_cast<int64_t>(parts)),
                   description.c_str());
      return false;
    }
    std::ifstream in(output, std::ios::binary);
    std::string chunk(partOutput.size(), '\0');
    for (uint64_t k = 0; k < parts; ++k) {
      in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (static_cast<size_t>(in.gcount()) != chunk.size() || chunk != partOutput) {
        std::fprintf(stderr, "clean_bench: %.1f GiB: part %llu of the output differs\n", gib,
                     static_cast<unsigned long long>(k));
        return false;
      }
    }
    if (in.peek() != std::char_traits<char>::eof()) {
      std::fprintf(stderr, "clean_bench: %.1f GiB: the output is too long\n", gib);
      return false;
    }
    const double size = static_cast<double>(parts * partBytes.size()) / (1 << 30);
    std::printf("%6.2f GiB %8.2f %8.2f %7.2f %8.2f %8.2f %7.2f %8.2f %14.0f %14.0f\n", size,
                catSeconds, cleanSeconds, cleanSeconds / catSeconds, catCpu, cleanCpu,
                cleanCpu / std::max(catCpu, 1e-6), cleanSeconds / size, peaks.AnonymousMiB(),
                peaks.ResidentMiB());
    fs::remove(output);
    fs::remove(input);
  }
  return true;
}

// The tiny sets: one interchange, one group, ST and SE only in every set.
bool RunTiny(const Options& options, const fs::path& work) {
  const std::string input = (work / "tiny.x12").string();
  const std::string output = (work / "tiny.out").string();
  const uint64_t sets = static_cast<uint64_t>(options.tinyMillions * 1e6 + 0.5);
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out << "ISA*00*          *00*          *ZZ*SENDER         *ZZ*RECEIVER       "
           "*240101*1200*^*00501*000000001*0*P*:~GS*PO*S*R*20240101*1200*1*X*005010~";
    std::string chunk;
    for (uint64_t k = 0; k < sets; ++k) {
      const std::string number = std::to_string(k % 10000);
      chunk += "ST*1*" + number + "~SE*2*" + number + "~";
      if (chunk.size() > (size_t{1} << 20) || k + 1 == sets) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
      }
    }
    out << "GE*" << sets << "*1~IEA*1*000000001~";
    if (!out) {
      std::fprintf(stderr, "clean_bench: cannot write %s\n", input.c_str());
      return false;
    }
  }
  const double size = MiB(fs::file_size(input));
  double catCpu = 0;
  const double catSeconds = CatSeconds(options, input, output, &catCpu);
  if (catSeconds < 0) return false;
  std::string description;
  MemoryPeaks peaks;
  double cleanSeconds = 0;
  double cleanCpu = 0;
  const int64_t written =
      TimedUnwrappedClean(input, output, &peaks, &cleanSeconds, &cleanCpu, &description);
  fs::remove(output);
  fs::remove(input);
  if (written != static_cast<int64_t>(2 * sets + 4)) {
    std::fprintf(stderr, "clean_bench: %lld segments written, want %llu: %s\n",
                 static_cast<long long>(written), static_cast<unsigned long long>(2 * sets + 4),
                 description.c_str());
    return false;
  }
  std::printf("\n== tiny sets: %.1f million in one group, %.0f MiB, \"/U\"\n",
              options.tinyMillions, size);
  std::printf("%8s %8s %7s %8s %8s %7s %14s %14s\n", "cat s", "clean s", "x cat", "cat cpu",
              "cpu s", "cpu x", "peak anon MiB", "peak RSS MiB");
  std::printf("%8.2f %8.2f %7.2f %8.2f %8.2f %7.2f %14.0f %14.0f\n", catSeconds, cleanSeconds,
              cleanSeconds / catSeconds, catCpu, cleanCpu, cleanCpu / std::max(catCpu, 1e-6),
              peaks.AnonymousMiB(), peaks.ResidentMiB());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 1;
  if (!EnoughSpace(options)) return 1;
  std::string workName;
  if (!bench::MakeWorkFolder(options.dir, "clean_bench", &workName)) {
    std::fprintf(stderr, "clean_bench: cannot make a folder in %s\n", options.dir.c_str());
    return 1;
  }
  const fs::path work = workName;
  std::printf("clean_bench: %.0f MiB per shape, %d repetitions, files in %s, %u cores\n",
              MiB(options.bytes), options.repetitions, work.c_str(),
              std::thread::hardware_concurrency());

  if (!options.largeGiB.empty() || options.tinyMillions > 0) {
    const bool ok = (options.largeGiB.empty() || RunLarge(options, work)) &&
                    (options.tinyMillions == 0 || RunTiny(options, work));
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ok ? 0 : 1;
  }
  ShapeResult results[3];
  const bool ok =
      RunShape(options, work, bench::ClaimsShape::SegmentLines, "segment lines (~ CR LF)",
               &results[0]) &&
      RunShape(options, work, bench::ClaimsShape::Wrapped80, "wrapped at 80", &results[1]) &&
      RunShape(options, work, bench::ClaimsShape::SingleLine, "single line (~)", &results[2]);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  if (!ok) return 1;

  std::printf("\nsummary, median processor time against cat's in the same run\n");
  for (const ShapeResult& r : results) {
    std::printf("%s (cat %.3f s, cpu %.3f s):", r.shape, r.catSeconds, r.catCpu);
    for (const auto& [name, ratio] : r.ratios) std::printf("  %s %.2fx", name.c_str(), ratio);
    std::printf("\n");
  }
  return 0;
}
