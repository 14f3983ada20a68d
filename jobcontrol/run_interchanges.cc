#include "jobcontrol/run_interchanges.h"

#include <cassert>

namespace jobcontrol {

RunInterchanges::RunInterchanges(const std::vector<size_t>& order, std::vector<std::string> names)
    : rankOf_(order.size()), done_(order.size(), 0), names_(std::move(names)) {
  for (size_t rank = 0; rank < order.size(); ++rank) rankOf_[order[rank]] = rank;
}

void RunInterchanges::Look(size_t input,
                           const std::vector<writer::InterchangeSighting>& interchanges,
                           std::vector<writer::EarlierSighting>* earlier) {
  assert(input < rankOf_.size());
  const size_t rank = rankOf_[input];
  std::unique_lock<std::mutex> hold(lock_);
  // The inputs before this one have all been taken up: each looks or passes
  // when its job ends, so the wait ends.
  changed_.wait(hold, [&] { return doneBelow_ >= rank; });
  if (done_[rank]) return;
  for (size_t k = 0; k < interchanges.size(); ++k) {
    const writer::InterchangeSighting& sighting = interchanges[k];
    const auto [at, added] = seen_.try_emplace(sighting.key, input, sighting.offset);
    if (!added)
      earlier->push_back(writer::EarlierSighting{k, names_[at->second.first], at->second.second});
  }
  Done(rank);
}

void RunInterchanges::Pass(size_t input) {
  assert(input < rankOf_.size());
  std::lock_guard<std::mutex> hold(lock_);
  Done(rankOf_[input]);
}

void RunInterchanges::Done(size_t rank) {
  if (done_[rank]) return;
  done_[rank] = 1;
  while (doneBelow_ < done_.size() && done_[doneBelow_]) ++doneBelow_;
  changed_.notify_all();
}

}  // namespace jobcontrol
