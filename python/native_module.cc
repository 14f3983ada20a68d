// The native half of the Python package: the clean job of the program run on
// Python's bytes and files, its results handed back as plain values that the
// package's Python half turns into its result types and exceptions.
//
// Every function below returns a dict; a failure is a dict with "failure"
// set to its kind ("scan", "os", "value", "memory", "runtime") and the
// fields of that failure. The job itself runs without the GIL.
#include <pybind11/pybind11.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "jobcontrol/job_request.h"
#include "platform/file_lookup.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/system_error.h"
#include "python/envelope_index.h"
#include "python/python_buffers.h"
#include "scanengine/scan_engine.h"
#include "scanengine/scan_input.h"
#include "writer/writer.h"

namespace py = pybind11;

namespace python {
namespace {

// The program fails a job that would write fewer segments; so does the
// module, so that it refuses what the program refuses.
constexpr int64_t FewestSegments = 3;

// The name the job's texts give an input or output held in memory.
constexpr const char* InMemoryName = "(bytes)";

// Text of the job (names, quoted input bytes) as Python sees file names:
// UTF-8, other bytes kept as surrogates.
py::str Text(std::string_view text) {
  PyObject* decoded =
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (decoded == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

py::bytes Bytes(std::string_view bytes) { return py::bytes(bytes.data(), bytes.size()); }

// The text of a fixed or NUL-terminated record field, as far as it goes.
std::string_view FieldText(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

py::dict ValueFailure(const std::string& text) {
  py::dict failure;
  failure["failure"] = "value";
  failure["text"] = Text(text);
  return failure;
}

// A failure of the file `name` as the system reported it: its number (errno
// None when the system gave none) and its words (None when the package is to
// take Python's own words for the number).
py::dict OsFailure(int64_t number, const std::string& text, const std::string& name) {
  py::dict failure;
  failure["failure"] = "os";
  failure["errno"] = number != 0 ? py::object(py::int_(number)) : py::object(py::none());
  failure["strerror"] = text.empty() ? py::object(py::none()) : py::object(Text(text));
  failure["filename"] = Text(name);
  return failure;
}

// Reads the layout arguments as the program reads its option and record
// length (the command text's items three and four). Empty on success, else
// the failure, in the program's words.
py::dict CheckLayout(const std::string& option, int64_t recordLength, writer::Layout* layout,
                     int32_t* length) {
  std::string refusal;
  const std::string text = recordLength != 0 ? option + ";" + std::to_string(recordLength) : option;
  if (!jobcontrol::ParseLayoutOption(text, layout, length, &refusal)) return ValueFailure(refusal);
  return py::dict();
}

// How often a job run from the main thread asks Python for signals.
constexpr std::chrono::milliseconds SignalPollInterval{50};

// The job's notices (the output differs from the input), kept for the
// result; its other lines are the program's console and are dropped.
//
// Run from the main thread, the job also asks Python, between its windows
// and as it tells its progress, whether a signal arrived (Ctrl-C), with the
// GIL taken back for that moment: the signal's handler runs then, and an
// exception it raises (KeyboardInterrupt) stops the job at the next window
// (an output in memory: at its next write), which discards its output, and
// is raised once the job has ended. Only the main thread handles signals,
// so other threads are not held up taking the GIL for nothing.
struct Notices : writer::JobObserver {
  void Line(std::string_view) override {}
  void Text(std::string_view) override {}
  void Notice(std::string_view line) override { lines.emplace_back(line); }
  void Progress(bool, uint64_t, uint64_t) override { PollSignals(); }
  bool StopNow() override { return PollSignals(); }

  // True once a signal's handler raised.
  bool PollSignals() {
    if (!pollSignals || interrupted) return interrupted;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextPoll) return false;
    nextPoll = now + SignalPollInterval;
    py::gil_scoped_acquire held;
    interrupted = PyErr_CheckSignals() != 0;
    return interrupted;
  }

  std::vector<std::string> lines;
  bool pollSignals = false;
  // Set when a signal's handler raised: its exception is pending.
  bool interrupted = false;
  std::chrono::steady_clock::time_point nextPoll;
};

py::object OptionalNumber(bool known, uint64_t value) {
  return known ? py::object(py::int_(value)) : py::object(py::none());
}

// What a job that went through found, as the fields of the package's Result.
py::dict Success(const writer::CleanResult& result, const Notices& notices) {
  const writer::CleanFacts& facts = result.facts;
  py::dict fields;
  fields["segments"] = result.segmentsWritten;
  fields["interchanges"] = facts.interchanges;
  fields["groups"] = facts.groups;
  fields["sets"] = facts.sets;
  fields["left_out"] = facts.leftOut;
  fields["first_left_out"] = OptionalNumber(facts.leftOut > 0, facts.firstLeftOut);
  fields["first_left_out_text"] =
      facts.leftOut > 0 ? py::object(Bytes(facts.firstLeftOutText)) : py::object(py::none());
  py::list rebuilt;
  for (const writer::RebuiltTrailer& trailer : facts.rebuilt)
    rebuilt.append(py::make_tuple(Text(trailer.segment), trailer.offset, Bytes(trailer.input),
                                  Bytes(trailer.written)));
  fields["rebuilt"] = rebuilt;
  py::list mismatches;
  for (const writer::SeMismatch& se : facts.seMismatches)
    mismatches.append(py::make_tuple(se.offset, py::cast(se.se01), se.counted));
  fields["se_mismatches"] = mismatches;
  py::list lines;
  for (const std::string& line : notices.lines) lines.append(Text(line));
  fields["notices"] = lines;
  return fields;
}

// A job that did not go through, as the failure the package raises.
// `inputName` and `outputName` are the files, empty for bytes in memory.
py::dict Failure(const writer::CleanResult& result, const std::string& inputName,
                 const std::string& outputName) {
  const writer::CleanFacts& facts = result.facts;
  py::dict failure;
  switch (result.outcome) {
    case writer::CleanOutcome::Cleaned:
      break;
    case writer::CleanOutcome::TooFewSegments:
    case writer::CleanOutcome::ScanFailed: {
      const bool atOffset = result.offset != writer::NoOffset;
      failure["failure"] = "scan";
      failure["status"] = result.scanStatus;
      failure["description"] =
          Text(result.outcome == writer::CleanOutcome::TooFewSegments
                   ? "Wrote less than 3 segments, input cannot contain any valid ANSI "
                     "Interchanges"
                   : result.description);
      failure["offset"] = OptionalNumber(atOffset, result.offset);
      failure["line"] = OptionalNumber(atOffset && facts.line > 0, facts.line);
      failure["column"] = OptionalNumber(atOffset && facts.line > 0, facts.column);
      failure["before"] =
          atOffset && facts.context ? py::object(Bytes(facts.before)) : py::object(py::none());
      failure["after"] =
          atOffset && facts.context ? py::object(Bytes(facts.after)) : py::object(py::none());
      return failure;
    }
    case writer::CleanOutcome::OutputFailed: {
      if (outputName.empty()) {
        failure["failure"] = "memory";
        failure["text"] = Text(result.description);
        return failure;
      }
      // The output file's own failure, which the description words after
      // the name.
      const platform::SystemError& reason = result.outputError;
      return OsFailure(reason.number, reason.text.empty() ? result.description : reason.text,
                       outputName);
    }
    case writer::CleanOutcome::ReaderGone:
      return OsFailure(EPIPE, "", outputName);
    case writer::CleanOutcome::InputChanged:
      return OsFailure(0, result.description, inputName.empty() ? InMemoryName : inputName);
    case writer::CleanOutcome::OutOfMemory:
      failure["failure"] = "memory";
      failure["text"] = Text(result.description);
      return failure;
    case writer::CleanOutcome::Stopped:
    case writer::CleanOutcome::SetUnreadable:
      failure["failure"] = "runtime";
      failure["text"] =
          Text(result.description.empty() ? "The job was stopped" : result.description);
      return failure;
  }
  return failure;
}

py::dict Outcome(const writer::CleanResult& result, const Notices& notices,
                 const std::string& inputName, const std::string& outputName) {
  return result.outcome == writer::CleanOutcome::Cleaned ? Success(result, notices)
                                                         : Failure(result, inputName, outputName);
}

// The request of a job on bytes in memory, viewed by *input.
writer::CleanRequest BytesRequest(std::string_view bytes, platform::MappedFile* input,
                                  Notices* notices) {
  writer::CleanRequest request;
  request.inputStatus = writer::ViewInput(bytes, input);
  request.input = input;
  request.inputName = InMemoryName;
  request.outputName = InMemoryName;
  request.observer = notices;
  return request;
}

// True on the thread that runs Python's signal handlers.
bool OnMainThread() {
  const py::object main = py::module_::import("threading").attr("main_thread")();
  return main.attr("ident").cast<unsigned long>() == PyThread_get_thread_ident();
}

// Runs the job with the interpreter free for other threads; the request
// holds no Python object, and `notices` is its observer. Throws
// py::error_already_set when a signal's handler stopped the job.
writer::CleanResult CleanReleased(const writer::CleanRequest& request, Notices* notices) {
  assert(request.observer == notices);
  notices->pollSignals = OnMainThread();
  writer::CleanResult result;
  {
    py::gil_scoped_release released;
    result = writer::Clean(request);
  }
  if (notices->interrupted) throw py::error_already_set();
  return result;
}

py::dict Clean(const py::object& data, const std::string& option, int64_t recordLength) {
  writer::Layout layout;
  int32_t length = 0;
  if (py::dict refused = CheckLayout(option, recordLength, &layout, &length); !refused.empty())
    return refused;
  BorrowedBytes borrowed(data);
  BytesOutput output(ExpectedOutput(borrowed.bytes().size()));
  const writer::OutputSink sink = output.Sink();
  platform::MappedFile input;
  Notices notices;
  output.StopWhen(&notices.interrupted);
  writer::CleanRequest request = BytesRequest(borrowed.bytes(), &input, &notices);
  request.outputSink = &sink;
  request.layout = layout;
  request.recordLength = length;
  request.fewestSegments = FewestSegments;
  const writer::CleanResult result = CleanReleased(request, &notices);
  py::dict outcome = Outcome(result, notices, std::string(), std::string());
  if (result.outcome == writer::CleanOutcome::Cleaned) outcome["output"] = output.Take();
  return outcome;
}

// Looks at the input a job on the file `name` is to read, as the program
// does before it begins: empty when it may be read, else the failure.
py::dict CheckInputName(const std::string& name, platform::FileEntry* entry) {
  platform::SystemError error;
  if (!platform::LookupFile(name.c_str(), entry, &error))
    return OsFailure(error.number, error.text, name);
  if (entry->isDirectory) return OsFailure(EISDIR, "", name);
  return py::dict();
}

// Opens the input of a job on the file `name` into *input; empty when it
// opened (or failed in a way the job reports as its scan's), else the
// failure of the file.
py::dict OpenInputFile(const std::string& name, platform::MappedFile* input,
                       writer::CleanRequest* request) {
  platform::SystemError error;
  request->inputStatus = writer::OpenInput(name, input, &error);
  if (request->inputStatus == scanengine::StatusFileNotFound)
    return OsFailure(ENOENT, "", name);
  if (request->inputStatus == scanengine::StatusCannotOpen)
    return OsFailure(error.number, error.text, name);
  request->inputReason = error.text;
  request->input = input;
  request->inputName = name;
  request->openedByName = true;
  return py::dict();
}

py::dict CleanFile(const std::string& inputName, const std::string& outputName,
                   const std::string& option, int64_t recordLength) {
  writer::Layout layout;
  int32_t length = 0;
  if (py::dict refused = CheckLayout(option, recordLength, &layout, &length); !refused.empty())
    return refused;
  platform::FileEntry entry{};
  if (py::dict refused = CheckInputName(inputName, &entry); !refused.empty()) return refused;
  // The output's name is looked at once, now, as the program looks at it.
  platform::OutputFile output;
  output.Prepare(outputName.c_str());
  platform::SystemError reason;
  if (!output.Usable(&reason)) return OsFailure(reason.number, reason.text, outputName);
  if (inputName == outputName || platform::SameFile(output.Identity(), entry.identity))
    return ValueFailure("Input File name may not equal output filename: " + inputName);
  platform::MappedFile input;
  Notices notices;
  writer::CleanRequest request;
  if (py::dict refused = OpenInputFile(inputName, &input, &request); !refused.empty())
    return refused;
  request.output = &output;
  request.outputName = outputName;
  request.layout = layout;
  request.recordLength = length;
  request.fewestSegments = FewestSegments;
  request.observer = &notices;
  const writer::CleanResult result = CleanReleased(request, &notices);
  return Outcome(result, notices, inputName, outputName);
}

py::dict CheckBytes(const py::object& data) {
  BorrowedBytes borrowed(data);
  platform::MappedFile input;
  Notices notices;
  writer::CleanRequest request = BytesRequest(borrowed.bytes(), &input, &notices);
  request.checkOnly = true;
  request.fewestSegments = FewestSegments;
  const writer::CleanResult result = CleanReleased(request, &notices);
  return Outcome(result, notices, std::string(), std::string());
}

py::dict CheckFile(const std::string& name) {
  platform::FileEntry entry{};
  if (py::dict refused = CheckInputName(name, &entry); !refused.empty()) return refused;
  platform::MappedFile input;
  Notices notices;
  writer::CleanRequest request;
  if (py::dict refused = OpenInputFile(name, &input, &request); !refused.empty()) return refused;
  request.checkOnly = true;
  request.fewestSegments = FewestSegments;
  request.observer = &notices;
  const writer::CleanResult result = CleanReleased(request, &notices);
  return Outcome(result, notices, name, std::string());
}

// An ISA element by its number (ISA01 is 1), blanks at its end left out.
py::str IsaElement(const scanengine::InterchangeRecord& record, int number) {
  const std::string_view isa(record.IsaSegment, sizeof record.IsaSegment);
  const char separator = isa[3];
  size_t begin = 4;
  for (int n = 1; n < number && begin < isa.size(); ++n) {
    const size_t end = isa.find(separator, begin);
    begin = end == std::string_view::npos ? isa.size() : end + 1;
  }
  size_t end = isa.find(separator, begin);
  if (end == std::string_view::npos) end = isa.size();
  while (end > begin && isa[end - 1] == ' ') --end;
  return Text(isa.substr(begin, end - begin));
}

py::tuple SetValues(const SetEntry& set) {
  const scanengine::TransactionSetRecord& r = set.record;
  return py::make_tuple(set.offset, r.Length, Text(FieldText(r.SetId, sizeof r.SetId)),
                        r.ControlNumber, r.SegmentCount, r.SeSegmentCount);
}

py::tuple GroupValues(const GroupEntry& group) {
  const scanengine::GroupRecord& r = group.record;
  py::list sets;
  for (const SetEntry& set : group.sets) sets.append(SetValues(set));
  return py::make_tuple(
      group.offset, r.Length, Text(FieldText(r.FunctionalId, sizeof r.FunctionalId)),
      Text(FieldText(r.SenderCode, sizeof r.SenderCode)),
      Text(FieldText(r.ReceiverCode, sizeof r.ReceiverCode)),
      Text(FieldText(r.Date, sizeof r.Date)), Text(FieldText(r.Time, sizeof r.Time)),
      r.ControlNumber, Text(FieldText(r.Version, sizeof r.Version)), r.SetCount, r.GeSetCount,
      r.SegmentCount, sets);
}

py::tuple InterchangeValues(const InterchangeEntry& interchange) {
  const scanengine::InterchangeRecord& r = interchange.record;
  py::list groups;
  for (const GroupEntry& group : interchange.groups) groups.append(GroupValues(group));
  return py::make_tuple(interchange.offset, r.Length, Bytes(FieldText(r.IsaSegment, 105)),
                        IsaElement(r, 6), IsaElement(r, 8), IsaElement(r, 13), r.SegmentCount,
                        r.GroupCount, r.IeaGroupCount, r.Ta1Count, groups);
}

py::dict Index(const py::object& data) {
  BorrowedBytes borrowed(data);
  platform::MappedFile input;
  // The job's notices, and the envelopes of each window it checked.
  struct Indexing : Notices {
    void WindowChecked(uint64_t start, std::string_view,
                       const writer::ScanRecords& records) override {
      envelopes.Add(start, records);
    }
    EnvelopeIndex envelopes;
  } indexing;
  writer::CleanRequest request = BytesRequest(borrowed.bytes(), &input, &indexing);
  request.checkOnly = true;
  const writer::CleanResult result = CleanReleased(request, &indexing);
  py::dict outcome = Outcome(result, indexing, std::string(), std::string());
  if (result.outcome != writer::CleanOutcome::Cleaned) return outcome;
  py::list interchanges;
  for (const InterchangeEntry& interchange : indexing.envelopes.interchanges())
    interchanges.append(InterchangeValues(interchange));
  outcome["index"] = interchanges;
  return outcome;
}

}  // namespace
}  // namespace python

PYBIND11_MODULE(_native, module) {
  module.doc() =
      "segsweep's engine and writer; the functions of the segsweep package are built on "
      "these. Each returns a dict: the fields of a result, or a failure.";
  module.def("clean", &python::Clean, py::arg("data"), py::arg("layout"), py::arg("record_length"),
             "Cleans bytes in memory; the output is in 'output'.");
  module.def("clean_file", &python::CleanFile, py::arg("input"), py::arg("output"),
             py::arg("layout"), py::arg("record_length"),
             "Cleans the file `input` into the file `output`.");
  module.def("check_bytes", &python::CheckBytes, py::arg("data"),
             "Checks bytes in memory as the clean job would, writing nothing.");
  module.def("check_file", &python::CheckFile, py::arg("path"),
             "Checks the file `path` as the clean job would, writing nothing.");
  module.def("index", &python::Index, py::arg("data"),
             "The envelopes of bytes in memory, in 'index'.");
  module.attr("scan_engine_version") = scanengine::ScanEngineVersion();
}
