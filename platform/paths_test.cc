// The path questions by each system's rules: every case gives what POSIX
// and what Windows answer, and the test takes the answer of the system it
// runs on (under wine for the Windows build).
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace platform {
namespace {

// Whether the tests run by Windows' rules.
bool WindowsRules() { return IsPathSeparator('\\'); }

TEST(PathsTest, AbsoluteAndClimbing) {
  const struct {
    const char* path;
    bool absolute[2];  // POSIX, Windows
    bool climbs[2];
  } kCases[] = {
      {"a/b.x12", {false, false}, {false, false}},
      {"/a/b.x12", {true, true}, {false, false}},
      {"\\a\\b.x12", {false, true}, {false, false}},
      {"C:\\x", {false, true}, {false, false}},
      {"c:x", {false, true}, {false, false}},
      {"\\\\server\\share\\x", {false, true}, {false, false}},
      {"../x", {false, false}, {true, true}},
      {"..\\x", {false, false}, {false, true}},
      {"a/../b", {false, false}, {true, true}},
      {"a\\..\\b", {false, false}, {false, true}},
      {"..x/y..", {false, false}, {false, false}},
      {"./a", {false, false}, {false, false}},
      {"", {false, false}, {false, false}},
  };
  const int system = WindowsRules() ? 1 : 0;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.absolute[system], IsAbsolutePath(c.path)) << c.path;
    EXPECT_EQ(c.climbs[system], PathClimbs(c.path)) << c.path;
  }
}

TEST(PathsTest, PartsAndFileName) {
  using Parts = std::vector<std::string_view>;
  const struct {
    const char* path;
    Parts parts[2];  // POSIX, Windows
    const char* name[2];
  } kCases[] = {
      {"a//./b/", {{"a", "b"}, {"a", "b"}}, {"b", "b"}},
      {"in\\south\\b.x12",
       {{"in\\south\\b.x12"}, {"in", "south", "b.x12"}},
       {"in\\south\\b.x12", "b.x12"}},
      {"/", {{}, {}}, {"", ""}},
      {"C:", {{"C:"}, {"C:"}}, {"C:", ""}},
      {"C:b.x12", {{"C:b.x12"}, {"C:b.x12"}}, {"C:b.x12", "b.x12"}},
      {"x.x12", {{"x.x12"}, {"x.x12"}}, {"x.x12", "x.x12"}},
  };
  const int system = WindowsRules() ? 1 : 0;
  for (const auto& c : kCases) {
    EXPECT_EQ(c.parts[system], PathParts(c.path)) << c.path;
    EXPECT_EQ(c.name[system], FileNamePart(c.path)) << c.path;
  }
}

TEST(PathsTest, Inside) {
  const struct {
    const char* path;
    const char* folder;
    bool inside[2];  // POSIX, Windows
  } kCases[] = {
      {"/out/a.x12", "/out", {true, true}},
      {"/outer/a.x12", "/out", {false, false}},
      {"/out", "/out", {false, false}},
      {"/a.x12", "/", {true, true}},
      {"C:\\out\\a.x12", "C:\\out", {false, true}},
      {"C:\\a.x12", "C:\\", {false, true}},
      {"C:\\outer\\a.x12", "C:\\out", {false, false}},
  };
  const int system = WindowsRules() ? 1 : 0;
  for (const auto& c : kCases)
    EXPECT_EQ(c.inside[system], PathInside(c.path, c.folder)) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace platform
