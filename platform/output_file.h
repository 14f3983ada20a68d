// Every file the program writes (a job's output, the run's report, the
// error log) goes through OutputFile, so that each appears whole or not at
// all: a plain file is made under a temporary name beside it and renamed
// over its name only when everything has been written, keeping the old
// file's mode, owner, ACL and attributes; a device, a FIFO, a socket or the
// standard output is written in place. Its name is looked at once, before
// the first job starts, and compared by identity with the run's other
// files.
#ifndef SEGSWEEP_PLATFORM_OUTPUT_FILE_H_
#define SEGSWEEP_PLATFORM_OUTPUT_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_lookup.h"
#include "platform/system_error.h"

namespace platform {

// One file the program writes, from the start of a run to its end.
// Prepare (or PrepareStandardOutput) before the first job starts, check it
// with Usable and SameTarget, Open once there is something to write, write
// through a BufferedWriter created on it, then Commit; on any failure, or
// when the object goes away uncommitted, the temporary file is removed and
// an existing file keeps its content. The report is written with WriteWhole,
// the error log with Append. A call that fails returns false with the reason
// in *error (or *reason), a SystemError.
//
// Several outputs that stand or fall together (the pieces of one input):
// Finish each of them, and Publish them only once every Finish succeeded;
// until the first Publish, discarding them (or a failure) leaves none, and
// each old file as it was. Publish itself only renames, which fails only
// when the folder changed under the job.
//
// What the name is decided once, by Prepare:
// - a plain file, or a name where nothing exists yet: replaced. The bytes go
//   to a new file in the same folder, created exclusively and readable by
//   its owner only; Commit gives it its final permissions and renames it
//   over the name (where the file system makes unnamed files, the new file
//   has no name until it is complete, so that a process killed outright
//   while it writes leaves nothing behind). A symbolic link is followed here, once: the file it
//   leads to is the one replaced, and whatever appears under the name later
//   (a link planted during the job) is replaced, never followed. The folder
//   is held open, so moving folders around cannot redirect the rename. The
//   new file's name is "." + the output's name + ".SGW" + six random
//   characters (the output's name cut so that the whole fits). An
//   existing file with several hard links is replaced like any other: its
//   name gets the new file and the other links keep the old content whole,
//   because writing in place could leave all of them holding a cut-off file.
// - a device, a FIFO or a named socket: written in place, opened (a socket
//   connected to) only by Open, so that a FIFO's reader is not disturbed by
//   a job whose scan fails, without truncation, and a device or FIFO
//   checked on the open descriptor to be the file Prepare saw and not the
//   input.
// - a name that is a link to an open file of a process (on Linux
//   "/dev/stdout", "/dev/fd/N" and the like) is taken by the file it holds,
//   not by the text of the link: a plain file that its text still names is replaced as
//   above; anything else (a file deleted since, a memfd, a pipe, a socket)
//   is the caller's open file and is written in place like a device, through
//   that open file itself from its current offset when it is this process's
//   (one open for reading only, or a standard stream the caller closed,
//   fails Open as a bad descriptor), at the end of the file when it is
//   another process's. Such a file is never made again by a name.
// - a directory or an unusable path: Open fails with the system's reason.
class OutputFile {
 public:
  OutputFile();
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Looks at `name` (relative to the current directory unless absolute) and
  // decides how it is written, as above. Never fails: a problem found here
  // is reported by Open. Discards whatever an earlier Prepare held.
  void Prepare(const char* name);
  // The standard output as the output: written in place, never emptied
  // (it may be appended to, `>>`) and never closed. One that was closed when
  // the process started (see ReserveStandardStreams) fails Open with the
  // system's text for a closed descriptor.
  void PrepareStandardOutput();

  // The file the name led to when Prepare looked (the standard output's for
  // PrepareStandardOutput), for same-file checks; unknown when nothing was
  // there or the name could not be examined.
  FileIdentity Identity() const { return found_; }

  // True when the prepared output can serve, as far as can be told without
  // writing it: an existing plain file that this process may write, in a
  // folder where it may create files; a device or FIFO that opens (a FIFO
  // is judged by its permissions, so that its reader sees nothing); the
  // standard output while it is open; or a new name in a folder where this
  // process may create files. False for a folder, a read-only file, an
  // unusable path, a standard output closed at the start, and before
  // Prepare, with the system's reason in *reason when it is not null (for a
  // folder "Is a directory"; for a read-only file or a folder that refuses
  // a new file, the reason of that refusal). Nothing is created or changed.
  bool Usable(SystemError* reason = nullptr) const;

  // True when `name` leads to what this output writes: the file Prepare
  // found, however `name` reaches it (another spelling, a link, a
  // descriptor link); or, where Prepare found nothing, the same name in the
  // same folder, so that two files not made yet are told apart as well.
  // False when `name` cannot be examined.
  bool SameTarget(const char* name) const;
  // The same for another prepared output.
  bool SameTarget(const OutputFile& other) const;

  // True when the prepared output is the file, pipe or terminal that the
  // standard output writes to (an output named /dev/stdout, or the file
  // that the standard output is redirected to).
  bool IsStandardOutput() const { return sameAsStandardOutput_; }

  // True when the prepared output is replaced whole at Commit (a plain file,
  // or a name where nothing exists yet): until then nothing written to it
  // can be seen under its name.
  bool ReplacedWhole() const { return kind_ == Kind::Replaced; }

  // Opens the prepared output for writing. `input` is the job's input: a
  // new output gets its permission bits less the umask, and an output
  // written in place must not be it. Returns false, with the reason in
  // *error (the system's, or InterruptionError when a signal is pending),
  // when the output cannot be opened; nothing has then changed.
  // Requires: Prepare or PrepareStandardOutput was called.
  bool Open(const FileEntry& input, SystemError* error);

  // Makes what was written the output: Finish, then Publish. Returns false,
  // with the reason, when either fails or a signal is pending; a replaced
  // output then keeps its old content and the temporary file is removed.
  // Requires: Open succeeded, and every BufferedWriter on it is closed.
  bool Commit(SystemError* error);

  // The first half of Commit. A replaced output: an existing one's owner
  // (where the process may set it), extended attributes and ACL, as Prepare
  // found them, and permission bits are given to the new file, and it is
  // flushed to the device and closed under its temporary name.
  // Attributes that the file system does not hold or the process may not
  // set are left out; any other refusal fails. An output written in place
  // is closed. Returns false, with the reason, when this fails or a signal
  // is pending; the temporary file is then removed.
  // Requires: Open succeeded, and every BufferedWriter on it is closed.
  //
  // Finishing::Among is for one of many outputs of one folder that stand or
  // fall together (the pieces of one input, thousands of them): the file is
  // not flushed here but by FlushTogether, and it is left under its
  // temporary name, holding no open file or folder; Publish and Discard
  // open the folder again and check that it is the one Prepare held. On
  // Windows each file is still flushed here.
  enum class Finishing { Alone, Among };
  bool Finish(SystemError* error, Finishing finishing = Finishing::Alone);
  // Flushes to the device, all at once, every output of `outputs` that
  // Finish left Among and that is not published yet: one flush of each
  // file system they are written on (POSIX), nothing more on Windows.
  // Returns false, with the reason, when that fails; the outputs are then
  // left as they were, to be discarded.
  static bool FlushTogether(const std::vector<OutputFile*>& outputs, SystemError* error);
  // Whether a replaced output is flushed to the device before it may take
  // its name (by Finish, or by FlushTogether), as by default, so that after
  // a power failure the name holds the old content or the new one whole.
  // Without the flush the output still appears whole or not at all to every
  // program and after a crash of this one, but a power failure soon after
  // may leave the name with an empty or cut-off file.
  void SetFlushed(bool flushed) { flushed_ = flushed; }
  // The second half: a replaced output's temporary file is renamed over its
  // name. Nothing for an output written in place. Returns false, with the
  // reason, when the rename fails; the temporary file is then removed.
  // Requires: Finish succeeded.
  bool Publish(SystemError* error);

  // Writes `bytes` as the whole content of the prepared output and commits
  // it: the report a run leaves. A new plain file gets the permission bits
  // 0666 less the umask; an existing one keeps its own, as above. Unlike
  // Open and Commit, a pending interrupting signal does not stop it, so
  // that a run a signal ended still leaves its report; a signal does end a
  // FIFO's wait for its reader. Returns false, with the reason, on failure
  // (ReaderGone then tells a pipe or socket that lost its reader); a
  // replaced file then keeps its old content.
  // Requires: Prepare or PrepareStandardOutput was called.
  bool WriteWhole(std::string_view bytes, SystemError* error);

  // For the error log: empties an existing plain file in place (its
  // attributes untouched), and leaves anything else alone. Returns false,
  // with the reason, when a plain file stands there that cannot be emptied.
  // Requires: Prepare was called.
  bool EmptyInPlace(SystemError* error) const;
  // For the error log: appends `bytes` in one write, so that what several
  // processes append never interleaves, creating a missing plain file
  // (0666 less the umask); a device, FIFO or socket is written in place,
  // without waiting for a FIFO's reader. The file is opened anew, without
  // following a link planted since Prepare, and must still be the one
  // Prepare found (or a new one where nothing stood). Returns false, with
  // the reason, on failure.
  // Safe to call from several threads at once.
  // Requires: Prepare was called.
  bool Append(std::string_view bytes, SystemError* error) const;

  // True once WriteWhole failed because the pipe or socket it writes into
  // has no reader any more.
  bool ReaderGone() const { return readerGone_; }

  // Removes the temporary file and closes the output; an output written in
  // place keeps what was written. Nothing happens after a Commit.
  void Discard();

  // The open file bytes are written to; not open before Open. For
  // BufferedWriter, which writes into it and leaves it to this object.
  FileHandle handle() const { return file_; }

 private:
  enum class Kind { None, Replaced, InPlace, StandardOutput, Unusable };
  // What the name led to when Prepare looked.
  enum class Found { Nothing, PlainFile, Folder, Fifo, Socket, OtherFile };

  // Forgets everything Prepare found and closes what it opened.
  void Reset();
  // The part of Reset that only this system holds (an open folder, the
  // kept attributes).
  void ResetSystemState();
  void PrepareInPlace(bool throughDescriptor, FileHandle callerFile);
  void PrepareReplaced(const std::string& path);
  bool OpenStandardOutput(const FileEntry& input, SystemError* error);
  bool OpenInPlace(const FileEntry& input, SystemError* error);
  bool OpenReplaced(const FileEntry& input, SystemError* error);
  bool FinishInPlace(SystemError* error);
  bool OpenFolderAgain(SystemError* error);
  std::string NewTempName() const;
  bool NameUnnamedFile(SystemError* error);
  bool WriteAllBytes(std::string_view bytes, SystemError* error);
  bool KeepOldAttributes(uint32_t* mode, SystemError* error);
  bool Fail(SystemError reason, SystemError* error);

  Kind kind_ = Kind::None;
  std::string name_;           // as given, for opening in place
  SystemError deferredError_;  // why the name is unusable
  Found foundKind_ = Found::Nothing;
  FileIdentity found_;         // the file the name led to
  FileHandle folder_;          // the folder of a replaced output
  FileIdentity folderIdentity_;  // which folder that is
  std::string folderPath_;     // its name, to open it again
  bool folderLetGo_ = false;   // Finish (Among) closed it: opened again as needed
  std::string base_;           // its name in that folder
  std::string tempBase_;       // the temporary file's name in that folder
  bool existing_ = false;      // a plain file stood there at Prepare
  uint32_t mode_ = 0;          // its permission bits, or the new file's
  // What an existing output holds beyond its mode that only some systems
  // keep (POSIX: its owner, group and extended attributes), given back at
  // the commit; each system's implementation defines it.
  struct KeptAttributes;
  std::unique_ptr<KeptAttributes> kept_;
  FileHandle callerFile_;      // this process's open file it is written through
  bool appendInPlace_ = false;  // another process's: written at its end
  bool sameAsStandardOutput_ = false;
  FileHandle file_;
  bool unnamed_ = false;       // file_ has no name yet (POSIX)
  bool finished_ = false;      // Finish succeeded: only the rename is left
  bool flushed_ = true;        // Finish flushes a replaced output to the device
  bool committed_ = false;
  bool throughSignals_ = false;  // WriteWhole: a pending signal stops nothing
  bool readerGone_ = false;
};

}  // namespace platform

#endif  // SEGSWEEP_PLATFORM_OUTPUT_FILE_H_
