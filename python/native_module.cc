// The native half of the Python package: the clean job of the program run on
// Python's bytes and files, its results handed back as plain values that the
// package's Python half turns into its result types and exceptions.
//
// Every function below returns a dict; a failure is a dict with "failure"
// set to its kind ("scan", "os", "value", "memory", "runtime") and the
// fields of that failure. The job itself runs without the GIL.
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobcontrol/job_request.h"
#include "platform/files.h"
#include "platform/output_file.h"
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

// A failure of the file `name` as the system reported it; errno None when
// the system gave no number.
py::dict OsFailure(int64_t number, const std::string& text, const std::string& name) {
  py::dict failure;
  failure["failure"] = "os";
  failure["errno"] = number != 0 ? py::object(py::int_(number)) : py::object(py::none());
  failure["strerror"] = Text(text);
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

// The job's notices (the output differs from the input), kept for the
// result; its other lines are the program's console and are dropped.
struct Notices {
  std::vector<std::string> lines;

  static void Drop(void*, std::string_view) {}
  static void Keep(void* context, std::string_view line) {
    static_cast<Notices*>(context)->lines.emplace_back(line);
  }
  writer::LineSink Sink() { return writer::LineSink{this, &Drop, &Drop, &Keep}; }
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
    case writer::CleanOutcome::Cleaned: break;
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
      // The description ends with the system's reason after the name.
      const std::string& text = result.description;
      const size_t named = text.find("'" + outputName + "': ");
      const std::string reason =
          named == std::string::npos ? text : text.substr(named + outputName.size() + 4);
      return OsFailure(platform::SystemErrorNumber(reason), reason, outputName);
    }
    case writer::CleanOutcome::ReaderGone:
      return OsFailure(EPIPE, std::strerror(EPIPE), outputName);
    case writer::CleanOutcome::InputChanged:
      return OsFailure(0, result.description, inputName.empty() ? InMemoryName : inputName);
    case writer::CleanOutcome::OutOfMemory:
      failure["failure"] = "memory";
      failure["text"] = Text(result.description);
      return failure;
    case writer::CleanOutcome::Stopped:
    case writer::CleanOutcome::SetUnreadable:
      failure["failure"] = "runtime";
      failure["text"] = Text(result.description.empty() ? "The job was stopped"
                                                        : result.description);
      return failure;
  }
  return failure;
}

py::dict Outcome(const writer::CleanResult& result, const Notices& notices,
                 const std::string& inputName, const std::string& outputName) {
  return result.outcome == writer::CleanOutcome::Cleaned
             ? Success(result, notices)
             : Failure(result, inputName, outputName);
}

// A buffer the caller's object lends for the length of a call: the bytes of
// any contiguous buffer (bytes, bytearray, memoryview, mmap), uncopied.
class BorrowedBytes {
 public:
  explicit BorrowedBytes(const py::object& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  ~BorrowedBytes() { PyBuffer_Release(&view_); }
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  std::string_view bytes() const {
    return std::string_view(static_cast<const char*>(view_.buf), static_cast<size_t>(view_.len));
  }

 private:
  Py_buffer view_;
};

// The output of a job in memory, written straight into the bytes object that
// is handed back: it is made once with room for about the input's size and
// grown in place when the output needs more, so no byte is copied to get
// from the job to Python. Write runs without the GIL and takes it only to
// grow the object.
class BytesOutput {
 public:
  explicit BytesOutput(size_t expected) {
    capacity_ = expected;
    object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity_));
    if (object_ == nullptr) throw py::error_already_set();
  }
  ~BytesOutput() { Py_XDECREF(object_); }
  BytesOutput(const BytesOutput&) = delete;
  BytesOutput& operator=(const BytesOutput&) = delete;

  writer::OutputSink Sink() { return writer::OutputSink{this, &Write}; }

  // The bytes written, as the object itself cut to their length. Requires
  // the GIL.
  py::bytes Take() {
    if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(size_)) != 0) {
      object_ = nullptr;
      throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
  }

 private:
  static bool Write(void* context, const char* bytes, size_t size) {
    BytesOutput& output = *static_cast<BytesOutput*>(context);
    if (output.capacity_ - output.size_ < size && !output.Grow(size)) return false;
    std::memcpy(PyBytes_AS_STRING(output.object_) + output.size_, bytes, size);
    output.size_ += size;
    return true;
  }

  bool Grow(size_t size) {
    const size_t wanted = std::max(size_ + size, capacity_ + capacity_ / 2);
    py::gil_scoped_acquire gil;
    PyObject* object = object_;
    if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(wanted)) != 0) {
      // The object is gone with the failed resize.
      PyErr_Clear();
      object_ = PyBytes_FromStringAndSize(nullptr, 0);
      capacity_ = 0;
      size_ = 0;
      return false;
    }
    object_ = object;
    capacity_ = wanted;
    return true;
  }

  PyObject* object_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The room first made for the output of an input of `size` bytes: its size
// and a little more, for the line breaks a layout adds. Pages of it that
// are never written are never touched.
size_t ExpectedOutput(size_t size) { return size + size / 8 + 4096; }

// The request of a job on bytes in memory, viewed by *input.
writer::CleanRequest BytesRequest(std::string_view bytes, platform::MappedFile* input,
                                  Notices* notices) {
  writer::CleanRequest request;
  request.inputStatus = writer::ViewInput(bytes, input);
  request.input = input;
  request.inputName = InMemoryName;
  request.outputName = InMemoryName;
  request.lines = notices->Sink();
  return request;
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
  writer::CleanRequest request = BytesRequest(borrowed.bytes(), &input, &notices);
  request.outputSink = &sink;
  request.layout = layout;
  request.recordLength = length;
  request.fewestSegments = FewestSegments;
  writer::CleanResult result;
  {
    py::gil_scoped_release released;
    result = writer::Clean(request);
  }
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
  if (entry->isDirectory) return OsFailure(EISDIR, std::strerror(EISDIR), name);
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
    return OsFailure(ENOENT, std::strerror(ENOENT), name);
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
  std::string reason;
  if (!output.Usable(&reason))
    return OsFailure(platform::SystemErrorNumber(reason), reason, outputName);
  if (inputName == outputName || platform::SameFile(output.Identity(), entry.identity))
    return ValueFailure("Input File name may not equal output filename:" + inputName);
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
  request.lines = notices.Sink();
  writer::CleanResult result;
  {
    py::gil_scoped_release released;
    result = writer::Clean(request);
  }
  return Outcome(result, notices, inputName, outputName);
}

py::dict CheckBytes(const py::object& data) {
  BorrowedBytes borrowed(data);
  platform::MappedFile input;
  Notices notices;
  writer::CleanRequest request = BytesRequest(borrowed.bytes(), &input, &notices);
  request.checkOnly = true;
  request.fewestSegments = FewestSegments;
  writer::CleanResult result;
  {
    py::gil_scoped_release released;
    result = writer::Clean(request);
  }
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
  request.lines = notices.Sink();
  writer::CleanResult result;
  {
    py::gil_scoped_release released;
    result = writer::Clean(request);
  }
  return Outcome(result, notices, name, std::string());
}

// The envelopes of an input, gathered from the records of each checked
// stretch with their offsets in the whole input; an interchange or group that
// the records' budget cut is continued, not repeated.
struct SetEntry {
  scanengine::TransactionSetRecord record;
  uint64_t offset;
};
struct GroupEntry {
  scanengine::GroupRecord record;
  uint64_t offset;
  std::vector<SetEntry> sets;
};
struct InterchangeEntry {
  scanengine::InterchangeRecord record;
  uint64_t offset;
  std::vector<GroupEntry> groups;
};

struct IndexCollector {
  std::vector<InterchangeEntry> interchanges;

  static void Checked(void* context, uint64_t start, std::string_view,
                      const writer::ScanRecords& records) {
    static_cast<IndexCollector*>(context)->Add(start, records);
  }

  void Add(uint64_t start, const writer::ScanRecords& records) {
    // A check begun again tells every stretch again.
    if (start == 0) interchanges.clear();
    const scanengine::ScanOptions& options = records.options;
    const auto at = [start](int32_t offset) {
      return static_cast<uint64_t>(static_cast<int64_t>(start) + offset);
    };
    for (size_t i = 1; i < records.interchanges.size(); ++i) {
      const scanengine::InterchangeRecord& interchange = records.interchanges[i];
      const bool continued = i == 1 && options.carriedIn.open && !interchanges.empty();
      if (continued) {
        // The record holds the counts of the whole interchange so far.
        interchanges.back().record = interchange;
      } else {
        interchanges.push_back(InterchangeEntry{interchange, at(interchange.Offset), {}});
      }
      InterchangeEntry& entry = interchanges.back();
      for (size_t g = static_cast<size_t>(interchange.FirstGroup);
           g != 0 && g < records.groups.size() &&
           records.groups[g].Interchange == static_cast<int32_t>(i);
           ++g) {
        const scanengine::GroupRecord& group = records.groups[g];
        if (continued && g == 1 && options.carriedIn.inGroup && !entry.groups.empty()) {
          entry.groups.back().record = group;
        } else {
          entry.groups.push_back(GroupEntry{group, at(group.Offset), {}});
        }
        GroupEntry& groupEntry = entry.groups.back();
        for (size_t s = static_cast<size_t>(group.FirstSet);
             s != 0 && s < records.sets.size() &&
             records.sets[s].Group == static_cast<int32_t>(g);
             ++s)
          groupEntry.sets.push_back(SetEntry{records.sets[s], at(records.sets[s].Offset)});
      }
    }
  }
};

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
  return py::make_tuple(group.offset, r.Length,
                        Text(FieldText(r.FunctionalId, sizeof r.FunctionalId)),
                        Text(FieldText(r.SenderCode, sizeof r.SenderCode)),
                        Text(FieldText(r.ReceiverCode, sizeof r.ReceiverCode)),
                        Text(FieldText(r.Date, sizeof r.Date)),
                        Text(FieldText(r.Time, sizeof r.Time)), r.ControlNumber,
                        Text(FieldText(r.Version, sizeof r.Version)), r.SetCount, r.GeSetCount,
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
  Notices notices;
  IndexCollector collector;
  writer::CleanRequest request = BytesRequest(borrowed.bytes(), &input, &notices);
  request.checkOnly = true;
  request.records = writer::RecordsSink{&collector, &IndexCollector::Checked};
  writer::CleanResult result;
  {
    py::gil_scoped_release released;
    result = writer::Clean(request);
  }
  py::dict outcome = Outcome(result, notices, std::string(), std::string());
  if (result.outcome != writer::CleanOutcome::Cleaned) return outcome;
  py::list interchanges;
  for (const InterchangeEntry& interchange : collector.interchanges)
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
  module.def("clean", &python::Clean, py::arg("data"), py::arg("layout"),
             py::arg("record_length"),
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
