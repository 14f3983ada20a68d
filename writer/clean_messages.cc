// The clean job's words: the lines of a failed check, with the position of
// the offending byte and the bytes around it, and the notices of what the
// output leaves out.
#include "writer/clean_messages.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_format.h"
#include "platform/files.h"
#include "scanengine/scan_engine.h"
#include "scanengine/segment_search.h"
#include "writer/clean_facts.h"
#include "writer/scan_windows.h"
#include "writer/writer.h"

namespace writer {

using scanengine::OpenEnvelope;
using scanengine::ScanStatus;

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
  *position = LineAndColumn(
      std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), offset);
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

// The segments outside transaction sets that the output leaves out, shown
// from their first one, its line breaks removed; at most this many bytes of
// it are quoted.
constexpr uint64_t LeftOutQuote = 48;

}  // namespace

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
  if (status == scanengine::StatusUnexpectedEnd && notes.open != OpenEnvelope::None) {
    const std::string open = OpenEnvelopeText(notes);
    const std::string position = PositionLine(input, notes.openOffset);
    LineWithPosition(account, open, position);
    account.Describe(WithPosition(account.result.description + ". " + open, position));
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
