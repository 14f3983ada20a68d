// The kernels of the structural index. The AVX2 one is compiled for that
// instruction set alone (a target attribute) and only called once the
// processor has said it has it, so the build itself needs no AVX2.
#include "scanengine/structural_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// The target attribute and __builtin_cpu_supports are GCC and Clang extensions, hence the compiler
// test. Each definition and use of an AVX2 kernel stands behind this macro, so other builds never
// name one.
#define SEGSWEEP_HAS_AVX2_KERNEL 1
#endif

namespace scanengine {
namespace {

void ScalarBlocks(const char* at, size_t blocks, char terminator,
                  BlockMasks* masks) {
  for (size_t b = 0; b < blocks; ++b, at += IndexBlockSize) {
    uint64_t terminators = 0;
    uint64_t lineBreaks = 0;
    uint64_t crs = 0;
    for (size_t k = 0; k < IndexBlockSize; ++k) {
      terminators |= static_cast<uint64_t>(at[k] == terminator) << k;
      lineBreaks |= static_cast<uint64_t>(at[k] == '\r' || at[k] == '\n') << k;
      crs |= static_cast<uint64_t>(at[k] == '\r') << k;
    }
    masks[b] = BlockMasks{terminators, lineBreaks, crs};
  }
}

#if defined(__SSE2__)
void Sse2Blocks(const char* at, size_t blocks, char terminator,
                BlockMasks* masks) {
  const __m128i terminators = _mm_set1_epi8(terminator);
  const __m128i crs = _mm_set1_epi8('\r');
  const __m128i lfs = _mm_set1_epi8('\n');
  for (size_t b = 0; b < blocks; ++b, at += IndexBlockSize) {
    uint64_t t = 0;
    uint64_t l = 0;
    uint64_t r = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
      const __m128i cr = _mm_cmpeq_epi8(bytes, crs);
      t |= static_cast<uint64_t>(static_cast<uint16_t>(
               _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, terminators))))
           << (16 * part);
      l |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(
               _mm_or_si128(cr, _mm_cmpeq_epi8(bytes, lfs)))))
           << (16 * part);
      r |= static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(cr)))
           << (16 * part);
    }
    masks[b] = BlockMasks{t, l, r};
  }
}
#endif

#if defined(SEGSWEEP_HAS_AVX2_KERNEL)
__attribute__((target("avx2"))) void Avx2Blocks(const char* at, size_t blocks,
                                                char terminator,
                                                BlockMasks* masks) {
  const __m256i terminators = _mm256_set1_epi8(terminator);
  const __m256i crs = _mm256_set1_epi8('\r');
  const __m256i lfs = _mm256_set1_epi8('\n');
  for (size_t b = 0; b < blocks; ++b, at += IndexBlockSize) {
    const __m256i low =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32));
    // No lambdas here: they would not take the function's target.
    const uint64_t tLow = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(low, terminators)));
    const uint64_t tHigh = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, terminators)));
    const __m256i crLow = _mm256_cmpeq_epi8(low, crs);
    const __m256i crHigh = _mm256_cmpeq_epi8(high, crs);
    const uint64_t lLow = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(crLow, _mm256_cmpeq_epi8(low, lfs))));
    const uint64_t lHigh = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_or_si256(crHigh, _mm256_cmpeq_epi8(high, lfs))));
    const uint64_t rLow = static_cast<uint32_t>(_mm256_movemask_epi8(crLow));
    const uint64_t rHigh = static_cast<uint32_t>(_mm256_movemask_epi8(crHigh));
    masks[b] = BlockMasks{tLow | tHigh << 32, lLow | lHigh << 32,
                          rLow | rHigh << 32};
  }
}
#endif

// Counting sums the compare results bytewise, which needs no population
// count instruction (not every x86-64 has one). A copy made on the way
// stores each vector as it was loaded.
template <bool Copy>
int64_t ScalarCount(const char* at, size_t length, char byte, char* to) {
  int64_t count = 0;
  for (size_t k = 0; k < length; ++k) {
    if constexpr (Copy) to[k] = at[k];
    count += at[k] == byte;
  }
  return count;
}

#if defined(__SSE2__)
template <bool Copy>
int64_t Sse2Count(const char* at, size_t length, char byte, char* to) {
  const __m128i bytes = _mm_set1_epi8(byte);
  int64_t count = 0;
  size_t k = 0;
  while (length - k >= 16) {
    // At most 255 steps before a byte of the sums could overflow.
    __m128i sums = _mm_setzero_si128();
    for (int step = 0; step < 255 && length - k >= 16; ++step, k += 16) {
      const __m128i loaded = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + k));
      if constexpr (Copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), loaded);
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(loaded, bytes));
    }
    const __m128i wide = _mm_sad_epu8(sums, _mm_setzero_si128());
    count +=
        _mm_cvtsi128_si32(wide) + _mm_cvtsi128_si32(_mm_srli_si128(wide, 8));
  }
  return count + ScalarCount<Copy>(at + k, length - k, byte, Copy ? to + k : to);
}
#endif

#if defined(SEGSWEEP_HAS_AVX2_KERNEL)
template <bool Copy>
__attribute__((target("avx2"))) int64_t Avx2Count(const char* at, size_t length,
                                                  char byte, char* to) {
  const __m256i bytes = _mm256_set1_epi8(byte);
  int64_t count = 0;
  size_t k = 0;
  while (length - k >= 32) {
    __m256i sums = _mm256_setzero_si256();
    for (int step = 0; step < 255 && length - k >= 32; ++step, k += 32) {
      const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k));
      if constexpr (Copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), loaded);
      sums = _mm256_sub_epi8(sums, _mm256_cmpeq_epi8(loaded, bytes));
    }
    const __m256i wide = _mm256_sad_epu8(sums, _mm256_setzero_si256());
    count += _mm256_extract_epi64(wide, 0) + _mm256_extract_epi64(wide, 1) +
             _mm256_extract_epi64(wide, 2) + _mm256_extract_epi64(wide, 3);
  }
  return count + ScalarCount<Copy>(at + k, length - k, byte, Copy ? to + k : to);
}
#endif

IndexKernel ChooseKernel() {
  // Asked from the widest vectors down; Scalar is the answer when neither is available.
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
      // Having the kernel compiled in is not enough: the processor is asked at run time, because
      // an AVX2 instruction on one without it would stop the program.
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

IndexBlocksFunction IndexFunctionOf(IndexKernel kernel) {
  // After this check the switch can hand out a vector kernel without asking again.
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
  // A function-local static is initialized once, even when several threads make the first call
  // together.
  static const IndexKernel best = ChooseKernel();
  return best;
}

int64_t CountByte(IndexKernel kernel, const char* at, size_t length, char byte,
                  char* copyTo) {
  const bool copy = copyTo != nullptr;
  if (IndexKernelAvailable(kernel)) {
#if defined(SEGSWEEP_HAS_AVX2_KERNEL)
    if (kernel == IndexKernel::Avx2)
      return copy ? Avx2Count<true>(at, length, byte, copyTo)
                  : Avx2Count<false>(at, length, byte, copyTo);
#endif
#if defined(__SSE2__)
    if (kernel == IndexKernel::Sse2)
      return copy ? Sse2Count<true>(at, length, byte, copyTo)
                  : Sse2Count<false>(at, length, byte, copyTo);
#endif
  }
  return copy ? ScalarCount<true>(at, length, byte, copyTo)
              : ScalarCount<false>(at, length, byte, copyTo);
}

}  // namespace scanengine
