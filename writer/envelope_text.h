// The texts of envelope segments as the streaming pass writes them and the
// report compares them: a header read back from the input, and the GE
// rebuilt from its group.
#ifndef SEGSWEEP_WRITER_ENVELOPE_TEXT_H_
#define SEGSWEEP_WRITER_ENVELOPE_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "scanengine/segment_search.h"

namespace writer {

// The segment (a TA1 or GS header) at `offset` of `input` as the input
// holds it, line breaks left out, without its terminator; empty when the
// bytes hold no terminator after it.
inline std::string HeaderText(std::string_view input, int64_t offset, char terminator) {
  std::string text;
  if (offset < 0 || static_cast<uint64_t>(offset) >= input.size()) return text;
  const char* at = input.data() + offset;
  const char* const end = input.data() + input.size();
  bool lineBreak = false;
  const char* stop = scanengine::FindSegmentEnd(at, end, terminator, &lineBreak);
  if (stop != end) scanengine::AppendWithoutBreaks(at, stop, text);
  return text;
}

// Element `n` (from 1) of `segment`, whose elements are separated by
// `separator`; empty when it has fewer.
inline std::string_view ElementText(std::string_view segment, char separator, int n) {
  size_t at = 0;
  for (int element = 0; element < n; ++element) {
    at = segment.find(separator, at);
    if (at == std::string_view::npos) return std::string_view();
    ++at;
  }
  return segment.substr(at, segment.find(separator, at) - at);
}

// The GE of a group of `setCount` sets whose GS is `gs`: GE01 counted,
// GE02 the GS06 text as the GS holds it.
inline std::string RebuiltGe(std::string_view gs, int32_t setCount, char separator) {
  std::string ge = "GE";
  ge += separator;
  ge += common::DecimalText(setCount);
  ge += separator;
  ge += ElementText(gs, separator, 6);
  return ge;
}

}  // namespace writer

#endif  // SEGSWEEP_WRITER_ENVELOPE_TEXT_H_
