/*
 * Gives tests temporary folders, tmpfs mounts, shell commands and X12 text to scan. Destructors
 * undo folders and mounts, so a mount inside a temporary folder must be declared after it, to be
 * unmounted before the folder is removed. The builders put an ending after each segment, and the
 * finders work on such text by byte offset. A file that cannot be read gives an empty string.
 */
#include "tests/support/test_support.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <utility>

namespace testsupport {

namespace {

// A template so that lists of views and vectors of strings share one loop; the ending follows the
// last segment too, and no segments give an empty string.
template <typename Segments>
std::string Joined(const Segments& segments, std::string_view end) {
  std::string out;
  for (std::string_view segment : segments) {
    out += segment;
    out += end;
  }
  return out;
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("segsweep-test-" + std::to_string(random()));
    // False means the folder already exists, so another number is drawn; other failures throw and
    // so end the loop.
    if (std::filesystem::create_directory(path_)) break;
  }
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto& entry : std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::File(std::string_view name) const {
  return (path_ / std::string(name)).string();
}

std::string ScopedTempDir::Write(std::string_view name, std::string_view bytes) const {
  std::string full = File(name);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

ScopedTmpfs::ScopedTmpfs(const std::filesystem::path& folder, const std::string& size)
    : folder_(folder) {
  std::filesystem::create_directories(folder_);
  // Mounting needs privileges and may fail; mounted_ is then false, MakeReadOnly returns false and
  // the destructor unmounts nothing.
  mounted_ = Shell("mount -t tmpfs -o size=" + size + " tmpfs " + Quoted(folder_.string()) + " 2>/dev/null");
}

ScopedTmpfs::~ScopedTmpfs() {
  // A file still open on it keeps the mount busy; detach it then.
  if (mounted_ && !Shell("umount " + Quoted(folder_.string()) + " 2>/dev/null"))
    Shell("umount -l " + Quoted(folder_.string()));
}

bool ScopedTmpfs::MakeReadOnly() {
  return mounted_ && Shell("mount -o remount,ro " + Quoted(folder_.string()) + " 2>/dev/null");
}

std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> TempFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (std::string& name : NamesIn(folder))
    if (name.starts_with("SGW") || name.find(".SGW") != std::string::npos)
      names.push_back(std::move(name));
  return names;
}

const std::string* LineStartingWith(const std::vector<std::string>& lines, std::string_view start) {
  for (const std::string& line : lines)
    if (line.starts_with(start)) return &line;
  return nullptr;
}

bool HasLineStartingWith(const std::vector<std::string>& lines, std::string_view start) {
  return LineStartingWith(lines, start) != nullptr;
}

std::string Hex(uint32_t value) {
  char text[16];
  auto [end, ignored] = std::to_chars(text, text + sizeof text, value, 16);
  std::string hex(text, end);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

// The segment terminator is left to the caller. With a 5-character version and a 9-character
// control number the text is 105 bytes: 3 for the ID, 16 separators and 86 of elements. Neither
// argument is padded, so other lengths shift what follows.
std::string MakeIsa(char e, char sub, std::string_view controlNumber, char isa11,
                    std::string_view version) {
  std::string s = "ISA";
  auto element = [&](std::string_view value) {
    s += e;
    s += value;
  };
  element("00");
  element("          ");
  element("00");
  element("          ");
  element("ZZ");
  element("SENDER         ");
  element("ZZ");
  element("RECEIVER       ");
  element("210101");
  element("1200");
  element(std::string_view(&isa11, 1));
  element(version);
  element(controlNumber);
  element("0");
  element("P");
  s += e;
  s += sub;
  return s;
}

std::string MakeInterchange(int sets, std::string_view end, char e) {
  std::string sep(1, e);
  std::string out = MakeIsa(e);
  out += end;
  out += "GS" + sep + "PO" + sep + "SENDER" + sep + "RECEIVER" + sep + "20210101" + sep +
         "1200" + sep + "1" + sep + "X" + sep + "005010";
  out += end;
  for (int i = 1; i <= sets; ++i) {
    // Set numbers start at 1001, and the SE count of 3 covers ST, BEG and SE; with no sets the
    // group is empty and GE counts 0.
    std::string number = std::to_string(1000 + i);
    out += "ST" + sep + "850" + sep + number;
    out += end;
    out += "BEG" + sep + "00" + sep + "SA" + sep + "PO" + number + sep + sep + "20210101";
    out += end;
    out += "SE" + sep + "3" + sep + number;
    out += end;
  }
  out += "GE" + sep + std::to_string(sets) + sep + "1";
  out += end;
  out += "IEA" + sep + "1" + sep + "000000001";
  out += end;
  return out;
}

std::string MakeSmallInterchange() {
  return JoinSegments({MakeIsa(), "TA1*000000001*210101*1200*A*000",
                       "GS*PO*SENDER*RECEIVER*20210101*1200*1*X*005010", "ST*850*0001",
                       "BEG*00*SA*4500001**20210101", "PO1*1*10*EA", "TD1*CTN*1",
                       "SE*6*0001", "GE*1*1", "IEA*1*000000001"},
                      "~");
}

int32_t SegmentAt(std::string_view data, std::string_view start, char terminator,
                  size_t from) {
  // The terminator is part of the pattern, so a segment at the very start of the data, or one
  // after a line break, is not found. In ISA~GS*PO the match for GS is at 3 and the result is 4.
  std::string pattern(1, terminator);
  pattern += start;
  const size_t found = data.find(pattern, from);
  return found == std::string_view::npos ? -1 : static_cast<int32_t>(found + 1);
}

std::string JoinSegments(std::initializer_list<std::string_view> segments,
                         std::string_view end) {
  return Joined(segments, end);
}

std::string JoinSegments(const std::vector<std::string>& segments, std::string_view end) {
  return Joined(segments, end);
}

// Needs n above 0, or the loop does not advance. Ten bytes with n 4 give records of 4, 4 and 2
// bytes, the last padded with two blanks; an interchange starting inside the stream gets no
// padding before it.
std::string BlockedRecords(std::string_view stream, size_t n, std::string_view recordEnd) {
  std::string out;
  for (size_t at = 0; at < stream.size(); at += n) {
    std::string record(stream.substr(at, n));
    record.resize(n, ' ');
    out += record;
    out += recordEnd;
  }
  return out;
}

std::string SegmentTextAt(std::string_view bytes, size_t offset, char terminator) {
  std::string text;
  for (size_t at = offset; at < bytes.size() && bytes[at] != terminator; ++at)
    if (bytes[at] != '\r' && bytes[at] != '\n') text += bytes[at];
  return text;
}

// Element 0 is the segment ID. For GE*2*1 and n 2, from moves to 3 and then 5; the last find gives
// npos, and substr clamps the oversized count to the rest, 1. Too few separators give an empty
// view.
std::string_view ElementOf(std::string_view segment, char separator, int n) {
  size_t from = 0;
  for (int k = 0; k < n; ++k) {
    from = segment.find(separator, from);
    if (from == std::string_view::npos) return std::string_view();
    ++from;
  }
  return segment.substr(from, segment.find(separator, from) - from);
}

std::string Wrapped(std::string_view text, size_t width, std::string_view lineBreak) {
  std::string out;
  // The width must not be 0. Breaks go only between pieces, so ABCDE at width 2 gets two; a text
  // of exactly 4 gets one, though room for two is reserved.
  out.reserve(text.size() + text.size() / width * lineBreak.size());
  for (size_t at = 0; at < text.size(); at += width) {
    if (at > 0) out.append(lineBreak);
    out.append(text.substr(at, width));
  }
  return out;
}

std::string InsertAt(std::string_view text, size_t position, std::string_view insert) {
  std::string out(text);
  // A position equal to the text's size appends; beyond that, insert throws std::out_of_range.
  out.insert(position, insert);
  return out;
}

}  // namespace testsupport
