// The clean job's words: the lines of a failed check, with the position of
// the offending byte and the bytes around it, and the notices of what the
// output leaves out or rebuilds and of what disagrees.
#include "writer/clean_messages.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "platform/file_lookup.h"
#include "platform/mapped_file.h"
#include "platform/paths.h"
#include "platform/system_error.h"
#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"
#include "writer/clean_facts.h"
#include "writer/scan_windows.h"
#include "writer/writer.h"

namespace writer {

using scanengine::OpenEnvelope;
using scanengine::ScanStatus;
using scanengine::ScanStatusText;

std::string FoundName(const std::string& inputName) {
  std::string fullPath;
  if (!platform::FullPathName(inputName.c_str(), &fullPath)) return std::string();
  std::string_view name = platform::FileNamePart(inputName);
  // "." and ".." say where a folder lies, not what it is called.
  if (name.empty() || name == "." || name == "..")
    return std::string(platform::FileNamePart(fullPath));
  return std::string(name);
}

namespace {

// Where `offset` lies in the input as text. False when the input changed
// since it was mapped: its bytes are then no longer those the offset was
// found in.
bool FindPosition(const platform::MappedFile& input, uint64_t offset, TextPosition* position) {
  if (input.Changed()) return false;
  *position = LineAndColumn(input, offset);
  return true;
}

// The line that follows an offset in the job's lines; empty when the
// position cannot be told.
std::string PositionLine(const platform::MappedFile& input, uint64_t offset) {
  TextPosition position;
  return FindPosition(input, offset, &position) ? LineAndColumnText(position) : std::string();
}

// Says `line` and, when there is one, the position line after it.
void LineWithPosition(const JobAccount& account, std::string_view line,
                      const std::string& position) {
  account.Line(line);
  if (!position.empty()) account.Line(position);
}

// `text` for a description, followed by the position line as a line of its
// own: the error log shows a CR LF inside a description as a line break.
std::string WithPosition(std::string text, const std::string& position) {
  if (!position.empty()) text += "\r\n" + position;
  return text;
}

// The line that names the envelope a 105 left open; empty when none is known.
std::string OpenEnvelopeText(const InputNotes& notes) {
  const char* mask = nullptr;
  switch (notes.open) {
    case OpenEnvelope::None:
      return std::string();
    case OpenEnvelope::Set:
      mask = "The transaction set starting at file offset # (_0x'&') has no SE";
      break;
    case OpenEnvelope::Group:
      mask = "The functional group starting at file offset # (_0x'&') has no GE";
      break;
    case OpenEnvelope::Interchange:
      mask = "The interchange starting at file offset # (_0x'&') has no IEA";
      break;
  }
  return common::FormatMask(
      mask, {static_cast<int64_t>(notes.openOffset), common::HexText(notes.openOffset)});
}

// The bytes on both sides of a nesting error at `offset`, quoted.
void SayErrorContext(JobAccount& account, const platform::MappedFile& input, uint64_t offset) {
  std::string preceding;
  std::string following;
  // The context comes from the scanned view; a file shortened or rewritten
  // since the scan cannot show the bytes that were scanned.
  if (input.Changed()) {
    account.Line(ErrorContextFailureText(platform::InputOutputError()));
  } else {
    GetErrorContext(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()),
                    offset, preceding, following);
    account.result.facts.context = true;
    account.result.facts.before = preceding;
    account.result.facts.after = following;
  }
  // The input's own line breaks stay line breaks, also on a terminal.
  if (!preceding.empty()) account.Text(common::FormatMask("Data preceding error '&'", {preceding}));
  if (!following.empty()) account.Text(common::FormatMask("Data following error '&'", {following}));
}

// The line that says how to turn an input of another encoding into X12
// bytes; empty for any other status.
std::string ConversionHint(const platform::MappedFile& input, ScanStatus status) {
  if (status == scanengine::StatusConvertedToUtf8)
    return "The file seems converted to UTF-8; convert it back with "
           "'iconv -f UTF-8 -t WINDOWS-1252' and clean that";
  if (status == scanengine::StatusEbcdicInput)
    return "The file is EBCDIC; convert it with 'iconv -f IBM037 -t WINDOWS-1252' (or the "
           "code page it was written in) and clean that";
  if (status != scanengine::StatusUtf16Input) return std::string();
  size_t offset = 0;
  const bool bigEndian =
      !input.Changed() &&
      scanengine::FindForeignEncoding(reinterpret_cast<const char*>(input.data()), input.size(),
                                      &offset) == scanengine::ForeignEncoding::Utf16BigEndian;
  return bigEndian ? "The file is UTF-16 text, big-endian; convert it with "
                     "'iconv -f UTF-16BE -t WINDOWS-1252' and clean that"
                   : "The file is UTF-16 text, little-endian; convert it with "
                     "'iconv -f UTF-16LE -t WINDOWS-1252' and clean that";
}

// The segments outside transaction sets that the output leaves out, shown
// from their first one, its line breaks removed; at most this many bytes of
// it are quoted.
constexpr uint64_t LeftOutQuote = 48;

// A trailer or an interchange quoted in a line: at most LeftOutQuote bytes.
std::string Quote(std::string_view text) {
  return std::string(text.substr(0, static_cast<size_t>(LeftOutQuote)));
}

// " (line L, column C)" for `offset`, or nothing when it cannot be told.
std::string InlinePosition(const platform::MappedFile& input, uint64_t offset) {
  TextPosition position;
  if (!FindPosition(input, offset, &position)) return std::string();
  return common::FormatMask(" (line #, column #)", {static_cast<int64_t>(position.line),
                                                    static_cast<int64_t>(position.column)});
}

// The line that tells an interchange seen before; it names the input where
// it was seen first only when that is another one.
std::string InterchangeAgainText(const InterchangeAgain& again) {
  const std::string where = again.earlierInput ? " in " + again.firstInput : std::string();
  return common::FormatMask(
      "Interchange & from & to & appears again at file offset #, first seen& at offset #",
      {again.controlNumber, again.sender, again.receiver, static_cast<int64_t>(again.offset),
       where, static_cast<int64_t>(again.firstOffset)});
}

// What the trailer `trailer` closes, as its line names it.
const char* ClosedBy(const Disagreement& trailer) {
  if (trailer.segment == "IEA") return "interchange";
  if (trailer.segment == "GE") return "group";
  return "transaction set";
}

}  // namespace

void SayDisagreements(JobAccount& account, const platform::MappedFile& input) {
  const CleanFacts& facts = account.result.facts;
  if (!facts.rebuilt.empty()) {
    const RebuiltTrailer& first = facts.rebuilt.front();
    account.Notice(common::FormatMask(
        "Rebuilt # trailer(s) that disagreed with the input, the first at file offset #&: '&' "
        "became '&'",
        {static_cast<int64_t>(facts.rebuilt.size()), static_cast<int64_t>(first.offset),
         InlinePosition(input, first.offset), Quote(first.input), Quote(first.written)}));
  }
  const Disagreement* firstSe = nullptr;
  int64_t sets = 0;
  for (const Disagreement& trailer : facts.disagreements) {
    if (trailer.segment != "SE") continue;
    if (firstSe == nullptr) firstSe = &trailer;
    ++sets;
  }
  if (firstSe != nullptr) {
    std::string line = common::FormatMask(
        "# transaction set(s) whose SE disagrees with its set (count or control number), the "
        "first at file offset #&: '&' for # segments",
        {sets, static_cast<int64_t>(firstSe->offset), InlinePosition(input, firstSe->offset),
         Quote(firstSe->input), firstSe->counted});
    if (firstSe->controlDisagrees) line += " and ST02 '" + Quote(firstSe->headerControl) + "'";
    account.Notice(line);
  }
  if (!facts.interchangesAgain.empty()) {
    std::string line = InterchangeAgainText(facts.interchangesAgain.front());
    if (facts.interchangesAgain.size() > 1)
      line += common::FormatMask(" (# interchange(s) appear again in all)",
                                 {static_cast<int64_t>(facts.interchangesAgain.size())});
    account.Notice(line);
  }
}

Refusal FirstDisagreement(const CleanFacts& facts) {
  Refusal refusal;
  if (!facts.disagreements.empty()) {
    const Disagreement& trailer = facts.disagreements.front();
    refusal.status = trailer.segment == "IEA"  ? scanengine::StatusIeaDisagrees
                     : trailer.segment == "GE" ? scanengine::StatusGeDisagrees
                                               : scanengine::StatusSeDisagrees;
    refusal.offset = trailer.offset;
    refusal.line = common::FormatMask(
        "The & at file offset # (_0x'&') reads '&' where its & gives '&'",
        {trailer.segment, static_cast<int64_t>(trailer.offset), common::HexText(trailer.offset),
         Quote(trailer.input), ClosedBy(trailer), Quote(trailer.agreeing)});
  }
  if (!facts.interchangesAgain.empty() && facts.interchangesAgain.front().offset < refusal.offset) {
    const InterchangeAgain& again = facts.interchangesAgain.front();
    refusal.status = again.earlierInput ? scanengine::StatusInterchangeInEarlierInput
                                        : scanengine::StatusInterchangeAgain;
    refusal.offset = again.offset;
    refusal.line = InterchangeAgainText(again);
  }
  return refusal;
}

CleanResult SayRefusal(JobAccount& account, const platform::MappedFile& input,
                       const Refusal& refusal) {
  CleanResult& result = account.result;
  result.outcome = CleanOutcome::ScanFailed;
  result.scanStatus = refusal.status;
  result.offset = refusal.offset;
  const int64_t p = static_cast<int64_t>(refusal.offset);
  std::string text = common::FormatMask(
      "Error in Scan (#):&. File offset # (_0x'&')",
      {refusal.status, ScanStatusText(refusal.status), p, common::HexText(refusal.offset)});
  account.Line(
      common::FormatMask("Error in Scan (#):&", {refusal.status, ScanStatusText(refusal.status)}));
  TextPosition at;
  std::string position;
  if (FindPosition(input, refusal.offset, &at)) {
    result.facts.line = at.line;
    result.facts.column = at.column;
    position = LineAndColumnText(at);
  }
  LineWithPosition(account, refusal.line, position);
  account.Describe(WithPosition(text + "\r\n" + refusal.line, position));
  SayErrorContext(account, input, refusal.offset);
  return result;
}

void SayLeftOut(JobAccount& account, const platform::MappedFile& input, const InputNotes& notes) {
  if (notes.leftOutSegments == 0) return;
  std::string quote;
  scanengine::AppendWithoutBreaks(
      reinterpret_cast<const char*>(input.data() + notes.firstLeftOut),
      reinterpret_cast<const char*>(input.data() + notes.firstLeftOut +
                                    std::min(notes.firstLeftOutLength, LeftOutQuote)),
      quote);
  CleanFacts& facts = account.result.facts;
  facts.leftOut = notes.leftOutSegments;
  facts.firstLeftOut = notes.firstLeftOut;
  facts.firstLeftOutText = quote;
  account.Notice(common::FormatMask(
      "Left out # segment(s) outside transaction sets, the first at file offset # (_0x'&'): '&'",
      {notes.leftOutSegments, static_cast<int64_t>(notes.firstLeftOut),
       common::HexText(notes.firstLeftOut), quote}));
  // The position is a line of the job's own: a caller that shows only the
  // notices keeps each of them on one line.
  const std::string position = PositionLine(input, notes.firstLeftOut);
  if (!position.empty()) account.Line(position);
}

CleanResult SayScanFailure(JobAccount& account, const platform::MappedFile& input,
                           ScanStatus status, uint64_t offset, const InputNotes& notes,
                           const std::string& reason) {
  account.result.outcome = CleanOutcome::ScanFailed;
  account.result.scanStatus = status;
  std::string text =
      common::FormatMask("Error in Scan (#):&", {status, scanengine::ScanStatusText(status)});
  if (status == scanengine::StatusCannotOpen && !reason.empty()) text += ": " + reason;
  account.Describe(std::move(text));
  account.Line(account.result.description);
  if (const std::string hint = ConversionHint(input, status); !hint.empty()) {
    account.Line(hint);
    account.Describe(account.result.description + ". " + hint);
  }
  if (status == scanengine::StatusUnexpectedEnd && notes.open != OpenEnvelope::None) {
    const std::string open = OpenEnvelopeText(notes);
    const std::string position = PositionLine(input, notes.openOffset);
    LineWithPosition(account, open, position);
    account.Describe(WithPosition(account.result.description + ". " + open, position));
    // The envelope left open is where the failure is placed.
    account.result.offset = notes.openOffset;
    TextPosition at;
    if (FindPosition(input, notes.openOffset, &at)) {
      account.result.facts.line = at.line;
      account.result.facts.column = at.column;
    }
  }
  const int64_t p = static_cast<int64_t>(offset);
  const std::string h = common::HexText(offset);
  const bool tooLarge = status == scanengine::StatusFileTooLarge && offset != NoOffset;
  if (!tooLarge && !IsNestingError(status)) return account.result;
  account.result.offset = offset;
  TextPosition at;
  std::string position;
  if (FindPosition(input, offset, &at)) {
    account.result.facts.line = at.line;
    account.result.facts.column = at.column;
    position = LineAndColumnText(at);
  }
  account.Describe(WithPosition(
      account.result.description + common::FormatMask(". File offset # (_0x'&')", {p, h}),
      position));
  if (tooLarge)
    LineWithPosition(
        account,
        common::FormatMask("The interchange at file offset # (_0x'&') holds 2 GiB or more", {p, h}),
        position);
  if (IsNestingError(status)) {
    LineWithPosition(account,
                     common::FormatMask(
                         "The invalid control segment was detected at file offset # (_0x'&')",
                         {p, h}),
                     position);
    SayErrorContext(account, input, offset);
  }
  return account.result;
}

std::string ChangedInputText(const std::string& inputName, int64_t setOffset) {
  return common::FormatMask(
      "Input file '&' changed after it was scanned: transaction set at offset # no longer reads "
      "back as scanned",
      {inputName, setOffset < 0 ? int64_t{0} : setOffset});
}

std::string OutOfMemoryText(const std::string& inputName) {
  return "Not enough memory to clean file '" + inputName + "'";
}

}  // namespace writer
