// Windows implementation of the process part of the platform layer: the
// console's control events take the place of the signals.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "platform/win32_io.h"
// After <windows.h>, which they need.
#include <psapi.h>
#include <shellapi.h>

namespace platform {
namespace {

// The numbers the C runtime gives the console's events (SIGINT, SIGBREAK)
// and, for the closing of the console, a logoff or a shutdown, SIGTERM.
constexpr int ControlC = 2;
constexpr int ControlBreak = 21;
constexpr int ConsoleClosed = 15;
// The number SIGPIPE has elsewhere: Windows has no such signal.
constexpr int ReaderGone = 13;
// The status Windows gives a process that Ctrl-C ended.
constexpr DWORD ControlCExitStatus = 0xC000013A;

std::atomic<int> interruptSignal{0};
HANDLE interruptEvent = nullptr;
HANDLE mainThread = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  const int signal = event == CTRL_C_EVENT       ? ControlC
                     : event == CTRL_BREAK_EVENT ? ControlBreak
                                                 : ConsoleClosed;
  int none = 0;
  interruptSignal.compare_exchange_strong(none, signal);
  SetEvent(interruptEvent);
  // A read that waits for a pipe or the console returns at once.
  if (mainThread != nullptr) CancelSynchronousIo(mainThread);
  // After a close, logoff or shutdown event the system ends the process
  // when the handler returns: this thread waits while the job cleans up and
  // ends the process itself.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

HANDLE InterruptEvent() {
  if (interruptEvent == nullptr) interruptEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return interruptEvent;
}

void InstallInterruptHandlers() {
  InterruptEvent();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &mainThread, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int InterruptSignal() { return interruptSignal.load(); }

std::string InterruptionName(int signal) {
  switch (signal) {
    case ControlC: return "Ctrl-C";
    case ControlBreak: return "Ctrl-Break";
    case ConsoleClosed: return "the closing of the console";
  }
  return "signal " + std::to_string(signal);
}

std::string InterruptionText(int signal) { return "interrupted by " + InterruptionName(signal); }

int BrokenPipeSignal() { return ReaderGone; }

void EndBySignal(int signal) {
  std::fflush(nullptr);
  // A pipe's reader that went away ends the job quietly with the system's
  // code for a closing pipe; every console event, with the status of Ctrl-C.
  ExitProcess(signal == ReaderGone ? ERROR_NO_DATA : ControlCExitStatus);
}

uint64_t MonotonicMilliseconds() { return GetTickCount64(); }

void Sleep(int milliseconds) {
  if (milliseconds <= 0 || InterruptSignal() != 0) return;
  WaitForSingleObject(InterruptEvent(), static_cast<DWORD>(milliseconds));
}

namespace {

bool IsPattern(const std::wstring& argument) {
  const size_t last = argument.find_last_of(L"\\/:");
  const size_t start = last == std::wstring::npos ? 0 : last + 1;
  if (argument.find_first_of(L"*?", start) == std::wstring::npos) return false;
  return !argument.starts_with(L"-") && !(argument.starts_with(L"/") && argument.size() <= 3);
}

// The files `pattern` matches, with the folder part as it was written.
std::vector<std::string> Matches(const std::wstring& pattern) {
  const size_t last = pattern.find_last_of(L"\\/:");
  const std::wstring folder = last == std::wstring::npos ? std::wstring() : pattern.substr(0, last + 1);
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> matches;
  for (const std::wstring& name : names) matches.push_back(Narrow(folder + name));
  return matches;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const std::wstring argument = wide[i];
    const std::vector<std::string> matches =
        i > 0 && IsPattern(argument) ? Matches(argument) : std::vector<std::string>();
    if (matches.empty())
      arguments.push_back(Narrow(argument));
    else
      arguments.insert(arguments.end(), matches.begin(), matches.end());
  }
  LocalFree(wide);
  return arguments;
}

char ShellQuote() { return '"'; }

std::string EnvironmentVariable(const char* name) {
  const std::wstring wide = Wide(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::string();
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return Narrow(value);
}

std::string ExecutablePath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return std::string();
  path.resize(length);
  return Narrow(path);
}

namespace {

bool MemoryCounters(PROCESS_MEMORY_COUNTERS_EX* counters) {
  return K32GetProcessMemoryInfo(GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(counters),
                                 sizeof *counters) != 0;
}

}  // namespace

// The private bytes stand for the anonymous memory: Windows counts no
// resident share of them apart.
uint64_t AnonymousResidentBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters;
  return MemoryCounters(&counters) ? counters.PrivateUsage : 0;
}

uint64_t PeakResidentBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters;
  return MemoryCounters(&counters) ? counters.PeakWorkingSetSize : 0;
}

bool ResetPeakResident() { return false; }

double ProcessCpuSeconds() {
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& time) {
    const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) / 1e7;  // 100-nanosecond ticks
  };
  return seconds(kernel) + seconds(user);
}

// Windows keeps no account of the children's time.
double ChildrenCpuSeconds() { return 0; }

namespace {

std::string TwoDigits(WORD value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) +
         static_cast<char>('0' + value % 10);
}

}  // namespace

std::string LocalDateText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return TwoDigits(now.wMonth) + "-" + TwoDigits(now.wDay) + "-" + std::to_string(now.wYear);
}

std::string LocalTimeText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return TwoDigits(now.wHour) + ":" + TwoDigits(now.wMinute) + ":" + TwoDigits(now.wSecond);
}

uint64_t RaiseOpenFileLimit() { return 0; }

uint64_t OpenFileCount() { return 0; }

}  // namespace platform
