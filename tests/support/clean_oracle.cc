#include "tests/support/clean_oracle.h"

#include <algorithm>

#include "tests/support/test_support.h"

namespace testsupport {
namespace {

using scanengine::GroupRecord;
using scanengine::InterchangeRecord;
using scanengine::TransactionSetRecord;

// The segment at `offset` up to the next `terminator`, CR and LF left out.
std::string HeaderAt(std::string_view bytes, int64_t offset, char terminator) {
  // A terminator that is itself CR or LF ends the loop before the filter sees it; with no
  // terminator left, the text runs to the end of the bytes.
  std::string text;
  for (size_t at = static_cast<size_t>(offset); at < bytes.size() && bytes[at] != terminator;
       ++at)
    if (bytes[at] != '\r' && bytes[at] != '\n') text += bytes[at];
  return text;
}

// GS06 as the GS holds it: the seventh piece between separators.
std::string ControlNumber(const std::string& gs, char separator) {
  size_t from = 0;
  // Steps past six separators: in GS*PO*A*B*C*D*7*X the search ends on the 7.
  for (int k = 0; k < 6; ++k) {
    from = gs.find(separator, from);
    if (from == std::string::npos) return std::string();
    ++from;
  }
  // Without a seventh separator, find gives npos and substr takes the rest.
  return gs.substr(from, gs.find(separator, from) - from);
}

}  // namespace

std::string OracleSegmentEnd(std::string_view option, int32_t terminator) {
  const char c = static_cast<char>(terminator);
  // A CR or LF terminator is replaced by the line break, not doubled: '~' gives ~ CR LF, LF gives
  // CR LF.
  if (option == "/U") return c == '\r' || c == '\n' ? "\r\n" : std::string{c, '\r', '\n'};
  if (option == "/LS") return std::string{c, '\n'};
  if (option == "/M") return "\r\n";
  if (option == "/L") return "\n";
  return std::string(1, c);
}

// The size check makes text[3] readable, so a bare "BIN" does not count.
bool IsBinarySegment(std::string_view text, char separator) {
  return text.size() > 3 && (text.substr(0, 3) == "BIN" || text.substr(0, 3) == "BDS") &&
         text[3] == separator;
}

bool OracleInterchanges(std::string_view bytes, const scanengine::ScanRecords& records,
                        const OracleSetSegments& sets, std::vector<OracleInterchange>* out,
                        std::string* why) {
  // On failure this keeps what was built so far, the last interchange unfinished.
  out->clear();
  // Entry 0 is skipped, so a single entry yields no interchanges and still succeeds.
  for (size_t i = 1; i < records.interchanges.size(); ++i) {
    const InterchangeRecord& record = records.interchanges[i];
    OracleInterchange& interchange = out->emplace_back();
    interchange.terminator = record.SegmentTerminator;
    const char terminator = static_cast<char>(record.SegmentTerminator);
    const char separator = record.IsaSegment[3];
    std::vector<std::string>& put = interchange.segments;
    put.emplace_back(record.IsaSegment, sizeof record.IsaSegment);
    for (int32_t t = 0; t < record.Ta1Count; ++t)
      put.push_back(HeaderAt(
          bytes, records.notes.ta1Offsets[static_cast<size_t>(record.FirstTa1 + t)], terminator));
    for (int32_t g = 0; g < record.GroupCount; ++g) {
      const GroupRecord& group = records.groups[static_cast<size_t>(record.FirstGroup + g)];
      const std::string gs = HeaderAt(bytes, group.Offset, terminator);
      put.push_back(gs);
      for (int32_t s = 0; s < group.SetCount; ++s) {
        const TransactionSetRecord& set = records.sets[static_cast<size_t>(group.FirstSet + s)];
        std::vector<std::string> segments;
        if (!sets(record, set, &segments)) {
          *why = "set at offset " + std::to_string(set.Offset) + " does not read back";
          return false;
        }
        if (static_cast<int64_t>(segments.size()) != set.SegmentCount) {
          *why = "set at offset " + std::to_string(set.Offset) + " reads back as " +
                 std::to_string(segments.size()) + " segments, scanned as " +
                 std::to_string(set.SegmentCount);
          return false;
        }
        for (const std::string& text : segments) {
          // Binary data may hold the terminator, CR or LF, so only other segments are searched for
          // them.
          if (text.empty() ||
              (!IsBinarySegment(text, separator) &&
               (text.find(terminator) != std::string::npos ||
                text.find_first_of("\r\n") != std::string::npos))) {
            *why = "set at offset " + std::to_string(set.Offset) + " holds a broken segment";
            return false;
          }
          put.push_back(text);
        }
      }
      // Trailers are rebuilt from the scanned counts, not copied: two sets under control number 7
      // give GE*2*7.
      put.push_back("GE" + std::string(1, separator) + std::to_string(group.SetCount) +
                    separator + ControlNumber(gs, separator));
    }
    // The nine bytes at offset 90 are ISA13, kept with its leading zeros.
    put.push_back("IEA" + std::string(1, separator) + std::to_string(record.GroupCount) +
                  separator + std::string(record.IsaSegment + 90, 9));
  }
  return true;
}

std::string OracleBytes(const std::vector<OracleInterchange>& interchanges,
                        std::string_view option, std::vector<size_t>* starts) {
  std::string out;
  starts->clear();
  for (const OracleInterchange& interchange : interchanges) {
    // Taken before the first segment is added: interchanges of 300 and 200 bytes give starts 0 and
    // 300.
    starts->push_back(out.size());
    const std::string end = OracleSegmentEnd(option, interchange.terminator);
    for (const std::string& text : interchange.segments) {
      out += text;
      out += end;
    }
  }
  return out;
}

std::string OracleBlocked(std::string_view stream, const std::vector<size_t>& starts, size_t n,
                          std::string_view recordEnd) {
  std::string out;
  for (size_t i = 0; i < starts.size(); ++i) {
    // Each interchange is blocked by itself, so no record spans two; the last one runs to the end
    // of the stream.
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
    out += BlockedRecords(stream.substr(starts[i], end - starts[i]), n, recordEnd);
  }
  return out;
}

std::string OraclePositionLine(std::string_view bytes, uint64_t offset) {
  // Lines by LF where one lies before the offset or in the 64 KiB from it.
  const uint64_t lookedAt = std::min<uint64_t>(bytes.size(), offset + (uint64_t{64} << 10));
  const char lineEnd = bytes.substr(0, lookedAt).find('\n') == std::string_view::npos ? '\r' : '\n';
  uint64_t line = 1;
  uint64_t column = 1;
  for (size_t at = 0; at < offset && at < bytes.size(); ++at) {
    if (bytes[at] == lineEnd) {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "At line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace testsupport
