// Every kernel of the structural index gives the masks a byte-by-byte
// reading gives, for terminators of every kind and bytes of every value.
#include "scanengine/structural_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanengine {
namespace {

constexpr IndexKernel kKernels[] = {IndexKernel::Scalar, IndexKernel::Sse2,
                                    IndexKernel::Avx2};

const char* KernelName(IndexKernel kernel) {
  switch (kernel) {
    case IndexKernel::Scalar:
      return "scalar";
    case IndexKernel::Sse2:
      return "SSE2";
    case IndexKernel::Avx2:
      return "AVX2";
  }
  return "";
}

// Four blocks that hold every byte value, high ones (signed as char) too,
// with terminators and line breaks on both sides of each block edge.
std::string MixedBlocks() {
  std::string bytes(4 * IndexBlockSize, 'A');
  for (size_t k = 0; k < 256; ++k) bytes[k] = static_cast<char>(k * 7);
  bytes[63] = '~';
  bytes[64] = '\r';
  bytes[127] = '\n';
  bytes[128] = '~';
  return bytes;
}

TEST(StructuralIndexTest, EveryKernelGivesTheMasksOfEachByte) {
  const std::string bytes = MixedBlocks();
  const size_t blocks = bytes.size() / IndexBlockSize;
  for (const char terminator : {'~', '\r', '\x85', '\0', 'A'}) {
    std::vector<BlockMasks> want(blocks);
    for (size_t k = 0; k < bytes.size(); ++k) {
      const uint64_t bit = uint64_t{1} << (k % IndexBlockSize);
      if (bytes[k] == terminator) want[k / IndexBlockSize].terminators |= bit;
      if (bytes[k] == '\r' || bytes[k] == '\n')
        want[k / IndexBlockSize].lineBreaks |= bit;
      if (bytes[k] == '\r') want[k / IndexBlockSize].crs |= bit;
    }
    for (const IndexKernel kernel : kKernels) {
      if (!IndexKernelAvailable(kernel)) continue;
      SCOPED_TRACE(KernelName(kernel));
      std::vector<BlockMasks> got(blocks);
      IndexFunctionOf(kernel)(bytes.data(), blocks, terminator, got.data());
      for (size_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(want[b].terminators, got[b].terminators)
            << int(terminator) << " block " << b;
        EXPECT_EQ(want[b].lineBreaks, got[b].lineBreaks)
            << int(terminator) << " block " << b;
        EXPECT_EQ(want[b].crs, got[b].crs) << int(terminator) << " block " << b;
      }
      // Counting takes whole blocks and a tail of single bytes.
      for (const size_t length :
           {size_t{0}, size_t{63}, size_t{129}, bytes.size()}) {
        int64_t count = 0;
        for (size_t k = 0; k < length; ++k) count += bytes[k] == terminator;
        EXPECT_EQ(count, CountByte(kernel, bytes.data(), length, terminator))
            << length;
        // The copy made on the way holds the same bytes, and nothing past
        // them is touched.
        std::string copy(length + 1, '#');
        EXPECT_EQ(count,
                  CountByte(kernel, bytes.data(), length, terminator, copy.data()))
            << length;
        EXPECT_EQ(bytes.substr(0, length) + '#', copy) << length;
      }
    }
  }
  // More equal bytes than one byte of a vector sum holds.
  const std::string many(20000, '~');
  for (const IndexKernel kernel : kKernels)
    EXPECT_EQ(20000, CountByte(kernel, many.data(), many.size(), '~'))
        << KernelName(kernel);
  EXPECT_TRUE(IndexKernelAvailable(BestIndexKernel()));
}

}  // namespace
}  // namespace scanengine
