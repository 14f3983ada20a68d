// The scan with the structural index against the scan of reference, which
// reads every segment one by one: for each kernel (scalar, SSE2, AVX2),
// called whatever the processor would pick, the records, the status, the
// control block and the notes must be the same, byte for byte. Every set
// the scan calls plain must be plain by the writer's own test. The first
// byte of an input chooses how the scan is asked (end of the input or a
// window's edge, a records' budget); the rest is scanned.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "scanengine/scan_input.h"
#include "scanengine/scan_internal.h"
#include "scanengine/segment_search.h"
#include "scanengine/structural_index.h"

namespace {

using namespace scanengine;


template <typename Record>
bool SameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

struct Scan {
  ScanRecords records;
  ScanStatus status = 0;
};

void Run(const char* bytes, int32_t length, uint8_t flags, bool useIndex,
         IndexKernel kernel, Scan* scan) {
  ScanOptions& options = scan->records.options;
  options.endsInput = (flags & 1) == 0;
  options.recordBudget = (flags & 2) != 0 ? 2048u + 512u * ((flags >> 2) & 7) : 0;
  options.useIndex = useIndex;
  options.kernel = kernel;
  ScanRecords& r = scan->records;
  scan->status = ScanBufferNoted(bytes, length, nullptr, r.interchanges, r.ta1s,
                                 r.groups, r.sets, r.block, nullptr, &options, &r.notes);
}

void CheckSame(const Scan& want, const Scan& got) {
  CHECK(want.status == got.status);
  CHECK(std::memcmp(&want.records.block, &got.records.block,
                    sizeof want.records.block) == 0);
  CHECK(SameRecords(want.records.interchanges, got.records.interchanges));
  CHECK(SameRecords(want.records.ta1s, got.records.ta1s));
  CHECK(SameRecords(want.records.groups, got.records.groups));
  CHECK(SameRecords(want.records.sets, got.records.sets));
  const ScanNotes& a = want.records.notes;
  const ScanNotes& b = got.records.notes;
  CHECK(a.leftOutSegments == b.leftOutSegments &&
        a.firstLeftOut == b.firstLeftOut &&
        a.firstLeftOutLength == b.firstLeftOutLength);
  CHECK(a.open == b.open && a.openOffset == b.openOffset);
  CHECK(a.terminatorAdded == b.terminatorAdded &&
        a.binaryPastEnd == b.binaryPastEnd);
  CHECK(a.ta1Offsets == b.ta1Offsets && a.binarySets == b.binarySets);
  CHECK(a.setShapes == b.setShapes);
  CHECK(a.stopOffset == b.stopOffset && a.lateTa1 == b.lateTa1);
  CHECK(a.carriedOut.open == b.carriedOut.open &&
        a.carriedOut.inGroup == b.carriedOut.inGroup);
  CHECK(std::memcmp(&a.carriedOut.interchange, &b.carriedOut.interchange,
                    sizeof a.carriedOut.interchange) == 0);
  CHECK(std::memcmp(&a.carriedOut.group, &b.carriedOut.group,
                    sizeof a.carriedOut.group) == 0);
  CHECK(a.carriedOut.groupHeader == b.carriedOut.groupHeader);
}

// A set called plain is plain, with the separator named, and cuts into the
// segments the scan counted.
void CheckShapes(const char* bytes, const Scan& scan) {
  const ScanRecords& r = scan.records;
  const size_t sets = std::min(r.sets.size(), r.notes.setShapes.size());
  for (size_t s = 1; s < sets; ++s) {
    const SetShape shape = r.notes.setShapes[s];
    if (shape == SetShape::NotPlain) continue;
    const TransactionSetRecord& set = r.sets[s];
    CHECK(set.Length > 0);
    const char terminator = static_cast<char>(
        r.interchanges[static_cast<size_t>(set.Interchange)].SegmentTerminator);
    PlainRun run;
    CHECK(IsPlainRun(bytes + set.Offset, static_cast<size_t>(set.Length),
                     terminator, &run));
    CHECK(std::string_view(run.separator) == SeparatorOf(shape));
    CHECK(run.segments == set.SegmentCount);
  }
}

// Every kernel's masks against the scalar ones, on the input's whole blocks.
void CheckMasks(const char* bytes, size_t length, char terminator) {
  const size_t blocks = length / IndexBlockSize;
  std::vector<BlockMasks> want(blocks);
  std::vector<BlockMasks> got(blocks);
  IndexFunctionOf(IndexKernel::Scalar)(bytes, blocks, terminator, want.data());
  for (IndexKernel kernel : {IndexKernel::Sse2, IndexKernel::Avx2}) {
    if (!IndexKernelAvailable(kernel)) continue;
    IndexFunctionOf(kernel)(bytes, blocks, terminator, got.data());
    for (size_t b = 0; b < blocks; ++b)
      CHECK(want[b].terminators == got[b].terminators &&
            want[b].lineBreaks == got[b].lineBreaks && want[b].crs == got[b].crs);
  }
  // The count of the terminators, with and without the copy made on the
  // way, the same with every kernel.
  const int64_t count = CountByte(IndexKernel::Scalar, bytes, length, terminator);
  std::vector<char> copy(length);
  for (IndexKernel kernel : {IndexKernel::Scalar, IndexKernel::Sse2, IndexKernel::Avx2}) {
    CHECK(CountByte(kernel, bytes, length, terminator) == count);
    CHECK(CountByte(kernel, bytes, length, terminator, copy.data()) == count);
    CHECK(std::equal(copy.begin(), copy.end(), bytes));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > static_cast<size_t>(INT32_MAX)) return 0;
  const uint8_t flags = data[0];
  // A copy of exactly the scanned bytes, so that a read past them is caught.
  const std::vector<char> input(data + 1, data + size);
  const char* bytes = input.empty() ? nullptr : input.data();
  const int32_t length = static_cast<int32_t>(input.size());
  Scan reference;
  Run(bytes, length, flags, false, IndexKernel::Scalar, &reference);
  CheckShapes(bytes, reference);
  for (IndexKernel kernel :
       {IndexKernel::Scalar, IndexKernel::Sse2, IndexKernel::Avx2}) {
    if (!IndexKernelAvailable(kernel)) continue;
    Scan indexed;
    Run(bytes, length, flags, true, kernel, &indexed);
    CheckSame(reference, indexed);
  }
  if (bytes != nullptr) {
    const char terminator =
        reference.records.interchanges.size() > 1
            ? static_cast<char>(
                  reference.records.interchanges[1].SegmentTerminator)
            : '~';
    CheckMasks(bytes, input.size(), terminator);
  }
  return 0;
}
