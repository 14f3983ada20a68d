// The mapped input's ownership, the same on every system: it closes itself
// (its view released first) and moves with its view; and the view of bytes
// in memory.
#include <utility>

#include "platform/mapped_file.h"

namespace platform {

MappedFile::~MappedFile() { Close(); }

MappedFile::MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, FileHandle());
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mtimeNs_ = other.mtimeNs_;
    borrowed_ = std::exchange(other.borrowed_, false);
  }
  return *this;
}

bool MappedFile::Close(SystemError* error) {
  if (data_ != nullptr) Unmap();
  return !file_.IsOpen() || CloseFile(error);
}

void MappedFile::ViewBytes(const void* data, uint64_t size) {
  Close();
  data_ = static_cast<const unsigned char*>(data);
  size_ = size;
  borrowed_ = true;
}

}  // namespace platform
