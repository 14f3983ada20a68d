// What the output file does the same on every system.
#include <string>
#include <utility>

#include "platform/output_file.h"

namespace platform {

void OutputFile::Reset() {
  Discard();
  ResetSystemState();
  kind_ = Kind::None;
  name_.clear();
  deferredError_ = SystemError();
  foundKind_ = Found::Nothing;
  found_ = FileIdentity();
  folder_ = FileHandle();
  folderIdentity_ = FileIdentity();
  folderPath_.clear();
  folderLetGo_ = false;
  base_.clear();
  tempBase_.clear();
  existing_ = false;
  mode_ = 0;
  callerFile_ = FileHandle();
  appendInPlace_ = false;
  sameAsStandardOutput_ = false;
  file_ = FileHandle();
  unnamed_ = false;
  finished_ = false;
  committed_ = false;
  throughSignals_ = false;
  readerGone_ = false;
}

bool OutputFile::Commit(SystemError* error) { return Finish(error) && Publish(error); }

bool OutputFile::Fail(SystemError reason, SystemError* error) {
  *error = std::move(reason);
  Discard();
  return false;
}

bool OutputFile::SameTarget(const char* name) const {
  OutputFile other;
  other.Prepare(name);
  return SameTarget(other);
}

}  // namespace platform
