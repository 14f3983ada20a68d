// The clean job on every file of the public X12 corpus, in every layout.
// The checks are properties that hold whatever a file holds: the exit code
// agrees with the scan line and the segment count; a good run's output is
// the envelopes and sets of the scan rebuilt byte for byte, scans again into
// the same envelopes with GE01 and IEA01 recounted, and cleans again to
// itself; a failed scan leaves the output alone and is reported on the
// console and in the error log; nothing is left in the temporary folder. A
// few files also go through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scanengine/scan_engine.h"
#include "tests/support/job_harness.h"
#include "tests/support/clean_oracle.h"
#include "tests/support/scan_harness.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/test_support.h"
#include "writer/writer.h"

namespace corpustest {
namespace {

namespace fs = std::filesystem;
using namespace scanengine;
using testsupport::JobResult;
using testsupport::LineStartingWith;
using testsupport::NamesIn;
using testsupport::OutputName;
using testsupport::Quoted;
using testsupport::ReadFile;
using testsupport::RunJobInFolder;

const fs::path& CorpusFolder() {
  static const fs::path folder = SEGSWEEP_CORPUS_DIR;
  return folder;
}

bool HaveCorpus() { return fs::is_directory(CorpusFolder()); }

// The data files of the corpus, relative to its folder, in name order. The
// files at its top level describe the corpus and are not inputs.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(CorpusFolder(), error), end;
       !error && it != end; it.increment(error)) {
    if (it.depth() == 0 || !it->is_regular_file()) continue;
    files.push_back(fs::relative(it->path(), CorpusFolder()).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Without the corpus a single placeholder stands in, so the suite shows as
// skipped rather than empty.
constexpr const char* NoCorpus = "corpus-not-present";

std::vector<std::string> CorpusFilesOrPlaceholder() {
  std::vector<std::string> files =
      HaveCorpus() ? CorpusFiles() : std::vector<std::string>();
  if (files.empty()) files.push_back(NoCorpus);
  return files;
}

std::string TestName(std::string_view path) {
  std::string name;
  for (char c : path)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

struct Layout {
  const char* option;
  int32_t recordLength;  // 0 for the layouts that are not blocked
  const char* name;
};

constexpr Layout Layouts[] = {
    {"/W", 0, "W"},       {"/U", 0, "U"},         {"/LS", 0, "LS"},
    {"/M", 0, "M"},       {"/L", 0, "L"},         {"/B", 1, "B;1"},
    {"/B", 80, "B;80"},   {"/B", 100, "B;100"},   {"/BL", 1, "BL;1"},
    {"/BL", 80, "BL;80"}, {"/BL", 100, "BL;100"},
};

bool IsBlocked(const Layout& layout) { return layout.recordLength > 0; }

std::string CommandTail(const std::string& input, const Layout& layout) {
  std::string tail = input + ";" + OutputName + ";" + layout.option;
  if (IsBlocked(layout)) tail.append(1, ';').append(std::to_string(layout.recordLength));
  return tail;
}

// The terminator with which the output of `layout` scans again, for an
// input interchange whose terminator is `terminator`.
int32_t RescanTerminator(const Layout& layout, int32_t terminator) {
  const std::string_view option = layout.option;
  if (option == "/M") return '\r';
  if (option == "/L") return '\n';
  if (option == "/U" && (terminator == '\r' || terminator == '\n')) return '\r';
  return terminator;
}

struct Scan : testsupport::ScanRun {
  int64_t SegmentTotal() const {
    int64_t total = 0;
    for (size_t i = 1; i < interchanges.size(); ++i)
      total += interchanges[i].SegmentCount;
    return total;
  }
};

// The scan of the file `name` with its notes (TA1 offsets, binary sets).
Scan ScanNamed(const std::string& name) {
  Scan scan;
  testsupport::ScanFileInto(&scan, name);
  if (scan.status != StatusNoError) return scan;
  const std::string bytes = ReadFile(name);
  Scan noted;
  testsupport::ScanInto(&noted, bytes.data(), static_cast<int32_t>(bytes.size()));
  return noted;
}

std::string Trimmed(const char* field, size_t width) {
  std::string text(field, width);
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

template <size_t N>
std::string Stored(const char (&field)[N]) {
  const std::string_view text(field, N);
  return std::string(text.substr(0, text.find('\0')));
}

// The output scanned with status 0 into the envelopes of the input, with
// its trailers recounted.
void ExpectSameEnvelopes(const Scan& in, const Scan& out,
                         const Layout& layout) {
  ASSERT_EQ(StatusNoError, out.status) << "offset " << out.block.ScanOffset;
  ASSERT_EQ(in.interchanges.size(), out.interchanges.size());
  ASSERT_EQ(in.ta1s.size(), out.ta1s.size());
  ASSERT_EQ(in.groups.size(), out.groups.size());
  ASSERT_EQ(in.sets.size(), out.sets.size());
  for (size_t i = 1; i < in.interchanges.size(); ++i) {
    SCOPED_TRACE("interchange " + std::to_string(i));
    const InterchangeRecord& a = in.interchanges[i];
    const InterchangeRecord& b = out.interchanges[i];
    EXPECT_EQ(std::string_view(a.IsaSegment, sizeof a.IsaSegment),
              std::string_view(b.IsaSegment, sizeof b.IsaSegment));
    EXPECT_EQ(RescanTerminator(layout, a.SegmentTerminator),
              +b.SegmentTerminator);
    EXPECT_EQ(+a.Ta1Count, +b.Ta1Count);
    EXPECT_EQ(+a.GroupCount, +b.GroupCount);
    EXPECT_EQ(+b.GroupCount, +b.IeaGroupCount) << "IEA01";
  }
  for (size_t t = 1; t < in.ta1s.size(); ++t) {
    SCOPED_TRACE("TA1 " + std::to_string(t));
    const Ta1Record& a = in.ta1s[t];
    const Ta1Record& b = out.ta1s[t];
    EXPECT_EQ(Trimmed(a.ControlNumber, 9), Trimmed(b.ControlNumber, 9));
    EXPECT_EQ(std::string(a.Date, 6), std::string(b.Date, 6));
    EXPECT_EQ(Trimmed(a.Time, 4), Trimmed(b.Time, 4));
    EXPECT_EQ(Trimmed(a.AckCode, 1), Trimmed(b.AckCode, 1));
    EXPECT_EQ(Trimmed(a.NoteCode, 3), Trimmed(b.NoteCode, 3));
  }
  for (size_t g = 1; g < in.groups.size(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const GroupRecord& a = in.groups[g];
    const GroupRecord& b = out.groups[g];
    EXPECT_EQ(+a.Interchange, +b.Interchange);
    EXPECT_EQ(+a.SetCount, +b.SetCount);
    EXPECT_EQ(+b.SetCount, +b.GeSetCount) << "GE01";
    EXPECT_EQ(Stored(a.FunctionalId), Stored(b.FunctionalId));
    EXPECT_EQ(Stored(a.SenderCode), Stored(b.SenderCode));
    EXPECT_EQ(Stored(a.ReceiverCode), Stored(b.ReceiverCode));
    EXPECT_EQ(Stored(a.Date), Stored(b.Date));
    EXPECT_EQ(Stored(a.Time), Stored(b.Time));
    EXPECT_EQ(+a.ControlNumber, +b.ControlNumber);
    EXPECT_EQ(Stored(a.AgencyCode), Stored(b.AgencyCode));
    EXPECT_EQ(Stored(a.Version), Stored(b.Version));
  }
  for (size_t s = 1; s < in.sets.size(); ++s) {
    SCOPED_TRACE("set " + std::to_string(s));
    const TransactionSetRecord& a = in.sets[s];
    const TransactionSetRecord& b = out.sets[s];
    EXPECT_EQ(+a.Group, +b.Group);
    EXPECT_EQ(+a.SegmentCount, +b.SegmentCount);
    EXPECT_EQ(Stored(a.SetId), Stored(b.SetId));
    EXPECT_EQ(+a.ControlNumber, +b.ControlNumber);
    EXPECT_EQ(+a.SeSegmentCount, +b.SeSegmentCount);
    EXPECT_EQ(+a.DetailCount1, +b.DetailCount1);
    EXPECT_EQ(+a.DetailCount2, +b.DetailCount2);
  }
}

// Every transaction set of the output holds the segments of the input's set,
// byte for byte.
void ExpectSameSetSegments(const std::string& inName, const Scan& in,
                           const std::string& outName, const Scan& out) {
  ASSERT_EQ(in.sets.size(), out.sets.size());
  SegmentList a;
  SegmentList b;
  for (size_t s = 1; s < in.sets.size(); ++s) {
    const TransactionSetRecord& setIn = in.sets[s];
    const TransactionSetRecord& setOut = out.sets[s];
    ASSERT_EQ(
        0, GetTransactionSegments(
               inName.c_str(), in.interchanges[setIn.Interchange], setIn, a));
    ASSERT_EQ(0, GetTransactionSegments(outName.c_str(),
                                        out.interchanges[setOut.Interchange],
                                        setOut, b));
    if (a != b) {
      ADD_FAILURE() << "set " << s << " at input offset " << setIn.Offset
                    << " came out with other segments";
      return;
    }
  }
}

// The bytes the clean job must write for the scanned input `in` before any
// blocking; `starts` receives where each interchange begins.
std::string ExpectedSegments(const std::string& inName, const Scan& in,
                             std::string_view option,
                             std::vector<size_t>* starts) {
  SegmentList segments;
  std::vector<testsupport::OracleInterchange> interchanges;
  std::string why;
  const bool ok = testsupport::OracleInterchanges(
      ReadFile(inName), in,
      [&](const InterchangeRecord& interchange, const TransactionSetRecord& set,
          std::vector<std::string>* out) {
        if (GetTransactionSegments(inName.c_str(), interchange, set, segments) != 0)
          return false;
        out->assign(segments.begin() + 1, segments.end());
        return true;
      },
      &interchanges, &why);
  if (!ok) {
    ADD_FAILURE() << why;
    return std::string();
  }
  return testsupport::OracleBytes(interchanges, option, starts);
}

bool HasLine(const std::vector<std::string>& lines, std::string_view wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// What the console says about a job: the scan's return code, and the count
// of the "Wrote" line.
struct Report {
  std::optional<int32_t> scanCode;
  std::optional<int64_t> written;
};

Report ReadReport(const std::vector<std::string>& lines,
                  const std::string& input) {
  Report report;
  const std::string scanLine = "Scan of file '" +
                               fs::path(input).filename().string() +
                               "' complete with return code ";
  if (const std::string* line = LineStartingWith(lines, scanLine))
    report.scanCode = std::atoi(line->c_str() + scanLine.size());
  constexpr std::string_view wrote = "Wrote ";
  constexpr std::string_view tail = " segments to ouput";
  for (const std::string& line : lines) {
    if (line.size() < wrote.size() + tail.size() ||
        line.compare(0, wrote.size(), wrote) != 0 ||
        line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    std::string digits;
    for (char c :
         line.substr(wrote.size(), line.size() - wrote.size() - tail.size()))
      if (c != ' ' && c != ',') digits += c;
    report.written = std::atoll(digits.c_str());
    break;
  }
  return report;
}

const std::string OldOutput = "bytes that were here before the job\r\n";

// One corpus file in every layout.
class CorpusFileTest : public testing::TestWithParam<std::string> {
 protected:
  // Runs one layout and checks what every run must show.
  void RunLayout(size_t index);

  std::string input_;
  Scan original_;
};

void CorpusFileTest::RunLayout(size_t index) {
  const Layout& layout = Layouts[index];
  // Half of the runs find an output file already there.
  const bool hadOutput = index % 2 == 1;
  const JobResult job =
      RunJobInFolder(CommandTail(input_, layout),
                     hadOutput ? std::optional(OldOutput) : std::nullopt);
  const Report report = ReadReport(job.lines, input_);

  ASSERT_TRUE(job.returnCode == 0 || job.returnCode == 1) << job.returnCode;
  EXPECT_TRUE(job.tempLeftovers.empty())
      << "left in the temporary folder: " << job.tempLeftovers.front();
  EXPECT_TRUE(job.strayFiles.empty())
      << "left in the current folder: " << job.strayFiles.front();
  ASSERT_FALSE(job.lines.empty());
  EXPECT_EQ("End of Job with Return Code " + std::to_string(job.returnCode),
            job.lines.back());
  ASSERT_TRUE(report.scanCode.has_value()) << "no scan line naming the input";
  EXPECT_EQ(original_.status, *report.scanCode);
  EXPECT_EQ(job.returnCode == 0,
            *report.scanCode == 0 && report.written.value_or(0) >= 3)
      << "return code " << job.returnCode << ", written "
      << report.written.value_or(-1);

  if (*report.scanCode != 0) {
    const std::string failure = "Error in Scan (" +
                                std::to_string(*report.scanCode) +
                                "):" + ScanStatusText(*report.scanCode);
    EXPECT_EQ(1, job.returnCode);
    EXPECT_TRUE(HasLine(job.lines, failure)) << failure;
    EXPECT_NE(std::string::npos,
              job.log.find("ERROR DESCRIPTION:\r\n" + failure))
        << job.log;
    EXPECT_FALSE(report.written.has_value());
    if (hadOutput) {
      EXPECT_EQ(OldOutput, job.output) << "a failed scan changed the output";
    } else {
      EXPECT_FALSE(job.outputExists) << "a failed scan created the output";
    }
    return;
  }

  // The input stays as it was, so every set reads back as it was scanned:
  // after a good scan the job always gets as far as counting its segments.
  ASSERT_TRUE(report.written.has_value()) << job.log;
  if (job.returnCode != 0) {
    EXPECT_NE(
        std::string::npos,
        job.log.find(
            "Wrote less than 3 segments, input cannot contain any valid ANSI "
            "Interchanges"))
        << job.log;
    return;
  }
  EXPECT_TRUE(job.log.empty()) << job.log;
  ASSERT_TRUE(job.outputExists);

  // The whole output, byte for byte, as it is built from the scan.
  std::vector<size_t> starts;
  std::string expected =
      ExpectedSegments(input_, original_, layout.option, &starts);
  if (IsBlocked(layout))
    expected =
        testsupport::OracleBlocked(expected, starts, static_cast<size_t>(layout.recordLength),
                                   std::string_view(layout.option) == "/BL" ? "\n" : "\r\n");
  if (expected != job.output) {
    const auto differ = std::mismatch(expected.begin(), expected.end(),
                                      job.output.begin(), job.output.end());
    ADD_FAILURE() << "the output differs from the expected bytes at offset "
                  << (differ.first - expected.begin()) << " (expected "
                  << expected.size() << " bytes, got " << job.output.size()
                  << ")";
  }

  std::string scanned = job.OutputPath();
  if (IsBlocked(layout)) {
    const std::string_view recordEnd =
        std::string_view(layout.option) == "/BL" ? "\n" : "\r\n";
    const size_t n = static_cast<size_t>(layout.recordLength);
    const size_t recordSize = n + recordEnd.size();
    ASSERT_EQ(0u, job.output.size() % recordSize)
        << "the output is no whole number of records";
    std::string records;
    for (size_t at = 0; at < job.output.size(); at += recordSize) {
      ASSERT_EQ(recordEnd,
                std::string_view(job.output).substr(at + n, recordEnd.size()))
          << "record at offset " << at;
      records.append(job.output, at, n);
    }
    // The records' bytes without their record ends scan like the input.
    scanned = job.folder->Write("records.x12", records);
  }
  const Scan again = ScanNamed(scanned);
  ExpectSameEnvelopes(original_, again, layout);
  if (again.status == StatusNoError)
    ExpectSameSetSegments(input_, original_, scanned, again);
  EXPECT_EQ(*report.written, again.SegmentTotal())
      << "segments written and found differ";

  if (std::string_view(layout.option) == "/U") {
    const std::string twice = job.folder->File("twice.x12");
    const writer::CleanResult again =
        writer::CleanFile(job.OutputPath(), twice, writer::Layout::Unwrapped, 0);
    EXPECT_EQ(*report.written, again.segmentsWritten) << again.description;
    EXPECT_TRUE(job.output == ReadFile(twice))
        << "cleaning the /U output again changed it";
  }
}

TEST_P(CorpusFileTest, EveryLayoutHoldsUp) {
  if (!HaveCorpus() || GetParam() == NoCorpus)
    GTEST_SKIP() << "no corpus at " << CorpusFolder();
  input_ = (CorpusFolder() / GetParam()).string();
  ASSERT_LE(input_.size(), platform::MaxPathLength())
      << "input name too long for a job";
  const std::string before = ReadFile(input_);
  original_ = ScanNamed(input_);
  for (size_t index = 0; index < std::size(Layouts); ++index) {
    SCOPED_TRACE(std::string("layout ") + Layouts[index].name);
    RunLayout(index);
  }
  EXPECT_TRUE(before == ReadFile(input_)) << "the input changed";
}

// The corpus files whose result differs from a rebuild of every header:
// what a 105 left open, segments outside sets left out, a final IEA given
// its terminator, a segment without an ID or a binary segment with no
// length, a terminator converted to UTF-8 (failures now), GS06 kept with
// its leading zeros (and GE02 with it), binary data kept whole. No other
// file's console holds such a line.
TEST(CorpusNotesTest, FilesWhoseResultIsPinned) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << CorpusFolder();
  const struct {
    const char* file;
    int returnCode;
    const char* line;    // a console line, or ""
    const char* output;  // bytes the "/U" output holds, or ""
    const char* binary = "";  // a BIN or BDS segment's start whose data must come out whole
    const char* position = "";  // the line that follows `line`, or ""
  } kPinned[] = {
      {"azoner__pyx12/pyx12__test__files__explicit_missing.txt", 1,
       "The transaction set starting at file offset 158 (0x'9E') has no SE", "", "",
       "At line 3, column 1"},
      {"azoner__pyx12/pyx12__test__files__fail_no_IEA.txt", 1,
       "The interchange starting at file offset 0 (0x'0') has no IEA", "", "",
       "At line 1, column 1"},
      {"tastypackets__x12-parser/test__testFiles__multiLineNotDelimited.edi", 0,
       "The last segment had no terminator; one was added", ""},
      {"tastypackets__x12-parser/test__testFiles__oneLine.edi", 0,
       "The last segment had no terminator; one was added", "IEA*1*006000600~\r\n"},
      {"xlate__staedi/src__test__resources__x12__optionalInterchangeServices.edi", 0,
       "Left out 2 segment(s) outside transaction sets, the first at file offset 107 (0x'6B'): "
       "'ISB*1'",
       "*195335*000005*X*005010X230~\r\n", "", "At line 2, column 1"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x12_bad_segment_identifier.txt", 1,
       "Error in Scan (118):Segment without an ID (it begins with the element separator)", ""},
      {"xlate__staedi/src__test__resources__x12__nonnumeric_BIN01.edi", 1,
       "Error in Scan (117):Invalid binary segment (its length does not match its data)", ""},
      // Its terminator is an ellipsis in UTF-8: E2 80 A6.
      {"xlate__staedi/src__test__resources__x12__issue109__ts214_ellipses_segterm.edi", 1,
       "Error in Scan (120):Input seems converted to UTF-8 (its delimiters or its ISA hold "
       "multi-byte characters)",
       "", "",
       "The file seems converted to UTF-8; convert it back with 'iconv -f UTF-8 -t "
       "WINDOWS-1252' and clean that"},
      {"xlate__staedi/src__test__resources__x12__extraDelimiter997.edi", 0, "",
       "GE*1*000005~\r\n"},
      {"xlate__staedi/src__test__resources__x12__invalid997.edi", 0, "", "GE*1*000005~\r\n"},
      {"xlate__staedi/src__test__resources__x12__invalid997_min.edi", 0, "", "GE*1*000005~\r\n"},
      {"xlate__staedi/src__test__resources__x12__simple997.edi", 0, "", "GE*1*000005~\r\n"},
      {"xlate__staedi/src__test__resources__x12__simple997-multiple-interchanges.edi", 0, "",
       "GE*1*000005~\r\n"},
      {"xlate__staedi/src__test__resources__x12__issue590__multi-tx-transaction-type.edi", 0, "",
       "*1808*0001*X*004010~\r\n"},
      {"xlate__staedi/src__test__resources__x12__sample275_with_HL7_valid_BIN01.edi", 0, "",
       "*195335*000005*X*005010X211~\r\n", "BIN*2768*"},
      {"xlate__staedi/src__test__resources__x12__simple_with_binary_segment.edi", 0, "",
       "*155401*000001*X*005010~\r\n", "BIN*25*"},
  };
  for (const std::string& file : CorpusFilesOrPlaceholder()) {
    SCOPED_TRACE(file);
    const std::string input = (CorpusFolder() / file).string();
    const JobResult job = RunJobInFolder(CommandTail(input, Layouts[1]), std::nullopt);
    const auto pinned = std::find_if(std::begin(kPinned), std::end(kPinned),
                                     [&](const auto& c) { return file == c.file; });
    const bool says = std::any_of(job.lines.begin(), job.lines.end(), [](const std::string& l) {
      return l.rfind("Left out ", 0) == 0 || l.rfind("The last segment had no", 0) == 0 ||
             (l.rfind("Error in Scan (11", 0) == 0 && l.compare(0, 19, "Error in Scan (117)") >= 0) ||
             l.rfind("Error in Scan (12", 0) == 0 ||
             (l.rfind("The ", 0) == 0 && l.find(" has no ") != std::string::npos);
    });
    if (pinned == std::end(kPinned)) {
      EXPECT_FALSE(says);
      continue;
    }
    EXPECT_EQ(pinned->returnCode, job.returnCode);
    if (pinned->line[0] != '\0') {
      EXPECT_TRUE(HasLine(job.lines, pinned->line)) << pinned->line;
    }
    if (pinned->position[0] != '\0') {
      const auto at = std::find(job.lines.begin(), job.lines.end(), pinned->line);
      EXPECT_TRUE(at != job.lines.end() && at + 1 != job.lines.end() && at[1] == pinned->position)
          << pinned->position;
    }
    EXPECT_NE(std::string::npos, job.output.find(pinned->output)) << pinned->output;
    if (pinned->binary[0] != '\0') {
      // The data as the input holds it, line breaks and all, then the
      // terminator and the segment end.
      const std::string bytes = ReadFile(input);
      const size_t at = bytes.find(pinned->binary);
      ASSERT_NE(std::string::npos, at);
      const size_t length = std::stoul(bytes.substr(at + 4));
      const size_t data = at + std::strlen(pinned->binary);
      EXPECT_NE(std::string::npos,
                job.output.find(bytes.substr(at, data - at + length) + "~\r\n"));
    }
  }
}

// The corpus files whose trailers disagree with what they close, or that
// hold an interchange twice: each with the lines a job says after its scan
// line ("{in}" standing for the file's path) and the status and line with
// which a strict job refuses it (status 0: it passes). No other file's job
// says such a line, and every other file passes a strict job as it passes
// a lenient one.
TEST(CorpusNotesTest, DisagreementsArePinned) {
  if (!HaveCorpus()) GTEST_SKIP() << "no corpus at " << CorpusFolder();
  const struct {
    const char* file;
    std::vector<std::string> notices;
    int32_t strictStatus;
    const char* refusal;
  } kPinned[] = {
      {"azoner__pyx12/pyx12__test__files__bad_elements.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 843 (line 31, column 1): "
        "'SE*30*000000001' for 29 segments"},
       127,
       "The SE at file offset 843 (0x'34B') reads 'SE*30*000000001' where its "
       "transaction set gives 'SE*29*000000001'"},
      {"azoner__pyx12/pyx12__test__files__bad_header_looping.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1484 (line 74, column 1): "
        "'SE*39*0001' for 72 segments"},
       127,
       "The SE at file offset 1484 (0x'5CC') reads 'SE*39*0001' where its "
       "transaction set gives 'SE*72*0001'"},
      {"azoner__pyx12/pyx12__test__files__ele.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1583 (line 65, column 1): "
        "'SE*63*300145997' for 63 segments and ST02 '300145997 '"},
       127,
       "The SE at file offset 1583 (0x'62F') reads 'SE*63*300145997' where its "
       "transaction set gives 'SE*63*300145997 '"},
      {"azoner__pyx12/pyx12__test__files__trailer_errors.txt",
       {"Rebuilt 2 trailer(s) that disagreed with the input, the first at file "
        "offset 3033 (line 121, column 1): 'GE*2*333' became 'GE*2*1'",
        "1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1551 (line 61, column 1): "
        "'SE*60*300207436' for 59 segments"},
       127,
       "The SE at file offset 1551 (0x'60F') reads 'SE*60*300207436' where its "
       "transaction set gives 'SE*59*300207436'"},
      {"imsweb__x12-parser/src__test__resources__277_5010__x12_277_x212.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 3298 (line 111, column 1): 'IEA*1*842928883' became "
        "'IEA*1*000000001'"},
       125,
       "The IEA at file offset 3298 (0x'CE2') reads 'IEA*1*842928883' where "
       "its interchange gives 'IEA*1*000000001'"},
      {"imsweb__x12-parser/"
       "src__test__resources__837_5010__x12_999_accepted.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 282 (line 10, column 1): 'IEA*1*000000001' became "
        "'IEA*1*000000286'"},
       125,
       "The IEA at file offset 282 (0x'11A') reads 'IEA*1*000000001' where its "
       "interchange gives 'IEA*1*000000286'"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x12_complex.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 7237 (line 297, column 1): 'GE*1*1' became 'GE*2*1'",
        "2 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 3690 (line 149, column 1): "
        "'SE*25*987654' for 147 segments"},
       127,
       "The SE at file offset 3690 (0x'E6A') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*147*987654'"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x12_many_claims.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 329599 (line 11488, column "
        "1): 'SE*25*987654' for 11486 segments"},
       127,
       "The SE at file offset 329599 (0x'5077F') reads 'SE*25*987654' where "
       "its transaction set gives 'SE*11486*987654'"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x12_multiple_gs.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 3394 (line 110, column 1): 'IEA*1*000000905' became "
        "'IEA*3*000000905'",
        "3 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1176 (line 36, column 1): "
        "'SE*25*987654' for 34 segments"},
       127,
       "The SE at file offset 1176 (0x'498') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*34*987654'"},
      {"imsweb__x12-parser/"
       "src__test__resources__837_5010__x12_multiple_isa.txt",
       {"2 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1176 (line 36, column 1): "
        "'SE*25*987654' for 34 segments"},
       127,
       "The SE at file offset 1176 (0x'498') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*34*987654'"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x12_multiple_st.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 2201 (line 71, column 1): 'GE*1*1' became 'GE*2*1'",
        "2 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1176 (line 36, column 1): "
        "'SE*25*987654' for 34 segments"},
       127,
       "The SE at file offset 1176 (0x'498') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*34*987654'"},
      {"imsweb__x12-parser/"
       "src__test__resources__837_5010__x12_multiple_transactions.txt",
       {"312 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1172 (line 36, column 1): "
        "'SE*25*987654' for 34 segments",
        "Interchange 000000905 from ZZ/SUBMITTERS.ID to ZZ/RECEIVERS.ID "
        "appears again at file offset 1211, first seen at offset 0 "
        "(311 interchange(s) appear again in all)"},
       127,
       "The SE at file offset 1172 (0x'494') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*34*987654'"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x12_valid.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1172 (line 36, column 1): "
        "'SE*25*987654' for 34 segments"},
       127,
       "The SE at file offset 1172 (0x'494') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*34*987654'"},
      {"imsweb__x12-parser/"
       "src__test__resources__837_5010__x12_valid_different_separators.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1172 (line 36, column 1): "
        "'SE~25~987654' for 34 segments"},
       127,
       "The SE at file offset 1172 (0x'494') reads 'SE~25~987654' where its "
       "transaction set gives 'SE~34~987654'"},
      {"imsweb__x12-parser/src__test__resources__837_5010__x223-test.txt",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 1389 (line 49, column 1): "
        "'SE*25*987654' for 48 segments"},
       127,
       "The SE at file offset 1389 (0x'56D') reads 'SE*25*987654' where its "
       "transaction set gives 'SE*48*987654'"},
      {"imsweb__x12-parser/src__test__resources__x270_271__x270.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 508 (line 18, column 1): 'IEA*1*000014420' became "
        "'IEA*1*000003438'",
        "1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 481 (line 16, column 1): "
        "'SE*15*0000121' for 14 segments and ST02 '000121'"},
       127,
       "The SE at file offset 481 (0x'1E1') reads 'SE*15*0000121' where its "
       "transaction set gives 'SE*14*000121'"},
      {"imsweb__x12-parser/src__test__resources__x270_271__x271.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 630 (line 22, column 1): 'IEA*1*000014420' became "
        "'IEA*1*000003438'",
        "1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 606 (line 20, column 1): "
        "'SE*22*4321' for 18 segments"},
       127,
       "The SE at file offset 606 (0x'25E') reads 'SE*22*4321' where its "
       "transaction set gives 'SE*18*4321'"},
      {"tastypackets__x12-parser/test__test-files__835__profee-multiple.edi",
       {"Interchange 006000600 from ZZ/EMEDNYBAT to ZZ/ETIN appears again at "
        "file offset 1814, first seen at offset 0 (155 interchange(s) "
        "appear again in all)"},
       128,
       "Interchange 006000600 from ZZ/EMEDNYBAT to ZZ/ETIN appears again at "
       "file offset 1814, first seen at offset 0"},
      {"tastypackets__x12-parser/test__testFiles__835__oneLine-2-ISA.edi",
       {"Interchange 006000600 from ZZ/EMEDNYBAT to ZZ/ETIN appears again at "
        "file offset 1103, first seen at offset 0"},
       128,
       "Interchange 006000600 from ZZ/EMEDNYBAT to ZZ/ETIN appears again at "
       "file offset 1103, first seen at offset 0"},
      {"tastypackets__x12-parser/test__testFiles__errorISA.edi",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 1086 (line 1, column 1087): 'IEA*1*006000600' became "
        "'IEA*1*106000600'"},
       125,
       "The IEA at file offset 1086 (0x'43E') reads 'IEA*1*006000600' where "
       "its interchange gives 'IEA*1*106000600'"},
      {"tastypackets__x12-parser/test__testFiles__multiLineNotDelimited.edi",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 836127 (line 28953, column "
        "1): 'SE*31*1740' for 28951 segments"},
       127,
       "The SE at file offset 836127 (0x'CC21F') reads 'SE*31*1740' where its "
       "transaction set gives 'SE*28951*1740'"},
      {"tastypackets__x12-parser/test__testFiles__oneLine.edi",
       {"Interchange 006000600 from ZZ/EMEDNYBAT to ZZ/ETIN appears again at "
        "file offset 1103, first seen at offset 0"},
       128,
       "Interchange 006000600 from ZZ/EMEDNYBAT to ZZ/ETIN appears again at "
       "file offset 1103, first seen at offset 0"},
      {"xlate__staedi/src__test__resources__wiki__x12_interchange_ack.txt",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 140 (line 3, column 1): 'IEA*1*000000001' became "
        "'IEA*0*000000001'"},
       125,
       "The IEA at file offset 140 (0x'8C') reads 'IEA*1*000000001' where its "
       "interchange gives 'IEA*0*000000001'"},
      {"xlate__staedi/src__test__resources__x12__invalid997_min.edi",
       {"Rebuilt 1 trailer(s) that disagreed with the input, the first at file "
        "offset 240 (line 7, column 1): 'GE*1*<TOO_LONG_AND_NOT_NUMERIC>' "
        "became 'GE*1*000005'"},
       126,
       "The GE at file offset 240 (0x'F0') reads "
       "'GE*1*<TOO_LONG_AND_NOT_NUMERIC>' where its group gives 'GE*1*000005'"},
      {"xlate__staedi/src__test__resources__x12__invalid999.edi",
       {"1 transaction set(s) whose SE disagrees with its set (count or "
        "control number), the first at file offset 486 (line 20, column 1): "
        "'SE*16*2870001' for 18 segments"},
       127,
       "The SE at file offset 486 (0x'1E6') reads 'SE*16*2870001' where its "
       "transaction set gives 'SE*18*2870001'"},
  };
  const auto placed = [](std::string text, const std::string& input) {
    for (size_t at = text.find("{in}"); at != std::string::npos; at = text.find("{in}", at))
      text.replace(at, 4, input);
    return text;
  };
  jobcontrol::JobSettings strict;
  strict.strict = true;
  for (const std::string& file : CorpusFilesOrPlaceholder()) {
    SCOPED_TRACE(file);
    const std::string input = (CorpusFolder() / file).string();
    const std::string tail = CommandTail(input, Layouts[1]);
    const JobResult lenient = RunJobInFolder(tail);
    const JobResult refusing = RunJobInFolder(tail, std::nullopt, strict);
    const auto pinned = std::find_if(std::begin(kPinned), std::end(kPinned),
                                     [&](const auto& c) { return file == c.file; });
    std::vector<std::string> notices;
    for (const std::string& line : lenient.lines)
      if (line.rfind("Rebuilt ", 0) == 0 ||
          line.find(" whose SE disagrees ") != std::string::npos ||
          line.find(" appears again at file offset ") != std::string::npos)
        notices.push_back(line);
    std::vector<std::string> wanted;
    if (pinned != std::end(kPinned))
      for (const std::string& notice : pinned->notices) wanted.push_back(placed(notice, input));
    EXPECT_EQ(wanted, notices);
    const int32_t status = pinned != std::end(kPinned) ? pinned->strictStatus : 0;
    if (status == 0) {
      EXPECT_EQ(lenient.returnCode, refusing.returnCode);
      EXPECT_EQ(lenient.lines, refusing.lines);
      EXPECT_TRUE(lenient.output == refusing.output);
      continue;
    }
    EXPECT_EQ(0, lenient.returnCode);
    EXPECT_EQ(1, refusing.returnCode);
    EXPECT_FALSE(refusing.outputExists);
    const std::string failure =
        "Error in Scan (" + std::to_string(status) + "):" + ScanStatusText(status);
    const auto at = std::find(refusing.lines.begin(), refusing.lines.end(), failure);
    ASSERT_TRUE(at != refusing.lines.end()) << failure;
    ASSERT_TRUE(at + 1 != refusing.lines.end());
    EXPECT_EQ(placed(pinned->refusal, input), at[1]);
    EXPECT_NE(std::string::npos, refusing.log.find("ERROR DESCRIPTION:\r\n" + failure))
        << refusing.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusFileTest,
                         testing::ValuesIn(CorpusFilesOrPlaceholder()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return TestName(info.param);
                         });

// A few files through the real program, which must behave exactly like the
// job run in-process: same exit code, console, output and error report.
struct ProgramCase {
  const char* file;
  const char* options;  // after input;output
  const char* name;
};

constexpr ProgramCase ProgramCases[] = {
    {"xlate__staedi/"
     "src__test__resources__x12__simple997-multiple-interchanges.edi",
     ";/B;80", "ThreeInterchangesBlocked"},
    {"imsweb__x12-parser/"
     "src__test__resources__837_5010__x12_valid_different_separators.txt",
     "", "OtherDelimitersDefaultLayout"},
    {"xlate__staedi/"
     "src__test__resources__x12__issue109__ts214_ellipses_segterm.edi",
     ";/LS", "HighByteTerminator"},
    {"azoner__pyx12/pyx12__test__files__fail_no_IEA.txt", ";/W", "MissingIea"},
};

// Shown in test listings instead of the raw bytes of the case.
void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.file << c.options;
}

class ProgramRunTest : public testing::TestWithParam<ProgramCase> {};

// The error log without its first line, which names the program and the time.
std::string LogBody(const std::string& log) {
  const size_t cut = log.find("\r\n");
  return cut == std::string::npos ? log : log.substr(cut + 2);
}

TEST_P(ProgramRunTest, MatchesTheJobRunInProcess) {
  SKIP_UNLESS_POSIX("runs the program through a POSIX shell");
  const ProgramCase& c = GetParam();
  const std::string input = (CorpusFolder() / c.file).string();
  if (!fs::is_regular_file(input)) GTEST_SKIP() << "no corpus file " << input;
  const std::string tail = input + ";" + OutputName + c.options;
  const JobResult inProcess = RunJobInFolder(tail);

  testsupport::ScopedTempDir folder;
  const fs::path temp = folder.path() / "tmp";
  fs::create_directory(temp);
  const std::string command =
      "cd " + Quoted(folder.path().string()) +
      " && TMPDIR=" + Quoted(temp.string()) + " " + Quoted(SEGSWEEP_PROGRAM) +
      " " + Quoted(tail) +
      " </dev/null >stdout.txt 2>stderr.txt; echo $? >rc.txt";
  ASSERT_EQ(0, std::system(command.c_str())) << command;

  EXPECT_EQ(std::to_string(inProcess.returnCode) + "\n",
            ReadFile(folder.File("rc.txt")));
  std::string console;
  for (const std::string& line : inProcess.lines) console += line + "\r\n";
  EXPECT_EQ(console, ReadFile(folder.File("stdout.txt")));
  // The standard output is no terminal: a failure is one line on standard
  // error as well, naming the input.
  const std::string stderrText = ReadFile(folder.File("stderr.txt"));
  if (inProcess.returnCode == 0) {
    EXPECT_EQ("", stderrText);
  } else {
    EXPECT_TRUE(stderrText.starts_with("segsweep: " + input)) << stderrText;
    EXPECT_EQ(1, std::count(stderrText.begin(), stderrText.end(), '\n')) << stderrText;
  }
  EXPECT_EQ(inProcess.outputExists, fs::exists(folder.path() / OutputName));
  EXPECT_TRUE(inProcess.output == ReadFile(folder.File(OutputName)))
      << "the program's output differs from the in-process output";
  EXPECT_EQ(LogBody(inProcess.log),
            LogBody(ReadFile(folder.File(jobcontrol::ErrorLogName))));
  EXPECT_TRUE(NamesIn(temp).empty()) << "the program left a temporary file";
}

INSTANTIATE_TEST_SUITE_P(CorpusProgram, ProgramRunTest,
                         testing::ValuesIn(ProgramCases),
                         [](const testing::TestParamInfo<ProgramCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace corpustest
