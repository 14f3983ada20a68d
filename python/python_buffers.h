// Python's buffers as the clean job takes and gives bytes: an input read in
// place and an output built in the bytes object that is handed back, so that
// no byte is copied between the job and Python.
#ifndef SEGSWEEP_PYTHON_PYTHON_BUFFERS_H_
#define SEGSWEEP_PYTHON_PYTHON_BUFFERS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string_view>

#include "writer/writer.h"

namespace python {

namespace py = pybind11;

// A buffer the caller's object lends for the length of a call: the bytes of
// any contiguous buffer (bytes, bytearray, memoryview, mmap), uncopied.
// Throws py::error_already_set for an object that has none. Requires the GIL
// to make and to destroy.
class BorrowedBytes {
 public:
  explicit BorrowedBytes(const py::object& object);
  ~BorrowedBytes();
  BorrowedBytes(const BorrowedBytes&) = delete;
  BorrowedBytes& operator=(const BorrowedBytes&) = delete;

  // Valid while the object lives.
  std::string_view bytes() const;

 private:
  Py_buffer view_;
};

// The output of a job in memory, written straight into the bytes object that
// is handed back: made once with room for `expected` bytes and grown in
// place when the output needs more. The sink's Write runs without the GIL and
// takes it only to grow the object; it returns false when memory runs out.
// Throws py::error_already_set when the first room cannot be had. Requires
// the GIL to make, to Take and to destroy.
class BytesOutput {
 public:
  explicit BytesOutput(size_t expected);
  ~BytesOutput();
  BytesOutput(const BytesOutput&) = delete;
  BytesOutput& operator=(const BytesOutput&) = delete;

  // The sink the job writes to, valid while the object lives.
  writer::OutputSink Sink();
  // Makes the sink refuse every write once *stop is true, so that the job
  // ends there. Requires: *stop outlives the job.
  void StopWhen(const bool* stop) { stop_ = stop; }

  // The bytes written, as the object itself cut to their length; nothing is
  // left to this object. Throws py::error_already_set when the object cannot
  // be cut.
  py::bytes Take();

 private:
  static bool Write(void* context, const char* bytes, size_t size);
  bool Grow(size_t size);

  PyObject* object_ = nullptr;
  const bool* stop_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// The room first made for the output of an input of `size` bytes.
size_t ExpectedOutput(size_t size);

}  // namespace python

#endif  // SEGSWEEP_PYTHON_PYTHON_BUFFERS_H_
