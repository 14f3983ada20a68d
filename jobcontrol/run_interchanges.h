// The interchanges a run's inputs hold, so that an interchange of one input
// that an earlier input of the run holds (same sender, receiver and ISA13)
// is told, whichever job ends first.
#ifndef SEGSWEEP_JOBCONTROL_RUN_INTERCHANGES_H_
#define SEGSWEEP_JOBCONTROL_RUN_INTERCHANGES_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "writer/writer.h"

namespace jobcontrol {

// "Earlier" is the order in which the run takes up its inputs (`order`, a
// permutation of the inputs' numbers: a checked standard input first, then
// the others as given), so that the answer is the same whatever the jobs'
// speeds. Each input's job looks once, after its check, and waits until
// every earlier input has looked or has passed (ended without looking). The
// interchanges of every input whose check went through count as seen, also
// when its job failed later. Safe to use from several threads at once.
class RunInterchanges {
 public:
  // `names[i]` is input i as the lines show it.
  RunInterchanges(const std::vector<size_t>& order, std::vector<std::string> names);

  // Appends to *earlier each of `interchanges` (input `input`'s, each key
  // once) that an earlier input holds, with that input's name and offset,
  // and keeps the others. Waits for the earlier inputs first.
  void Look(size_t input, const std::vector<writer::InterchangeSighting>& interchanges,
            std::vector<writer::EarlierSighting>* earlier);

  // Input `input` ends without looking, or has looked: the inputs after it
  // need not wait for it. Harmless when said twice.
  void Pass(size_t input);

  // The ledger a clean job of one input takes: `input`'s sightings looked
  // up in `run`. Valid while both live.
  struct ForInput {
    RunInterchanges* run;
    size_t input;
    writer::InterchangeLedger Ledger() { return writer::InterchangeLedger{this, &LookFor}; }
    static void LookFor(void* context, const std::vector<writer::InterchangeSighting>& interchanges,
                        std::vector<writer::EarlierSighting>* earlier) {
      ForInput& self = *static_cast<ForInput*>(context);
      self.run->Look(self.input, interchanges, earlier);
    }
  };

 private:
  void Done(size_t rank);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<size_t> rankOf_;
  std::vector<char> done_;  // by rank
  size_t doneBelow_ = 0;    // every rank below it is done
  std::vector<std::string> names_;
  // Each key seen, with the input and the offset where it was seen first.
  struct KeyHash {
    size_t operator()(const writer::InterchangeKey& key) const {
      return std::hash<std::string_view>()(std::string_view(key.data(), key.size()));
    }
  };
  std::unordered_map<writer::InterchangeKey, std::pair<size_t, uint64_t>, KeyHash> seen_;
};

}  // namespace jobcontrol

#endif  // SEGSWEEP_JOBCONTROL_RUN_INTERCHANGES_H_
