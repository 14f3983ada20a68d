/*
 * Chooses the bytes that close a segment: the terminator alone, the terminator and a line end, or
 * a line end in its place.
 */
#include "writer/writer.h"

namespace writer {

std::string SegmentEnd(Layout layout, int32_t terminator) {
  const char t = static_cast<char>(terminator & 0xFF);
  switch (layout) {
    case Layout::Wrapped:
    case Layout::Blocked:
    case Layout::BlockedLf: return std::string(1, t);
    case Layout::Unwrapped:
      // A CR or LF terminator merges into the CR LF.
      return t == '\r' || t == '\n' ? std::string("\r\n") : std::string{t, '\r', '\n'};
    case Layout::UnwrappedLf: return std::string{t, '\n'};
    case Layout::CrLfOnly: return "\r\n";
    case Layout::LfOnly: return "\n";
  }
  return std::string();
}

}  // namespace writer
