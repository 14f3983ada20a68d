// Rebuilding TA1, GS, GE and IEA segments from the scan records, so the
// trailers always agree with what the scan counted.
#include <string_view>

#include "common/text_format.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_internal.h"

namespace scanengine {
namespace {

// Reads the field over its whole width, with no search for a zero byte. Blanks go at both ends, an
// all-blank field gives an empty view, and the result points into the record, so it must not
// outlive it.
std::string_view Trimmed(const char* field, size_t width) {
  std::string_view text(field, width);
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string_view();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Joins the segment ID and its elements with the interchange's separator.
std::string Join(const InterchangeRecord& interchange, std::string_view id,
                 std::initializer_list<std::string_view> elements) {
  const char separator = interchange.IsaSegment[3];
  std::string text(id);
  for (std::string_view element : elements) {
    // An empty element still gets its separator, so later elements keep their positions and two
    // empty ones at the end leave "**".
    text += separator;
    text += element;
  }
  return text;
}

template <size_t N>
std::string_view Stored(const char (&field)[N]) {
  return TerminatedText(field, N);
}

}  // namespace

// The date alone keeps its padding: 2101 in the six-byte field goes out as "2101" and two blanks.
std::string BuildTa1Segment(const InterchangeRecord& interchange, const Ta1Record& ta1) {
  return Join(interchange, "TA1",
              {Trimmed(ta1.ControlNumber, sizeof ta1.ControlNumber),
               std::string_view(ta1.Date, sizeof ta1.Date), Trimmed(ta1.Time, sizeof ta1.Time),
               Trimmed(ta1.AckCode, sizeof ta1.AckCode),
               Trimmed(ta1.NoteCode, sizeof ta1.NoteCode)});
}

std::string BuildGsSegment(const InterchangeRecord& interchange, const GroupRecord& group) {
  // The record holds GS06 as a number, so its original text is not restored: 000000123 comes out
  // as 123.
  const std::string controlNumber = common::DecimalText(group.ControlNumber);
  return Join(interchange, "GS",
              {Stored(group.FunctionalId), Stored(group.SenderCode),
               Stored(group.ReceiverCode), Stored(group.Date), Stored(group.Time),
               controlNumber, Stored(group.AgencyCode), Stored(group.Version)});
}

std::string BuildGeSegment(const InterchangeRecord& interchange, const GroupRecord& group) {
  // SetCount rose by one at each SE; the GE01 of the input sits in GeSetCount and plays no part
  // here.
  return Join(interchange, "GE",
              {common::DecimalText(group.SetCount), common::DecimalText(group.ControlNumber)});
}

std::string BuildIeaSegment(const InterchangeRecord& interchange) {
  // ISA13 is copied with its blanks, since the nine characters at offset 90 are not trimmed.
  return Join(interchange, "IEA",
              {common::DecimalText(interchange.GroupCount),
               std::string_view(interchange.IsaSegment + 90, 9)});
}

}  // namespace scanengine
