// The kernels of the structural index. The AVX2 one is compiled for that
// instruction set alone (a target attribute) and only called once the
// processor has said it has it, so the build itself needs no AVX2.
#include "scanengine/structural_index.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SEGSWEEP_HAS_AVX2_KERNEL 1
#endif

namespace scanengine {
namespace {

void ScalarBlocks(const char* at, size_t blocks, char terminator, BlockMasks* masks) {
  for (size_t b = 0; b < blocks; ++b, at += IndexBlockSize) {
    uint64_t terminators = 0;
    uint64_t lineBreaks = 0;
    for (size_t k = 0; k < IndexBlockSize; ++k) {
      terminators |= static_cast<uint64_t>(at[k] == terminator) << k;
      lineBreaks |= static_cast<uint64_t>(at[k] == '\r' || at[k] == '\n') << k;
    }
    masks[b] = BlockMasks{terminators, lineBreaks};
  }
}

#if defined(__SSE2__)
void Sse2Blocks(const char* at, size_t blocks, char terminator, BlockMasks* masks) {
  const __m128i terminators = _mm_set1_epi8(terminator);
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  for (size_t b = 0; b < blocks; ++b, at += IndexBlockSize) {
    uint64_t t = 0;
    uint64_t l = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
      t |= static_cast<uint64_t>(static_cast<uint16_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, terminators))))
           << (16 * part);
      l |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(
               _mm_or_si128(_mm_cmpeq_epi8(bytes, crs), _mm_cmpeq_epi8(bytes, lfs)))))
           << (16 * part);
    }
    masks[b] = BlockMasks{t, l};
  }
}
#endif

#if defined(SEGSWEEP_HAS_AVX2_KERNEL)
__attribute__((target("avx2"))) void Avx2Blocks(const char* at, size_t blocks, char terminator,
                                                BlockMasks* masks) {
  const __m256i terminators = _mm256_set1_epi8(terminator);
  const __m256i crs = _mm256_set1_epi8('\r');
  const __m256i lfs = _mm256_set1_epi8('\n');
  for (size_t b = 0; b < blocks; ++b, at += IndexBlockSize) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    // No lambdas here: they would not take the function's target.
    const uint64_t tLow = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, terminators)));
    const uint64_t tHigh = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, terminators)));
    const uint64_t lLow = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(low, crs), _mm256_cmpeq_epi8(low, lfs))));
    const uint64_t lHigh = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(_mm256_cmpeq_epi8(high, crs), _mm256_cmpeq_epi8(high, lfs))));
    masks[b] = BlockMasks{tLow | tHigh << 32, lLow | lHigh << 32};
  }
}
#endif

IndexKernel ChooseKernel() {
  if (IndexKernelAvailable(IndexKernel::Avx2)) return IndexKernel::Avx2;
  if (IndexKernelAvailable(IndexKernel::Sse2)) return IndexKernel::Sse2;
  return IndexKernel::Scalar;
}

}  // namespace

bool IndexKernelAvailable(IndexKernel kernel) {
  switch (kernel) {
    case IndexKernel::Scalar:
      return true;
    case IndexKernel::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case IndexKernel::Avx2:
#if defined(SEGSWEEP_HAS_AVX2_KERNEL)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

IndexBlocksFunction IndexFunctionOf(IndexKernel kernel) {
  if (!IndexKernelAvailable(kernel)) return ScalarBlocks;
  switch (kernel) {
    case IndexKernel::Scalar:
      return ScalarBlocks;
    case IndexKernel::Sse2:
#if defined(__SSE2__)
      return Sse2Blocks;
#else
      return ScalarBlocks;
#endif
    case IndexKernel::Avx2:
#if defined(SEGSWEEP_HAS_AVX2_KERNEL)
      return Avx2Blocks;
#else
      return ScalarBlocks;
#endif
  }
  return ScalarBlocks;
}

IndexKernel BestIndexKernel() {
  static const IndexKernel best = ChooseKernel();
  return best;
}

int64_t CountByte(IndexKernel kernel, const char* at, size_t length, char byte) {
  const IndexBlocksFunction index = IndexFunctionOf(kernel);
  constexpr size_t Batch = 16;
  BlockMasks masks[Batch];
  int64_t count = 0;
  size_t done = 0;
  while (length - done >= IndexBlockSize) {
    const size_t blocks = std::min(Batch, (length - done) / IndexBlockSize);
    index(at + done, blocks, byte, masks);
    for (size_t b = 0; b < blocks; ++b) count += std::popcount(masks[b].terminators);
    done += blocks * IndexBlockSize;
  }
  for (; done < length; ++done) count += at[done] == byte;
  return count;
}

}  // namespace scanengine
