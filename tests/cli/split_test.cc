// The split form through the built program: over the corpus and generated
// files, the pieces hold the clean's sets in order, each piece is a whole
// interchange that cleans to itself with trailers that count what it holds;
// names and --keep-paths; and all pieces or none under a failing input, a
// full file system and SIGTERM in the middle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/program_folder.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Folder;
using testsupport::JoinSegments;
using testsupport::MakeInterchange;
using testsupport::MakeIsa;
using testsupport::Quoted;
using testsupport::ReadFile;

const std::string kCorpus = SEGSWEEP_CORPUS_DIR;
const std::string kExample = SEGSWEEP_EXAMPLES "/claims.x12";
const std::string kCliData = SEGSWEEP_CLI_DATA;

using Lines = std::vector<std::string>;

// Writes `bytes` to `name` in `run`, its folders made.
void Put(const Folder& run, const std::string& name, const std::string& bytes) {
  fs::create_directories((run.path() / name).parent_path());
  run.Write(name, bytes);
}

// The names in `folder`, sorted.
Lines SortedNames(const fs::path& folder) {
  Lines names = testsupport::NamesIn(folder);
  std::sort(names.begin(), names.end());
  return names;
}

// The segments of an "/L" output, one a line.
Lines SegmentsOf(const std::string& text) {
  Lines lines;
  size_t from = 0;
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return lines;
}

// The element separator of the interchange whose ISA is `isa`.
char SeparatorOf(const std::string& isa) { return isa.size() > 3 ? isa[3] : '*'; }

bool Is(const std::string& segment, std::string_view id, char separator) {
  return segment.size() > id.size() && segment.compare(0, id.size(), id) == 0 &&
         segment[id.size()] == separator;
}

// The segments of every set of an "/L" output, in order.
Lines SetSegments(const Lines& segments) {
  Lines sets;
  char separator = '*';
  bool inSet = false;
  for (const std::string& segment : segments) {
    if (segment.starts_with("ISA")) separator = SeparatorOf(segment);
    if (Is(segment, "ST", separator)) inSet = true;
    if (inSet) sets.push_back(segment);
    if (Is(segment, "SE", separator)) inSet = false;
  }
  return sets;
}

std::string Element(const std::string& segment, char separator, int n) {
  return std::string(testsupport::ElementOf(segment, separator, n));
}

// Checks that an "/L" piece is one complete interchange whose trailers count
// what it holds and repeat its control numbers, with at most one group when
// it is a group's or a set's; returns its number of sets.
int ExpectWholeInterchange(const Lines& piece, bool oneGroup) {
  EXPECT_FALSE(piece.empty());
  if (piece.empty()) return 0;
  const std::string& isa = piece.front();
  const char e = SeparatorOf(isa);
  EXPECT_TRUE(isa.starts_with("ISA"));
  EXPECT_TRUE(Is(piece.back(), "IEA", e));
  int groups = 0;
  int sets = 0;
  int setsInGroup = 0;
  std::string gs06;
  for (const std::string& segment : piece) {
    if (&segment != &isa) {
      EXPECT_FALSE(segment.starts_with("ISA")) << "a second ISA";
    }
    if (Is(segment, "GS", e)) {
      ++groups;
      setsInGroup = 0;
      gs06 = Element(segment, e, 6);
    } else if (Is(segment, "ST", e)) {
      ++sets;
      ++setsInGroup;
    } else if (Is(segment, "GE", e)) {
      EXPECT_EQ(std::to_string(setsInGroup), Element(segment, e, 1));
      EXPECT_EQ(gs06, Element(segment, e, 2));
    }
  }
  if (oneGroup) {
    EXPECT_LE(groups, 1);
  }
  EXPECT_EQ(std::to_string(groups), Element(piece.back(), e, 1));
  EXPECT_EQ(isa.substr(90, 9), Element(piece.back(), e, 2));
  return sets;
}

// Generated inputs: eleven interchanges (so two digits), each with one more
// set than the one before and its own delimiters; one that holds a TA1
// alone and one with an empty group between two others.
std::map<std::string, std::string> GeneratedInputs() {
  std::string many;
  for (int i = 1; i <= 11; ++i) many += MakeInterchange(i, i % 2 ? "~\r\n" : "\n", i % 3 ? '*' : '|');
  const std::string ta1 = JoinSegments(
      {MakeIsa('*', ':', "000000077"), "TA1*000000005*210101*1200*A*000", "IEA*0*000000077"}, "~");
  const std::string groups = JoinSegments(
      {MakeIsa('*', ':', "000000078"), "GS*PO*S*R*20210101*1200*0042*X*005010", "ST*850*0001",
       "BEG*00*SA*1**20210101", "SE*3*0001", "GE*1*0042", "GS*IN*S*R*20210101*1200*43*X*005010",
       "GE*0*43", "GS*PO*S*R*20210101*1200*44*X*005010", "ST*850*0002", "SE*2*0002", "GE*1*44",
       "IEA*3*000000078"},
      "~\n");
  return {{"many.x12", many}, {"ta1.edi", ta1 + groups}, {"noext", groups + ta1}};
}

// Every input of `in/` split at each level: for each input that cleans, its
// pieces (in the order of their names) hold exactly the clean's sets, each
// piece is a whole interchange that cleans to itself, and the names have as
// many numbers as the level takes; an input that fails leaves no piece.
void ExpectSplitsAgreeWithCleans(const Folder& run, const std::vector<std::string>& names) {
  ASSERT_EQ(0, run.Shell("mkdir -p clean && for f in in/*; do segsweep -q \"$f\" "
                         "\"clean/${f#in/}\" /L 2> /dev/null; done; true"));
  const struct {
    const char* level;
    size_t numbers;
  } kLevels[] = {{"interchange", 1}, {"group", 2}, {"set", 3}};
  for (const auto& level : kLevels) {
    SCOPED_TRACE(level.level);
    fs::remove_all(run.path() / "out");
    fs::remove_all(run.path() / "again");
    run.Shell(std::string("segsweep -q --split ") + level.level +
              " --layout /L --out-dir out --report report.jsonl in/* 2> err.txt");
    // Every piece cleans to itself.
    ASSERT_EQ(0, run.Shell("segsweep -q --layout /L --out-dir again out/*")) << run.Read("err.txt");
    std::map<std::string, Lines> pieces;  // by input, in name order
    for (const std::string& piece : SortedNames(run.path() / "out")) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(run.Read("out/" + piece), run.Read("again/" + piece));
      const Lines segments = SegmentsOf(run.Read("out/" + piece));
      ExpectWholeInterchange(segments, level.numbers > 1);
      // The input it came from: what stands before its numbers.
      std::string name = piece;
      size_t numbers = 0;
      for (size_t dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.')) {
        const std::string part = name.substr(dot + 1);
        if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos) {
          ++numbers;
        } else if (numbers > 0) {
          break;
        }
        name.erase(dot);
        if (numbers == level.numbers) break;
      }
      EXPECT_EQ(level.numbers, numbers);
      const Lines sets = SetSegments(segments);
      Lines& all = pieces[name];
      all.insert(all.end(), sets.begin(), sets.end());
    }
    for (const std::string& input : names) {
      SCOPED_TRACE(input);
      std::string stem = input;
      if (const size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
      if (!run.Exists("clean/" + input)) {
        EXPECT_EQ(0u, pieces.count(stem)) << "a failed input left pieces";
        continue;
      }
      EXPECT_EQ(SetSegments(SegmentsOf(run.Read("clean/" + input))), pieces[stem]);
    }
  }
  run.ExpectNoTemporaryFiles();
}

TEST(SplitTest, GeneratedInputsSplitIntoWholeInterchanges) {
  Folder run;
  fs::create_directory(run.path() / "in");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : GeneratedInputs()) {
    run.Write("in/" + name, bytes);
    names.push_back(name);
  }
  ExpectSplitsAgreeWithCleans(run, names);
  // Names zero-padded to the widest, in input order; every envelope kept:
  // an interchange without groups and a group without sets are pieces too.
  const struct {
    const char* level;
    std::vector<std::string> want;
  } kCases[] = {
      {"interchange", {"noext.1", "noext.2"}},
      {"group", {"noext.1.1", "noext.1.2", "noext.1.3", "noext.2.0"}},
      {"set", {"noext.1.1.1", "noext.1.2.0", "noext.1.3.1", "noext.2.0.0"}},
  };
  for (const auto& c : kCases) {
    fs::remove_all(run.path() / "out");
    ASSERT_EQ(0, run.Shell(std::string("segsweep -q --split ") + c.level + " --out-dir out in/noext"));
    EXPECT_EQ(c.want, SortedNames(run.path() / "out")) << c.level;
  }
  fs::remove_all(run.path() / "out");
  ASSERT_EQ(0, run.Shell("segsweep -q --split set --out-dir out in/many.x12"));
  const Lines names11 = SortedNames(run.path() / "out");
  ASSERT_EQ(66u, names11.size());
  EXPECT_EQ("many.01.1.01.x12", names11.front());
  EXPECT_EQ("many.11.1.11.x12", names11.back());
}

TEST(SplitTest, CorpusSplitsIntoWholeInterchanges) {
  if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  Folder run;
  fs::create_directory(run.path() / "in");
  std::vector<std::string> names;
  for (const testsupport::CorpusSample& sample : testsupport::CorpusSamples(kCorpus)) {
    // Each under a name of its own whose stem no other name shares.
    const std::string name = sample.name + ".x12";
    run.Write("in/" + name, ReadFile(sample.path.string()));
    names.push_back(name);
  }
  ExpectSplitsAgreeWithCleans(run, names);
}

// The sample split per set in each layout: the pieces, in the order of
// their names, are the golden file's bytes (the Windows program's pieces are
// held to the same files); split per interchange, they are the layout's
// clean.
TEST(SplitTest, LayoutsPiecesAreTheGoldenFiles) {
  Folder run;
  run.Write("claims.x12", ReadFile(kExample));
  for (const char* layout : {"W", "U", "LS", "M", "L", "B80", "BL80"}) {
    SCOPED_TRACE(layout);
    std::string option = std::string("/") + layout;
    if (option.ends_with("80")) option.replace(option.size() - 2, 2, ":80");
    for (const char* level : {"set", "interchange"}) {
      fs::remove_all(run.path() / "out");
      ASSERT_EQ(0, run.Shell(std::string("segsweep -q --split ") + level + " --layout " + option +
                             " --out-dir out claims.x12"));
      std::string pieces;
      for (const std::string& name : SortedNames(run.path() / "out")) pieces += run.Read("out/" + name);
      const std::string golden = std::string(level) == "set" ? "/claims.sets." : "/claims.";
      EXPECT_TRUE(ReadFile(kCliData + golden + layout + ".expected") == pieces) << level;
    }
  }
}

// The report's piece lines: one per piece, after its input's line, naming
// the piece, its numbers, control numbers, range and segments.
TEST(SplitTest, ReportHasALinePerPiece) {
  Folder run;
  run.Write("claims.x12", ReadFile(kExample));
  ASSERT_EQ(0, run.Shell("segsweep -q --split set --out-dir out --report r.jsonl claims.x12"));
  const Lines lines = SegmentsOf(run.Read("r.jsonl"));
  ASSERT_EQ(4u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("\"output\":\"out\""));
  const std::string input = ReadFile(kExample);
  const size_t second = input.find("ST*837*0002");
  ASSERT_NE(std::string::npos, second);
  const size_t end = input.find('~', input.find("SE*", second)) + 1;
  // The schema is the report's own, whatever its number.
  ASSERT_TRUE(lines[2].starts_with("{\"schema\":")) << lines[2];
  EXPECT_EQ(lines[0].substr(0, lines[0].find(',')), lines[2].substr(0, lines[2].find(',')));
  EXPECT_EQ("\"input\":\"claims.x12\",\"piece\":\"out/claims.1.1.2.x12\","
            "\"interchange\":1,\"group\":1,\"set\":2,\"isa13\":\"000000101\",\"gs06\":\"101\","
            "\"st02\":\"0002\",\"offset\":" +
                std::to_string(second) + ",\"length\":" + std::to_string(end - second) +
                ",\"segments\":13}",
            lines[2].substr(lines[2].find(',') + 1));
}

// With --keep-paths each input's pieces go under its own folder; without
// it, two inputs of one name are refused before anything is written.
TEST(SplitTest, KeepPathsNamesAndCollisions) {
  Folder run;
  const std::string good = ReadFile(kExample);
  Put(run, "a/claims.x12", good);
  Put(run, "b/c/claims.x12", good);
  ASSERT_EQ(0, run.Shell("segsweep -q --split interchange --keep-paths --out-dir out "
                         "a/claims.x12 ./b/c/claims.x12"));
  EXPECT_EQ((Lines{"claims.1.x12", "claims.2.x12"}), SortedNames(run.path() / "out/a"));
  EXPECT_EQ((Lines{"claims.1.x12", "claims.2.x12"}), SortedNames(run.path() / "out/b/c"));
  EXPECT_EQ(1, run.Shell("segsweep -q --split interchange --out-dir out2 a/claims.x12 "
                         "b/c/claims.x12 2> err.txt"));
  EXPECT_NE(std::string::npos, run.Read("err.txt").find("would both be written to 'out2/claims.*.x12'"))
      << run.Read("err.txt");
  EXPECT_FALSE(run.Exists("out2/claims.1.x12"));
  // The standard input's pieces are named "stdin".
  ASSERT_EQ(0, run.Shell("segsweep -q --split interchange --out-dir out3 - < a/claims.x12"));
  EXPECT_EQ((Lines{"stdin.1", "stdin.2"}), SortedNames(run.path() / "out3"));
  EXPECT_EQ(1, run.Shell("segsweep -q --split group claims.x12 2> err.txt"));
  EXPECT_EQ(1, run.Shell("segsweep -q --split page --out-dir out4 a/claims.x12 2> err.txt"));
  EXPECT_NE(std::string::npos, run.Read("err.txt").find("Invalid split level 'page'"));
}

// A large input of many sets, and its name.
std::string ManySets(int sets) { return MakeInterchange(sets, "~\r\n"); }

// All pieces of an input or none: an input that fails its check in its
// last interchange, a file system that fills up during the split, and
// SIGTERM while pieces are written leave no piece and no temporary file,
// and an old piece of that name as it was.
TEST(SplitTest, AllPiecesOrNone) {
  Folder run;
  const std::string good = ReadFile(kExample);
  run.Write("good.x12", good);
  run.Write("bad.x12", good + good.substr(0, good.rfind("GE*")) + "GS*HC*A*B*1*1*1*X*1~");
  Put(run, "out/bad.1.1.1.x12", "old piece");
  EXPECT_EQ(1, run.Shell("segsweep -q --split set --out-dir out good.x12 bad.x12 2> err.txt"));
  EXPECT_EQ((Lines{"bad.1.1.1.x12", "good.1.1.1.x12", "good.1.1.2.x12", "good.2.1.1.x12"}),
            SortedNames(run.path() / "out"));
  EXPECT_EQ("old piece", run.Read("out/bad.1.1.1.x12"));

  // A full file system.
  run.Write("big.x12", ManySets(3000));
  {
    testsupport::ScopedTmpfs small(run.path() / "small", "256k");
    if (small.mounted()) {
      run.Write("small/big.0001.1.0001.x12", "old piece");
      EXPECT_EQ(1, run.Shell("segsweep -q --split set --out-dir small big.x12 2> err.txt"));
      EXPECT_NE(std::string::npos, run.Read("err.txt").find("No space left on device"))
          << run.Read("err.txt");
      EXPECT_EQ((Lines{"big.0001.1.0001.x12"}), SortedNames(small.path()));
      EXPECT_EQ("old piece", run.Read("small/big.0001.1.0001.x12"));
    }
  }

  // SIGTERM once the first piece's temporary file is there.
  Put(run, "out/big.0001.1.0001.x12", "old piece");
  const int status = run.Shell(
      "segsweep -q --split set --out-dir out big.x12 2> err.txt & pid=$!; "
      "until ls -a out | grep -q '^\\.big.*SGW'; do :; done; kill -TERM $pid; wait $pid");
  EXPECT_EQ(143, status) << run.Read("err.txt");
  EXPECT_EQ("old piece", run.Read("out/big.0001.1.0001.x12"));
  Lines left;
  for (const std::string& name : SortedNames(run.path() / "out"))
    if (name.starts_with("big.")) left.push_back(name);
  EXPECT_EQ((Lines{"big.0001.1.0001.x12"}), left);
  run.ExpectNoTemporaryFiles();
  EXPECT_EQ(Lines{}, testsupport::TempFilesIn(run.path() / "out"));
}

}  // namespace
