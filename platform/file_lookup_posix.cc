// POSIX lookup of names and standard streams, and file identities.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_lookup.h"
#include "platform/posix_io.h"

namespace platform {

// Both sides must be known before their numbers count, so two default identities, all zeros, are
// not the same file. The volume is compared too because an index is unique only within one volume.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known_ && b.known_ && a.volume_ == b.volume_ && a.index_ == b.index_;
}

// Both lookups end here, so a name and an open stream on one file yield equal identities.
void FillEntry(const struct stat& st, FileEntry* entry) {
  entry->isDirectory = S_ISDIR(st.st_mode);
  entry->isRegular = S_ISREG(st.st_mode);
  entry->size = entry->isRegular ? static_cast<uint64_t>(st.st_size) : 0;
  entry->identity = IdentityOf(st);
  // The mask drops the file type bits: a mode of 0100644 becomes 0644.
  entry->permissions = static_cast<uint32_t>(st.st_mode & 07777);
  entry->isTwoWay = S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

size_t MaxPathLength() { return PATH_MAX - 1; }

bool LookupFile(const char* name, FileEntry* entry, SystemError* error) {
  struct stat st;
  if (name == nullptr || stat(name, &st) != 0)
    return Failed(name == nullptr ? EFAULT : errno, error);
  FillEntry(st, entry);
  return true;
}

bool LookupStandardStream(StandardStream stream, FileEntry* entry, SystemError* error) {
  struct stat st;
  if (stream == StandardStream::Error) return Failed(EINVAL, error);
  if (fstat(stream == StandardStream::Input ? STDIN_FILENO : STDOUT_FILENO, &st) != 0)
    return Failed(errno, error);
  FillEntry(st, entry);
  return true;
}

bool FullPathName(const char* name, std::string* fullPath, SystemError* error) {
  char* resolved = realpath(name, nullptr);
  if (resolved == nullptr) return Failed(errno, error);
  fullPath->assign(resolved);
  std::free(resolved);
  return true;
}

std::string TempFolder(std::string* source) {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const bool fromVariable = folder != nullptr && folder[0] != '\0';
  if (source != nullptr) *source = fromVariable ? "TMPDIR" : "";
  std::string result = fromVariable ? folder : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

}  // namespace platform
