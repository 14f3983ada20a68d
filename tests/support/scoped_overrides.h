// Scoped replacements of process-wide state for tests: the lines that
// platform::StdOut prints, and one environment variable (such as TMPDIR,
// the folder of a spooled standard input, which a test points at a folder
// of its own to see that nothing is left there). Each puts the state back
// when it goes away.
#ifndef SEGSWEEP_TESTS_SUPPORT_SCOPED_OVERRIDES_H_
#define SEGSWEEP_TESTS_SUPPORT_SCOPED_OVERRIDES_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Collects every StdOut line (without its CR LF) while it lives; the
// standard output gets the lines again afterwards. Captures do not nest.
class ScopedConsoleCapture {
 public:
  // `onLine`, when set, runs after each line has been recorded, on the
  // printing thread, so a test can act at a chosen step of a job.
  explicit ScopedConsoleCapture(std::function<void(std::string_view)> onLine = {});
  ~ScopedConsoleCapture();
  ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
  ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void Record(void* context, std::string_view line);

  std::vector<std::string> lines_;
  std::function<void(std::string_view)> onLine_;
};

// Sets the environment variable `name` to `value`, or removes it when
// `value` is empty (nullopt), and restores its former state on destruction.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace testsupport

#endif  // SEGSWEEP_TESTS_SUPPORT_SCOPED_OVERRIDES_H_
