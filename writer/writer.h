// The clean job: scans an X12 input, reports a failed scan with its position
// and the bytes around it, and writes every interchange again in the chosen
// layout, with the envelope trailers rebuilt from what the scan counted.
#ifndef SEGSWEEP_WRITER_WRITER_H_
#define SEGSWEEP_WRITER_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/output_file.h"

namespace writer {

// The caller's failure description holds at most this many characters.
inline constexpr size_t MaxDescription = 511;
// Temporary files of the blocked layouts begin with this prefix.
inline constexpr std::string_view TempFilePrefix = "SGW";
// Names of files hold at most this many characters.
inline constexpr size_t MaxFileName = 259;

// The bytes written after every segment of an interchange whose segment
// terminator has code `terminator`, for the upper-case `outputFormat`:
// "/W", "/B", "/BL": the terminator; "/U": terminator CR LF (CR LF alone
// when the terminator is CR or LF); "/LS": terminator LF; "/M": CR LF;
// "/L": LF. Any other option gives an empty text.
std::string SegmentEnd(std::string_view outputFormat, int32_t terminator);

// Reads the input bytes on both sides of `position`: *preceding gets the 48
// bytes before it, or "<start of file>" and all bytes before it when there
// are 48 or fewer; *following gets the 48 bytes from it on, or the bytes to
// the end followed by "<end of file>" when fewer remain. Bytes are raw. On a
// file failure prints "Error getting data for control segment error. Error
// Code " with the error number, a blank and its text, and leaves the piece
// not yet read as the caller passed it.
void GetErrorContext(const char* fileName, uint32_t position, std::string& preceding,
                     std::string& following);

// Creates a new empty file, owner-only, in the temporary folder (TMPDIR, else
// /tmp) whose name begins with the first three characters of `prefix`, and
// sets *name to its full name. Returns 0, or the system's error code when the
// file cannot be made (ENAMETOOLONG when its name would pass 259 characters).
int32_t MakeTempFileName(std::string_view prefix, std::string* name);

// Cuts the written file `tempName` into records of `recordLength` bytes,
// each followed by CR LF ("/B") or LF ("/BL"), into `output` (prepared, not
// yet opened; opened here for `input`, left for the caller to commit),
// named `outputName` in messages.
// Interchange i occupies the bytes from starts[i] to starts[i + 1] (the last
// one to the end of the file; element 0 is unused); each begins a new record
// and its last record is padded with blanks. Holds one bounded buffer
// whatever the record length. Deletes `tempName` in every case. Returns true
// on success; false with a description in *error when a read or write fails.
// Requires: recordLength > 0.
bool WriteBlockedOutput(const std::string& tempName, const std::string& outputName,
                        platform::OutputFile& output, const platform::FileEntry& input,
                        int32_t recordLength, std::string_view outputFormat,
                        const std::vector<int64_t>& starts, std::string* error);
// The same into the file `outputName`, replaced whole (platform::OutputFile)
// when everything was written, with the permission bits of a new file taken
// from `tempName`.
bool WriteBlockedOutput(const std::string& tempName, const std::string& outputName,
                        int32_t recordLength, std::string_view outputFormat,
                        const std::vector<int64_t>& starts, std::string* error);

// Files the caller has opened for a CleanFile job, used in place of opening
// the names, which are then only shown in the job's lines. Either may be
// null: that file is opened by its name. Both stay the caller's.
struct OpenedFiles {
  // The input, open but not mapped, e.g. by platform::SpoolStandardInput.
  platform::MappedFile* input = nullptr;
  // The output, prepared but not opened, e.g. by
  // platform::OutputFile::PrepareStandardOutput.
  platform::OutputFile* output = nullptr;
};

// Runs the clean job: scans `inputName` and, when the scan succeeds, writes
// its interchanges to `outputName` in `outputFormat` ("/W", "/U", "/LS", "/M",
// "/L", "/B" or "/BL"; the last two cut into records of
// `blockedRecordLength` bytes through a temporary file). Prints its progress
// and failures with StdOut. Returns the number of segments written, with
// `errorDescription` empty; or -1 with the failure's description (at most
// 511 characters) in `errorDescription`. The output appears whole or not at
// all (platform::OutputFile): a plain file keeps its old content, or stays
// absent, on every failure; a device or FIFO holds what was written so far.
// No temporary file is left behind. The input is never changed.
// Requires: the input exists, the names differ, the format is one of the
// seven, and blockedRecordLength > 0 for "/B" and "/BL".
int32_t CleanFile(const std::string& inputName, const std::string& outputName,
                  const std::string& outputFormat, std::string& errorDescription,
                  int32_t blockedRecordLength, const OpenedFiles* opened = nullptr);


}  // namespace writer

#endif  // SEGSWEEP_WRITER_WRITER_H_
