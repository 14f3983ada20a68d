// The blocked layouts: the written interchanges are cut into fixed-length,
// blank-padded records, each interchange starting a new record.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text_format.h"
#include "platform/platform.h"
#include "writer/writer.h"

namespace writer {
namespace {

// Reading the temporary file in pieces of this size keeps memory use independent of the file's
// size and the record length.
constexpr size_t CopyChunk = 1 << 20;
constexpr size_t BlankChunk = 1 << 16;

// Gathers records before they go to the writer: short records would
// otherwise cost two writer calls each, one for the data and one for the
// record end. Pieces too large to gather are passed on as they are.
class RecordBuffer {
 public:
  explicit RecordBuffer(platform::BufferedWriter& out) : out_(out), bytes_(Capacity) {}

  // A piece that fits the free space is copied. Otherwise the gathered bytes go out first, which
  // keeps the byte order: with 40000 bytes gathered, a piece of 30000 drains the buffer and is
  // then copied, while one of 40000, over half the capacity, goes straight to the writer.
  void Put(std::string_view piece) {
    if (piece.size() > Capacity - used_) {
      Drain();
      if (piece.size() > Capacity / 2) {
        out_.Write(piece);
        return;
      }
    }
    std::memcpy(bytes_.data() + used_, piece.data(), piece.size());
    used_ += piece.size();
  }

  void Drain() {
    if (used_ > 0) out_.Write(std::string_view(bytes_.data(), used_));
    used_ = 0;
  }

 private:
  static constexpr size_t Capacity = 1 << 16;
  platform::BufferedWriter& out_;
  std::vector<char> bytes_;
  size_t used_ = 0;
};

}  // namespace

// Returns 0 or an errno value and sets *name only on success. At most three characters of the
// prefix are used.
int32_t MakeTempFileName(std::string_view prefix, std::string* name) {
  std::string made;
  int errorCode = 0;
  if (!platform::CreateTempFile(platform::TempFolder(), prefix.substr(0, 3), &made,
                                &errorCode))
    return errorCode;
  // The file exists by now, so a name over the limit means deleting it before the failure is
  // returned.
  if (made.size() > MaxFileName) {
    platform::DeleteFile(made.c_str(), nullptr);
    return ENAMETOOLONG;
  }
  *name = made;
  return 0;
}

// `starts` counts from 1: entry 0 is not read, and interchange i runs from starts[i] to starts[i +
// 1], the last one to the end of the file. With {0, 0, 230} and 370 bytes that gives 0 to 230 and
// 230 to 370. recordLength must be at least 1, since a length of 0 would never use up a chunk. The
// temporary file is deleted on success and on failure.
bool WriteBlockedOutput(const std::string& tempName, const std::string& outputName,
                        platform::OutputFile& output, const platform::FileEntry& input,
                        int32_t recordLength, std::string_view outputFormat,
                        const std::vector<int64_t>& starts, std::string* error) {
  const std::string_view recordEnd = outputFormat == "/BL" ? "\n" : "\r\n";
  const uint64_t n = static_cast<uint64_t>(recordLength);
  platform::ReadOnlyFile in;
  platform::BufferedWriter out;
  int errorCode = 0;
  uint64_t size = 0;
  std::string reason;
  bool ok = true;
  if (!in.Open(tempName.c_str(), &errorCode) || !in.Size(&size, &errorCode)) {
    *error = common::FormatMask("Cannot read temporary file '&': &",
                                {tempName, platform::ErrorText(errorCode)});
    ok = false;
  } else if (!out.Create(&output, input, &reason)) {
    *error = common::FormatMask("Cannot create output file '&': &", {outputName, reason});
    ok = false;
  }

  std::string chunk;
  const std::string blanks(BlankChunk, ' ');
  RecordBuffer records(out);
  const size_t last = starts.empty() ? 0 : starts.size() - 1;
  for (size_t i = 1; ok && i <= last; ++i) {
    const uint64_t begin = static_cast<uint64_t>(starts[i]);
    const uint64_t end = i < last ? static_cast<uint64_t>(starts[i + 1]) : size;
    // Begins at 0 for each interchange but is kept across chunks, since a record may start in one
    // chunk and end in the next.
    uint64_t filled = 0;  // bytes in the current record
    for (uint64_t at = begin; ok && out.Healthy() && at < end;) {
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(CopyChunk, end - at)));
      int64_t got = in.ReadAt(at, chunk.data(), chunk.size(), &errorCode);
      if (got != static_cast<int64_t>(chunk.size())) {
        *error = common::FormatMask("Cannot read temporary file '&': &",
                                    {tempName, platform::ErrorText(got < 0 ? errorCode : EIO)});
        ok = false;
        break;
      }
      at += chunk.size();
      std::string_view rest(chunk);
      while (!rest.empty()) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(n - filled, rest.size()));
        records.Put(rest.substr(0, take));
        rest.remove_prefix(take);
        filled += take;
        if (filled == n) {
          records.Put(recordEnd);
          filled = 0;
        }
      }
    }
    // A record filled exactly already has its record end: 250 bytes at length 50 give five records
    // and no blank sixth.
    if (ok && out.Healthy() && filled > 0) {
      for (uint64_t pad = n - filled; pad > 0;) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(pad, blanks.size()));
        records.Put(std::string_view(blanks.data(), take));
        pad -= take;
      }
      records.Put(recordEnd);
    }
  }
  // Has to come before Close, or the records still gathered here would be missing from the file.
  records.Drain();

  // The loops above stop on an unhealthy writer without setting an error, so a failed write is
  // described here. An earlier read failure keeps its own message.
  if (out.IsOpen() && !out.Close(&reason) && ok) {
    *error = common::FormatMask("Cannot write output file '&': &", {outputName, reason});
    ok = false;
  }
  in.Close();
  platform::DeleteFile(tempName.c_str(), nullptr);
  return ok;
}

bool WriteBlockedOutput(const std::string& tempName, const std::string& outputName,
                        int32_t recordLength, std::string_view outputFormat,
                        const std::vector<int64_t>& starts, std::string* error) {
  platform::OutputFile output;
  output.Prepare(outputName.c_str());
  platform::FileEntry input{};
  platform::LookupFile(tempName.c_str(), &input);
  std::string reason;
  if (!WriteBlockedOutput(tempName, outputName, output, input, recordLength, outputFormat,
                          starts, error))
    return false;
  // Reached only when every record was written and the output closed without error.
  if (output.Commit(&reason)) return true;
  *error = common::FormatMask("Cannot write output file '&': &", {outputName, reason});
  return false;
}

}  // namespace writer
