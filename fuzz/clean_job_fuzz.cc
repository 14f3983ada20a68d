// Runs the whole clean job on a file written from the fuzz input, in every
// layout in turn, and checks what must hold whatever the file holds: the
// result agrees with the scan line; a failed scan is reported and neither
// creates nor changes the output; a good run writes exactly the interchanges of
// the scan rebuilt, its output scans again into the same envelopes with GE01
// and IEA01 recounted, the "/U" output cleans again to itself, blocked records
// have their fixed length; the input is never changed and no temporary file is
// left. Any broken property traps, so libFuzzer keeps the input.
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

#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;
using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::ScanStatus;
using scanengine::SegmentList;
using scanengine::TransactionSetRecord;

// The folder of this process's files (see Workspace), once it exists.
fs::path workspaceRoot;

// Reports the broken property and its line, removes the files of the run
// (libFuzzer keeps the input), then stops it.
[[noreturn]] void Fail(const char* what, int line) {
  std::fprintf(stderr, "clean_job_fuzz:%d: property broken: %s\n", line, what);
  std::error_code ignored;
  if (!workspaceRoot.empty()) fs::remove_all(workspaceRoot, ignored);
  __builtin_trap();
}

#define CHECK(condition)                          \
  do {                                            \
    if (!(condition)) Fail(#condition, __LINE__); \
  } while (false)

struct Layout {
  const char* option;
  bool blocked;
};

constexpr Layout Layouts[] = {{"/W", false}, {"/U", false}, {"/LS", false},
                              {"/M", false}, {"/L", false}, {"/B", true},
                              {"/BL", true}};

// Every console line of the job, without its CR LF.
std::vector<std::string> consoleLines;

void RecordLine(void*, std::string_view line) {
  consoleLines.emplace_back(line);
}

// The files of this process, in a folder of its own made at the first input
// and removed at exit. TMPDIR points at its "tmp" folder, so every temporary
// file the blocked layouts make lands where it can be looked for.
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
                     base.c_str(), error.message().c_str());
        std::abort();
      }
    }
    workspaceRoot = root;
    temp = root / "tmp";
    fs::create_directory(temp);
    input = (root / "in.x12").string();
    output = (root / "out.x12").string();
    twice = (root / "twice.x12").string();
    setenv("TMPDIR", temp.c_str(), 1);
    platform::SetConsoleCapture(&RecordLine, nullptr);
  }
  ~Workspace() {
    platform::SetConsoleCapture(nullptr, nullptr);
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

bool TempFileLeft() {
  for (const fs::directory_entry& entry : fs::directory_iterator(Work().temp))
    if (entry.path().filename().string().rfind(writer::TempFilePrefix, 0) == 0)
      return true;
  return false;
}

struct Scan {
  ScanStatus status = -1;
  scanengine::InterchangeArray interchanges = scanengine::InterchangeArray(1);
  scanengine::Ta1Array ta1s = scanengine::Ta1Array(1);
  scanengine::GroupArray groups = scanengine::GroupArray(1);
  scanengine::TransactionSetArray sets = scanengine::TransactionSetArray(1);
  scanengine::ScanControlBlock block{};

  explicit Scan(std::string_view bytes) {
    status = scanengine::ScanBuffer(bytes.data(),
                                    static_cast<int32_t>(bytes.size()), nullptr,
                                    interchanges, ta1s, groups, sets, block);
  }

  int64_t SegmentTotal() const {
    int64_t total = 0;
    for (size_t i = 1; i < interchanges.size(); ++i)
      total += interchanges[i].SegmentCount;
    return total;
  }
};

// What each layout writes after every segment of an interchange whose
// terminator is `t`, written out here on its own rather than taken from the
// writer.
std::string SegmentEndFor(std::string_view option, int32_t t) {
  const char c = static_cast<char>(t);
  if (option == "/U")
    return c == '\r' || c == '\n' ? "\r\n" : std::string{c, '\r', '\n'};
  if (option == "/LS") return std::string{c, '\n'};
  if (option == "/M") return "\r\n";
  if (option == "/L") return "\n";
  return std::string(1, c);  // "/W", and the blocked layouts before blocking
}

// The segments the job writes for one interchange, in order: the ISA, its
// TA1s, per group the GS, its sets' segments as they read back and the GE,
// then the IEA.
struct Interchange {
  int32_t terminator;
  std::vector<std::string> segments;
};

std::vector<Interchange> Rebuilt(const std::string& inputName,
                                 const Scan& scan) {
  std::vector<Interchange> out;
  SegmentList segments;
  for (size_t i = 1; i < scan.interchanges.size(); ++i) {
    const InterchangeRecord& record = scan.interchanges[i];
    Interchange& interchange = out.emplace_back();
    interchange.terminator = record.SegmentTerminator;
    std::vector<std::string>& put = interchange.segments;
    put.emplace_back(record.IsaSegment, sizeof record.IsaSegment);
    for (int32_t t = 0; t < record.Ta1Count; ++t)
      put.push_back(scanengine::BuildTa1Segment(
          record, scan.ta1s[static_cast<size_t>(record.FirstTa1 + t)]));
    for (int32_t g = 0; g < record.GroupCount; ++g) {
      const GroupRecord& group =
          scan.groups[static_cast<size_t>(record.FirstGroup + g)];
      put.push_back(scanengine::BuildGsSegment(record, group));
      for (int32_t s = 0; s < group.SetCount; ++s) {
        const TransactionSetRecord& set =
            scan.sets[static_cast<size_t>(group.FirstSet + s)];
        CHECK(scanengine::GetTransactionSegments(inputName.c_str(), record, set,
                                                 segments) == 0);
        // The unchanged input reads back as it was scanned, and no text
        // keeps its terminator or a line break.
        CHECK(static_cast<int64_t>(segments.size()) - 1 == set.SegmentCount);
        for (size_t k = 1; k < segments.size(); ++k) {
          const std::string& text = segments[k];
          CHECK(!text.empty());
          CHECK(text.find(static_cast<char>(record.SegmentTerminator)) ==
                std::string::npos);
          CHECK(text.find_first_of("\r\n") == std::string::npos);
          put.push_back(text);
        }
      }
      put.push_back(scanengine::BuildGeSegment(record, group));
    }
    put.push_back(scanengine::BuildIeaSegment(record));
  }
  return out;
}

// The bytes a layout must write before any blocking; `starts` receives the
// offset at which each interchange begins.
std::string Expected(const std::vector<Interchange>& interchanges,
                     std::string_view option, std::vector<size_t>* starts) {
  std::string out;
  starts->clear();
  for (const Interchange& interchange : interchanges) {
    starts->push_back(out.size());
    const std::string end = SegmentEndFor(option, interchange.terminator);
    for (const std::string& text : interchange.segments) {
      out += text;
      out += end;
    }
  }
  return out;
}

// Whether the output of `option` can scan again into the envelopes it was
// built from. A scan takes the ISA as 105 characters and ends every later
// segment at the first byte equal to the terminator it finds after the ISA
// (the first byte of the segment end), leaving out CR and LF. The set
// segments never hold those bytes, but the rebuilt envelope segments may:
// ISA13 (in the IEA) is whatever the ISA held, GS06, GE and IEA counts are
// digits, TA102 keeps its padding blanks, and the element separator that
// joins them may be the terminator, a CR or an LF. Such an output reads
// back as other segments, as these envelopes are meant to be built, so it is
// not rescanned.
bool Rescannable(const std::vector<Interchange>& interchanges,
                 std::string_view option) {
  for (const Interchange& interchange : interchanges) {
    const char end = SegmentEndFor(option, interchange.terminator)[0];
    const char avoid[] = {end, '\r', '\n'};
    const std::string_view bytes(avoid, sizeof avoid);
    for (size_t k = 1; k < interchange.segments.size(); ++k)
      if (interchange.segments[k].find_first_of(bytes) != std::string::npos)
        return false;
  }
  return true;
}

// A NUL-terminated record field up to its NUL.
template <size_t N>
std::string_view Stored(const char (&field)[N]) {
  const std::string_view text(field, N);
  return text.substr(0, text.find('\0'));
}

// A fixed record field without its leading and trailing blanks.
template <size_t N>
std::string_view Trimmed(const char (&field)[N]) {
  const std::string_view text(field, N);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string_view();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The output scanned with status 0 into the envelopes of the input: same
// interchanges, TA1s, groups and sets, the rebuilt envelopes holding the
// values they were built from, every set the same segments, with the
// trailers recounted.
void CheckSameEnvelopes(const Scan& in, const Scan& out,
                        std::string_view option) {
  CHECK(out.status == scanengine::StatusNoError);
  CHECK(out.interchanges.size() == in.interchanges.size());
  CHECK(out.ta1s.size() == in.ta1s.size());
  CHECK(out.groups.size() == in.groups.size());
  CHECK(out.sets.size() == in.sets.size());
  for (size_t i = 1; i < in.interchanges.size(); ++i) {
    const InterchangeRecord& a = in.interchanges[i];
    const InterchangeRecord& b = out.interchanges[i];
    CHECK(std::string_view(a.IsaSegment, sizeof a.IsaSegment) ==
          std::string_view(b.IsaSegment, sizeof b.IsaSegment));
    CHECK(b.SegmentTerminator == static_cast<unsigned char>(SegmentEndFor(
                                     option, a.SegmentTerminator)[0]));
    CHECK(b.Ta1Count == a.Ta1Count);
    CHECK(b.GroupCount == a.GroupCount);
    CHECK(b.IeaGroupCount == b.GroupCount);
  }
  for (size_t g = 1; g < in.groups.size(); ++g) {
    const GroupRecord& a = in.groups[g];
    const GroupRecord& b = out.groups[g];
    CHECK(b.Interchange == a.Interchange);
    CHECK(b.SetCount == a.SetCount);
    CHECK(b.GeSetCount == b.SetCount);
    CHECK(Stored(b.FunctionalId) == Stored(a.FunctionalId));
    CHECK(Stored(b.SenderCode) == Stored(a.SenderCode));
    CHECK(Stored(b.ReceiverCode) == Stored(a.ReceiverCode));
    CHECK(Stored(b.Date) == Stored(a.Date));
    CHECK(Stored(b.Time) == Stored(a.Time));
    CHECK(b.ControlNumber == a.ControlNumber);
    CHECK(Stored(b.AgencyCode) == Stored(a.AgencyCode));
    CHECK(Stored(b.Version) == Stored(a.Version));
  }
  for (size_t t = 1; t < in.ta1s.size(); ++t) {
    const scanengine::Ta1Record& a = in.ta1s[t];
    const scanengine::Ta1Record& b = out.ta1s[t];
    CHECK(Trimmed(b.ControlNumber) == Trimmed(a.ControlNumber));
    CHECK(std::string_view(b.Date, sizeof b.Date) ==
          std::string_view(a.Date, sizeof a.Date));
    CHECK(Trimmed(b.Time) == Trimmed(a.Time));
    CHECK(Trimmed(b.AckCode) == Trimmed(a.AckCode));
    CHECK(Trimmed(b.NoteCode) == Trimmed(a.NoteCode));
  }
  for (size_t s = 1; s < in.sets.size(); ++s) {
    const TransactionSetRecord& a = in.sets[s];
    const TransactionSetRecord& b = out.sets[s];
    CHECK(b.Group == a.Group);
    CHECK(b.SegmentCount == a.SegmentCount);
    CHECK(Stored(b.SetId) == Stored(a.SetId));
    CHECK(b.ControlNumber == a.ControlNumber);
    CHECK(b.SeSegmentCount == a.SeSegmentCount);
    CHECK(b.DetailCount1 == a.DetailCount1);
    CHECK(b.DetailCount2 == a.DetailCount2);
  }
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

std::string HexText(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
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

// Bytes shown on each side of a misplaced envelope segment.
constexpr size_t ContextWindow = 48;

bool IsNestingError(ScanStatus status) {
  return status >= scanengine::StatusIsaNotAllowed &&
         status <= scanengine::StatusTa1NotAllowed;
}

// Record lengths of the blocked layouts: 1, 80 or 100, or one from 1 to 128
// given by the input's second byte, chosen by its first byte.
int32_t RecordLength(const uint8_t* data, size_t size, int which) {
  const unsigned selector = size > 0 ? data[0] : 0;
  const int32_t lengths[] = {1, 80, 100, 1 + (size > 1 ? data[1] : 0) % 128};
  return lengths[(which == 0 ? selector : selector / 4) % 4];
}

// The blocked output `out` of records of n bytes, each followed by
// `recordEnd`, holds the wrapped output `wrapped` (whose interchanges begin
// at `starts`) with each interchange starting a record and its last record
// padded with blanks.
void CheckBlocked(const std::string& out, const std::string& wrapped,
                  const std::vector<size_t>& starts, size_t n,
                  std::string_view recordEnd) {
  const size_t recordSize = n + recordEnd.size();
  CHECK(out.size() % recordSize == 0);
  std::string records;
  for (size_t at = 0; at < out.size(); at += recordSize) {
    CHECK(std::string_view(out).substr(at + n, recordEnd.size()) == recordEnd);
    records.append(out, at, n);
  }
  size_t at = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : wrapped.size();
    const size_t length = end - starts[i];
    CHECK(length > 0 && at + length <= records.size());
    CHECK(records.compare(at, length, wrapped, starts[i], length) == 0);
    at += length;
    for (; at % n != 0; ++at) CHECK(at < records.size() && records[at] == ' ');
  }
  CHECK(at == records.size());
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
    consoleLines.clear();
    std::string description = "left from an earlier job";
    const int32_t result = writer::CleanFile(
        work.input, work.output, layout.option, description, recordLength);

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
      if (IsNestingError(code)) {
        const int32_t offset = original.block.ScanOffset;
        const std::string at =
            std::to_string(offset) + " (0x'" + HexText(offset) + "')";
        CHECK(description == failure + ". File offset " + at);
        CHECK(consoleLines.size() == 6);
        CHECK(consoleLines[3] ==
              "The invalid control segment was detected at file offset " + at);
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
        CHECK(consoleLines[4] == "Data preceding error '" + preceding + "'");
        CHECK(consoleLines[5] == "Data following error '" + following + "'");
      } else {
        CHECK(description == failure);
        CHECK(consoleLines.size() == 3);
      }
      if (hadOutput) {
        CHECK(ReadFile(work.output) == OldOutput());
      } else {
        CHECK(!fs::exists(work.output));
      }
      continue;
    }

    CHECK(description.empty());
    CHECK(consoleLines.size() == 2);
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
      consoleLines.clear();
      std::string twiceDescription;
      const int32_t twiceResult =
          writer::CleanFile(work.output, work.twice, "/U", twiceDescription, 0);
      CHECK(twiceResult == result);
      CHECK(twiceDescription.empty());
      CHECK(ReadFile(work.twice) == out);
    }
  }
  CHECK(ReadFile(work.input) == bytes);
  return 0;
}
