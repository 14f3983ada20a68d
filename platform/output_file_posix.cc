// POSIX implementation of the job's output file.
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/output_file.h"
#include "platform/posix_io.h"
#include "platform/process.h"

namespace platform {
namespace {

constexpr int MaxLinksFollowed = 40;
// Between the output's name and the random part of its temporary name.
constexpr const char* OutputTempMarker = ".SGW";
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
             ClosedStreamReason(descriptor).empty();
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

// The process's umask, read once when the program is loaded, before any
// thread runs: reading it means setting it, which must never happen while
// another thread may create a file.
mode_t ReadUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}
const mode_t processUmask = ReadUmask();

// Opening a FIFO is seen at its other end: a reader waiting there would be
// released, and at the close it would meet the end of its data before the
// job has written any. Its permissions answer instead. On false errno holds
// the reason.
bool FifoOpens(const char* name) {
  return access(name, R_OK | W_OK) == 0 || access(name, R_OK) == 0;
}

// True when `name` opens for reading and writing, or else for reading,
// without creating it. On false errno holds the reason.
bool ExistingFileOpens(const char* name) {
  int fd = open(name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A descriptor connected to the named socket `path` (a stream socket, or
// else a datagram one); -1 with errno set when it cannot be.
int ConnectSocket(const std::string& path) {
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  path.copy(address.sun_path, path.size());
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int result;
    do {
      result = connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR && InterruptSignal() == 0);
    if (result == 0) return fd;
    const int failure = errno;
    close(fd);
    errno = failure;
    if (failure != EPROTOTYPE) return -1;
  }
  return -1;
}

}  // namespace

// An existing output's owner, group and extended attributes (the ACL among
// them, names and values).
struct OutputFile::KeptAttributes {
  uint32_t owner = 0;
  uint32_t group = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { Reset(); }

void OutputFile::ResetSystemState() {
  if (folder_.IsOpen()) close(Descriptor(folder_));
  kept_.reset();
}

void OutputFile::Prepare(const char* name) {
  Reset();
  name_ = name;
  kind_ = Kind::Unusable;
  struct stat st;
  if (stat(name, &st) != 0) {
    if (errno != ENOENT) {
      deferredError_ = ErrorOf(errno);
      return;
    }
    PrepareReplaced(FollowLinks(name, nullptr).path);
    return;
  }
  found_ = IdentityOf(st);
  foundKind_ = S_ISREG(st.st_mode)    ? Found::PlainFile
               : S_ISDIR(st.st_mode)  ? Found::Folder
               : S_ISFIFO(st.st_mode) ? Found::Fifo
               : S_ISSOCK(st.st_mode) ? Found::Socket
                                      : Found::OtherFile;
  struct stat out;
  sameAsStandardOutput_ = fstat(STDOUT_FILENO, &out) == 0 && SameFile(IdentityOf(out), found_);
  if (S_ISDIR(st.st_mode)) {
    deferredError_ = ErrorOf(EISDIR);
    return;
  }
  // A file that no name leads to is the caller's open file: written
  // through its descriptor like a device, never made again by a name.
  const LinkEnd end = FollowLinks(name, &st);
  if (!S_ISREG(st.st_mode) || end.throughDescriptor) {
    PrepareInPlace(end.throughDescriptor, HandleOf(end.ownDescriptor));
    return;
  }
  PrepareReplaced(end.path);
}

void OutputFile::PrepareInPlace(bool throughDescriptor, FileHandle callerFile) {
  kind_ = Kind::InPlace;
  callerFile_ = callerFile;
  // Another process's descriptor is opened anew, at the start of the file:
  // the writes go to its end, so that nothing it holds is overwritten.
  appendInPlace_ = throughDescriptor && !callerFile.IsOpen();
}

void OutputFile::PrepareReplaced(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  base_ = slash == std::string::npos ? path : path.substr(slash + 1);
  // An empty name names no file; one that ends in "/", "." or ".." names a
  // folder.
  if (base_.empty() || base_ == "." || base_ == "..") {
    deferredError_ = ErrorOf(path.empty() ? ENOENT : EISDIR);
    return;
  }
  if (base_.size() > MaxNameInFolder) {
    deferredError_ = ErrorOf(ENAMETOOLONG);
    return;
  }
  int folderFd;
  do {
    folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (folderFd < 0 && errno == EINTR && InterruptSignal() == 0);
  if (folderFd < 0) {
    deferredError_ = ErrorOf(errno);
    return;
  }
  folder_ = HandleOf(folderFd);
  folderPath_ = folder;
  struct stat folderStat;
  if (fstat(folderFd, &folderStat) == 0) folderIdentity_ = IdentityOf(folderStat);
  // What stands there now, seen from the folder that is held: the file
  // that is replaced and whose owner and mode the new one takes.
  struct stat st;
  if (fstatat(folderFd, base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      deferredError_ = ErrorOf(EISDIR);
      return;
    }
    existing_ = S_ISREG(st.st_mode);
    if (existing_) {
      mode_ = static_cast<uint32_t>(st.st_mode & 07777);
      kept_ = std::make_unique<KeptAttributes>(KeptAttributes{
          static_cast<uint32_t>(st.st_uid), static_cast<uint32_t>(st.st_gid),
          ReadAttributes("/proc/self/fd/" + std::to_string(folderFd) + "/" + base_)});
    }
  }
  kind_ = Kind::Replaced;
}

void OutputFile::PrepareStandardOutput() {
  Reset();
  // assign() rather than = "-": g++ 12 warns falsely (-Wrestrict) on the
  // inlined copy of a literal into a string.
  name_.assign(1, '-');
  sameAsStandardOutput_ = true;
  kind_ = Kind::StandardOutput;
  FileEntry entry;
  if (LookupStandardStream(StandardStream::Output, &entry)) found_ = entry.identity;
  // A standard output that the caller closed holds a stand-in now, which
  // nobody reads.
  if (!ClosedStreamReason(STDOUT_FILENO).empty()) {
    kind_ = Kind::Unusable;
    deferredError_ = ErrorOf(EBADF);
  }
}

bool OutputFile::Usable(SystemError* reason) const {
  if (kind_ == Kind::StandardOutput) return true;
  // A device or FIFO is written as it is and never deleted.
  switch (foundKind_) {
    case Found::PlainFile:
      if (kind_ == Kind::Unusable) {
        if (reason != nullptr) *reason = deferredError_;
        return false;
      }
      if (kind_ != Kind::Replaced) return true;
      // The new file is made beside the old one and renamed over it; an old
      // file that this process may not write is not replaced either, as
      // the rename would get around its permissions.
      return (faccessat(Descriptor(folder_), ".", W_OK | X_OK, AT_EACCESS) == 0 &&
              (!existing_ || faccessat(Descriptor(folder_), base_.c_str(), W_OK, AT_EACCESS) == 0 ||
               errno == ENOENT)) ||
             Failed(errno, reason);
    case Found::Folder: return Failed(EISDIR, reason);
    case Found::Fifo: return FifoOpens(name_.c_str()) || Failed(errno, reason);
    // Connecting is seen at the other end: the permission to connect answers.
    case Found::Socket: return access(name_.c_str(), W_OK) == 0 || Failed(errno, reason);
    case Found::OtherFile: return ExistingFileOpens(name_.c_str()) || Failed(errno, reason);
    case Found::Nothing: break;
  }
  if (kind_ == Kind::None) return Failed(EBADF, reason);
  if (kind_ == Kind::Unusable) {
    if (reason != nullptr) *reason = deferredError_;
    return false;
  }
  // A new file needs a folder where this process may create one.
  return faccessat(Descriptor(folder_), ".", W_OK | X_OK, AT_EACCESS) == 0 ||
         Failed(errno, reason);
}

bool OutputFile::SameTarget(const OutputFile& other) const {
  if (found_.Known() || other.found_.Known()) return SameFile(found_, other.found_);
  return kind_ == Kind::Replaced && other.kind_ == Kind::Replaced && base_ == other.base_ &&
         SameFile(folderIdentity_, other.folderIdentity_);
}

bool OutputFile::Open(const FileEntry& input, SystemError* error) {
  if (int signal = InterruptSignal(); signal != 0 && !throughSignals_) {
    *error = InterruptionError(signal);
    return false;
  }
  switch (kind_) {
    case Kind::None: return Fail(ErrorOf(EBADF), error);
    case Kind::Unusable: return Fail(deferredError_, error);
    case Kind::StandardOutput: return OpenStandardOutput(input, error);
    case Kind::InPlace: return OpenInPlace(input, error);
    case Kind::Replaced: return OpenReplaced(input, error);
  }
  return Fail(ErrorOf(EBADF), error);
}

bool OutputFile::OpenStandardOutput(const FileEntry& input, SystemError* error) {
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) != 0) return Fail(ErrorOf(errno), error);
  if (SameFile(IdentityOf(st), input.identity)) {
    *error = SystemError{0, "it is the input file"};
    return false;
  }
  file_ = HandleOf(STDOUT_FILENO);
  return true;
}

bool OutputFile::OpenInPlace(const FileEntry& input, SystemError* error) {
  int fd;
  if (callerFile_.IsOpen()) {
    // The caller's descriptor itself, sharing its offset; a standard
    // stream that the caller closed holds a stand-in.
    if (!ClosedStreamReason(Descriptor(callerFile_)).empty()) return Fail(ErrorOf(EBADF), error);
    fd = fcntl(Descriptor(callerFile_), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return Fail(ErrorOf(errno), error);
    file_ = HandleOf(fd);
    if ((fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return Fail(ErrorOf(EBADF), error);
  } else if (foundKind_ == Found::Socket) {
    // A socket's descriptor is no file of a name: it is connected to and
    // written, never checked against what the name showed.
    fd = ConnectSocket(name_);
    if (fd < 0) return Fail(ErrorOf(errno), error);
    file_ = HandleOf(fd);
    return true;
  } else {
    // A FIFO waits here for its reader; a signal ends the wait.
    do {
      fd = open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (appendInPlace_ ? O_APPEND : 0));
    } while (fd < 0 && errno == EINTR && InterruptSignal() == 0);
    if (fd < 0) {
      if (int signal = InterruptSignal(); signal != 0) {
        *error = InterruptionError(signal);
        return false;
      }
      return Fail(ErrorOf(errno), error);
    }
    file_ = HandleOf(fd);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(ErrorOf(errno), error);
  if (SameFile(IdentityOf(st), input.identity))
    return Fail(SystemError{0, "it is the input file"}, error);
  if (!SameFile(IdentityOf(st), found_))
    return Fail(SystemError{0, "another file took its name during the job"}, error);
  return true;
}

bool OutputFile::OpenReplaced(const FileEntry& input, SystemError* error) {
  const int folderFd = Descriptor(folder_);
  // An existing file that the user may not write is not replaced either:
  // the rename would otherwise get around its permissions.
  if (existing_ && faccessat(folderFd, base_.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
    return Fail(ErrorOf(errno), error);
  if (!existing_) mode_ = input.permissions & 0777 & ~static_cast<uint32_t>(processUmask);
  // An unnamed file where the file system makes one and it can be given a
  // name later (through /proc): a job killed outright (SIGKILL, a crash)
  // then leaves nothing behind. It is named only at Publish, for the rename.
  if (access("/proc/self/fd", X_OK) == 0) {
    const int fd = openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = HandleOf(fd);
      unnamed_ = true;
      return true;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempBase_ = NewTempName();
    const int fd = openat(folderFd, tempBase_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file_ = HandleOf(fd);
      return true;
    }
    if (errno != EEXIST && errno != EINTR) break;
  }
  tempBase_.clear();
  return Fail(ErrorOf(errno), error);
}

std::string OutputFile::NewTempName() const {
  std::string name(1, '.');
  name.append(base_, 0, MaxNameInFolder - 1 - 4 - 6).append(OutputTempMarker);
  unsigned char random[6];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
  for (unsigned char byte : random) name += RandomCharacter(byte);
  return name;
}

bool OutputFile::NameUnnamedFile(SystemError* error) {
  const std::string self = "/proc/self/fd/" + std::to_string(Descriptor(file_));
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempBase_ = NewTempName();
    if (linkat(AT_FDCWD, self.c_str(), Descriptor(folder_), tempBase_.c_str(),
               AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  tempBase_.clear();
  return Fail(ErrorOf(errno), error);
}

bool OutputFile::FinishInPlace(SystemError* error) {
  const int fd = Descriptor(std::exchange(file_, FileHandle()));
  finished_ = committed_ = true;
  if (fd == STDOUT_FILENO) return true;
  if (close(fd) != 0 && errno != EINTR) {
    *error = ErrorOf(errno);
    return false;
  }
  return true;
}

bool OutputFile::KeepOldAttributes(uint32_t* mode, SystemError* error) {
  const int fd = Descriptor(file_);
  const KeptAttributes kept = kept_ != nullptr ? *kept_ : KeptAttributes();
  // Only a process that may give files away keeps a foreign owner; the
  // group is kept where the user belongs to it. Set-user and set-group
  // bits are kept only with the owner and group they belong to.
  const bool ownerKept = fchown(fd, kept.owner, kept.group) == 0;
  const bool groupKept = ownerKept || fchown(fd, static_cast<uid_t>(-1), kept.group) == 0;
  if (!ownerKept) *mode &= ~static_cast<uint32_t>(S_ISUID);
  if (!groupKept) *mode &= ~static_cast<uint32_t>(S_ISGID);
  // The extended attributes and the ACL, before the mode, which then sets
  // the ACL's mask as the old file had it. What this file system or this
  // process may not set (a security label, trusted.*) is left out, as
  // copying tools do; any other refusal, such as no room for it, fails the
  // commit rather than lose an attribute in silence. An ACL that the new
  // file took from its folder goes when the old file had none.
  bool hadAcl = false;
  for (const auto& [attribute, value] : kept.attributes) {
    hadAcl = hadAcl || attribute == AccessAclAttribute;
    if (fsetxattr(fd, attribute.c_str(), value.data(), value.size(), 0) != 0 &&
        errno != ENOTSUP && errno != EPERM && errno != EACCES)
      return Fail(ErrorOf(errno), error);
  }
  if (!hadAcl) fremovexattr(fd, AccessAclAttribute);
  return true;
}

bool OutputFile::Finish(SystemError* error, Finishing finishing) {
  if (!file_.IsOpen()) {
    *error = ErrorOf(EBADF);
    return false;
  }
  if (kind_ != Kind::Replaced) return FinishInPlace(error);
  auto stopped = [&] {
    const int signal = throughSignals_ ? 0 : InterruptSignal();
    return signal != 0 && Fail(InterruptionError(signal), error);
  };
  if (stopped()) return false;
  uint32_t mode = mode_;
  if (existing_ && !KeepOldAttributes(&mode, error)) return false;
  if (fchmod(Descriptor(file_), static_cast<mode_t>(mode)) != 0)
    return Fail(ErrorOf(errno), error);
  if (finishing == Finishing::Among) {
    // Named now and closed, with its folder, so that thousands of such
    // outputs hold no descriptor each; FlushTogether flushes them.
    if (unnamed_ && !NameUnnamedFile(error)) return false;
    const int fd = Descriptor(std::exchange(file_, FileHandle()));
    if (close(fd) != 0 && errno != EINTR) return Fail(ErrorOf(errno), error);
    close(Descriptor(std::exchange(folder_, FileHandle())));
    folderLetGo_ = true;
    if (stopped()) return false;
    finished_ = true;
    return true;
  }
  if (flushed_ && fdatasync(Descriptor(file_)) != 0) return Fail(ErrorOf(errno), error);
  // An unnamed file gets its temporary name only now, complete, for the
  // rename; killed before, the job leaves nothing.
  if (unnamed_ && !NameUnnamedFile(error)) return false;
  const int fd = Descriptor(std::exchange(file_, FileHandle()));
  if (close(fd) != 0 && errno != EINTR) return Fail(ErrorOf(errno), error);
  if (stopped()) return false;
  finished_ = true;
  return true;
}

// The folder that Finish (Among) let go of, opened again by its name and
// checked to be the one Prepare held, so that a folder moved or replaced
// during the job cannot take the output.
bool OutputFile::OpenFolderAgain(SystemError* error) {
  int fd;
  do {
    fd = open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = ErrorOf(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !SameFile(IdentityOf(st), folderIdentity_)) {
    close(fd);
    *error = SystemError{0, "its folder was moved or replaced during the job"};
    return false;
  }
  folder_ = HandleOf(fd);
  return true;
}

bool OutputFile::FlushTogether(const std::vector<OutputFile*>& outputs, SystemError* error) {
  // syncfs flushes the whole file system of the folder it is given: one
  // folder of each device stands for every other folder on it.
  std::vector<FileIdentity> flushed;
  for (OutputFile* output : outputs) {
    if (!output->flushed_ || !output->folderLetGo_ || !output->finished_ || output->committed_)
      continue;
    bool seen = false;
    for (const FileIdentity& folder : flushed)
      seen = seen || IdentityAccess::SameVolume(folder, output->folderIdentity_);
    if (seen) continue;
    if (!output->OpenFolderAgain(error)) return false;
    const int fd = Descriptor(std::exchange(output->folder_, FileHandle()));
    const bool synced = syncfs(fd) == 0;
    const int reason = errno;
    close(fd);
    if (!synced) {
      *error = ErrorOf(reason);
      return false;
    }
    flushed.push_back(output->folderIdentity_);
  }
  return true;
}

bool OutputFile::Publish(SystemError* error) {
  if (committed_) return true;
  if (!finished_) {
    *error = ErrorOf(EBADF);
    return false;
  }
  if (folderLetGo_) {
    if (!folder_.IsOpen() && !OpenFolderAgain(error)) return Fail(*error, error);
    const bool renamed =
        renameat(Descriptor(folder_), tempBase_.c_str(), Descriptor(folder_), base_.c_str()) == 0;
    const int reason = errno;
    if (!renamed) return Fail(ErrorOf(reason), error);
    close(Descriptor(std::exchange(folder_, FileHandle())));
    tempBase_.clear();
    committed_ = true;
    return true;
  }
  if (renameat(Descriptor(folder_), tempBase_.c_str(), Descriptor(folder_), base_.c_str()) != 0)
    return Fail(ErrorOf(errno), error);
  tempBase_.clear();
  committed_ = true;
  return true;
}

bool OutputFile::WriteAllBytes(std::string_view bytes, SystemError* error) {
  if (WriteAll(Descriptor(file_), bytes)) return true;
  readerGone_ = errno == EPIPE;
  return Fail(ErrorOf(errno), error);
}

bool OutputFile::WriteWhole(std::string_view bytes, SystemError* error) {
  throughSignals_ = true;
  FileEntry none{};
  none.permissions = 0666;
  const bool written =
      Open(none, error) && WriteAllBytes(bytes, error) && Commit(error);
  throughSignals_ = false;
  return written;
}

bool OutputFile::EmptyInPlace(SystemError* error) const {
  if (kind_ != Kind::Replaced || !existing_) return true;
  const int fd = openat(Descriptor(folder_), base_.c_str(),
                        O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = ErrorOf(errno);
    return false;
  }
  struct stat st;
  const bool same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    SameFile(IdentityOf(st), found_);
  const bool emptied = !same || ftruncate(fd, 0) == 0;
  const int truncateErrno = errno;
  close(fd);
  if (!emptied) {
    *error = ErrorOf(truncateErrno);
    return false;
  }
  return true;
}

bool OutputFile::Append(std::string_view bytes, SystemError* error) const {
  int fd = -1;
  switch (kind_) {
    case Kind::None: *error = ErrorOf(EBADF); return false;
    case Kind::Unusable: *error = deferredError_; return false;
    case Kind::StandardOutput: fd = STDOUT_FILENO; break;
    case Kind::InPlace:
      if (callerFile_.IsOpen()) {
        if (!ClosedStreamReason(Descriptor(callerFile_)).empty()) {
          *error = ErrorOf(EBADF);
          return false;
        }
        fd = fcntl(Descriptor(callerFile_), F_DUPFD_CLOEXEC, 3);
      } else if (foundKind_ == Found::Socket) {
        fd = ConnectSocket(name_);
        if (fd >= 0) {
          const bool written = WriteAll(fd, bytes);
          const int writeErrno = errno;
          close(fd);
          if (!written) *error = ErrorOf(writeErrno);
          return written;
        }
      } else {
        fd = open(name_.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      }
      break;
    case Kind::Replaced:
      // Only a plain file, made here when missing; a link planted under the
      // name since Prepare is not followed.
      fd = openat(Descriptor(folder_), base_.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0666);
      break;
  }
  if (fd < 0) {
    *error = ErrorOf(errno);
    return false;
  }
  struct stat st;
  bool refused = true;
  if (fstat(fd, &st) != 0)
    *error = ErrorOf(errno);
  else if (found_.Known() ? !SameFile(IdentityOf(st), found_) : !S_ISREG(st.st_mode))
    *error = SystemError{0, "another file took its name during the job"};
  else
    refused = false;
  const bool written = !refused && WriteAll(fd, bytes);
  const int writeErrno = errno;
  const bool closed = fd == STDOUT_FILENO || close(fd) == 0;
  if (refused) return false;
  if (!written || !closed) *error = ErrorOf(!written ? writeErrno : errno);
  return written && closed;
}

void OutputFile::Discard() {
  if (committed_) return;
  finished_ = false;
  if (file_.IsOpen() && Descriptor(file_) != STDOUT_FILENO) close(Descriptor(file_));
  file_ = FileHandle();
  if (!tempBase_.empty() && folderLetGo_ && !folder_.IsOpen()) {
    // A folder moved away keeps the name, so that a later Discard (at the
    // latest the destructor's) removes the file once it is back.
    SystemError ignored;
    if (!OpenFolderAgain(&ignored)) return;
    unlinkat(Descriptor(folder_), tempBase_.c_str(), 0);
    close(Descriptor(std::exchange(folder_, FileHandle())));
    tempBase_.clear();
  }
  if (!tempBase_.empty() && folder_.IsOpen()) unlinkat(Descriptor(folder_), tempBase_.c_str(), 0);
  tempBase_.clear();
}

}  // namespace platform
