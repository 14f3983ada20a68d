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

// The GE of a group of `setCount` sets whose GS is `gs`: GE01 counted,
// GE02 the GS06 text as the GS holds it.
inline std::string RebuiltGe(std::string_view gs, int32_t setCount, char separator) {
  size_t at = 0;
  std::string_view gs06;
  for (int element = 0; element < 6 && at != std::string_view::npos; ++element) {
    at = gs.find(separator, at);
    if (at != std::string_view::npos) ++at;
  }
  if (at != std::string_view::npos) gs06 = gs.substr(at, gs.find(separator, at) - at);
  std::string ge = "GE";
  ge += separator;
  ge += common::DecimalText(setCount);
  ge += separator;
  ge += gs06;
  return ge;
}

}  // namespace writer

#endif  // SEGSWEEP_WRITER_ENVELOPE_TEXT_H_
