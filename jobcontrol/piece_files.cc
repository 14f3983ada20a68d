#include "jobcontrol/piece_files.h"

#include <string>

#include "common/text_format.h"
#include "platform/platform.h"

namespace jobcontrol {
namespace {

// `n` in decimal, zero-padded to the digits of `most` (at least one).
std::string Padded(int64_t n, int64_t most) {
  std::string digits = common::DecimalText(n);
  const size_t width = common::DecimalText(most < 1 ? 1 : most).size();
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

bool ParseSplitLevel(const std::string& text, writer::SplitLevel* level) {
  if (text == "interchange") {
    *level = writer::SplitLevel::Interchange;
  } else if (text == "group") {
    *level = writer::SplitLevel::Group;
  } else if (text == "set") {
    *level = writer::SplitLevel::Set;
  } else {
    return false;
  }
  return true;
}

PieceStem PieceStemOf(const std::string& input) {
  if (input == "-") return PieceStem{"stdin", ""};
  const std::string_view name = platform::FileNamePart(input);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return PieceStem{std::string(name), ""};
  return PieceStem{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string PieceName(const PieceStem& stem, writer::SplitLevel level,
                      const writer::SplitPiece& piece, const writer::SplitCounts& counts) {
  std::string name = stem.stem;
  name.append(1, '.').append(Padded(piece.interchange, counts.interchanges));
  if (level != writer::SplitLevel::Interchange)
    name.append(1, '.').append(Padded(piece.group, counts.groups));
  if (level == writer::SplitLevel::Set) name.append(1, '.').append(Padded(piece.set, counts.sets));
  if (!stem.extension.empty()) name.append(1, '.').append(stem.extension);
  return name;
}

platform::OutputFile* PieceTarget::Prepare(void* context, const writer::SplitPiece& piece,
                                           const writer::SplitCounts& counts, std::string* name,
                                           platform::SystemError* reason) {
  PieceTarget& target = *static_cast<PieceTarget*>(context);
  *name = target.folder_ + "/" + PieceName(target.stem_, target.level_, piece, counts);
  target.files_.emplace_back();
  platform::OutputFile& file = target.files_.back();
  file.Prepare(name->c_str());
  file.SetFlushed(target.flushed_);
  // A name planted in the folder (a link to an input, say) never leads the
  // piece onto one of the run's own files.
  for (const platform::FileIdentity& identity : target.kept_) {
    if (platform::SameFile(file.Identity(), identity)) {
      *reason = platform::SystemError{0, "it is one of the run's own files"};
      return nullptr;
    }
  }
  target.names_.push_back(*name);
  return &file;
}

void PieceTarget::Written(void* context, const writer::SplitPiece& piece) {
  PieceTarget& target = *static_cast<PieceTarget*>(context);
  target.written_.push_back(WrittenPiece{target.names_.back(), piece});
}

}  // namespace jobcontrol
