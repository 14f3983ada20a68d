// Escaping of console text and the console's stream, shared by every
// system.
#include "platform/console_text.h"

#include <atomic>

#include "platform/console.h"

namespace platform {
namespace {

// Where the lines go; read at every line, from any thread.
std::atomic<bool> toStandardError{false};

void AppendEscaped(std::string* text, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    *text += "\\x";
    *text += kHex[c >> 4];
    *text += kHex[c & 15];
  }
}

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 when
// there is none.
size_t Utf8Length(std::string_view text) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

// `line` with the control characters a terminal would act on escaped; CR
// and LF too unless `keepLineBreaks`.
std::string SafeText(std::string_view line, bool keepLineBreaks) {
  std::string text;
  text.reserve(line.size());
  while (!line.empty()) {
    const unsigned char c = static_cast<unsigned char>(line[0]);
    size_t length = 1;
    const bool lineBreak = c == '\r' || c == '\n';
    if (c < 0x20 && c != '\t' && !(lineBreak && keepLineBreaks)) {
      AppendEscaped(&text, line.substr(0, 1));
    } else if (c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      AppendEscaped(&text, line.substr(0, 1));  // DEL; a raw C1 byte
    } else if (c >= 0x80 && (length = Utf8Length(line)) != 0) {
      // U+0080 to U+009F, the C1 controls as a UTF-8 terminal reads them.
      if (c == 0xC2 && static_cast<unsigned char>(line[1]) <= 0x9F)
        AppendEscaped(&text, line.substr(0, 2));
      else
        text += line.substr(0, length);
    } else {
      length = 1;
      text += line[0];
    }
    line.remove_prefix(length);
  }
  return text;
}

void SetConsoleToStandardError(bool value) { toStandardError = value; }

bool ConsoleToStandardError() { return toStandardError; }

}  // namespace platform
