#include "jobcontrol/report.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "jobcontrol/job_control.h"
#include "platform/platform.h"
#include "scanengine/scan_engine.h"
#include "writer/writer.h"

namespace jobcontrol {
namespace {

// A JSON string of `bytes`, each byte the character of the same number.
std::string Text(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string json = "\"";
  // The bytes are taken as unsigned: as a negative char, one above 0x7F would pass the test for
  // control characters and index kHex out of range.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      json += "\\u00";
      json += kHex[c >> 4];
      json += kHex[c & 15];
    } else if (c < 0x80) {
      json += static_cast<char>(c);
    } else {
      // A byte from 0x80 up becomes the two UTF-8 bytes of that code point: 0xE9 gives 0xC3 0xA9.
      json += static_cast<char>(0xC0 | (c >> 6));
      json += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return json + "\"";
}

// A plain int would be ambiguous between the two overloads, so callers widen it with int64_t{...}
// first.
std::string Number(int64_t n) { return std::to_string(n); }
std::string Number(uint64_t n) { return std::to_string(n); }

// The fields of one object, in the order written.
class Object {
 public:
  // `json` goes in unchanged and must already be valid JSON; only the name is escaped here.
  Object& Field(std::string_view name, const std::string& json) {
    text_ += text_.empty() ? "{" : ",";
    text_ += Text(name) + ":" + json;
    return *this;
  }
  std::string Close() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

std::string Rebuilt(const writer::CleanFacts& facts) {
  std::string list = "[";
  for (const writer::RebuiltTrailer& trailer : facts.rebuilt) {
    // The list holds more than its "[" once an element is in, so the comma comes before the second
    // and later ones.
    if (list.size() > 1) list += ",";
    list += Object()
                .Field("segment", Text(trailer.segment))
                .Field("offset", Number(trailer.offset))
                .Field("input", Text(trailer.input))
                .Field("written", Text(trailer.written))
                .Close();
  }
  return list + "]";
}

std::string SeMismatches(const writer::CleanFacts& facts) {
  std::string list = "[";
  for (const writer::SeMismatch& se : facts.seMismatches) {
    if (list.size() > 1) list += ",";
    list += Object()
                .Field("offset", Number(se.offset))
                .Field("se01", Text(se.se01))
                .Field("counted", Number(se.counted))
                .Close();
  }
  return list + "]";
}

// Each element that disagrees, a line of its own: "GE01", where its trailer
// begins, the element as the input holds it and what it should hold.
std::string Disagreements(const writer::CleanFacts& facts) {
  std::string list = "[";
  const auto add = [&](const writer::Disagreement& trailer, const char* number,
                       const std::string& found, const std::string& expected) {
    if (list.size() > 1) list += ",";
    list += Object()
                .Field("element", Text(trailer.segment + number))
                .Field("offset", Number(trailer.offset))
                .Field("found", Text(found))
                .Field("expected", Text(expected))
                .Close();
  };
  for (const writer::Disagreement& trailer : facts.disagreements) {
    if (trailer.countDisagrees) add(trailer, "01", trailer.count, std::to_string(trailer.counted));
    if (trailer.controlDisagrees) add(trailer, "02", trailer.controlNumber, trailer.headerControl);
  }
  return list + "]";
}

std::string Duplicates(const writer::CleanFacts& facts) {
  std::string list = "[";
  for (const writer::InterchangeAgain& again : facts.interchangesAgain) {
    if (list.size() > 1) list += ",";
    list += Object()
                .Field("offset", Number(again.offset))
                .Field("control_number", Text(again.controlNumber))
                .Field("sender", Text(again.sender))
                .Field("receiver", Text(again.receiver))
                .Field("first_input", Text(again.firstInput))
                .Field("first_offset", Number(again.firstOffset))
                .Close();
  }
  return list + "]";
}

}  // namespace

std::string ReportLine(const std::string& input, const std::string& output,
                       const FileJobOutcome& outcome) {
  const std::string null = "null";
  const writer::CleanResult& clean = outcome.clean;
  const writer::CleanFacts& facts = clean.facts;
  const bool ok = outcome.returnCode == 0;
  const bool atOffset = outcome.cleanRan && clean.offset != writer::NoOffset;
  const bool counted = outcome.cleanRan && facts.scanned;
  const std::string leftOut =
      counted ? Object()
                    .Field("count", Number(facts.leftOut))
                    .Field("first_offset", facts.leftOut > 0 ? Number(facts.firstLeftOut) : null)
                    .Field("first_text", facts.leftOut > 0 ? Text(facts.firstLeftOutText) : null)
                    .Close()
              : null;
  return Object()
             .Field("schema", Number(int64_t{ReportSchema}))
             .Field("input", Text(input))
             .Field("output", output.empty() ? null : Text(output))
             .Field("ok", ok ? "true" : "false")
             .Field("exit", Number(int64_t{outcome.returnCode}))
             .Field("scan_status", outcome.cleanRan ? Number(int64_t{clean.scanStatus}) : null)
             .Field("scan_text",
                    outcome.cleanRan ? Text(scanengine::ScanStatusText(clean.scanStatus)) : null)
             .Field("description", ok ? null : Text(OneLine(outcome.description)))
             .Field("offset", atOffset ? Number(clean.offset) : null)
             .Field("line", atOffset && facts.line > 0 ? Number(facts.line) : null)
             .Field("column", atOffset && facts.line > 0 ? Number(facts.column) : null)
             .Field("before", atOffset && facts.context ? Text(facts.before) : null)
             .Field("after", atOffset && facts.context ? Text(facts.after) : null)
             .Field("interchanges", counted ? Number(facts.interchanges) : null)
             .Field("groups", counted ? Number(facts.groups) : null)
             .Field("sets", counted ? Number(facts.sets) : null)
             .Field("segments", counted ? Number(clean.segmentsWritten) : null)
             .Field("left_out", leftOut)
             .Field("rebuilt", counted ? Rebuilt(facts) : null)
             .Field("se_mismatch", counted ? SeMismatches(facts) : null)
             .Field("strict", outcome.strict ? "true" : "false")
             .Field("disagreements", counted ? Disagreements(facts) : null)
             .Field("duplicates", counted ? Duplicates(facts) : null)
             .Close() +
         "\n";
}

std::string PieceReportLine(const std::string& input, const WrittenPiece& written) {
  const std::string null = "null";
  const writer::SplitPiece& piece = written.piece;
  return Object()
             .Field("schema", Number(int64_t{ReportSchema}))
             .Field("input", Text(input))
             .Field("piece", Text(written.name))
             .Field("interchange", Number(piece.interchange))
             .Field("group", piece.group > 0 ? Number(piece.group) : null)
             .Field("set", piece.set > 0 ? Number(piece.set) : null)
             .Field("isa13", Text(piece.isa13))
             .Field("gs06", piece.group > 0 ? Text(piece.gs06) : null)
             .Field("st02", piece.set > 0 ? Text(piece.st02) : null)
             .Field("offset", Number(piece.offset))
             .Field("length", Number(piece.length))
             .Field("segments", Number(piece.segments))
             .Close() +
         "\n";
}

std::string RefusalReportLine(const std::string& refusal) {
  FileJobOutcome outcome;
  outcome.returnCode = 1;
  outcome.description = refusal;
  std::string line = ReportLine(std::string(), std::string(), outcome);
  const std::string empty = "\"input\":\"\"";
  line.replace(line.find(empty), empty.size(), "\"input\":null");
  return line;
}

namespace {

std::string CannotWrite(const std::string& name, const std::string& reason) {
  return "Cannot write report '" + name + "': " + reason;
}

}  // namespace

bool PrepareReport(const std::string& name, const std::vector<platform::FileIdentity>& files,
                   const std::vector<std::string>& outputs, const char* whose,
                   platform::OutputFile* file, std::string* refusal) {
  if (name == "-")
    file->PrepareStandardOutput();
  else
    file->Prepare(name.c_str());
  platform::SystemError reason;
  if (name.size() > platform::MaxPathLength()) reason = platform::NameTooLongError();
  if (!reason.text.empty() || !file->Usable(&reason)) {
    *refusal = CannotWrite(name, reason.text);
    return false;
  }
  bool clash = file->SameTarget(ErrorLogPath().c_str());
  for (const platform::FileIdentity& identity : files)
    clash = clash || (identity.Known() && platform::SameFile(identity, file->Identity()));
  // An output not made yet is told by its name; one that exists, by its
  // identity among `files`.
  if (!file->Identity().Known())
    for (const std::string& output : outputs) clash = clash || file->SameTarget(output.c_str());
  if (clash) {
    *refusal = "The report '" + name + "' is one of the " + whose + " files";
    return false;
  }
  return true;
}

ReportWritten WriteReport(const std::string& name, platform::OutputFile* file,
                          const std::string& report) {
  platform::SystemError reason;
  if (file->WriteWhole(report, &reason)) return ReportWritten::Written;
  if (file->ReaderGone()) return ReportWritten::ReaderGone;
  platform::WriteStandardError(ProgramFileName() + ": " + CannotWrite(name, reason.text));
  return ReportWritten::Failed;
}

}  // namespace jobcontrol
