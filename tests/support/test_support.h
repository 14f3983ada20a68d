// Helpers shared by the test binaries: a fresh temporary folder per test and
// builders for small X12 fixtures.
#ifndef SEGSWEEP_TESTS_SUPPORT_TEST_SUPPORT_H_
#define SEGSWEEP_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& name);

// Names of the entries of `folder` that are temporary files of a job: those
// of the blocked layouts begin with "SGW", those of an output being written
// hold ".SGW" (".out.x12.SGWxxxxxx"); none when the folder cannot be read.
std::vector<std::string> TempFilesIn(const std::filesystem::path& folder);

// A 105-character ISA segment (no terminator) with the given element and
// sub-element separators and ISA13 control number (9 digits).
std::string MakeIsa(char elementSeparator = '*', char subElementSeparator = ':',
                    std::string_view controlNumber = "000000001");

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

// `text` with `insert` put in front of its character `position`, e.g. a
// line break inside a wrapped ISA.
std::string InsertAt(std::string_view text, size_t position, std::string_view insert);

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_TEST_SUPPORT_H_
