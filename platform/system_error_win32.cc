// Windows failures as the system words them.
#include <string>

#include "platform/system_error.h"
#include "platform/win32_io.h"

namespace platform {

std::string ErrorText(DWORD errorCode) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "Windows error " + std::to_string(errorCode);
  return Narrow(text);
}

SystemError ErrorOf(DWORD errorCode) { return SystemError{errorCode, ErrorText(errorCode)}; }

SystemError InputOutputError() { return ErrorOf(ERROR_READ_FAULT); }

SystemError NameTooLongError() { return ErrorOf(ERROR_FILENAME_EXCED_RANGE); }

}  // namespace platform
