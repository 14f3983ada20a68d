// Windows implementation of the console part of the platform layer.
#include <fcntl.h>
#include <io.h>

#include <mutex>
#include <string>

#include "platform/console.h"
#include "platform/console_text.h"
#include "platform/process.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

ConsoleCapture consoleCapture = nullptr;
void* consoleCaptureContext = nullptr;

std::mutex consoleLock;
HANDLE consoleOutput = INVALID_HANDLE_VALUE;
// The standard streams (by number) that the process started without.
bool standardStreamClosed[3] = {false, false, false};

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool IsUsable(HANDLE handle) {
  return handle != INVALID_HANDLE_VALUE &&
         (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR);
}

// The handle lines go to: the standard output (or error), or the console's
// own output in its place when the process has none.
HANDLE ConsoleHandle() {
  std::lock_guard<std::mutex> hold(consoleLock);
  HANDLE stream = StandardHandle(ConsoleToStandardError() ? StandardStream::Error
                                                          : StandardStream::Output);
  if (IsUsable(stream)) return stream;
  if (consoleOutput == INVALID_HANDLE_VALUE)
    consoleOutput = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  return consoleOutput;
}

// Writes `text` to `handle`: a console takes it as UTF-16, so that every
// character shows whatever the console's code page; a file or pipe gets
// the bytes as they are.
void WriteText(HANDLE handle, const std::string& text) {
  if (!IsConsole(handle)) {
    WriteAll(handle, text);
    return;
  }
  const std::wstring wide = Wide(text);
  DWORD written = 0;
  WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void WriteConsoleLine(std::string_view line, bool keepLineBreaks) {
  if (line == "$CON:CLOSE") return;
  if (consoleCapture != nullptr) {
    consoleCapture(consoleCaptureContext, line);
    return;
  }
  HANDLE handle = ConsoleHandle();
  if (handle == INVALID_HANDLE_VALUE) return;
  std::string text = IsConsole(handle) ? SafeText(line, keepLineBreaks) : std::string(line);
  text += "\r\n";
  WriteText(handle, text);
}

int StreamNumber(StandardStream stream) {
  return stream == StandardStream::Input ? 0 : stream == StandardStream::Output ? 1 : 2;
}

}  // namespace

void SetConsoleCapture(ConsoleCapture capture, void* context) {
  consoleCapture = capture;
  consoleCaptureContext = context;
}

bool IsTerminal(StandardStream stream) { return IsConsole(StandardHandle(stream)); }

bool StandardErrorIsStandardOutput() {
  HANDLE output = StandardHandle(StandardStream::Output);
  HANDLE error = StandardHandle(StandardStream::Error);
  if (!IsUsable(output) || !IsUsable(error)) return false;
  // A process has one console: two console handles write into it.
  if (output == error || (IsConsole(output) && IsConsole(error))) return true;
  BY_HANDLE_FILE_INFORMATION outputFile;
  BY_HANDLE_FILE_INFORMATION errorFile;
  return GetFileType(output) == FILE_TYPE_DISK && GetFileType(error) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(output, &outputFile) &&
         GetFileInformationByHandle(error, &errorFile) &&
         outputFile.dwVolumeSerialNumber == errorFile.dwVolumeSerialNumber &&
         outputFile.nFileIndexHigh == errorFile.nFileIndexHigh &&
         outputFile.nFileIndexLow == errorFile.nFileIndexLow;
}

bool InteractiveConsole() {
  if (!IsTerminal(StandardStream::Input) || !IsTerminal(StandardStream::Output)) return false;
  // A console that this process alone is attached to was opened for it (the
  // program was started from Explorer or a shortcut) and closes when it
  // ends; a console shared with a shell stays open anyway.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void StdOut(std::string_view line) { WriteConsoleLine(line, false); }

void StdOutLines(std::string_view text) { WriteConsoleLine(text, true); }

void WriteStandardError(std::string_view line) {
  HANDLE handle = StandardHandle(StandardStream::Error);
  if (!IsUsable(handle)) return;
  std::string text = IsConsole(handle) ? SafeText(line, false) : std::string(line);
  text += '\n';
  WriteText(handle, text);
}

namespace {

// The console's title before the first SetConsoleTitle, once one was set.
bool titleSaved = false;
std::wstring savedTitle;

}  // namespace

void SetConsoleTitle(std::string_view title) {
  if (consoleCapture != nullptr || !IsConsole(ConsoleHandle())) return;
  if (!titleSaved) {
    wchar_t old[1024];
    const DWORD length = GetConsoleTitleW(old, 1024);
    savedTitle.assign(old, length);
    titleSaved = true;
  }
  SetConsoleTitleW(Wide(SafeText(title, false)).c_str());
}

void RestoreConsoleTitle() {
  if (!titleSaved) return;
  titleSaved = false;
  SetConsoleTitleW(savedTitle.c_str());
}

std::string ClosedStreamReason(StandardStream stream) {
  return standardStreamClosed[StreamNumber(stream)] && stream != StandardStream::Input
             ? ErrorText(ERROR_INVALID_HANDLE)
             : std::string();
}

std::string StandardStreamClosedReason(StandardStream stream) { return ClosedStreamReason(stream); }

void ReserveStandardStreams() {
  for (StandardStream stream :
       {StandardStream::Input, StandardStream::Output, StandardStream::Error}) {
    const int number = StreamNumber(stream);
    standardStreamClosed[number] = !IsUsable(StandardHandle(stream));
    // The C runtime's streams pass bytes as they are: no CR added before an
    // LF, no Ctrl-Z taken for the end of the input.
    if (!standardStreamClosed[number]) _setmode(number, _O_BINARY);
  }
}

namespace {

// Waits for one key press on the console, at most `timeoutMilliseconds`
// (INFINITE: no limit). Returns -1 when the standard input is closed, else 0.
int KeyWait(DWORD timeoutMilliseconds) {
  HANDLE input = StandardHandle(StandardStream::Input);
  if (!IsUsable(input)) return -1;
  if (!IsConsole(input)) return 0;
  const uint64_t deadline = MonotonicMilliseconds() + timeoutMilliseconds;
  HANDLE waits[2] = {input, InterruptEvent()};
  while (InterruptSignal() == 0) {
    DWORD left = INFINITE;
    if (timeoutMilliseconds != INFINITE) {
      const uint64_t now = MonotonicMilliseconds();
      left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
    if (WaitForMultipleObjects(2, waits, FALSE, left) != WAIT_OBJECT_0) break;
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(input, &record, 1, &count)) {
      if (InterruptSignal() == 0) StdOut("ReadConsoleInput Failed");
      break;
    }
    if (count == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  return 0;
}

}  // namespace

int WaitForKeyPress() { return KeyWait(INFINITE); }

void PauseUntilKey(int milliseconds) {
  if (milliseconds <= 0 || InterruptSignal() != 0) return;
  if (!IsConsole(StandardHandle(StandardStream::Input))) return Sleep(milliseconds);
  KeyWait(static_cast<DWORD>(milliseconds));
}

void WriteStandardErrorRaw(std::string_view bytes) {
  HANDLE handle = StandardHandle(StandardStream::Error);
  if (!IsUsable(handle)) return;
  // The console carries out the line's own control sequences once asked to.
  DWORD mode;
  if (GetConsoleMode(handle, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  WriteText(handle, std::string(bytes));
}

}  // namespace platform
