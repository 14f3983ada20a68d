// Runs the whole clean job on a file written from the fuzz input, in every
// layout in turn, and checks what must hold whatever the file holds: the
// result agrees with the scan line; a failed scan is reported and neither
// creates nor changes the output; a good run writes exactly the interchanges of
// the scan rebuilt, its output scans again into the same envelopes with GE01
// and IEA01 recounted, the "/U" output cleans again to itself, blocked records
// have their fixed length; the input is never changed and no temporary file is
// left. Cut into the shortest windows, whose records' budget ends them inside
// interchanges at nearly every set, the job gives the same result, lines and
// output, unless an interchange is longer than a window. Any broken property
// traps, so libFuzzer keeps the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/clean_properties.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "tests/support/clean_harness.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;
using namespace cleanproperties;
using scanengine::SegmentList;

// The folder of this process's files (see Workspace), once it exists.
fs::path workspaceRoot;

void RemoveWorkspace() {
  std::error_code ignored;
  if (!workspaceRoot.empty()) fs::remove_all(workspaceRoot, ignored);
}

// Every line of the job, without its line end.
std::vector<std::string> consoleLines;

// The files of this process, in a folder of its own made at the first input
// and removed at exit. TMPDIR points at its "tmp" folder, which must stay
// empty: the job makes no file of its own there.
struct Workspace {
  fs::path root;
  fs::path temp;
  std::string input;
  std::string output;
  std::string twice;

  Workspace() {
    const fs::path base = platform::TempFolder();
    std::random_device random;
    for (;;) {
      root = base / ("clean_job_fuzz." + std::to_string(random()));
      std::error_code error;
      if (fs::create_directory(root, error)) break;
      if (error) {
        std::fprintf(stderr, "clean_job_fuzz: cannot make a folder in %s: %s\n",
                     base.string().c_str(), error.message().c_str());
        std::abort();
      }
    }
    workspaceRoot = root;
    fuzzcheck::failCleanup = &RemoveWorkspace;
    temp = root / "tmp";
    fs::create_directory(temp);
    input = (root / "in.x12").string();
    output = (root / "out.x12").string();
    twice = (root / "twice.x12").string();
#ifdef _WIN32
    _putenv_s("TMPDIR", temp.string().c_str());
#else
    setenv("TMPDIR", temp.c_str(), 1);
#endif
  }
  ~Workspace() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Workspace& Work() {
  static Workspace workspace;
  return workspace;
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  CHECK(out.good());
}

bool TempFileLeft() { return !fs::is_empty(Work().temp); }

// The sets as the engine reads them back from the file.
std::vector<Interchange> Rebuilt(const std::string& inputName, const Scan& scan) {
  SegmentList segments;
  return cleanproperties::Rebuilt(
      ReadFile(inputName), scan, [&](const InterchangeRecord& record, const TransactionSetRecord& set) {
        CHECK(scanengine::GetTransactionSegments(inputName.c_str(), record, set, segments) == 0);
        return std::vector<std::string>(segments.begin() + 1, segments.end());
      });
}

// The return code on the one scan line, which names the input.
int32_t ScanLineCode() {
  constexpr std::string_view scanLine =
      "Scan of file 'in.x12' complete with return code ";
  int32_t code = -1;
  int found = 0;
  for (const std::string& line : consoleLines) {
    if (line.compare(0, scanLine.size(), scanLine) != 0) continue;
    ++found;
    code = std::atoi(line.c_str() + scanLine.size());
    CHECK(line == std::string(scanLine) + std::to_string(code));
  }
  CHECK(found == 1);
  return code;
}

const std::string& OldOutput() {
  static const std::string old = [] {
    std::string text;
    for (int i = 0; i < 100; ++i)
      text += "bytes that were here before the job\r\n";
    return text;
  }();
  return old;
}

// What a "/U" job leaves: its result, description, lines and output.
struct JobOutcome {
  int64_t result;
  std::string description;
  std::vector<std::string> lines;
  bool written;
  std::string output;

  bool operator==(const JobOutcome&) const = default;
};

JobOutcome CleanInWindows(const Workspace& work, uint64_t window, uint64_t cached) {
  std::error_code ignored;
  fs::remove(work.output, ignored);
  consoleLines.clear();
  JobOutcome outcome;
  const testsupport::CleanOutcome cleaned =
      testsupport::RunCleanFile(work.input, work.output, "/U", 0, window, {}, false, cached);
  outcome.result = cleaned.result;
  outcome.description = cleaned.description;
  outcome.lines = cleaned.lines;
  outcome.written = fs::exists(work.output);
  if (outcome.written) outcome.output = ReadFile(work.output);
  return outcome;
}

// The shortest windows, and then windows bounded by `cached` bytes alone,
// give what one window gives.
void CheckWindowsGiveTheSame(const Workspace& work, uint64_t cached) {
  const JobOutcome whole = CleanInWindows(work, writer::LargestScanLength, 0);
  const JobOutcome windowed = CleanInWindows(work, writer::MinScanWindow, 0);
  CHECK(!TempFileLeft());
  const bool tooLong = windowed.lines.size() >= 2 &&
                       windowed.lines[1].ends_with("complete with return code 106");
  if (!tooLong && !(windowed == whole))
    std::fprintf(stderr, "fuzz: whole scan: %s\nfuzz: in windows: %s\n", whole.description.c_str(),
                 windowed.description.c_str());
  if (!tooLong) CHECK(windowed == whole);
  const JobOutcome bytes = CleanInWindows(work, writer::LargestScanLength, cached);
  CHECK(!TempFileLeft());
  CHECK(bytes == whole);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t{1} << 20) return 0;
  Workspace& work = Work();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(work.input, bytes);

  // The job scans the file; the same bytes scanned in memory give the
  // status it must report.
  const Scan original(bytes);
  const ScanStatus expectedStatus =
      size < static_cast<size_t>(scanengine::SmallestInput)
          ? scanengine::StatusFileTooSmall
          : original.status;
  std::vector<Interchange> rebuilt;
  if (expectedStatus == scanengine::StatusNoError)
    rebuilt = Rebuilt(work.input, original);

  std::string wrapped;  // the "/W" output, which the blocked ones hold
  std::vector<size_t> starts;
  for (size_t index = 0; index < std::size(Layouts); ++index) {
    const Layout& layout = Layouts[index];
    const std::string_view option = layout.option;
    const int32_t recordLength =
        layout.blocked ? RecordLength(data, size, option == "/B" ? 0 : 1) : 0;
    // Every other run finds an output file already there, longer than most
    // outputs, which a good run must replace whole.
    const bool hadOutput = index % 2 == 1;
    std::error_code ignored;
    fs::remove(work.output, ignored);
    if (hadOutput) WriteFile(work.output, OldOutput());
    const testsupport::CleanOutcome cleaned =
        testsupport::RunCleanFile(work.input, work.output, layout.option, recordLength);
    consoleLines = cleaned.lines;
    const std::string& description = cleaned.description;
    const int64_t result = cleaned.result;

    CHECK(!TempFileLeft());
    CHECK(consoleLines.size() >= 2);
    CHECK(consoleLines[0] == "Cleaning file...");
    const int32_t code = ScanLineCode();
    CHECK(code == expectedStatus);
    CHECK(result == -1 || result >= 0);
    // Nothing but the scan can fail here.
    CHECK((result == -1) == (code != 0));

    if (code != 0) {
      const std::string failure = "Error in Scan (" + std::to_string(code) +
                                  "):" + scanengine::ScanStatusText(code);
      CHECK(consoleLines.size() >= 3 && consoleLines[2] == failure);
      // An input of another encoding is told how to convert it, in a line
      // of its own that the description holds too.
      size_t line = 3;
      std::string said = failure;
      if (code >= scanengine::StatusConvertedToUtf8 && code <= scanengine::StatusEbcdicInput) {
        CHECK(consoleLines.size() > line && consoleLines[line].rfind("The file ", 0) == 0 &&
              consoleLines[line].find("iconv -f ") != std::string::npos);
        said += ". " + consoleLines[line++];
      }
      if (IsNestingError(code)) {
        const int32_t offset = original.block.ScanOffset;
        const std::string at =
            std::to_string(offset) + " (0x'" + HexText(offset) + "')";
        const std::string position =
            testsupport::OraclePositionLine(bytes, static_cast<uint64_t>(offset));
        CHECK(description == said + ". File offset " + at + "\r\n" + position);
        CHECK(consoleLines.size() == line + 4);
        CHECK(consoleLines[line] ==
              "The invalid control segment was detected at file offset " + at);
        CHECK(consoleLines[line + 1] == position);
        // Up to 48 bytes on either side of the offending segment's start,
        // with a marker where the file begins or ends within that reach.
        const size_t p = static_cast<size_t>(offset);
        const std::string preceding =
            p > ContextWindow
                ? std::string(bytes.substr(p - ContextWindow, ContextWindow))
                : "<start of file>" + std::string(bytes.substr(0, p));
        const std::string following =
            p + ContextWindow > size
                ? std::string(bytes.substr(p)) + "<end of file>"
                : std::string(bytes.substr(p, ContextWindow));
        CHECK(consoleLines[line + 2] == "Data preceding error '" + preceding + "'");
        CHECK(consoleLines[line + 3] == "Data following error '" + following + "'");
      } else if (const std::string open = OpenEnvelopeLine(original); !open.empty()) {
        const std::string position = testsupport::OraclePositionLine(
            bytes, static_cast<uint64_t>(original.notes.openOffset));
        CHECK(code == scanengine::StatusUnexpectedEnd);
        CHECK(description == said + ". " + open + "\r\n" + position);
        CHECK(consoleLines.size() == line + 2 && consoleLines[line] == open &&
              consoleLines[line + 1] == position);
      } else {
        CHECK(description == said);
        CHECK(consoleLines.size() == line);
      }
      if (hadOutput) {
        CHECK(ReadFile(work.output) == OldOutput());
      } else {
        CHECK(!fs::exists(work.output));
      }
      continue;
    }

    CHECK(description.empty());
    CheckNothingDropped(bytes, original);
    size_t noted = 2;
    if (original.notes.leftOutSegments > 0) {
      CHECK(consoleLines.size() > noted);
      CHECK(consoleLines[noted++].rfind(
                "Left out " + std::to_string(original.notes.leftOutSegments) +
                    " segment(s) outside transaction sets, the first at file offset " +
                    std::to_string(original.notes.firstLeftOut) + " ",
                0) == 0);
      CHECK(consoleLines.size() > noted);
      CHECK(consoleLines[noted++] ==
            testsupport::OraclePositionLine(
                bytes, static_cast<uint64_t>(original.notes.firstLeftOut)));
    }
    if (original.notes.terminatorAdded) {
      CHECK(consoleLines.size() > noted);
      CHECK(consoleLines[noted++] == "The last segment had no terminator; one was added");
    }
    // Then a line for trailers rebuilt with other bytes, one for SEs that
    // disagree with their sets and one for interchanges seen before, each
    // when there are such: at least when the counts the scan read from GE01,
    // IEA01 and SE01 are not those it counted; exactly when two ISAs share
    // sender, receiver and ISA13.
    const auto noticeAt = [&](std::string_view prefix, std::string_view part) {
      const bool there = noted < consoleLines.size() && consoleLines[noted].rfind(prefix, 0) == 0 &&
                         consoleLines[noted].find(part) != std::string::npos;
      if (there) ++noted;
      return there;
    };
    const bool rebuiltSaid = noticeAt("Rebuilt ", " trailer(s) that disagreed with the input");
    bool countsDisagree = false;
    for (size_t g = 1; g < original.groups.size(); ++g)
      countsDisagree |= original.groups[g].GeSetCount != original.groups[g].SetCount;
    for (size_t i = 1; i < original.interchanges.size(); ++i)
      countsDisagree |=
          original.interchanges[i].IeaGroupCount != original.interchanges[i].GroupCount;
    CHECK(rebuiltSaid || !countsDisagree);
    const bool seSaid = noticeAt("", " transaction set(s) whose SE disagrees with its set");
    bool seCountsDisagree = false;
    for (size_t i = 1; i < original.interchanges.size(); ++i)
      for (size_t g = 1; g < original.groups.size(); ++g) {
        if (original.groups[g].Interchange != static_cast<int32_t>(i)) continue;
        for (int32_t k = 0; k < original.groups[g].SetCount; ++k) {
          const auto& set = original.sets[static_cast<size_t>(original.groups[g].FirstSet + k)];
          seCountsDisagree |= set.SeSegmentCount != set.SegmentCount;
        }
      }
    CHECK(seSaid || !seCountsDisagree);
    std::vector<writer::InterchangeKey> keys;
    for (size_t i = 1; i < original.interchanges.size(); ++i)
      keys.push_back(writer::KeyOfInterchange(std::string_view(
          original.interchanges[i].IsaSegment, sizeof original.interchanges[i].IsaSegment)));
    std::sort(keys.begin(), keys.end());
    const bool repeated = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    CHECK(noticeAt("Interchange ", " appears again at file offset ") == repeated);
    CHECK(consoleLines.size() == noted);
    CHECK(fs::is_regular_file(work.output));
    const std::string out = ReadFile(work.output);
    int64_t segmentCount = 0;
    for (const Interchange& interchange : rebuilt)
      segmentCount += static_cast<int64_t>(interchange.segments.size());
    CHECK(result == segmentCount);

    if (layout.blocked) {
      CheckBlocked(out, wrapped, starts, static_cast<size_t>(recordLength),
                   option == "/BL" ? "\n" : "\r\n");
      continue;
    }
    std::vector<size_t> layoutStarts;
    CHECK(out == Expected(rebuilt, option, &layoutStarts));
    if (option == "/W") {
      wrapped = out;
      starts = layoutStarts;
    }
    if (!Rescannable(rebuilt, option)) continue;
    const Scan again(out);
    CheckSameEnvelopes(original, again, option);
    CHECK(result == again.SegmentTotal());

    if (option == "/U") {
      fs::remove(work.twice, ignored);
      const testsupport::CleanOutcome twice =
          testsupport::RunCleanFile(work.output, work.twice, "/U");
      CHECK(twice.result == result);
      CHECK(twice.description.empty());
      CHECK(ReadFile(work.twice) == out);
    }
  }
  // Window bounds of 1 to 4096 bytes, chosen by the input's size.
  CheckWindowsGiveTheSame(work, 1 + size % 4096);
  CHECK(ReadFile(work.input) == bytes);
  return 0;
}
