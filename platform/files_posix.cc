// POSIX implementation of the files part of the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace platform {

ssize_t WriteOnce(int fd, const void* data, size_t size) {
  if (PipeSignalCaught()) return write(fd, data, size);
  sigset_t pipeSignal;
  sigset_t previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t n = write(fd, data, size);
  const int writeErrno = errno;
  // A write that the reader leaves half way through returns the bytes it
  // got across and raises SIGPIPE all the same: look for a pending signal,
  // not only for EPIPE.
  sigset_t pending;
  if (!sigismember(&previous, SIGPIPE) && sigpending(&pending) == 0 &&
      sigismember(&pending, SIGPIPE)) {
    const struct timespec noWait = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeErrno;
  return n;
}

bool WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = WriteOnce(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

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
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> faulted{false};
};
constexpr int MaxGuardedViews = 8;
GuardedView guardedViews[MaxGuardedViews];
std::atomic<int> liveGuards{0};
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

GuardedView* AddGuard(const void* data, uint64_t size) {
  for (GuardedView& view : guardedViews) {
    if (view.begin.load() != 0) continue;
    if (liveGuards.fetch_add(1) == 0) {
      pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_sigaction = OnBusError;
      action.sa_flags = SA_SIGINFO | SA_NODEFER;
      sigemptyset(&action.sa_mask);
      sigaction(SIGBUS, &action, &previousBusAction);
    }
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
    if (liveGuards.fetch_sub(1) == 1) sigaction(SIGBUS, &previousBusAction, nullptr);
    return;
  }
}

GuardedView* FindGuard(const void* data) {
  for (GuardedView& view : guardedViews)
    if (view.begin.load() == reinterpret_cast<uintptr_t>(data)) return &view;
  return nullptr;
}

}  // namespace

std::string ErrorText(int errorCode) { return std::strerror(errorCode); }

namespace {

void FillEntry(const struct stat& st, FileEntry* entry) {
  entry->isDirectory = S_ISDIR(st.st_mode);
  entry->isRegular = S_ISREG(st.st_mode);
  entry->size = entry->isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  entry->device = static_cast<uint64_t>(st.st_dev);
  entry->inode = static_cast<uint64_t>(st.st_ino);
  entry->permissions = static_cast<uint32_t>(st.st_mode & 07777);
  entry->isTwoWay = S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

}  // namespace

size_t MaxPathLength() { return PATH_MAX - 1; }

bool LookupFile(const char* name, FileEntry* entry) {
  struct stat st;
  if (name == nullptr || stat(name, &st) != 0) return false;
  FillEntry(st, entry);
  return true;
}

bool LookupStandardStream(int stream, FileEntry* entry) {
  struct stat st;
  if ((stream != STDIN_FILENO && stream != STDOUT_FILENO) || fstat(stream, &st) != 0)
    return false;
  FillEntry(st, entry);
  return true;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const char* name, int* errorCode) {
  Close();
  do {
    fd_ = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    if (errorCode != nullptr) *errorCode = errno;
    return false;
  }
  // Non-blocking so that neither opening nor reading a FIFO that stands in
  // for a file can hang; plain files read the same either way.
  return true;
}

bool ReadOnlyFile::Size(uint64_t* size, int* errorCode) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) {
    if (errorCode != nullptr) *errorCode = fd_ < 0 ? EBADF : errno;
    return false;
  }
  *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

int64_t ReadOnlyFile::ReadAt(uint64_t offset, void* data, size_t count,
                             int* errorCode) const {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd_, static_cast<char*>(data) + done, count - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errorCode != nullptr) *errorCode = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool ReadOnlyFile::Close() {
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  return result == 0;
}

MappedFile::~MappedFile() { Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mtimeNs_ = other.mtimeNs_;
  }
  return *this;
}

bool MappedFile::Open(const char* name, int* errorCode) {
  Close();
  do {
    fd_ = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0 && errorCode != nullptr) *errorCode = errno;
  return fd_ >= 0;
}

void MappedFile::OpenDescriptor(int fd) {
  Close();
  fd_ = fd;
}

std::string MappedFile::PathName() const {
  return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_);
}

bool SpoolStandardInput(uint64_t largest, MappedFile* input, std::string* error) {
  struct stat in;
  if (fstat(STDIN_FILENO, &in) != 0) {
    *error = ErrorText(errno);
    return false;
  }
  const std::string folder = TempFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = folder + "/SGWXXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      *error = ErrorText(errno);
      return false;
    }
    unlink(name.c_str());
  }
  // The interrupting signals are let through only while waiting for data,
  // atomically with the wait (ppoll): one that comes just before the wait
  // still ends it, instead of leaving the job blocked on a silent pipe.
  sigset_t interrupts;
  sigset_t previous;
  sigemptyset(&interrupts);
  AddInterruptSignals(&interrupts);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  std::vector<char> buffer(1 << 20);
  uint64_t total = 0;
  int failure = 0;
  for (;;) {
    if (InterruptSignal() != 0) break;
    struct pollfd wait = {STDIN_FILENO, POLLIN, 0};
    if (ppoll(&wait, 1, nullptr, &previous) < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    ssize_t n = read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      failure = errno;
      break;
    }
    total += static_cast<uint64_t>(n);
    if (total > largest) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (InterruptSignal() != 0 || failure != 0) {
    *error = InterruptSignal() != 0 ? InterruptionText(InterruptSignal()) : ErrorText(failure);
    close(fd);
    return false;
  }
  // A socket's bits say nothing about the data: it counts as a pipe.
  fchmod(fd, S_ISSOCK(in.st_mode) ? 0600 : in.st_mode & 0666);
  input->OpenDescriptor(fd);
  return true;
}

bool MappedFile::Size(uint64_t* size) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  *size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return true;
}

bool MappedFile::Describe(FileEntry* entry) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  FillEntry(st, entry);
  return true;
}

bool MappedFile::Map(uint64_t size) {
  struct stat st;
  if (fd_ < 0 || data_ != nullptr || size == 0 || fstat(fd_, &st) != 0) return false;
  void* view = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) return false;
  madvise(view, static_cast<size_t>(size), MADV_SEQUENTIAL);
  if (AddGuard(view, size) == nullptr) {
    munmap(view, static_cast<size_t>(size));
    return false;
  }
  data_ = static_cast<const unsigned char*>(view);
  size_ = size;
  mtimeNs_ = Nanoseconds(st.st_mtim);
  return true;
}

bool MappedFile::Changed() const {
  if (data_ == nullptr) return false;
  GuardedView* view = FindGuard(data_);
  if (view != nullptr && view->faulted.load()) return true;
  struct stat st;
  if (fstat(fd_, &st) != 0) return true;
  // Compared with the size the view was made for, so a file that shrank
  // between measuring and mapping counts as changed too. The change time is
  // not compared: renaming the file or adding a link to it moves it, and
  // neither changes a byte.
  return static_cast<uint64_t>(st.st_size) != size_ || Nanoseconds(st.st_mtim) != mtimeNs_;
}

void MappedFile::ReleasePages(uint64_t offset, uint64_t length) const {
  if (data_ == nullptr || offset >= size_) return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t base = reinterpret_cast<uintptr_t>(data_);
  const uint64_t begin = (base + offset + page - 1) / page * page;
  const uint64_t end = (base + std::min(size_, offset + length)) / page * page;
  if (begin < end)
    madvise(reinterpret_cast<void*>(begin), static_cast<size_t>(end - begin), MADV_DONTNEED);
}

bool MappedFile::Unmap(int* errorCode) {
  if (data_ == nullptr) return true;
  bool ok = munmap(const_cast<unsigned char*>(data_), static_cast<size_t>(size_)) == 0;
  if (!ok) *errorCode = errno;
  RemoveGuard(data_);
  data_ = nullptr;
  size_ = 0;
  return ok;
}

bool MappedFile::Close() {
  if (data_ != nullptr) {
    int ignored;
    Unmap(&ignored);
  }
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  return result == 0;
}

namespace {
constexpr size_t WriteBufferSize = 1 << 20;
}

BufferedWriter::~BufferedWriter() {
  std::string ignored;
  Close(&ignored);
}

bool BufferedWriter::Start(int fd, bool ownsFd) {
  fd_ = fd;
  ownsFd_ = ownsFd;
  failedErrno_ = 0;
  failedSignal_ = 0;
  written_ = 0;
  flushed_ = 0;
  startWriteback_ = false;
  buffer_.clear();
  buffer_.reserve(WriteBufferSize);
  return true;
}

bool BufferedWriter::Create(const char* name, std::string* error) {
  int fd;
  do {
    fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR && InterruptSignal() == 0);
  if (fd < 0) {
    *error = InterruptSignal() != 0 ? InterruptionText(InterruptSignal()) : ErrorText(errno);
    return false;
  }
  return Start(fd, true);
}

bool BufferedWriter::Create(OutputFile* output, const FileEntry& input, std::string* error) {
  if (!output->Open(input, error)) return false;
  Start(output->descriptor(), false);
  startWriteback_ = output->ReplacedWhole();
  return true;
}

bool BufferedWriter::WriteFully(std::string_view bytes) {
  size_t done = 0;
  while (failedErrno_ == 0 && done < bytes.size()) {
    if (int signal = InterruptSignal(); signal != 0) {
      failedSignal_ = signal;
      failedErrno_ = EINTR;
      break;
    }
    ssize_t n = WriteOnce(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failedErrno_ = errno;
    else if (n == 0) failedErrno_ = EIO;
    else done += static_cast<size_t>(n);
  }
  // An output that is flushed to its device when complete has its writeback
  // started now, so that the disk works while the job goes on and the final
  // flush finds little left to do.
  if (startWriteback_ && done > 0)
    sync_file_range(fd_, static_cast<off_t>(flushed_), static_cast<off_t>(done),
                    SYNC_FILE_RANGE_WRITE);
  flushed_ += done;
  return failedErrno_ == 0;
}

bool BufferedWriter::Flush() {
  WriteFully(buffer_);
  buffer_.clear();
  return failedErrno_ == 0;
}

bool BufferedWriter::Write(std::string_view bytes) {
  if (fd_ < 0 || failedErrno_ != 0) return false;
  if (int signal = InterruptSignal(); signal != 0) {
    failedSignal_ = signal;
    failedErrno_ = EINTR;
    return false;
  }
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() > WriteBufferSize && !Flush()) return false;
  if (bytes.size() >= WriteBufferSize) {
    // Large pieces go out as they stand, without a copy into the buffer.
    return WriteFully(bytes);
  }
  buffer_.append(bytes);
  return true;
}

bool BufferedWriter::Close(std::string* error) {
  if (fd_ < 0) return true;
  Flush();
  if (ownsFd_ && close(fd_) != 0 && failedErrno_ == 0) failedErrno_ = errno;
  fd_ = -1;
  if (failedErrno_ != 0)
    *error = failedSignal_ != 0 ? InterruptionText(failedSignal_) : ErrorText(failedErrno_);
  return failedErrno_ == 0;
}

std::string TempFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string result = folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool CreateTempFile(const std::string& folder, std::string_view prefix,
                    std::string* name, int* errorCode) {
  std::string pattern = folder + "/" + std::string(prefix) + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    *errorCode = errno;
    return false;
  }
  close(fd);
  name->assign(buffer.data());
  return true;
}

bool DeleteFile(const char* name, std::string* error) {
  if (unlink(name) == 0) return true;
  if (error != nullptr) *error = ErrorText(errno);
  return false;
}

bool FullPathName(const char* name, std::string* fullPath) {
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return false;
  fullPath->assign(resolved);
  std::free(resolved);
  return true;
}

namespace {

// Why a file of the name is not written into.
constexpr const char* NotPlainText = "Not a plain file";
constexpr const char* KeptFileText = "Is the job's input or output";

// Opens the plain file `name` for writing as the files kept beside a job are
// opened: no link followed, no wait for a FIFO's reader, and the open file
// checked to be a plain file that is none of `keep`. Returns the descriptor,
// -1 with *isPlain false when there is no such plain file, or -1 with
// *isPlain true when there is one that cannot be opened; *error, when given,
// then says why.
int OpenPlainFile(const char* name, int flags, const std::vector<FileEntry>& keep,
                  bool* isPlain, std::string* error = nullptr) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  *isPlain = false;
  struct stat st;
  // Looked at first so that a FIFO or device of that name is not even opened.
  if (lstat(name, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      reason = S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : NotPlainText;
      return -1;
    }
    *isPlain = true;
  } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
    reason = ErrorText(errno);
    return -1;
  }
  int fd;
  do {
    fd = open(name, flags | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = ErrorText(errno);
    return -1;
  }
  // The name may have changed hands between the look and the open.
  bool plain = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!plain) reason = NotPlainText;
  for (const FileEntry& kept : keep)
    if (plain && static_cast<uint64_t>(st.st_dev) == kept.device &&
        static_cast<uint64_t>(st.st_ino) == kept.inode) {
      plain = false;
      reason = KeptFileText;
    }
  if (!plain) {
    close(fd);
    *isPlain = false;
    return -1;
  }
  *isPlain = true;
  return fd;
}

}  // namespace

int EmptyPlainFile(const char* name, const std::vector<FileEntry>& keep) {
  bool isPlain = false;
  const int fd = OpenPlainFile(name, 0, keep, &isPlain);
  if (fd < 0) return isPlain ? -1 : 0;
  const bool emptied = ftruncate(fd, 0) == 0;
  const bool closed = close(fd) == 0;
  return emptied && closed ? 1 : -1;
}

bool AppendToPlainFile(const char* name, std::string_view bytes,
                       const std::vector<FileEntry>& keep, std::string* error) {
  bool isPlain = false;
  const int fd = OpenPlainFile(name, O_CREAT | O_APPEND, keep, &isPlain, error);
  if (fd < 0) return false;
  // One write, unless the file takes only part of it: the rest then gives
  // the reason (a full disk, a file-size limit) or goes after it.
  const bool written = WriteAll(fd, bytes);
  const int writeErrno = errno;
  const bool closed = close(fd) == 0;
  if ((!written || !closed) && error != nullptr)
    *error = ErrorText(!written ? writeErrno : errno);
  return written && closed;
}

bool CanOpenExisting(const char* name) {
  // Opening a FIFO is seen at its other end: a reader waiting there would be
  // released, and at the close it would meet the end of its data before the
  // job has written any. Its permissions answer instead.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode))
    return access(name, R_OK | W_OK) == 0 || access(name, R_OK) == 0;
  int fd = open(name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace platform
