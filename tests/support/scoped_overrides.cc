/*
 * Swaps process-wide state in a constructor and undoes that in the destructor: printed lines go to
 * a static callback that finds its object through the context pointer, and an environment variable
 * is set or removed.
 */
#include "tests/support/scoped_overrides.h"

#include <cstdlib>

#include "platform/platform.h"

namespace testsupport {

ScopedConsoleCapture::ScopedConsoleCapture(std::function<void(std::string_view)> onLine)
    : onLine_(std::move(onLine)) {
  platform::SetConsoleCapture(&ScopedConsoleCapture::Record, this);
}

ScopedConsoleCapture::~ScopedConsoleCapture() { platform::SetConsoleCapture(nullptr, nullptr); }

void ScopedConsoleCapture::Record(void* context, std::string_view line) {
  auto* self = static_cast<ScopedConsoleCapture*>(context);
  self->lines_.emplace_back(line);
  if (self->onLine_) self->onLine_(line);
}

namespace {

void Assign(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // An empty value removes the variable.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     std::optional<std::string> value)
    : name_(std::move(name)) {
  // The old value is copied before Assign runs, because changing the environment can invalidate
  // the pointer from getenv; an unset variable leaves saved_ empty, so the destructor removes it.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  Assign(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { Assign(name_, saved_); }

}  // namespace testsupport
