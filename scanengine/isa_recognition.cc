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

enum class Wrap { Yes, No, Cut };

// Whether the byte at `at` and what follows it are the terminator of a
// wrapped ISA and the segment after it: a byte that is no line break, then
// "GS", "TA1" or "IEA" and the element separator, line breaks left out.
Wrap WrapBeforeTerminator(const unsigned char* buffer, int64_t length, int64_t at,
                          unsigned char separator) {
  if (at >= length) return Wrap::Cut;
  if (IsLineBreak(buffer[at])) return Wrap::No;
  UnwrappedReader next{buffer, length, at + 1};
  int id[4];
  for (int& c : id) c = next.Next();
  // Cut when the end of the buffer leaves the bytes read a beginning of
  // one of the three.
  bool cut = false;
  auto is = [&](const char* want, int size) {
    for (int i = 0; i <= size; ++i) {
      const int expected = i < size ? static_cast<unsigned char>(want[i]) : separator;
      if (id[i] < 0) {
        cut = true;
        return false;
      }
      if (id[i] != expected) return false;
    }
    return true;
  };
  if (is("GS", 2) || is("TA1", 3) || is("IEA", 3)) return Wrap::Yes;
  return cut ? Wrap::Cut : Wrap::No;
}

}  // namespace

IsaOutcome AcceptIsa(const unsigned char* buffer, int64_t length, int64_t offset,
                     AcceptedIsa* isa) {
  // Line breaks are left out first, as a wrap puts them anywhere; the raw
  // bytes are taken only where that fails, for an ISA whose delimiters are
  // themselves CR or LF.
  unsigned char work[IsaLength];
  int copied = 0;
  int64_t end = offset;  // becomes the byte after the ISA's last character
  for (; end < length && copied < IsaLength; ++end)
    if (!IsLineBreak(buffer[end])) work[copied++] = buffer[end];
  bool wrapped = end - offset > IsaLength;
  if (copied == IsaLength && IsIsaHeader(work, IsaLength)) {
    std::memcpy(isa->text, work, IsaLength);
  } else if (IsIsaHeader(buffer + offset, length - offset)) {
    std::memcpy(isa->text, buffer + offset, IsaLength);
    end = offset + IsaLength;
    wrapped = false;
  } else {
    return copied < IsaLength ? IsaOutcome::NoRoom : IsaOutcome::Rejected;
  }
  if (end >= length) return IsaOutcome::NoRoom;

  unsigned char terminator = buffer[end];
  if (IsLineBreak(terminator)) {
    const int64_t afterBreak =
        end + (terminator == '\r' && end + 1 < length && buffer[end + 1] == '\n' ? 2 : 1);
    switch (WrapBeforeTerminator(buffer, length, afterBreak,
                                 static_cast<unsigned char>(isa->text[3]))) {
      case Wrap::Yes:
        end = afterBreak;
        terminator = buffer[end];
        break;
      case Wrap::Cut:
        if (wrapped) return IsaOutcome::NoRoom;
        break;
      case Wrap::No:
        if (wrapped) return IsaOutcome::Rejected;
        break;
    }
  }
  isa->occupied = end - offset;
  isa->terminator = terminator;
  isa->elementSeparator = static_cast<unsigned char>(isa->text[3]);
  return IsaOutcome::Accepted;
}

}  // namespace scanengine
