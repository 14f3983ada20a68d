#include <cstring>

#include "scanengine/scan_input.h"
#include "scanengine/scan_internal.h"

namespace scanengine {

namespace {

constexpr int IsaSeparatorPositions[] = {3,  6,  17, 20, 31, 34, 50,  53,
                                         69, 76, 81, 83, 89, 99, 101, 103};
// Copies of one byte among an ISA's characters that make it a header meant.
constexpr int SeparatorsOfAHeader = 8;

}  // namespace

bool IsIsaHeader(const unsigned char* p, int64_t readable) {
  if (p == nullptr || readable < IsaLength) return false;
  if (p[0] != 'I' || p[1] != 'S' || p[2] != 'A') return false;
  const unsigned char separator = p[3];
  for (int position : IsaSeparatorPositions)
    if (p[position] != separator) return false;
  return p[104] != separator;
}

bool LooksLikeIsa(const unsigned char* buffer, int64_t length, int64_t offset) {
  UnwrappedReader bytes{buffer, length, offset};
  int head[7];
  for (int& c : head) c = bytes.Next();
  if (head[6] < 0 || head[6] == head[3]) return true;
  int counts[256] = {};
  int characters = 0;
  for (int64_t at = offset; at < length && characters < IsaLength; ++at) {
    const unsigned char c = buffer[at];
    if (IsLineBreak(c)) {
      UnwrappedReader next{buffer, length, at + 1};
      if (next.Next() == 'I' && next.Next() == 'S' && next.Next() == 'A') break;
      continue;
    }
    if (characters >= 3 && CanSeparateElements(c) &&
        ++counts[c] >= SeparatorsOfAHeader)
      return true;
    ++characters;
  }
  return false;
}

bool HoldsUtf8Character(const unsigned char* buffer, int64_t length, int64_t offset) {
  // An ISA of 105 characters that holds a few multi-byte ones spans more.
  constexpr int64_t Span = IsaLength + 16;
  int characters = 0;
  for (int64_t at = offset; at < length && characters < Span; ++at) {
    if (IsLineBreak(buffer[at])) continue;
    if (Utf8CharacterAt(buffer + at, length - at) > 0) return true;
    ++characters;
  }
  return false;
}

ForeignEncoding FindForeignEncoding(const char* bytes, size_t length, size_t* offset) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t at = 0; at + 8 <= length; ++at) {
    if (p[at] == 'I' && p[at + 1] == 0 && p[at + 2] == 'S' && p[at + 3] == 0 &&
        p[at + 4] == 'A' && p[at + 5] == 0 && p[at + 7] == 0 && CanSeparateElements(p[at + 6])) {
      *offset = at;
      return ForeignEncoding::Utf16LittleEndian;
    }
    if (p[at] == 0 && p[at + 1] == 'I' && p[at + 2] == 0 && p[at + 3] == 'S' && p[at + 4] == 0 &&
        p[at + 5] == 'A' && p[at + 6] == 0 && CanSeparateElements(p[at + 7])) {
      *offset = at;
      return ForeignEncoding::Utf16BigEndian;
    }
    // EBCDIC letters and digits lie above 0x80; its separators below.
    if (p[at] == 0xC9 && p[at + 1] == 0xE2 && p[at + 2] == 0xC1 && p[at + 3] < 0x80 &&
        p[at + 3] != 0x40) {
      bool header = true;
      for (int position : IsaSeparatorPositions)
        if (at + static_cast<size_t>(position) < length &&
            p[at + static_cast<size_t>(position)] != p[at + 3])
          header = false;
      if (header) {
        *offset = at;
        return ForeignEncoding::Ebcdic;
      }
    }
  }
  return ForeignEncoding::None;
}

namespace {

// Whether the interchange whose first segment after the ISA begins at
// `at` reads whole, envelopes nested, to its IEA with `terminator` (a CR or
// an LF) as its segment terminator: between segments only line breaks,
// blanks, tabs and empty segments, every ID capital letters and digits.
bool ReadsWhole(const unsigned char* buffer, int64_t length, int64_t at, unsigned char terminator,
                unsigned char separator) {
  const char* const bytes = reinterpret_cast<const char*>(buffer);
  bool inGroup = false;
  bool inSet = false;
  for (;;) {
    while (at < length && (buffer[at] == terminator || IsSegmentGap(buffer[at]))) ++at;
    if (at >= length) return false;
    int64_t idEnd = at;
    while (idEnd < length && buffer[idEnd] != separator && buffer[idEnd] != terminator) ++idEnd;
    const std::string_view id(bytes + at, static_cast<size_t>(idEnd - at));
    if (!IsValidSegmentId(id)) return false;
    const char* payload = nullptr;
    const char* stop = nullptr;
    if (FindBinaryPayload(bytes + at, bytes + length, static_cast<char>(separator),
                          static_cast<char>(terminator), &payload, &stop) != BinarySegment::No) {
      if (stop == nullptr || payload == nullptr) return false;
    } else {
      stop = static_cast<const char*>(
          std::memchr(bytes + at, terminator, static_cast<size_t>(length - at)));
      if (stop == nullptr) return id == "IEA" && !inGroup;
    }
    if (id == "ISA") return false;
    if (id == "IEA") return !inGroup;
    if (id == "TA1" && inGroup) return false;
    if (id == "GS") {
      if (inGroup) return false;
      inGroup = true;
    } else if (id == "GE") {
      if (!inGroup || inSet) return false;
      inGroup = false;
    } else if (id == "ST") {
      if (!inGroup || inSet) return false;
      inSet = true;
    } else if (id == "SE") {
      if (!inSet) return false;
      inSet = false;
    }
    at = stop - bytes + 1;
  }
}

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
        // Indented lines: the blanks are no terminator when the line break
        // serves as one.
        if (!wrapped && (buffer[afterBreak] == ' ' || buffer[afterBreak] == '\t') &&
            ReadsWhole(buffer, length, end + 1, terminator,
                       static_cast<unsigned char>(isa->text[3])))
          break;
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
