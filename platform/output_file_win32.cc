// Windows implementation of the job's output file: a temporary file beside
// the output, flushed and then put in its place, ReplaceFileW over an
// existing output (which keeps its attributes and ACL) and MoveFileExW with
// write-through for a new one.
#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/win32_io.h"

namespace platform {
namespace {

// Between the output's name and the random part of its temporary name.
constexpr const wchar_t* OutputTempMarker = L".SGW";
// Counted in UTF-16 units, like the wide strings it is compared with. It limits both the output's
// own name and the temporary name built from it.
constexpr size_t MaxNameInFolder = 255;
// Read permission without any write bit. On Windows mode_ holds either this or 0, so it serves as
// a plain read-only flag.
constexpr uint32_t ReadOnlyMode = 0444;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The final path of the file that `handle` holds, as users write it.
std::wstring FinalPath(HANDLE handle) {
  // Room for the longest path Windows handles. If the result does not fit, the call returns the
  // size it needs instead of the length written, so a length at or above the buffer size counts as
  // failure and gives an empty path.
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(handle, path.data(),
                                                 static_cast<DWORD>(path.size()), 0);
  if (length == 0 || length >= path.size()) return std::wstring();
  path.resize(length);
  // The UNC prefix must be tested first, because the shorter one below matches it too.
  // "\\?\UNC\server\share\f" loses 8 characters and gets two backslashes back, giving
  // "\\server\share\f"; "\\?\C:\f" becomes "C:\f".
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// Where `path` splits into its folder (with its final separator, or a
// drive's ":"; empty for the current folder) and its name.
size_t NameStart(const std::wstring& path) {
  // Walks back from the end to the character after the last separator or colon: "C:\out\a.bin"
  // gives 7, "C:a.bin" gives 2 and "a.bin" gives 0. A path that ends in a separator gives its own
  // size, so its name is empty.
  size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1]) && path[start - 1] != L':') --start;
  return start;
}

// True for a name that the system takes for a device rather than a file:
// "\\.\..." and the names DOS reserved (NUL, CON, COM1, "nul.txt", ...).
bool IsDeviceName(const std::wstring& name) {
  if (name.starts_with(L"\\\\.\\")) return true;
  const size_t start = NameStart(name);
  // The search for the dot starts at the name, so dots in folder names do not count:
  // "C:\d.x\nul.txt" yields "nul". Without a dot the count is huge and substr stops at the end of
  // the string.
  std::wstring base = name.substr(start, name.find(L'.', start) - start);
  for (wchar_t& c : base) c = static_cast<wchar_t>(towupper(c));
  static const wchar_t* const kDevices[] = {L"NUL", L"CON", L"PRN", L"AUX", L"CONIN$",
                                            L"CONOUT$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return true;
  // Exactly one digit from 1 to 9 may follow: "com1.txt" is a device, while "COM0" and "COM10" are
  // ordinary names.
  return base.size() == 4 && (base.starts_with(L"COM") || base.starts_with(L"LPT")) &&
         base[3] >= L'1' && base[3] <= L'9';
}

char RandomCharacter(unsigned value) {
  static const char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The array's size includes its terminating zero, hence the minus one: 62 characters remain, and
  // a value of 63 picks index 1, "B".
  return kCharacters[value % (sizeof kCharacters - 1)];
}

// Marks the open temporary file for deletion when it is closed (true), or
// takes the mark back (false): a job that is killed leaves no temporary file.
bool DeleteWhenClosed(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

}  // namespace

// Windows keeps nothing of an existing output beyond its read-only mode.
struct OutputFile::KeptAttributes {};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { Reset(); }

void OutputFile::ResetSystemState() { kept_.reset(); }

void OutputFile::Prepare(const char* name) {
  Reset();
  name_ = name;
  kind_ = Kind::Unusable;
  const std::wstring wide = Wide(name);
  FileEntry standardOutput;
  const bool haveStandardOutput = LookupStandardStream(StandardStream::Output, &standardOutput);
  if (IsDeviceName(wide)) {
    FileEntry entry;
    if (LookupFile(name, &entry)) found_ = entry.identity;
    foundKind_ = Found::OtherFile;
    PrepareInPlace(false, FileHandle());
    return;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD failure = GetLastError();
    if (failure == ERROR_FILE_NOT_FOUND) {
      PrepareReplaced(name);
      return;
    }
    deferredError_ = ErrorOf(failure);
    return;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    FileEntry entry;
    if (LookupFile(name, &entry)) found_ = entry.identity;
    foundKind_ = Found::Folder;
    deferredError_ = ErrorOf(ERROR_ACCESS_DENIED);
    return;
  }
  // Opened without access, only to see which file the name leads to; a
  // symbolic link is followed here, once.
  HANDLE handle = CreateFileW(wide.c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    deferredError_ = ErrorOf(GetLastError());
    return;
  }
  FileEntry entry;
  const bool described = FillEntry(handle, &entry);
  const std::wstring finalPath =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? FinalPath(handle) : wide;
  CloseHandle(handle);
  if (!described) {
    deferredError_ = ErrorOf(GetLastError());
    return;
  }
  found_ = entry.identity;
  sameAsStandardOutput_ = haveStandardOutput && SameFile(standardOutput.identity, found_);
  if (!entry.isRegular) {
    foundKind_ = Found::OtherFile;
    PrepareInPlace(false, FileHandle());
    return;
  }
  foundKind_ = Found::PlainFile;
  PrepareReplaced(Narrow(finalPath.empty() ? wide : finalPath));
}

void OutputFile::PrepareInPlace(bool, FileHandle) { kind_ = Kind::InPlace; }

void OutputFile::PrepareReplaced(const std::string& path) {
  // Made absolute once: a later change of the current folder cannot move
  // the output, and ReplaceFileW takes full paths.
  std::wstring wide(32768, L'\0');
  const DWORD length = GetFullPathNameW(Wide(path).c_str(), static_cast<DWORD>(wide.size()),
                                        wide.data(), nullptr);
  if (length == 0 || length >= wide.size()) {
    deferredError_ = ErrorOf(length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  wide.resize(length);
  const size_t slash = NameStart(wide);
  const std::wstring folder = wide.substr(0, slash);
  const std::wstring base = wide.substr(slash);
  if (base.empty() || base == L"." || base == L"..") {
    deferredError_ = ErrorOf(ERROR_ACCESS_DENIED);
    return;
  }
  if (base.size() > MaxNameInFolder) {
    deferredError_ = ErrorOf(ERROR_FILENAME_EXCED_RANGE);
    return;
  }
  const DWORD folderAttributes = GetFileAttributesW(folder.empty() ? L"." : folder.c_str());
  if (folderAttributes == INVALID_FILE_ATTRIBUTES ||
      (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    deferredError_ = ErrorOf(ERROR_PATH_NOT_FOUND);
    return;
  }
  base_ = Narrow(wide);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  existing_ = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (existing_ && (attributes & FILE_ATTRIBUTE_READONLY)) mode_ = ReadOnlyMode;
  kind_ = Kind::Replaced;
}

void OutputFile::PrepareStandardOutput() {
  Reset();
  name_.assign(1, '-');
  sameAsStandardOutput_ = true;
  kind_ = Kind::StandardOutput;
  FileEntry entry;
  if (LookupStandardStream(StandardStream::Output, &entry)) found_ = entry.identity;
  if (!ClosedStreamReason(StandardStream::Output).empty() ||
      StandardHandle(StandardStream::Output) == INVALID_HANDLE_VALUE) {
    kind_ = Kind::Unusable;
    deferredError_ = ErrorOf(ERROR_INVALID_HANDLE);
  }
}

bool OutputFile::Usable(SystemError* reason) const {
  auto refused = [reason](const SystemError& failure) {
    if (reason != nullptr) *reason = failure;
    return false;
  };
  if (kind_ == Kind::StandardOutput) return true;
  switch (foundKind_) {
    case Found::PlainFile:
      if (kind_ == Kind::Unusable) return refused(deferredError_);
      // A read-only file is not replaced: the replace would get around it.
      if (kind_ == Kind::Replaced && existing_ && mode_ == ReadOnlyMode)
        return refused(ErrorOf(ERROR_ACCESS_DENIED));
      return true;
    case Found::Folder: return refused(ErrorOf(ERROR_ACCESS_DENIED));
    case Found::Fifo:
    case Found::Socket:
    case Found::OtherFile: {
      HANDLE handle = CreateFileW(Wide(name_).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) return refused(ErrorOf(GetLastError()));
      CloseHandle(handle);
      return true;
    }
    case Found::Nothing: break;
  }
  if (kind_ == Kind::None) return refused(ErrorOf(ERROR_INVALID_HANDLE));
  if (kind_ == Kind::Unusable) return refused(deferredError_);
  return true;
}

bool OutputFile::SameTarget(const OutputFile& other) const {
  if (found_.Known() || other.found_.Known()) return SameFile(found_, other.found_);
  // Names of files not made yet: the full paths, compared as the system
  // compares names, without regard to case.
  return kind_ == Kind::Replaced && other.kind_ == Kind::Replaced &&
         CompareStringOrdinal(Wide(base_).c_str(), -1, Wide(other.base_).c_str(), -1, TRUE) ==
             CSTR_EQUAL;
}

bool OutputFile::Open(const FileEntry& input, SystemError* error) {
  if (int signal = InterruptSignal(); signal != 0 && !throughSignals_) {
    *error = InterruptionError(signal);
    return false;
  }
  switch (kind_) {
    case Kind::None: return Fail(ErrorOf(ERROR_INVALID_HANDLE), error);
    case Kind::Unusable: return Fail(deferredError_, error);
    case Kind::StandardOutput: return OpenStandardOutput(input, error);
    case Kind::InPlace: return OpenInPlace(input, error);
    case Kind::Replaced: return OpenReplaced(input, error);
  }
  return Fail(ErrorOf(ERROR_INVALID_HANDLE), error);
}

bool OutputFile::OpenStandardOutput(const FileEntry& input, SystemError* error) {
  HANDLE handle = StandardHandle(StandardStream::Output);
  FileEntry entry;
  if (handle == INVALID_HANDLE_VALUE || !FillEntry(handle, &entry))
    return Fail(ErrorOf(ERROR_INVALID_HANDLE), error);
  if (SameFile(entry.identity, input.identity)) {
    *error = SystemError{0, "it is the input file"};
    return false;
  }
  file_ = HandleOf(handle);
  return true;
}

bool OutputFile::OpenInPlace(const FileEntry& input, SystemError* error) {
  HANDLE handle = CreateFileW(Wide(name_).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(ErrorOf(GetLastError()), error);
  file_ = HandleOf(handle);
  FileEntry entry;
  if (!FillEntry(handle, &entry)) return Fail(ErrorOf(GetLastError()), error);
  if (SameFile(entry.identity, input.identity))
    return Fail(SystemError{0, "it is the input file"}, error);
  if (found_.Known() && !SameFile(entry.identity, found_))
    return Fail(SystemError{0, "another file took its name during the job"}, error);
  return true;
}

bool OutputFile::OpenReplaced(const FileEntry&, SystemError* error) {
  // A read-only output is not replaced: the replace would get around it.
  if (existing_ && mode_ == ReadOnlyMode) return Fail(ErrorOf(ERROR_ACCESS_DENIED), error);
  const std::wstring target = Wide(base_);
  const size_t start = NameStart(target);
  const std::wstring prefix = target.substr(0, start) + L"." +
                              target.substr(start, MaxNameInFolder - 1 - 4 - 6) +
                              OutputTempMarker;
  std::random_device random;
  DWORD failure = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && failure == ERROR_FILE_EXISTS; ++attempt) {
    std::wstring name = prefix;
    for (int i = 0; i < 6; ++i) name += static_cast<wchar_t>(RandomCharacter(random()));
    // Held without sharing until it is complete: no other process can open
    // it meanwhile.
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file_ = HandleOf(handle);
      tempBase_ = Narrow(name);
      DeleteWhenClosed(handle, true);
      return true;
    }
    failure = GetLastError();
  }
  return Fail(ErrorOf(failure), error);
}

bool OutputFile::FinishInPlace(SystemError* error) {
  HANDLE handle = Handle(std::exchange(file_, FileHandle()));
  finished_ = committed_ = true;
  if (kind_ == Kind::StandardOutput) return true;
  if (!CloseHandle(handle)) {
    *error = ErrorOf(GetLastError());
    return false;
  }
  return true;
}

bool OutputFile::KeepOldAttributes(uint32_t*, SystemError*) {
  // ReplaceFileW gives the new file the old one's attributes, ACL and
  // streams itself.
  return true;
}

bool OutputFile::FlushTogether(const std::vector<OutputFile*>&, SystemError*) {
  // Finish flushed each file already: Windows has no flush of a whole file
  // system that an unprivileged process may ask for.
  return true;
}

bool OutputFile::Finish(SystemError* error, Finishing) {
  if (!file_.IsOpen()) {
    *error = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  if (kind_ != Kind::Replaced) return FinishInPlace(error);
  auto stopped = [&] {
    const int signal = throughSignals_ ? 0 : InterruptSignal();
    return signal != 0 && Fail(InterruptionError(signal), error);
  };
  if (stopped()) return false;
  HANDLE handle = Handle(file_);
  if (flushed_ && !FlushFileBuffers(handle)) return Fail(ErrorOf(GetLastError()), error);
  if (!DeleteWhenClosed(handle, false)) return Fail(ErrorOf(GetLastError()), error);
  file_ = FileHandle();
  if (!CloseHandle(handle)) return Fail(ErrorOf(GetLastError()), error);
  if (stopped()) return false;
  finished_ = true;
  return true;
}

bool OutputFile::Publish(SystemError* error) {
  if (committed_) return true;
  if (!finished_) {
    *error = ErrorOf(ERROR_INVALID_HANDLE);
    return false;
  }
  const std::wstring target = Wide(base_);
  const std::wstring temp = Wide(tempBase_);
  bool moved = false;
  if (existing_) {
    moved = ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr) != 0;
    // An old output that went away meanwhile is made anew.
    if (!moved && GetLastError() != ERROR_FILE_NOT_FOUND)
      return Fail(ErrorOf(GetLastError()), error);
  }
  if (!moved && !MoveFileExW(temp.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail(ErrorOf(GetLastError()), error);
  tempBase_.clear();
  committed_ = true;
  return true;
}

bool OutputFile::WriteAllBytes(std::string_view bytes, SystemError* error) {
  if (WriteAll(Handle(file_), bytes)) return true;
  const DWORD failure = GetLastError();
  readerGone_ = ReaderWentAway(failure);
  return Fail(ErrorOf(failure), error);
}

bool OutputFile::WriteWhole(std::string_view bytes, SystemError* error) {
  throughSignals_ = true;
  FileEntry none{};
  none.permissions = 0666;
  const bool written = Open(none, error) && WriteAllBytes(bytes, error) && Commit(error);
  throughSignals_ = false;
  return written;
}

namespace {

// Opens the plain file `path` with `access`, a reparse point (a symbolic
// link, a junction) planted there not followed; INVALID_HANDLE_VALUE with
// the reason in *error when it cannot, or when it is no disk file or not
// the file `found` (when known).
HANDLE OpenLogFile(const std::wstring& path, DWORD access, DWORD disposition,
                   const FileIdentity& found, SystemError* error) {
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = ErrorOf(GetLastError());
    return handle;
  }
  FileEntry entry;
  if (!FillEntry(handle, &entry) || !entry.isRegular ||
      (found.Known() && !SameFile(entry.identity, found))) {
    CloseHandle(handle);
    *error = SystemError{0, "another file took its name during the job"};
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

}  // namespace

bool OutputFile::EmptyInPlace(SystemError* error) const {
  if (kind_ != Kind::Replaced || !existing_) return true;
  SystemError reason;
  HANDLE handle = OpenLogFile(Wide(base_), GENERIC_WRITE, OPEN_EXISTING, found_, &reason);
  if (handle == INVALID_HANDLE_VALUE) return true;
  const bool emptied = SetEndOfFile(handle) != 0;
  const DWORD failure = GetLastError();
  CloseHandle(handle);
  if (!emptied) *error = ErrorOf(failure);
  return emptied;
}

bool OutputFile::Append(std::string_view bytes, SystemError* error) const {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool own = true;
  switch (kind_) {
    case Kind::None: *error = ErrorOf(ERROR_INVALID_HANDLE); return false;
    case Kind::Unusable: *error = deferredError_; return false;
    case Kind::StandardOutput:
      handle = StandardHandle(StandardStream::Output);
      own = false;
      break;
    case Kind::InPlace:
      handle = CreateFileW(Wide(name_).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) *error = ErrorOf(GetLastError());
      break;
    case Kind::Replaced:
      // Append access alone: every write goes to the end of the file as it
      // is then, so that what several processes append never interleaves.
      handle = OpenLogFile(Wide(base_), FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, found_, error);
      break;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool written = WriteAll(handle, bytes);
  const DWORD writeError = GetLastError();
  const bool closed = !own || CloseHandle(handle) != 0;
  if (!written || !closed) *error = ErrorOf(!written ? writeError : GetLastError());
  return written && closed;
}

void OutputFile::Discard() {
  if (committed_) return;
  finished_ = false;
  if (file_.IsOpen() && kind_ != Kind::StandardOutput) CloseHandle(Handle(file_));
  file_ = FileHandle();
  if (!tempBase_.empty()) DeleteFileW(Wide(tempBase_).c_str());
  tempBase_.clear();
}

}  // namespace platform
