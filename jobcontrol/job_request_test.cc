#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobcontrol/job_control.h"

namespace jobcontrol {
namespace {

using Kind = JobRequest::Kind;
using writer::Layout;

// Blanks around an item are dropped but those inside a name stay, so " a b.x12 " becomes "a
// b.x12". Options match in either case.
TEST(ParseJobRequestTest, ReadsEveryShapeOfCommandText) {
  const struct {
    const char* tail;
    Kind kind;
    const char* input;
    const char* output;
    Layout layout;
    // True only when a job names no option: "in.x12;out.x12" and "i;o;/U" both give Unwrapped, but
    // only the first sets this.
    bool defaultLayout;
    // 2147483647, the int32_t maximum, is kept; 2147483648 does not fit and gives 0, as does 8x,
    // whose leading digit is not salvaged.
    int32_t recordLength;
  } kCases[] = {
      {"in.x12;out.x12", Kind::Job, "in.x12", "out.x12", Layout::Unwrapped, true, 0},
      {" a b.x12 ; out ;/ls", Kind::Job, "a b.x12", "out", Layout::UnwrappedLf, false, 0},
      {"i;o;/w", Kind::Job, "i", "o", Layout::Wrapped, false, 0},
      {"i;o;/M", Kind::Job, "i", "o", Layout::CrLfOnly, false, 0},
      {"i;o;/L", Kind::Job, "i", "o", Layout::LfOnly, false, 0},
      {"i;o;/U", Kind::Job, "i", "o", Layout::Unwrapped, false, 0},
      {"i;o;/B;80", Kind::Job, "i", "o", Layout::Blocked, false, 80},
      {"i;o;/bl; 2147483647 ", Kind::Job, "i", "o", Layout::BlockedLf, false, 2147483647},
      // A bad length is refused only after the names are checked.
      {"i;o;/B;0", Kind::Job, "i", "o", Layout::Blocked, false, 0},
      {"i;o;/B;2147483648", Kind::Job, "i", "o", Layout::Blocked, false, 0},
      {"i;o;/B;8x", Kind::Job, "i", "o", Layout::Blocked, false, 0},
      {" /h ", Kind::Help, "", "", Layout::Unwrapped, false, 0},
      {"-?", Kind::Help, "", "", Layout::Unwrapped, false, 0},
  };
  for (const auto& c : kCases) {
    const JobRequest request = ParseJobRequest(c.tail);
    EXPECT_EQ(c.kind, request.kind) << c.tail;
    EXPECT_EQ(c.input, request.input) << c.tail;
    EXPECT_EQ(c.output, request.output) << c.tail;
    EXPECT_EQ(c.layout, request.layout) << c.tail;
    EXPECT_EQ(c.defaultLayout, request.defaultLayout) << c.tail;
    EXPECT_EQ(c.recordLength, request.recordLength) << c.tail;
    EXPECT_TRUE(request.refusal.empty()) << c.tail;
  }
}

// The order of checks shows in the messages: "i;o;/x;80" also has an unknown option, but its
// fourth item is objected to first. A trailing ';' counts as an empty third item. Options are
// echoed in upper case, while the five-item row quotes the command line as typed.
TEST(ParseJobRequestTest, RefusesWhatCannotRunWithItsLines) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* tail;
    Lines refusal;
    bool showUsage;
  } kCases[] = {
      {"", {"No Command Line Supplied."}, true},
      {"in.x12", {"When only one parameter suppled, must be help request /H, -H, /? or -?."},
       false},
      {"i;o;/x", {"Invalid output option '/X'"}, false},
      // Options match whole.
      {"i;o;/LSX", {"Invalid output option '/LSX'"}, false},
      {"i;o;/", {"Invalid output option '/'"}, false},
      {"i;o;", {"Invalid output option ''"}, false},
      {"i;o;/BLL;80",
       {"Parameter four (blocked record length) used only when output option is '/B' or '/BL'"},
       false},
      {"i;o;/bl",
       {"Parameter four (blocked record length) required when output option is /BL"},
       false},
      {"i;o;/W;80",
       {"Parameter four (blocked record length) used only when output option is '/B' or '/BL'"},
       false},
      {"i;o;/x;80",
       {"Parameter four (blocked record length) used only when output option is '/B' or '/BL'"},
       false},
      {"i;o;/B;80;x",
       {"Command line 'i;o;/B;80;x'",
        "does not contain two, three or four items separated by ';'"},
       false},
  };
  for (const auto& c : kCases) {
    const JobRequest request = ParseJobRequest(c.tail);
    EXPECT_EQ(Kind::Refused, request.kind) << c.tail;
    EXPECT_EQ(c.refusal, request.refusal) << c.tail;
    EXPECT_EQ(c.showUsage, request.showUsage) << c.tail;
  }
}

// --layout reads as the command text's items three and four, ':' for ';'.
TEST(ParseLayoutOptionTest, ReadsAndRefusesAsTheCommandTextDoes) {
  const struct {
    const char* text;
    Layout layout;
    int32_t recordLength;
    const char* refusal;  // empty when the layout is taken
  } kCases[] = {
      {"", Layout::Unwrapped, 0, ""},
      {"/w", Layout::Wrapped, 0, ""},
      {" /ls ", Layout::UnwrappedLf, 0, ""},
      {"/B:80", Layout::Blocked, 80, ""},
      {"/bl;132", Layout::BlockedLf, 132, ""},
      {"/Q", Layout::Unwrapped, 0, "Invalid output option '/Q'"},
      {"/B", Layout::Unwrapped, 0,
       "Parameter four (blocked record length) required when output option is /B"},
      {"/U:80", Layout::Unwrapped, 0,
       "Parameter four (blocked record length) used only when output option is '/B' or '/BL'"},
      {"/B:0", Layout::Blocked, 0, "Non-numeric or zero blocked record length in parameter four"},
      {"/B:8x", Layout::Blocked, 0, "Non-numeric or zero blocked record length in parameter four"},
      {"/B:80:1", Layout::Unwrapped, 0, "Invalid output option '/B:80:1'"},
  };
  for (const auto& c : kCases) {
    Layout layout = Layout::Unwrapped;
    int32_t recordLength = -1;
    std::string refusal;
    const bool taken = ParseLayoutOption(c.text, &layout, &recordLength, &refusal);
    EXPECT_EQ(c.refusal, refusal) << c.text;
    EXPECT_EQ(refusal.empty(), taken) << c.text;
    if (taken) {
      EXPECT_EQ(c.layout, layout) << c.text;
      EXPECT_EQ(c.recordLength, recordLength) << c.text;
    }
  }
}

}  // namespace
}  // namespace jobcontrol
