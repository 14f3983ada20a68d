// POSIX implementation of the job's output file.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/output_file.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr int MaxLinksFollowed = 40;
constexpr size_t MaxNameInFolder = 255;
// Where Linux keeps a file's access ACL among its extended attributes.
constexpr const char* AccessAclAttribute = "system.posix_acl_access";

bool IsLink(const std::string& path, std::string* target) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  std::string buffer(4096, '\0');
  ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == text.npos;
}

// True when `path` is a descriptor link of /proc, "/proc/<pid>/fd/N" or a
// thread's "/proc/<pid>/task/<tid>/fd/N", however it is spelled
// ("/proc/self/fd/N", "/dev/fd/N", "/dev/stdout" once followed); sets
// *ownDescriptor to N when it is this process's, else to -1. The kernel
// opens such a link to the file the descriptor holds, whatever its text says.
bool IsDescriptorLink(const std::string& path, int* ownDescriptor) {
  const size_t slash = path.rfind('/');
  const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!AllDigits(number)) return false;
  const std::string folderName =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* resolved = realpath(folderName.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const std::string_view folder = resolved;
  // "<pid>" or "<pid>/task/<tid>" between "/proc/" and "/fd".
  const std::string_view table = folder.size() > 9 && folder.starts_with("/proc/") &&
                                         folder.ends_with("/fd")
                                     ? folder.substr(6, folder.size() - 9)
                                     : std::string_view();
  const std::string_view process = table.substr(0, table.find('/'));
  const std::string_view thread = table.substr(process.size());
  const bool isLink =
      AllDigits(process) &&
      (thread.empty() || (thread.starts_with("/task/") && AllDigits(thread.substr(6))));
  if (isLink)
    *ownDescriptor = std::stol(std::string(process)) == getpid() ? std::stoi(number) : -1;
  std::free(resolved);
  return isLink;
}

// Where a name leads once the symbolic links at its last component are
// followed.
struct LinkEnd {
  // The path of the file; a link that leads nowhere yet gives the name it
  // would create. Links inside the folder part are left to the opening of
  // the folder.
  std::string path;
  // A descriptor link on the way holds a file that its text does not name
  // (deleted since, a memfd, a pipe): the file is reached through the
  // descriptor only, with ownDescriptor the descriptor when it is this
  // process's (-1 for another process's).
  bool throughDescriptor = false;
  int ownDescriptor = -1;
};

// `file`, when not null, is what `path` leads to.
LinkEnd FollowLinks(std::string path, const struct stat* file) {
  LinkEnd end;
  std::string target;
  for (int i = 0; i < MaxLinksFollowed && IsLink(path, &target); ++i) {
    // A descriptor link's text leads to its file only while the file has
    // that name. A standard stream that the caller closed holds a stand-in,
    // which its text names but which is no output of the caller's.
    auto textLeadsToFile = [&](int descriptor) {
      struct stat named;
      return file->st_nlink > 0 && target.front() == '/' && stat(target.c_str(), &named) == 0 &&
             named.st_dev == file->st_dev && named.st_ino == file->st_ino &&
             StandardStreamClosedReason(descriptor).empty();
    };
    int descriptor = -1;
    if (file != nullptr && IsDescriptorLink(path, &descriptor) && !textLeadsToFile(descriptor)) {
      end.throughDescriptor = true;
      end.ownDescriptor = descriptor;
      break;
    }
    if (target.front() == '/') {
      path = target;
    } else {
      const size_t slash = path.rfind('/');
      path = slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
  }
  end.path = path;
  return end;
}

// The extended attributes of the file at `path` (a link there is not
// followed), the ACL among them (system.posix_acl_access); what cannot be
// read, or changes size while it is read, is left out.
std::vector<std::pair<std::string, std::string>> ReadAttributes(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> attributes;
  // The list, then each value, as a size query and a read; something that
  // grows between the two is read again, a few times at most.
  auto read = [](auto get, std::string* text) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      ssize_t size = get(nullptr, 0);
      if (size < 0) return false;
      text->resize(static_cast<size_t>(size));
      size = get(text->data(), text->size());
      if (size >= 0) {
        text->resize(static_cast<size_t>(size));
        return true;
      }
      if (errno != ERANGE) return false;
    }
    return false;
  };
  std::string names;
  if (!read([&](char* data, size_t size) { return llistxattr(path.c_str(), data, size); },
            &names))
    return attributes;
  for (size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value;
    if (read([&](char* data, size_t size) {
          return lgetxattr(path.c_str(), name.c_str(), data, size);
        }, &value))
      attributes.emplace_back(name, std::move(value));
  }
  return attributes;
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
  attributes_.clear();
  device_ = inode_ = 0;
  ownDescriptor_ = -1;
  appendInPlace_ = false;
  sameAsStandardOutput_ = false;
  fd_ = -1;
  committed_ = false;
}

void OutputFile::Prepare(const char* name) {
  Reset();
  name_ = name;
  kind_ = Kind::Unusable;
  struct stat st;
  std::string path;
  if (stat(name, &st) == 0) {
    sameAsStandardOutput_ = SameStandardOutput(st);
    if (S_ISDIR(st.st_mode)) {
      deferredErrno_ = EISDIR;
      return;
    }
    // A file that no name leads to is the caller's open file: written
    // through its descriptor like a device, never made again by a name.
    const LinkEnd end = FollowLinks(name, &st);
    if (!S_ISREG(st.st_mode) || end.throughDescriptor) {
      kind_ = Kind::InPlace;
      device_ = static_cast<uint64_t>(st.st_dev);
      inode_ = static_cast<uint64_t>(st.st_ino);
      ownDescriptor_ = end.ownDescriptor;
      // Another process's descriptor is opened anew, at the start of the
      // file: the writes go to its end, so that nothing it holds is
      // overwritten.
      appendInPlace_ = end.throughDescriptor && end.ownDescriptor < 0;
      return;
    }
    path = end.path;
  } else if (errno != ENOENT) {
    deferredErrno_ = errno;
    return;
  } else {
    path = FollowLinks(name, nullptr).path;
  }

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
      attributes_ = ReadAttributes("/proc/self/fd/" + std::to_string(folderFd_) + "/" + base_);
    }
  }
  kind_ = Kind::Replaced;
}

void OutputFile::PrepareStandardOutput() {
  Reset();
  name_ = "-";
  sameAsStandardOutput_ = true;
  kind_ = Kind::StandardOutput;
  // A standard output that the caller closed holds a stand-in now, which
  // nobody reads.
  if (!StandardStreamClosedReason(STDOUT_FILENO).empty()) {
    kind_ = Kind::Unusable;
    deferredErrno_ = EBADF;
  }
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
      if (ownDescriptor_ >= 0) {
        // The caller's descriptor itself, sharing its offset; a standard
        // stream that the caller closed holds a stand-in.
        if (!StandardStreamClosedReason(ownDescriptor_).empty()) return fail(EBADF);
        fd_ = fcntl(ownDescriptor_, F_DUPFD_CLOEXEC, 3);
        if (fd_ < 0) return fail(errno);
        if ((fcntl(fd_, F_GETFL) & O_ACCMODE) == O_RDONLY) return fail(EBADF);
      } else {
        // A FIFO waits here for its reader; a signal ends the wait.
        do {
          fd_ = open(name_.c_str(),
                     O_WRONLY | O_NOCTTY | O_CLOEXEC | (appendInPlace_ ? O_APPEND : 0));
        } while (fd_ < 0 && errno == EINTR && InterruptSignal() == 0);
      }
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
    // The extended attributes and the ACL, before the mode, which then sets
    // the ACL's mask as the old file had it. What this file system or this
    // process may not set (a security label, trusted.*) is left out, as
    // copying tools do; any other refusal, such as no room for it, fails the
    // commit rather than lose an attribute in silence. An ACL that the new
    // file took from its folder goes when the old file had none.
    bool hadAcl = false;
    for (const auto& [attribute, value] : attributes_) {
      hadAcl = hadAcl || attribute == AccessAclAttribute;
      if (fsetxattr(fd_, attribute.c_str(), value.data(), value.size(), 0) != 0 &&
          errno != ENOTSUP && errno != EPERM && errno != EACCES)
        return fail(ErrorText(errno));
    }
    if (!hadAcl) fremovexattr(fd_, AccessAclAttribute);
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
