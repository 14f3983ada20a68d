// POSIX implementation of the job's output file.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/output_file.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr int MaxLinksFollowed = 40;
constexpr size_t MaxNameInFolder = 255;

bool IsLink(const std::string& path, std::string* target) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::string buffer(4096, '\0');
  ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

// The path of the file that `name` leads to once symbolic links at its last
// component are followed; a link that leads nowhere yet gives the name it
// would create. Links inside the folder part are left to the opening of the
// folder.
std::string FollowLinks(std::string path) {
  std::string target;
  for (int i = 0; i < MaxLinksFollowed && IsLink(path, &target); ++i) {
    if (target.front() == '/') {
      path = target;
    } else {
      const size_t slash = path.rfind('/');
      path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
  }
  return path;
}

char RandomCharacter(unsigned char byte) {
  static const char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  return kCharacters[byte % (sizeof kCharacters - 1)];
}

bool SameStandardOutput(const struct stat& st) {
  struct stat out;
  return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino;
}

}  // namespace

OutputFile::~OutputFile() { Reset(); }

void OutputFile::Reset() {
  Discard();
  if (folderFd_ >= 0) close(folderFd_);
  kind_ = Kind::None;
  name_.clear();
  deferredErrno_ = 0;
  folderFd_ = -1;
  base_.clear();
  tempBase_.clear();
  existing_ = false;
  mode_ = owner_ = group_ = 0;
  device_ = inode_ = 0;
  sameAsStandardOutput_ = false;
  fd_ = -1;
  committed_ = false;
}

void OutputFile::Prepare(const char* name) {
  Reset();
  name_ = name;
  kind_ = Kind::Unusable;
  struct stat st;
  if (stat(name, &st) == 0) {
    sameAsStandardOutput_ = SameStandardOutput(st);
    if (S_ISDIR(st.st_mode)) {
      deferredErrno_ = EISDIR;
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      kind_ = Kind::InPlace;
      device_ = static_cast<uint64_t>(st.st_dev);
      inode_ = static_cast<uint64_t>(st.st_ino);
      return;
    }
  } else if (errno != ENOENT) {
    deferredErrno_ = errno;
    return;
  }

  const std::string path = FollowLinks(name);
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base_.empty() || base_ == "." || base_ == "..") {
    deferredErrno_ = EISDIR;
    return;
  }
  if (base_.size() > MaxNameInFolder) {
    deferredErrno_ = ENAMETOOLONG;
    return;
  }
  do {
    folderFd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (folderFd_ < 0 && errno == EINTR && InterruptSignal() == 0);
  if (folderFd_ < 0) {
    deferredErrno_ = errno;
    return;
  }
  // What stands there now, seen from the folder that is held: the file
  // that is replaced and whose owner and mode the new one takes.
  if (fstatat(folderFd_, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      deferredErrno_ = EISDIR;
      return;
    }
    existing_ = S_ISREG(st.st_mode);
    if (existing_) {
      mode_ = static_cast<uint32_t>(st.st_mode & 07777);
      owner_ = static_cast<uint32_t>(st.st_uid);
      group_ = static_cast<uint32_t>(st.st_gid);
    }
  }
  kind_ = Kind::Replaced;
}

void OutputFile::PrepareStandardOutput() {
  Reset();
  name_ = "-";
  kind_ = Kind::StandardOutput;
  sameAsStandardOutput_ = true;
}

bool OutputFile::Open(const FileEntry& input, std::string* error) {
  if (int signal = InterruptSignal(); signal != 0) {
    *error = InterruptionText(signal);
    return false;
  }
  auto fail = [&](int errorCode) {
    *error = ErrorText(errorCode);
    Discard();
    return false;
  };
  auto isInput = [&](const struct stat& st) {
    return static_cast<uint64_t>(st.st_dev) == input.device &&
           static_cast<uint64_t>(st.st_ino) == input.inode;
  };
  struct stat st;
  switch (kind_) {
    case Kind::None:
    case Kind::Unusable:
      return fail(kind_ == Kind::None ? EBADF : deferredErrno_);

    case Kind::StandardOutput:
      if (fstat(STDOUT_FILENO, &st) != 0) return fail(errno);
      if (isInput(st)) {
        *error = "it is the input file";
        return false;
      }
      fd_ = STDOUT_FILENO;
      return true;

    case Kind::InPlace: {
      // A FIFO waits here for its reader; a signal ends the wait.
      do {
        fd_ = open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      } while (fd_ < 0 && errno == EINTR && InterruptSignal() == 0);
      if (fd_ < 0) {
        if (int signal = InterruptSignal(); signal != 0) {
          *error = InterruptionText(signal);
          return false;
        }
        return fail(errno);
      }
      if (fstat(fd_, &st) != 0) return fail(errno);
      if (isInput(st)) {
        *error = "it is the input file";
        Discard();
        return false;
      }
      if (static_cast<uint64_t>(st.st_dev) != device_ ||
          static_cast<uint64_t>(st.st_ino) != inode_) {
        *error = "another file took its name during the job";
        Discard();
        return false;
      }
      return true;
    }

    case Kind::Replaced:
      break;
  }

  // An existing file that the user may not write is not replaced either:
  // the rename would otherwise get around its permissions.
  if (existing_ && faccessat(folderFd_, base_.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno != ENOENT)
    return fail(errno);
  if (!existing_) {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = input.permissions & 0777 & ~static_cast<uint32_t>(mask);
  }
  const std::string prefix =
      "." + base_.substr(0, MaxNameInFolder - 1 - 4 - 6) + OutputTempMarker;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
      for (unsigned char& byte : random)
        byte = static_cast<unsigned char>(std::rand());
    tempBase_ = prefix;
    for (unsigned char byte : random) tempBase_ += RandomCharacter(byte);
    fd_ = openat(folderFd_, tempBase_.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    if (errno != EEXIST && errno != EINTR) break;
  }
  tempBase_.clear();
  return fail(errno);
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = ErrorText(EBADF);
    return false;
  }
  if (kind_ != Kind::Replaced) {
    const int fd = std::exchange(fd_, -1);
    committed_ = true;
    if (fd == STDOUT_FILENO) return true;
    if (close(fd) != 0 && errno != EINTR) {
      *error = ErrorText(errno);
      return false;
    }
    return true;
  }
  auto fail = [&](std::string reason) {
    *error = std::move(reason);
    Discard();
    return false;
  };
  if (int signal = InterruptSignal(); signal != 0) return fail(InterruptionText(signal));
  mode_t mode = mode_;
  if (existing_) {
    // Only a process that may give files away keeps a foreign owner; the
    // group is kept where the user belongs to it. Set-user and set-group
    // bits are kept only with the owner and group they belong to.
    const bool ownerKept = fchown(fd_, owner_, group_) == 0;
    const bool groupKept = ownerKept || fchown(fd_, static_cast<uid_t>(-1), group_) == 0;
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID);
    if (!groupKept) mode &= ~static_cast<mode_t>(S_ISGID);
  }
  if (fchmod(fd_, mode) != 0) return fail(ErrorText(errno));
  if (fdatasync(fd_) != 0) return fail(ErrorText(errno));
  const int fd = std::exchange(fd_, -1);
  if (close(fd) != 0 && errno != EINTR) return fail(ErrorText(errno));
  if (int signal = InterruptSignal(); signal != 0) return fail(InterruptionText(signal));
  if (renameat(folderFd_, tempBase_.c_str(), folderFd_, base_.c_str()) != 0)
    return fail(ErrorText(errno));
  tempBase_.clear();
  committed_ = true;
  return true;
}

void OutputFile::Discard() {
  if (committed_) return;
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  fd_ = -1;
  if (!tempBase_.empty() && folderFd_ >= 0) unlinkat(folderFd_, tempBase_.c_str(), 0);
  tempBase_.clear();
}

bool CanCreateOutput(const char* name) {
  OutputFile probe;
  probe.Prepare(name);
  FileEntry none{};
  std::string ignored;
  const bool ok = probe.Open(none, &ignored);
  probe.Discard();
  return ok;
}

}  // namespace platform
