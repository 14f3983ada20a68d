// Synthetic X12 input for the benchmarks: interchanges of health-care claim
// sets, shaped like real claim files and reproducible from a seed, written
// either to memory or straight to disk.
#ifndef SEGSWEEP_BENCH_CLAIMS_GENERATOR_H_
#define SEGSWEEP_BENCH_CLAIMS_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// The physical layout of the generated data. All shapes carry the same
// segments for the same seed; only the bytes between them differ.
enum class ClaimsShape {
  // Every segment is followed by "~" and CR LF.
  SegmentLines,
  // Segments are followed by "~" only and the whole stream is cut into lines
  // of WrapColumns bytes, each followed by CR LF, so line breaks also fall
  // inside segments and inside the ISA (two of them where an ISA starts
  // past column 54).
  Wrapped80,
  // Segments are followed by "~" only, with no line break anywhere: the
  // whole stream is one line.
  SingleLine,
};

inline constexpr int WrapColumns = 80;

// The smallest size that holds one interchange with one set of the largest
// shape; a smaller size is refused.
inline constexpr uint64_t SmallestClaimsSize = 8192;

// What one generation produced.
struct ClaimsSummary {
  int64_t interchanges = 0;
  int64_t groups = 0;
  int64_t sets = 0;
  int64_t segments = 0;  // all segments, envelopes included
};

// The data is a run of whole interchanges (ISA, GS, 837 sets of 20 to 60
// segments, GE, IEA), one to three groups per interchange and one to 100 sets
// per group, with body segments of 20 to 120 characters, correct SE01, GE01
// and IEA01 and matching trailer control numbers. Interchanges are added
// while one more set still fits; the rest of the size is filled with blanks
// and a final line break after the last IEA. The same seed, shape and size
// always give the same bytes.

// Replaces *out with exactly `size` bytes of generated data and, when
// `summary` is not null, fills it. Returns false, with the reason in *error,
// when size is below SmallestClaimsSize; *out is then unchanged.
bool GenerateClaims(uint64_t seed, ClaimsShape shape, uint64_t size,
                    std::string* out, ClaimsSummary* summary,
                    std::string* error);

// Creates (or replaces) the file `path` holding exactly the bytes that
// GenerateClaims gives for the same arguments, holding only about one MiB of
// it in memory at a time. Returns false, with the reason in *error, when the
// size is below SmallestClaimsSize or the file cannot be created or written;
// a partly written file may then remain.
bool WriteClaimsFile(const std::string& path, uint64_t seed, ClaimsShape shape,
                     uint64_t size, ClaimsSummary* summary, std::string* error);

// Makes a new folder `prefix`.<random> inside `parent` for one run's files,
// never one that another run made, and puts its path in *work. Returns false
// when no folder can be made there.
bool MakeWorkFolder(const std::string& parent, const std::string& prefix, std::string* work);

}  // namespace bench

#endif  // SEGSWEEP_BENCH_CLAIMS_GENERATOR_H_
