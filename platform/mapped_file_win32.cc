// Windows read-only mapping of an input.
#include <algorithm>
#include <utility>

#include "platform/mapped_file.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

int64_t LastWriteTime(HANDLE handle) {
  FILETIME written;
  if (!GetFileTime(handle, nullptr, nullptr, &written)) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) |
                              written.dwLowDateTime);
}

}  // namespace

bool MappedFile::Open(const char* name, SystemError* error) {
  Close();
  HANDLE handle = OpenForReading(name, error);
  file_ = HandleOf(handle);
  return handle != INVALID_HANDLE_VALUE;
}

void MappedFile::Adopt(FileHandle file) {
  Close();
  file_ = file;
}

bool MappedFile::Size(uint64_t* size, SystemError* error) const {
  FileEntry entry;
  if (!file_.IsOpen() || !FillEntry(Handle(file_), &entry)) {
    if (error != nullptr) *error = ErrorOf(file_.IsOpen() ? GetLastError() : ERROR_INVALID_HANDLE);
    return false;
  }
  *size = entry.size;
  return true;
}

bool MappedFile::Describe(FileEntry* entry, SystemError* error) const {
  if (!file_.IsOpen()) return Failed(ERROR_INVALID_HANDLE, error);
  return FillEntry(Handle(file_), entry) || Failed(GetLastError(), error);
}

bool MappedFile::Map(uint64_t size, SystemError* error) {
  if (!file_.IsOpen()) return Failed(ERROR_INVALID_HANDLE, error);
  if (data_ != nullptr || size == 0) return Failed(ERROR_INVALID_PARAMETER, error);
  HANDLE handle = Handle(file_);
  HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY,
                                      static_cast<DWORD>(size >> 32), static_cast<DWORD>(size),
                                      nullptr);
  if (mapping == nullptr) return Failed(GetLastError(), error);
  // The view holds the mapping object for as long as it lives.
  void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  const DWORD failure = GetLastError();
  CloseHandle(mapping);
  if (view == nullptr) return Failed(failure, error);
  data_ = static_cast<const unsigned char*>(view);
  size_ = size;
  mtimeNs_ = LastWriteTime(handle);
  return true;
}

bool MappedFile::Changed() const {
  if (data_ == nullptr || borrowed_) return false;
  // Windows refuses to shorten a file while a view of it is mapped, so no
  // page of the view can vanish; a rewrite in place shows in the time of the
  // last write.
  uint64_t size = 0;
  return !Size(&size) || size != size_ || LastWriteTime(Handle(file_)) != mtimeNs_;
}

void MappedFile::ReleasePages(uint64_t offset, uint64_t length) const {
  if (data_ == nullptr || borrowed_ || offset >= size_) return;
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  const uint64_t page = system.dwPageSize;
  const uint64_t base = reinterpret_cast<uintptr_t>(data_);
  const uint64_t begin = (base + offset + page - 1) / page * page;
  const uint64_t end = (base + std::min(size_, offset + length)) / page * page;
  // Unlocking pages that are not locked takes them out of the working set.
  if (begin < end)
    VirtualUnlock(reinterpret_cast<void*>(begin), static_cast<SIZE_T>(end - begin));
}

bool MappedFile::Unmap(SystemError* error) {
  if (borrowed_) {
    data_ = nullptr;
    size_ = 0;
    borrowed_ = false;
    return true;
  }
  if (data_ == nullptr) return true;
  const bool ok = UnmapViewOfFile(data_) != 0 || Failed(GetLastError(), error);
  data_ = nullptr;
  size_ = 0;
  return ok;
}

bool MappedFile::CloseFile(SystemError* error) {
  const bool closed = CloseHandle(Handle(file_)) != 0 || Failed(GetLastError(), error);
  file_ = FileHandle();
  return closed;
}

}  // namespace platform
