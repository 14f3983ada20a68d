// POSIX read-only mapping of an input, guarded against pages that vanish.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/mapped_file.h"
#include "platform/posix_io.h"

namespace platform {
namespace {

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Pages of a mapped file disappear when another process shortens the file,
// and touching them raises SIGBUS. Each live view is registered here; the
// handler puts a zero page in place of a vanished one inside a registered
// view and marks the view, so the scan reads zeros and the caller learns
// afterwards that the image was damaged. A fault anywhere else gets the
// previous disposition back and is raised again by the retried access.
struct GuardedView {
  std::atomic<bool> claimed{false};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
// Enough for every job of a batch to hold its view at once.
constexpr int MaxGuardedViews = 4096;
GuardedView guardedViews[MaxGuardedViews];
std::once_flag busHandlerInstalled;
struct sigaction previousBusAction;
uintptr_t pageSize = 4096;

void OnBusError(int, siginfo_t* info, void*) {
  uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedView& view : guardedViews) {
    if (address >= view.begin.load() && address < view.end.load()) {
      void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
      if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
               -1, 0) != MAP_FAILED) {
        view.faulted.store(true);
        return;
      }
    }
  }
  sigaction(SIGBUS, &previousBusAction, nullptr);
}

// Registers a view; threads may map and unmap side by side. The handler
// stays installed once the first view is registered: outside every view
// it hands the fault to the disposition that was there before.
GuardedView* AddGuard(const void* data, uint64_t size) {
  std::call_once(busHandlerInstalled, [] {
    pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousBusAction);
  });
  for (GuardedView& view : guardedViews) {
    bool free = false;
    if (!view.claimed.compare_exchange_strong(free, true)) continue;
    view.faulted.store(false);
    view.end.store(reinterpret_cast<uintptr_t>(data) + size);
    view.begin.store(reinterpret_cast<uintptr_t>(data));
    return &view;
  }
  return nullptr;
}

void RemoveGuard(const void* data) {
  for (GuardedView& view : guardedViews) {
    if (view.begin.load() != reinterpret_cast<uintptr_t>(data)) continue;
    view.begin.store(0);
    view.end.store(0);
    view.claimed.store(false);
    return;
  }
}

GuardedView* FindGuard(const void* data) {
  for (GuardedView& view : guardedViews)
    if (view.begin.load() == reinterpret_cast<uintptr_t>(data)) return &view;
  return nullptr;
}

}  // namespace

bool MappedFile::Open(const char* name, SystemError* error) {
  Close();
  const int fd = OpenForReading(name, error);
  file_ = HandleOf(fd);
  return fd >= 0;
}

void MappedFile::Adopt(FileHandle file) {
  Close();
  file_ = file;
}

bool MappedFile::Size(uint64_t* size, SystemError* error) const {
  return SizeOfOpenFile(file_, size, error);
}

bool MappedFile::Describe(FileEntry* entry, SystemError* error) const {
  struct stat st;
  if (!file_.IsOpen()) return Failed(EBADF, error);
  if (fstat(Descriptor(file_), &st) != 0) return Failed(errno, error);
  FillEntry(st, entry);
  return true;
}

bool MappedFile::Map(uint64_t size, SystemError* error) {
  struct stat st;
  const int fd = Descriptor(file_);
  if (fd < 0) return Failed(EBADF, error);
  if (data_ != nullptr || size == 0) return Failed(EINVAL, error);
  if (fstat(fd, &st) != 0) return Failed(errno, error);
  void* view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return Failed(errno, error);
  madvise(view, static_cast<size_t>(size), MADV_SEQUENTIAL);
  // Every guard taken by another view: as short of memory as any mapping.
  if (AddGuard(view, size) == nullptr) {
    munmap(view, static_cast<size_t>(size));
    return Failed(ENOMEM, error);
  }
  data_ = static_cast<const unsigned char*>(view);
  size_ = size;
  mtimeNs_ = Nanoseconds(st.st_mtim);
  return true;
}

bool MappedFile::Changed() const {
  if (data_ == nullptr || borrowed_) return false;
  GuardedView* view = FindGuard(data_);
  if (view != nullptr && view->faulted.load()) return true;
  struct stat st;
  if (fstat(Descriptor(file_), &st) != 0) return true;
  // Compared with the size the view was made for, so a file that shrank
  // between measuring and mapping counts as changed too. The change time is
  // not compared: renaming the file or adding a link to it moves it, and
  // neither changes a byte.
  return static_cast<uint64_t>(st.st_size) != size_ || Nanoseconds(st.st_mtim) != mtimeNs_;
}

void MappedFile::ReleasePages(uint64_t offset, uint64_t length) const {
  if (data_ == nullptr || borrowed_ || offset >= size_) return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t base = reinterpret_cast<uintptr_t>(data_);
  const uint64_t begin = (base + offset + page - 1) / page * page;
  const uint64_t end = (base + std::min(size_, offset + length)) / page * page;
  if (begin < end)
    madvise(reinterpret_cast<void*>(begin), static_cast<size_t>(end - begin), MADV_DONTNEED);
}

bool MappedFile::Unmap(SystemError* error) {
  if (borrowed_) {
    data_ = nullptr;
    size_ = 0;
    borrowed_ = false;
    return true;
  }
  if (data_ == nullptr) return true;
  const bool ok = munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_)) == 0 ||
                  Failed(errno, error);
  RemoveGuard(data_);
  data_ = nullptr;
  size_ = 0;
  return ok;
}

bool MappedFile::CloseFile(SystemError* error) {
  const bool closed = close(Descriptor(file_)) == 0 || Failed(errno, error);
  file_ = FileHandle();
  return closed;
}

}  // namespace platform
