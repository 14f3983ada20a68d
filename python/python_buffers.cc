// The input read in place and the output grown in its own bytes object.
#include "python/python_buffers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace python {

BorrowedBytes::BorrowedBytes(const py::object& object) {
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

BorrowedBytes::~BorrowedBytes() { PyBuffer_Release(&view_); }

std::string_view BorrowedBytes::bytes() const {
  return std::string_view(static_cast<const char*>(view_.buf), static_cast<size_t>(view_.len));
}

BytesOutput::BytesOutput(size_t expected) : capacity_(expected) {
  object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(capacity_));
  if (object_ == nullptr) throw py::error_already_set();
}

BytesOutput::~BytesOutput() { Py_XDECREF(object_); }

writer::OutputSink BytesOutput::Sink() { return writer::OutputSink{this, &Write}; }

py::bytes BytesOutput::Take() {
  // Cut in place: the allocator gives back the room never written.
  if (_PyBytes_Resize(&object_, static_cast<Py_ssize_t>(size_)) != 0) {
    object_ = nullptr;
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
}

bool BytesOutput::Write(void* context, const char* bytes, size_t size) {
  BytesOutput& output = *static_cast<BytesOutput*>(context);
  if (output.stop_ != nullptr && *output.stop_) return false;
  if (output.capacity_ - output.size_ < size && !output.Grow(size)) return false;
  std::memcpy(PyBytes_AS_STRING(output.object_) + output.size_, bytes, size);
  output.size_ += size;
  return true;
}

bool BytesOutput::Grow(size_t size) {
  const size_t wanted = std::max(size_ + size, capacity_ + capacity_ / 2);
  py::gil_scoped_acquire gil;
  PyObject* object = object_;
  if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(wanted)) != 0) {
    // A failed resize frees the object; an empty one stands in for it.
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

// Its size and a little more, for the line breaks a layout adds; pages of it
// that are never written are never touched.
size_t ExpectedOutput(size_t size) { return size + size / 8 + 4096; }

}  // namespace python
