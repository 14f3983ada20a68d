// Reading a transaction set back from the input and cutting it into
// segments, by the same rules as the scanner reads them.
#include <string>

#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"

namespace scanengine {

std::string ReadSetBytes(const char* fileName, const TransactionSetRecord& set) {
  std::string bytes;
  if (set.Offset < 0 || set.Length <= 0) return bytes;
  platform::ReadOnlyFile file;
  if (!file.Open(fileName, nullptr)) return bytes;
  bytes.resize(static_cast<size_t>(set.Length));
  int64_t got = file.ReadAt(static_cast<uint64_t>(set.Offset), bytes.data(), bytes.size());
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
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
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end) {
    // Outside a segment: everything up to a capital letter or digit is
    // skipped, terminators included.
    at = FindSegmentStart(at, end);
    if (at == end) break;
    if (*at == terminator) {  // an empty segment adds no element
      ++at;
      continue;
    }
    bool lineBreak = false;
    const char* payload = nullptr;
    const char* stop = nullptr;
    if (*at == 'B' && FindBinaryPayload(at, end, separator, terminator, &payload, &stop) ==
                          BinarySegment::Yes) {
      if (used == segments.size()) segments.emplace_back();
      std::string& text = segments[used++];
      text.clear();
      AppendWithoutBreaks(at, payload, text);
      text.append(payload, static_cast<size_t>(stop - payload));
      at = stop + 1;
      continue;
    }
    stop = FindSegmentEnd(at, end, terminator, &lineBreak);
    if (stop == end) break;  // an unterminated tail is dropped
    if (used == segments.size()) segments.emplace_back();
    std::string& text = segments[used++];
    const size_t length = static_cast<size_t>(stop - at);
    if (!lineBreak) {
      text.assign(at, length);
    } else {
      text.clear();
      AppendWithoutBreaks(at, stop, text);
    }
    at = stop + 1;
  }
  segments.resize(used);
  return 0;
}

}  // namespace scanengine
