#include "writer/writer.h"

namespace writer {

std::string SegmentEnd(std::string_view outputFormat, int32_t terminator) {
  const char t = static_cast<char>(terminator & 0xFF);
  if (outputFormat == "/W" || outputFormat == "/B" || outputFormat == "/BL")
    return std::string(1, t);
  if (outputFormat == "/U")
    return t == '\r' || t == '\n' ? std::string("\r\n") : std::string{t, '\r', '\n'};
  if (outputFormat == "/LS") return std::string{t, '\n'};
  if (outputFormat == "/M") return "\r\n";
  if (outputFormat == "/L") return "\n";
  return std::string();
}

}  // namespace writer
