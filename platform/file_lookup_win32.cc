// Windows lookup of names and standard streams, file identities and UTF-16
// names.
#include <string>

#include "platform/file_lookup.h"
#include "platform/win32_io.h"

namespace platform {

// An unknown identity matches nothing, not even another unknown one, so files that could not be
// identified are treated as different.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.known_ && b.known_ && a.volume_ == b.volume_ && a.index_ == b.index_;
}

// Converts in two calls: the first only measures, the second fills a string of that length. The
// explicit size keeps a terminator out of the count. Empty text returns early because the system
// call rejects a size of zero.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

// The reverse of Wide, measured and filled the same way. The two null arguments at the end are
// required for UTF-8, which accepts no default character.
std::string Narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// Serves named files and standard streams alike. The result is gathered in a local and copied on
// success, so *entry keeps its content when this returns false. The handle stays the caller's to
// close.
bool FillEntry(HANDLE handle, FileEntry* entry) {
  const DWORD type = GetFileType(handle);
  // FILE_TYPE_UNKNOWN is also a valid answer, so only the last error tells a failed call from an
  // odd kind of handle.
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
  FileEntry found{};
  // These stand in for mode bits: 0666 unless the read-only attribute turns them into 0444 below.
  found.permissions = 0666;
  if (type == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      // A handle opened for writing alone (a redirected standard output)
      // may not read attributes: a second handle to the same file may.
      HANDLE reader = ReOpenFile(handle, FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
      // When the second handle succeeds it fills the same info, and the code below goes on as if
      // the first call had worked.
      const bool read = reader != INVALID_HANDLE_VALUE && GetFileInformationByHandle(reader, &info);
      if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
      if (!read) {
        // Wine's standard handles on files of the host say neither: a plain
        // file whose identity is unknown.
        found.isRegular = true;
        LARGE_INTEGER size;
        // The size stays 0 when this call fails too.
        if (GetFileSizeEx(handle, &size)) found.size = static_cast<uint64_t>(size.QuadPart);
        *entry = found;
        return true;
      }
    }
    found.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    found.isRegular = !found.isDirectory;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The cast must precede
    // the shift, or the high half would be lost.
    if (found.isRegular)
      found.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    found.identity = IdentityAccess::Of(info);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) found.permissions = 0444;
  } else {
    // The console and NUL read and write separate streams; a pipe is a
    // stream of one direction.
    found.isTwoWay = type == FILE_TYPE_CHAR;
  }
  *entry = found;
  return true;
}

size_t MaxPathLength() { return MAX_PATH - 1; }

bool LookupFile(const char* name, FileEntry* entry, SystemError* error) {
  // An empty name is answered here with the same error as a missing file, without asking the
  // system.
  if (name == nullptr || name[0] == '\0') {
    if (error != nullptr) *error = ErrorOf(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // No access asked for: the file's attributes are read, nothing is
  // locked, and a folder opens as well (backup semantics).
  HANDLE handle = CreateFileW(Wide(name).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = ErrorOf(GetLastError());
    return false;
  }
  FileEntry found;
  const bool filled = FillEntry(handle, &found);
  // The last error is read before CloseHandle, which could overwrite it.
  if (!filled && error != nullptr) *error = ErrorOf(GetLastError());
  CloseHandle(handle);
  if (filled) *entry = found;
  return filled;
}

HANDLE StandardHandle(StandardStream stream) {
  const DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                      : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                         : STD_ERROR_HANDLE;
  HANDLE handle = GetStdHandle(which);
  // GetStdHandle returns null when the process has no such stream. Folding that into
  // INVALID_HANDLE_VALUE leaves callers one value to test. The handle belongs to the process, so
  // callers here do not close it.
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

bool LookupStandardStream(StandardStream stream, FileEntry* entry, SystemError* error) {
  if (stream == StandardStream::Error) return Failed(ERROR_INVALID_PARAMETER, error);
  HANDLE handle = StandardHandle(stream);
  if (handle == INVALID_HANDLE_VALUE) return Failed(ERROR_INVALID_HANDLE, error);
  return FillEntry(handle, entry) || Failed(GetLastError(), error);
}

bool FullPathName(const char* name, std::string* fullPath, SystemError* error) {
  HANDLE handle = CreateFileW(Wide(name).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Failed(GetLastError(), error);
  std::wstring path(32768, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(),
                                           static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  CloseHandle(handle);
  if (length == 0 || length >= path.size()) {
    // A device (NUL, the console) has no path of its own to resolve.
    length = GetFullPathNameW(Wide(name).c_str(), static_cast<DWORD>(path.size()), path.data(),
                              nullptr);
    if (length == 0) return Failed(GetLastError(), error);
    if (length >= path.size()) return Failed(ERROR_FILENAME_EXCED_RANGE, error);
  }
  path.resize(length);
  // "\\?\C:\..." and "\\?\UNC\server\share\..." as users write them.
  if (path.starts_with(L"\\\\?\\UNC\\"))
    path = L"\\\\" + path.substr(8);
  else if (path.starts_with(L"\\\\?\\"))
    path = path.substr(4);
  *fullPath = Narrow(path);
  return true;
}

std::string TempFolder(std::string* source) {
  // TMPDIR first, as on other systems, then what Windows names (TMP, TEMP,
  // the profile's folder).
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD length = GetEnvironmentVariableW(L"TMPDIR", folder.data(), MAX_PATH + 1);
  // The length is 0 for an unset or empty variable and exceeds MAX_PATH when the value does not
  // fit. In both cases the buffer holds no usable folder and the system's choice is taken.
  const bool fromVariable = length > 0 && length <= MAX_PATH;
  if (source != nullptr) *source = fromVariable ? "TMPDIR" : "";
  if (!fromVariable) length = GetTempPathW(MAX_PATH + 1, folder.data());
  // Trailing separators go, but three characters always stay so that a root such as "C:\" keeps
  // its backslash. Without it, "C:" would mean the current folder of that drive.
  folder.resize(length);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  return Narrow(folder);
}

}  // namespace platform
