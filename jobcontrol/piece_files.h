// The files of a split (--split): each piece's name, which says where in
// its input it came from and sorts in input order, and its output file,
// prepared for the clean job as a job's output is.
#ifndef SEGSWEEP_JOBCONTROL_PIECE_FILES_H_
#define SEGSWEEP_JOBCONTROL_PIECE_FILES_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/file_lookup.h"
#include "platform/output_file.h"
#include "writer/writer.h"

namespace jobcontrol {

// Reads a split level as --split writes it: "interchange", "group" or
// "set". False for anything else.
bool ParseSplitLevel(const std::string& text, writer::SplitLevel* level);

// The two parts of an input's name that its pieces' names keep: the last
// part of the name up to its last "." (the whole of it when it has none, or
// only a leading one) and what follows that "."; "stdin" and no extension
// for the standard input ("-").
struct PieceStem {
  std::string stem;
  std::string extension;
};
PieceStem PieceStemOf(const std::string& input);

// The name of `piece` in its folder: `<stem>.<n>[.<g>[.<s>]][.<extension>]`,
// with as many numbers as `level` takes (the interchange; its group; its
// set), each zero-padded to the digits of the most of its kind in the
// input (`counts`), so that the names sort in input order.
std::string PieceName(const PieceStem& stem, writer::SplitLevel level,
                      const writer::SplitPiece& piece, const writer::SplitCounts& counts);

// A piece as the report tells it: its file and what it holds.
struct WrittenPiece {
  std::string name;
  writer::SplitPiece piece;
};

// The pieces' files of one input: a writer::PieceFiles that prepares each
// piece's output under `folder` by its PieceName and refuses one that is
// any of `kept` (the run's inputs, report and log), and keeps every piece
// written whole.
class PieceTarget {
 public:
  PieceTarget(std::string folder, PieceStem stem, writer::SplitLevel level,
              std::vector<platform::FileIdentity> kept)
      : folder_(std::move(folder)), stem_(std::move(stem)), level_(level), kept_(std::move(kept)) {}
  PieceTarget(const PieceTarget&) = delete;
  PieceTarget& operator=(const PieceTarget&) = delete;

  // The clean job's way to this target; valid while it lives.
  writer::PieceFiles Files() { return writer::PieceFiles{this, &Prepare, &Written}; }
  // The pieces written whole, in order.
  const std::vector<WrittenPiece>& written() const { return written_; }
  // Whether each piece is flushed to the device before it takes its name
  // (platform::OutputFile::SetFlushed); by default it is.
  void SetFlushed(bool flushed) { flushed_ = flushed; }

 private:
  static platform::OutputFile* Prepare(void* context, const writer::SplitPiece& piece,
                                       const writer::SplitCounts& counts, std::string* name,
                                       platform::SystemError* reason);
  static void Written(void* context, const writer::SplitPiece& piece);

  std::string folder_;
  PieceStem stem_;
  writer::SplitLevel level_;
  std::vector<platform::FileIdentity> kept_;
  // A deque, so that the files the clean job holds stay where they are.
  std::deque<platform::OutputFile> files_;
  std::vector<std::string> names_;
  std::vector<WrittenPiece> written_;
  bool flushed_ = true;
};

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_PIECE_FILES_H_
