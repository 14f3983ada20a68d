#include <gtest/gtest.h>

#include "jobcontrol/piece_files.h"

namespace jobcontrol {
namespace {

// A piece is named after its input's file name, cut at its last ".", by the
// system's own rule for what separates folders.
TEST(PieceStemOfTest, NamesThePiecesAfterTheInputsFileName) {
  const struct {
    const char* input;
    const char* stem;
    const char* extension;
  } kCases[] = {
      {"claims.x12", "claims", "x12"},
      {"in/2026/claims.a.edi", "claims.a", "edi"},
      {"noext", "noext", ""},
      {".hidden", ".hidden", ""},
      {"-", "stdin", ""},
#ifdef _WIN32
      {"in\\claims.x12", "claims", "x12"},
      {"C:claims.x12", "claims", "x12"},
#else
      // A backslash is an ordinary character in a POSIX name.
      {"in\\claims.x12", "in\\claims", "x12"},
      {"claims\\", "claims\\", ""},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const PieceStem stem = PieceStemOf(c.input);
    EXPECT_EQ(c.stem, stem.stem);
    EXPECT_EQ(c.extension, stem.extension);
  }
}

}  // namespace
}  // namespace jobcontrol
