// Reading a transaction set back from the input and cutting it into
// segments, by the same rules as the scanner reads them.
#include <string>

#include "platform/read_only_file.h"
#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"

namespace scanengine {

std::string ReadSetBytes(const char* fileName, const TransactionSetRecord& set) {
  std::string bytes;
  if (set.Offset < 0 || set.Length <= 0) return bytes;
  platform::ReadOnlyFile file;
  if (!file.Open(fileName, nullptr)) return bytes;
  bytes.resize(static_cast<size_t>(set.Length));
  size_t got = 0;
  if (!file.ReadAt(static_cast<uint64_t>(set.Offset), bytes.data(), bytes.size(), &got)) got = 0;
  bytes.resize(got);
  return bytes;
}

int32_t GetTransactionSegments(const char* fileName, const InterchangeRecord& interchange,
                               const TransactionSetRecord& set, SegmentList& segments) {
  const std::string bytes = ReadSetBytes(fileName, set);
  if (bytes.empty()) return -1;
  const char terminator = static_cast<char>(interchange.SegmentTerminator & 0xFF);
  const char separator = interchange.IsaSegment[3];
  if (bytes.find(terminator) == std::string::npos) return -1;

  // Elements are overwritten in place so that their storage is reused from
  // one set to the next.
  if (segments.empty()) segments.emplace_back();
  segments[0].clear();
  size_t used = 1;
  bool fresh = true;  // the next piece begins a segment
  WalkSegments(
      bytes.data(), bytes.data() + bytes.size(), terminator, separator,
      [&](const char* piece, size_t length) {
        if (fresh) {
          if (used == segments.size()) segments.emplace_back();
          segments[used].clear();
          fresh = false;
        }
        segments[used].append(piece, length);
      },
      [&] {
        ++used;
        fresh = true;
      });
  segments.resize(used);
  return 0;
}

}  // namespace scanengine
