// POSIX implementation of the process part of the platform layer.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix_io.h"
#include "platform/process.h"

namespace platform {
namespace {

// Written by the handler only: a lock-free atomic is safe there.
std::atomic<int> interruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set once SIGPIPE is caught: writes then need not hold it back.
std::atomic<bool> pipeSignalCaught{false};

void OnInterrupt(int signal, siginfo_t* info, void*) {
  // A write into a pipe or socket whose reader has gone raises SIGPIPE in
  // the writer itself, as if the process had sent it to itself; that write
  // fails with EPIPE and its caller deals with it. Only a SIGPIPE that
  // another process sent (kill, sigqueue) stops the job.
  if (signal == SIGPIPE && info != nullptr && info->si_code == SI_USER &&
      info->si_pid == getpid())
    return;
  int none = 0;
  interruptSignal.compare_exchange_strong(none, signal);
}

struct NamedSignal {
  int number;
  const char* name;
};

constexpr NamedSignal InterruptSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
    {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"}, {SIGPIPE, "SIGPIPE"}, {SIGXCPU, "SIGXCPU"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};

}  // namespace

void InstallInterruptHandlers() {
  for (const NamedSignal& interrupt : InterruptSignals) {
    struct sigaction previous;
    if (sigaction(interrupt.number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_sigaction = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for a FIFO's reader, a key or a pipe ends with
    // EINTR, and the waiting code then sees the recorded signal.
    action.sa_flags = SA_SIGINFO;
    if (sigaction(interrupt.number, &action, nullptr) == 0 && interrupt.number == SIGPIPE)
      pipeSignalCaught = true;
  }
  signal(SIGXFSZ, SIG_IGN);
}

int InterruptSignal() { return interruptSignal.load(); }

std::string InterruptionText(int signal) {
  std::string text = "interrupted by signal " + std::to_string(signal);
  for (const NamedSignal& interrupt : InterruptSignals)
    if (interrupt.number == signal) text += std::string(" (") + interrupt.name + ")";
  return text;
}

std::string InterruptionName(int signal) {
  for (const NamedSignal& interrupt : InterruptSignals)
    if (interrupt.number == signal) return interrupt.name;
  return "signal " + std::to_string(signal);
}

void EndBySignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  // The job has stopped in order, so a signal whose default action dumps
  // core (SIGQUIT, SIGXCPU) must not leave a core file behind.
  const struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
  // Only a signal whose default action does not end the process gets here.
  _exit(128 + signal);
}

bool PipeSignalCaught() { return pipeSignalCaught.load(); }

void AddInterruptSignals(sigset_t* set) {
  for (const NamedSignal& interrupt : InterruptSignals) sigaddset(set, interrupt.number);
}

void Sleep(int milliseconds) {
  if (milliseconds <= 0 || InterruptSignal() != 0) return;
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR && InterruptSignal() == 0) {
  }
}

int BrokenPipeSignal() { return SIGPIPE; }

uint64_t RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t OpenFileCount() {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return 0;
  uint64_t count = 0;
  while (const struct dirent* entry = readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  closedir(folder);
  // The folder's own descriptor was among them.
  return count > 0 ? count - 1 : 0;
}

uint64_t MonotonicMilliseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

char ShellQuote() { return '\''; }

std::string EnvironmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string ExecutablePath() {
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return std::string();
  return std::string(path.data(), static_cast<size_t>(n));
}

namespace {

// A "Key:   N kB" line of /proc/self/status, in bytes.
uint64_t StatusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  const std::string wanted = std::string(key) + ":";
  std::string word;
  while (status >> word) {
    if (word != wanted) continue;
    uint64_t kib = 0;
    status >> kib;
    return kib * 1024;
  }
  return 0;
}

}  // namespace

uint64_t AnonymousResidentBytes() { return StatusBytes("RssAnon"); }
uint64_t PeakResidentBytes() { return StatusBytes("VmHWM"); }

namespace {

double UsageSeconds(int who) {
  struct rusage usage;
  if (getrusage(who, &usage) != 0) return 0;
  auto seconds = [](const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

double ProcessCpuSeconds() { return UsageSeconds(RUSAGE_SELF); }
double ChildrenCpuSeconds() { return UsageSeconds(RUSAGE_CHILDREN); }

bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

namespace {

std::string LocalTimeFormatted(const char* format) {
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return std::string();
  char text[32];
  size_t n = strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace

std::string LocalDateText() { return LocalTimeFormatted("%m-%d-%Y"); }
std::string LocalTimeText() { return LocalTimeFormatted("%H:%M:%S"); }

}  // namespace platform
