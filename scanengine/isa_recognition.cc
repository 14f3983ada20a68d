#include <cstring>

#include "scanengine/scan_internal.h"

namespace scanengine {

bool IsIsaHeader(const unsigned char* p, int64_t readable) {
  if (p == nullptr || readable < IsaLength) return false;
  if (p[0] != 'I' || p[1] != 'S' || p[2] != 'A') return false;
  static constexpr int kSeparatorPositions[] = {6,  17, 20, 31, 34, 50, 53, 69,
                                                76, 81, 83, 89, 99, 101, 103};
  const unsigned char separator = p[3];
  for (int position : kSeparatorPositions)
    if (p[position] != separator) return false;
  return p[104] != separator;
}

namespace {

enum class LineBreak { None, CrLf, Cr, Lf };

LineBreak NoteLineBreak(const unsigned char* window) {
  const void* cr = std::memchr(window, '\r', IsaWindowLength);
  const void* lf = std::memchr(window, '\n', IsaWindowLength);
  for (int i = 0; i + 1 < IsaWindowLength; ++i)
    if (window[i] == '\r' && window[i + 1] == '\n') return LineBreak::CrLf;
  if (cr != nullptr) return LineBreak::Cr;
  if (lf != nullptr) return LineBreak::Lf;
  return LineBreak::None;
}

}  // namespace

IsaOutcome AcceptIsa(const unsigned char* buffer, int64_t length, int64_t offset,
                     AcceptedIsa* isa) {
  const int64_t remaining = length - offset;
  if (remaining <= IsaLength) return IsaOutcome::NoRoom;
  const unsigned char* at = buffer + offset;

  LineBreak lineBreak = LineBreak::None;
  int32_t occupied = IsaLength;
  if (IsIsaHeader(at, remaining)) {
    std::memcpy(isa->text, at, IsaLength);
  } else {
    if (remaining < IsaWindowLength + 1) return IsaOutcome::Rejected;
    lineBreak = NoteLineBreak(at);
    if (lineBreak == LineBreak::None) return IsaOutcome::Rejected;
    unsigned char work[IsaLength] = {};
    int copied = 0;
    int skipped = 0;
    for (int i = 0; i < IsaWindowLength && copied < IsaLength; ++i) {
      if (at[i] == '\r' || at[i] == '\n') {
        ++skipped;
      } else {
        work[copied++] = at[i];
      }
    }
    // Three or more line-break bytes leave the work area short: such a
    // window is no ISA, whatever the zero bytes at its end would say.
    if (copied < IsaLength || !IsIsaHeader(work, IsaLength))
      return IsaOutcome::Rejected;
    std::memcpy(isa->text, work, IsaLength);
    occupied = IsaLength + skipped;
  }

  // occupied <= 107 and remaining >= 108 whenever the wrapped form was used,
  // so the terminator always lies inside the buffer.
  const unsigned char terminator = at[occupied];
  switch (lineBreak) {
    case LineBreak::CrLf:
      if (terminator == '\r' || terminator == '\n') return IsaOutcome::Rejected;
      break;
    case LineBreak::Cr:
      if (terminator == '\r') return IsaOutcome::Rejected;
      break;
    case LineBreak::Lf:
      if (terminator == '\n') return IsaOutcome::Rejected;
      break;
    case LineBreak::None:
      break;
  }
  isa->occupied = occupied;
  isa->terminator = terminator;
  isa->elementSeparator = static_cast<unsigned char>(isa->text[3]);
  return IsaOutcome::Accepted;
}

}  // namespace scanengine
