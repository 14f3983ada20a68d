// Helpers shared by the test binaries: a fresh temporary folder per test, a
// small mounted file system, shell commands, and builders for small X12
// fixtures and the blocked records made of them.
#ifndef SEGSWEEP_TESTS_SUPPORT_TEST_SUPPORT_H_
#define SEGSWEEP_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Leaves a test whose fixture or expectation is POSIX by its nature (a
// FIFO, a device under /dev, a symbolic link, a mapped file shortened under
// the job, the C library's words for an errno) to the POSIX systems: in a
// Windows build it reports itself skipped, with `why`.
#ifdef _WIN32
#define SKIP_UNLESS_POSIX(why) GTEST_SKIP() << "POSIX only: " << (why)
#else
#define SKIP_UNLESS_POSIX(why) static_cast<void>(0)
#endif

namespace testsupport {

// A new empty folder under the system's temporary folder, removed with all
// its contents when the object goes away.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The full name of `name` inside the folder.
  std::string File(std::string_view name) const;
  // Writes `bytes` to `name` inside the folder and returns its full name.
  std::string Write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// `text` as one word of a POSIX shell command: in single quotes, each single
// quote inside written as '\''.
std::string Quoted(const std::string& text);

// Runs `command` with the shell; true when it exits with status 0.
bool Shell(const std::string& command);

// A tmpfs of `size` (e.g. "64k") mounted on `folder`, which it creates, while
// the object lives, when this process may mount one (as root); tests that
// need it skip otherwise.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& folder, const std::string& size);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return folder_; }
  // Makes the mounted file system read-only; false when that is refused.
  bool MakeReadOnly();

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& name);

// Names of all entries of `folder`; none when it cannot be read.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);

// Names of the entries of `folder` that are temporary files of a job: those
// of the blocked layouts begin with "SGW", those of an output being written
// hold ".SGW" (".out.x12.SGWxxxxxx"); none when the folder cannot be read.
std::vector<std::string> TempFilesIn(const std::filesystem::path& folder);

// The first of `lines` that begins with `start`; nullptr when none does.
const std::string* LineStartingWith(const std::vector<std::string>& lines, std::string_view start);
// True when one of `lines` begins with `start`.
bool HasLineStartingWith(const std::vector<std::string>& lines, std::string_view start);

// `value` in upper-case hexadecimal digits without leading zeros, e.g. "1F".
std::string Hex(uint32_t value);

// A 105-character ISA segment (no terminator) with the given element and
// sub-element separators, ISA13 control number (9 digits), ISA11 (the
// repetition separator, or "U" in older versions) and ISA12 version.
std::string MakeIsa(char elementSeparator = '*', char subElementSeparator = ':',
                    std::string_view controlNumber = "000000001", char isa11 = '^',
                    std::string_view version = "00501");

// A small valid interchange: ISA, one GS, `sets` 850 sets of three segments
// (ST, BEG, SE), GE, IEA, each segment followed by `end` (e.g. "~\r\n").
std::string MakeInterchange(int sets = 1, std::string_view end = "~",
                            char elementSeparator = '*');

// One '~'-terminated interchange: ISA, TA1, GS, an 850 set of ST, BEG,
// PO1, TD1 and SE, GE, IEA. Every envelope misplacement can be made from it
// by changing one byte (TD1 -> TA1, GE -> GS, SE -> ST, ...).
std::string MakeSmallInterchange();

// Offset of the first segment at or after `from` that follows a
// `terminator` and begins with `start`; -1 when there is none.
int32_t SegmentAt(std::string_view data, std::string_view start, char terminator = '~',
                  size_t from = 0);

// The segments in order, each followed by `end`.
std::string JoinSegments(std::initializer_list<std::string_view> segments,
                         std::string_view end);
std::string JoinSegments(const std::vector<std::string>& segments, std::string_view end);

// `stream` cut into blocked records of `n` bytes, the last one padded with
// blanks, each followed by `recordEnd`; empty for an empty stream.
std::string BlockedRecords(std::string_view stream, size_t n, std::string_view recordEnd);

// `text` with `insert` put in front of its character `position`, e.g. a
// line break inside a wrapped ISA.
std::string InsertAt(std::string_view text, size_t position, std::string_view insert);

// The segment of `bytes` that begins at `offset`, up to the first
// `terminator` after it, CR and LF left out: a header as the input holds it.
std::string SegmentTextAt(std::string_view bytes, size_t offset, char terminator);

// Element `n` of a segment's text (0 is the ID); empty when it has none.
std::string_view ElementOf(std::string_view segment, char separator, int n);

// `text` cut into lines of `width` bytes, each followed by `lineBreak` but
// the last, as a partner wraps a file at a fixed width.
std::string Wrapped(std::string_view text, size_t width, std::string_view lineBreak);

// `text` cut at every CR LF; a final CR LF ends the last line and adds none.
inline std::vector<std::string> SplitCrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t cut = text.find("\r\n");
    if (cut == std::string_view::npos) {
      lines.emplace_back(text);
      break;
    }
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut + 2);
  }
  return lines;
}

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_TEST_SUPPORT_H_
