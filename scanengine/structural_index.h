// The structural index of a stretch of input: for each block of 64 bytes, a
// bitmask of the bytes equal to the segment terminator, one of the line
// breaks (CR and LF) and one of the CRs, from which the scanner and the streaming pass find
// segment ends without looking at each byte. One kernel per instruction
// set, the best the processor has chosen at run time; all give the same
// masks. Not part of the engine's installed interface.
#ifndef SEGSWEEP_SCANENGINE_STRUCTURAL_INDEX_H_
#define SEGSWEEP_SCANENGINE_STRUCTURAL_INDEX_H_

#include <cstddef>
#include <cstdint>

namespace scanengine {

inline constexpr size_t IndexBlockSize = 64;

// The masks of one block: bit k tells about byte k of the block.
struct BlockMasks {
  uint64_t terminators;
  uint64_t lineBreaks;
  uint64_t crs;  // the CRs among the line breaks
};

// The ways of computing the masks. Scalar runs everywhere; Sse2 where the
// build targets x86 with SSE2 (every x86-64); Avx2 on x86 processors that
// report it, whatever the build's own target.
enum class IndexKernel { Scalar, Sse2, Avx2 };

// Fills masks[0, blocks) for the blocks * IndexBlockSize bytes at `at`.
// Requires: those bytes are readable.
using IndexBlocksFunction = void (*)(const char* at, size_t blocks,
                                     char terminator, BlockMasks* masks);

// True when `kernel` is built in and the processor running it can run it.
bool IndexKernelAvailable(IndexKernel kernel);

// The function of `kernel`; the scalar one when it is not available.
IndexBlocksFunction IndexFunctionOf(IndexKernel kernel);

// The fastest available kernel, chosen once.
IndexKernel BestIndexKernel();

// The number of bytes equal to `byte` among the `length` bytes at `at`,
// counted with `kernel`'s instructions (the scalar ones when it is not
// available). When `copyTo` is not null, the bytes are also copied there in
// the same pass, as they are read.
// Requires: `copyTo`, when given, has room for `length` bytes that do not
// overlap those at `at`.
int64_t CountByte(IndexKernel kernel, const char* at, size_t length, char byte,
                  char* copyTo = nullptr);

}  // namespace scanengine

#endif  // SEGSWEEP_SCANENGINE_STRUCTURAL_INDEX_H_
