#include "tests/support/clean_harness.h"

#include <cassert>
#include <filesystem>

#include "tests/support/test_support.h"

namespace testsupport {
namespace {

// Every line of the job, its texts and notices too, in order.
struct Recorder : writer::JobObserver {
  Recorder(CleanOutcome* outcome, const std::function<void(std::string_view)>* onLine)
      : outcome(outcome), onLine(onLine) {}

  void Line(std::string_view line) override {
    outcome->lines.emplace_back(line);
    if (*onLine) (*onLine)(line);
  }

  CleanOutcome* outcome;
  const std::function<void(std::string_view)>* onLine;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const CleanOutcome& outcome) {
  out << "result " << outcome.result << ", description '" << outcome.description << "', lines:";
  for (const std::string& line : outcome.lines) out << "\n  " << line;
  return out << "\n  output of " << outcome.output.size() << " bytes";
}

writer::Layout LayoutOf(std::string_view option) {
  using writer::Layout;
  constexpr struct {
    std::string_view option;
    Layout layout;
  } kLayouts[] = {{"/W", Layout::Wrapped},      {"/U", Layout::Unwrapped},
                  {"/LS", Layout::UnwrappedLf}, {"/M", Layout::CrLfOnly},
                  {"/L", Layout::LfOnly},       {"/B", Layout::Blocked},
                  {"/BL", Layout::BlockedLf}};
  for (const auto& known : kLayouts)
    if (known.option == option) return known.layout;
  // With NDEBUG the assert is gone and an unknown option yields Unwrapped.
  assert(false && "no such option");
  return Layout::Unwrapped;
}

CleanOutcome RunCleanFile(const std::string& input, const std::string& output,
                          std::string_view option, int32_t recordLength, uint64_t windowLength,
                          std::function<void(std::string_view)> onLine, bool strict,
                          uint64_t cachedWindowLength) {
  CleanOutcome outcome;
  Recorder recorder(&outcome, &onLine);
  const writer::CleanResult result =
      writer::CleanFile(input, output, LayoutOf(option), recordLength, &recorder, windowLength,
                        strict, cachedWindowLength);
  const bool written = result.outcome == writer::CleanOutcome::Cleaned ||
                       result.outcome == writer::CleanOutcome::TooFewSegments;
  outcome.result = written ? result.segmentsWritten : -1;
  outcome.description = result.description;
  outcome.outputExists = std::filesystem::exists(output);
  // A device or FIFO is not read back: it may have no writer left.
  if (std::filesystem::is_regular_file(output)) outcome.output = ReadFile(output);
  return outcome;
}

}  // namespace testsupport
