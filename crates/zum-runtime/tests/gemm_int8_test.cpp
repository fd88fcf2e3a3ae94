/*
 * Tests the int8 matrix multiply by running every kernel path this processor supports on seeded
 * random operands. Each result is compared with a 64-bit reference reduced modulo 2³², and the
 * padding past C's columns must be left untouched. Operands builds A, B and C for one shape, hands
 * them to driver::run_int8 through problem(), and computes each expected element. first_wrong
 * walks C and reports the first element that differs. Further cases check packer layouts against
 * the scalar packers or a written-out AMX layout, the tile each path reports, k, m or n of zero,
 * and the exact panic messages for rejected arguments.
 */
#include <catch2/catch.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gemm/gemm.hpp"
#include "gemm/internal/int8_driver.hpp"
#include "gemm/internal/kernel_table.hpp"
#include "gemm_cases.hpp"
#include "panic_capture.hpp"
#include "simd/internal/paths.hpp"

namespace {

using namespace zum_runtime::gemm;
using driver::Int8Path;
using driver::Int8Problem;
using std::size_t;
using zum_runtime::testing::panic_of;
namespace int8 = kernels::int8;

// Every kernel path this processor runs, the portable one first.
std::vector<Int8Path> int8_paths() {
  // The generic path is always listed and always first; each other path is added only when the
  // processor reports the matching feature.
  std::vector<Int8Path> paths{Int8Path::generic};
  // AVX2 is taken from the float kernels' list of runnable SIMD paths rather than from a feature
  // query of its own.
  for (const auto path : kernels::runnable_paths())
    if (path == kernels::SimdPath::avx2) paths.push_back(Int8Path::avx2);
  if (zum_runtime::simd::processor_has_int8_dot_products()) paths.push_back(Int8Path::avx512_vnni);
  if (zum_runtime::simd::processor_has_amx_int8()) paths.push_back(Int8Path::amx);
  return paths;
}

using Case = zum_runtime::testing::GemmCase;
using zum_runtime::testing::describe;
using Stored = zum_runtime::testing::PaddedMatrix<7>;
// stored(transpose, rows, columns) gives the stored shape of an operand whose op is rows ×
// columns; op_a and op_b read it swapped when transposed.
constexpr auto stored = zum_runtime::testing::stored_as<7>;

// Every element of C starts as gap, and the constructor then overwrites only the n real columns of
// each row, so any gap value still found past n proves nothing was written there.
constexpr std::int32_t gap = -777;

// One call's operands: A's bytes (read unsigned or signed), B's signed bytes, C with a gap
// past its columns.
struct Operands {
  // Dimensions and transposes of this call, used both to build the problem and to index the
  // reference.
  Case shape;
  // When set, A's stored bytes are read as int8 by op_a and passed to the driver as signed.
  bool a_signed;
  // Subtracted from every element of op(A) and op(B) before multiplying, both by the reference and
  // by the driver.
  std::int32_t a_zero, b_zero;
  Stored a_shape, b_shape, c_shape;
  // A always lives in unsigned bytes; signed A is the same bytes reinterpreted, so one buffer
  // serves both cases.
  std::vector<std::uint8_t> a;
  std::vector<std::int8_t> b;
  // C holds rows × stride int32 values, including the padding columns.
  std::vector<std::int32_t> c;

  Operands(const Case& s, bool signed_a, std::int32_t za, std::int32_t zb, unsigned seed = 1)
      : shape(s),
        a_signed(signed_a),
        a_zero(za),
        b_zero(zb),
        a_shape(stored(s.transpose_a, s.m, s.k)),
        b_shape(stored(s.transpose_b, s.k, s.n)),
        c_shape{s.m, s.n},
        a(a_shape.elements()),
        b(b_shape.elements()),
        c(c_shape.rows * c_shape.stride(), gap) {
    // Seeded so that a failing case produces the same operands every time it is rerun.
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& x : a) x = static_cast<std::uint8_t>(byte(generator));
    // Shifting the 0–255 draw by 128 spans the whole int8 range for B.
    for (auto& x : b) x = static_cast<std::int8_t>(byte(generator) - 128);
    // Only the real columns get starting values, up to 255 · 99991, so accumulation starts from
    // sums far wider than a byte.
    for (size_t i = 0; i < s.m; ++i)
      for (size_t j = 0; j < s.n; ++j) c[i * c_shape.stride() + j] = byte(generator) * 99991;
  }

  // Element (i, p) of op(A) in 64 bits, with the zero point removed. For example, a signed byte
  // 0xFF with a_zero −128 gives −1 + 128 = 127.
  std::int64_t op_a(size_t i, size_t p) const {
    const std::uint8_t x = shape.transpose_a == Transpose::no ? a[i * a_shape.stride() + p]
                                                              : a[p * a_shape.stride() + i];
    return (a_signed ? std::int64_t{static_cast<std::int8_t>(x)} : std::int64_t{x}) - a_zero;
  }
  // Element (p, j) of op(B), read across a stored row when B is transposed, widened before the
  // zero point is subtracted.
  std::int64_t op_b(size_t p, size_t j) const {
    return std::int64_t{shape.transpose_b == Transpose::no ? b[p * b_shape.stride() + j]
                                                           : b[j * b_shape.stride() + p]} -
           b_zero;
  }

  // Packs the operands in the driver's order, with B passed as an unsigned byte view of the same
  // memory, and sends A's signedness and zero point separately from B's zero point.
  Int8Problem problem(bool accumulate, unsigned threads = 1) {
    const driver::Int8Operands operands{shape.transpose_a,
                                        shape.transpose_b,
                                        shape.m,
                                        shape.n,
                                        shape.k,
                                        1,
                                        a,
                                        a_shape.stride(),
                                        {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()},
                                        b_shape.stride(),
                                        accumulate,
                                        c,
                                        c_shape.stride(),
                                        threads};
    // The literal 1 in the operands above is passed as it stands; only threads and accumulate vary
    // between calls.
    return {operands, {a_signed, a_zero}, b_zero};
  }

  // The exact result modulo 2³², from a 64-bit sum.
  std::int32_t expected(size_t i, size_t j, std::int32_t before, bool accumulate) const {
    // When accumulating, the sum starts from C's value before the call, which is why callers keep
    // a copy of C.
    std::int64_t sum = accumulate ? before : 0;
    // Each product has magnitude at most 255 · 255, so even k = 70,000 stays far inside int64 and
    // the reference never overflows.
    for (size_t p = 0; p < shape.k; ++p) sum += op_a(i, p) * op_b(p, j);
    // Going through uint32 keeps the low 32 bits: 4,551,750,000 becomes 256,782,704, matching
    // int32 lanes that wrap.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
  }
};

// The first element of C that differs from the reference, or past C's columns from the gap:
// its (row, column), or an empty string.
std::string first_wrong(const Operands& x, const std::vector<std::int32_t>& before, bool accumulate,
                        size_t row_step = 1) {
  // With row_step s, only rows 0, s, 2s, … are checked, which keeps the large cases affordable;
  // every checked row is scanned across its full stride.
  for (size_t i = 0; i < x.shape.m; i += row_step) {
    for (size_t j = 0; j < x.c_shape.stride(); ++j) {
      const size_t at = i * x.c_shape.stride() + j;
      // Inside the n columns the reference applies; in the padding only gap is accepted.
      const std::int32_t want = j < x.shape.n ? x.expected(i, j, before[at], accumulate) : gap;
      if (x.c[at] != want) {
        return "c(" + std::to_string(i) + ", " + std::to_string(j) +
               ") = " + std::to_string(x.c[at]) + ", not " + std::to_string(want);
      }
    }
  }
  // An empty string means every checked element matched, so tests compare the result with "".
  return "";
}

// Counts per transpose pair: 6 · 8 · 8 = 384 in the first set, 4 · 4 · 3 = 48 in the second and 4
// · 7 · 3 = 84 in the third, giving 2,064 after multiplying by four, plus 32 untransposed: 2,096
// shapes, each run for all eight zero-point rows on every path.
std::vector<Case> edge_cases() {
  std::vector<Case> cases;
  const Transpose no = Transpose::no, yes = Transpose::yes;
  // All four combinations of transposing A and B.
  for (const auto& [ta, tb] : {std::pair{no, no}, {no, yes}, {yes, no}, {yes, yes}}) {
    for (const size_t m : {1u, 5u, 6u, 7u, 12u, 13u})
      for (const size_t n : {1u, 8u, 15u, 16u, 17u, 31u, 32u, 33u})
        for (const size_t k : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u})
          cases.push_back({ta, tb, m, n, k});
  }
  // AMX's tiles: 16 and 32 rows and columns (whole tiles of 16 at the edges: 48), steps of 64 k,
  // slabs of 1,024.
  for (const auto& [ta, tb] : {std::pair{no, no}, {no, yes}, {yes, no}, {yes, yes}})
    for (const size_t m : {16u, 17u, 33u, 48u})
      for (const size_t n : {16u, 17u, 33u, 48u})
        for (const size_t k : {64u, 65u, 1025u}) cases.push_back({ta, tb, m, n, k});
  // VNNI's packed tiles: 6 rows against two panels of 32 columns, each 16 a vector.
  for (const auto& [ta, tb] : {std::pair{no, no}, {no, yes}, {yes, no}, {yes, yes}})
    for (const size_t m : {5u, 6u, 7u, 13u})
      for (const size_t n : {47u, 48u, 49u, 63u, 64u, 65u, 97u})
        for (const size_t k : {3u, 64u, 65u}) cases.push_back({ta, tb, m, n, k});
  // A few rows read where stored against untransposed B: its blocks of 64 columns and 16 rows.
  for (const size_t m : {2u, 4u})
    for (const size_t n : {63u, 64u, 65u, 130u})
      for (const size_t k : {15u, 16u, 17u, 67u}) cases.push_back({no, no, m, n, k});
  // Built fresh on each call, so the edge-case test rebuilds the list once per path.
  return cases;
}

// One row of A's signedness and both zero points.
struct ZeroPoints {
  bool a_signed;
  std::int32_t a_zero, b_zero;
};
// Covers zero points of zero, the ends of each type's range (255 for unsigned A, −128 and 127 for
// signed A and B) and a few in between, each paired with both signednesses of A.
constexpr ZeroPoints zero_points[] = {
    {false, 0, 0}, {false, 255, -128}, {false, 17, 0},  {false, 0, 127},
    {true, 0, 0},  {true, -128, 127},  {true, 127, -5}, {true, 0, -128},
};

}  // namespace

TEST_CASE("gemm int8: every path is exact at every tile edge, zero point and transpose",
          "[gemm][int8]") {
  for (const Int8Path path : int8_paths()) {
    for (const Case& shape : edge_cases()) {
      for (const ZeroPoints& z : zero_points) {
        // Parity picks whether to accumulate, so roughly half the cases accumulate, varying with
        // shape and signedness. For example, m 5, k 64 and unsigned A give 69, which is odd, so
        // the case does not accumulate; signed A gives 70, which is even, so it does.
        const bool accumulate = (shape.m + shape.k + z.a_signed) % 2 == 0;
        // The seed is derived from the shape, so different shapes get different data while a rerun
        // repeats the same data.
        Operands x(shape, z.a_signed, z.a_zero, z.b_zero,
                   static_cast<unsigned>(shape.m * 7 + shape.n * 3 + shape.k));
        // Keeps C as it was before the call, because the accumulating reference adds to these
        // values.
        const std::vector<std::int32_t> before = x.c;
        driver::run_int8(x.problem(accumulate), driver::int8_kernels(path));
        // INFO attaches the path, shape and zero points to the report only if the REQUIRE below
        // fails.
        INFO(driver::int8_path_name(path)
             << ' ' << describe(shape) << (z.a_signed ? " s8" : " u8") << " zero points "
             << z.a_zero << ", " << z.b_zero << (accumulate ? " accumulating" : ""));
        // Compares every row, including the padding of each row.
        REQUIRE(first_wrong(x, before, accumulate) == "");
      }
    }
  }
}

// Shapes deep in k and large in m and n, run with one and three threads, to cover multiple blocks
// and work split across threads.
TEST_CASE("gemm int8: slabs deeper than one, many blocks, and threads, exact on every path",
          "[gemm][int8]") {
  // The last two read op(A)'s rows where stored, over 2 KiB apart: in lines of 16 quads with
  // each row's next line asked for, then the quads past the last line (signed A: odd m). So do
  // the first five, against a few panels of B and a deep k, the last panel holding 24 columns,
  // 16 or 4 (the fourth and fifth in whole AMX steps).
  const Case shapes[] = {{Transpose::no, Transpose::no, 53, 56, 800},
                         {Transpose::no, Transpose::no, 64, 48, 770},
                         {Transpose::no, Transpose::no, 45, 100, 780},
                         {Transpose::no, Transpose::no, 64, 48, 832},
                         {Transpose::no, Transpose::no, 96, 96, 768},
                         {Transpose::no, Transpose::no, 250, 270, 2100},
                         {Transpose::yes, Transpose::yes, 37, 530, 4099},
                         {Transpose::no, Transpose::yes, 3, 300, 1030},
                         {Transpose::no, Transpose::no, 30, 40, 2100},
                         {Transpose::no, Transpose::yes, 29, 17, 2051}};
  for (const Int8Path path : int8_paths()) {
    for (const Case& shape : shapes) {
      for (const unsigned threads : {1u, 3u}) {
        INFO(driver::int8_path_name(path) << ' ' << describe(shape) << " threads " << threads);
        // Three threads accumulate and one thread overwrites, so each shape checks both modes and
        // both thread counts.
        const bool accumulate = threads == 3;
        // A is signed exactly when m is odd, with fixed zero points 3 for A and −7 for B.
        Operands x(shape, shape.m % 2 == 1, 3, -7);
        const std::vector<std::int32_t> before = x.c;
        driver::run_int8(x.problem(accumulate, threads), driver::int8_kernels(path));
        // Only every eleventh row is checked, keeping shapes such as 250 × 270 × 2100 quick.
        REQUIRE(first_wrong(x, before, accumulate, 11) == "");
      }
    }
  }
}

// Fills the operands so that every dot product exceeds the int32 range, then requires the wrapped
// value rather than a clamped one.
TEST_CASE("gemm int8: sums past 2^31 wrap as int32 lanes do, never saturate", "[gemm][int8]") {
  // 255 · 255 over 70,000 steps is 4,551,750,000: past 2³² once.
  const size_t k = 70'000;
  for (const Int8Path path : int8_paths()) {
    INFO(driver::int8_path_name(path));
    // B's zero point −128 turns each stored 127 into 127 + 128 = 255, while unsigned A with zero
    // point 0 stays 255.
    Operands x({Transpose::no, Transpose::yes, 2, 3, k}, false, 0, -128);
    std::fill(x.a.begin(), x.a.end(), std::uint8_t{255});
    std::fill(x.b.begin(), x.b.end(), std::int8_t{127});
    const std::vector<std::int32_t> before = x.c;
    driver::run_int8(x.problem(false), driver::int8_kernels(path));
    // Each element is 255 · 255 · 70,000 = 4,551,750,000, and subtracting 2³² leaves 256,782,704.
    // A saturating kernel would produce 2,147,483,647 instead.
    REQUIRE(x.c[0] == static_cast<std::int32_t>(std::uint32_t{4'551'750'000u - 4'294'967'296u}));
    // Also checks the other five elements and that the padding of both rows still holds gap.
    REQUIRE(first_wrong(x, before, false) == "");
  }
}

// Each vector packer must write exactly the same panel words and per-line sums as its scalar
// counterpart, for both A and B, in both stored orientations.
TEST_CASE("gemm int8: each vector packer gives the scalar one's panels and sums", "[gemm][int8]") {
  // Each pair holds a vector kernel table and the scalar table it must reproduce; off x86-64, or
  // without the features, the list stays empty and the loop does not run.
  std::vector<std::pair<const int8::Kernels*, const int8::Kernels*>> pairs;
#if defined(__x86_64__)
  if (zum_runtime::simd::processor_has_int8_dot_products())
    pairs.push_back({&int8::avx512_vnni_quads(), &int8::scalar_quads()});
  for (const auto path : kernels::runnable_paths())
    if (path == kernels::SimdPath::avx2)
      pairs.push_back({&int8::avx2_pairs(), &int8::scalar_pairs()});
#endif
  for (const auto& [vector, scalar] : pairs) {
    for (const size_t depth : {1u, 3u, 4u, 5u, 63u, 64u, 67u, 77u, 130u}) {
      for (const size_t lines : {1u, 5u, 6u, 7u, 11u, 12u, 13u, 32u, 33u, 64u, 65u, 100u}) {
        for (const bool signed_a : {false, true}) {
          INFO("depth " << depth << " lines " << lines << (signed_a ? " s8" : " u8"));
          // Large enough for either layout: lines rows of stride depth + 2, or depth rows of
          // stride lines + 3.
          std::vector<std::uint8_t> x((depth + 3) * (lines + 3) + 7);
          // Deterministic bytes that change from one position to the next, so any misplaced byte
          // shows up as a mismatch.
          for (size_t at = 0; at < x.size(); ++at) x[at] = static_cast<std::uint8_t>(at * 37 + 11);
          const size_t words = vector->words_of(depth);
          for (const size_t step : {size_t{1}, lines + 3}) {
            // Lines along k when step is 1; k across the stored rows otherwise.
            const int8::Values values{signed_a, signed_a ? -3 : 17};
            const kernels::StridedMatrix<std::uint8_t> a{x.data(), step == 1 ? depth + 2 : 1,
                                                         step == 1 ? 1 : lines + 3};
            // Both outputs start filled with 1, so comparing whole vectors also requires the two
            // packers to leave the same words unwritten.
            std::vector<std::uint32_t> got(words * 128, 1), want(words * 128, 1);
            std::vector<std::uint32_t> got_sums(lines, 1), want_sums(lines, 1);
            vector->pack_a(a, lines, depth, values, got.data(), got_sums.data());
            scalar->pack_a(a, lines, depth, values, want.data(), want_sums.data());
            REQUIRE(got == want);
            REQUIRE(got_sums == want_sums);
            // Swapping the two steps views the same bytes as the transpose of a, packed as depth ×
            // lines for B, with signed values and zero point −5.
            const kernels::StridedMatrix<std::uint8_t> b{a.data, a.column_step, a.row_step};
            vector->pack_b(b, depth, lines, {true, -5}, got.data(), got_sums.data());
            scalar->pack_b(b, depth, lines, {true, -5}, want.data(), want_sums.data());
            REQUIRE(got == want);
            REQUIRE(got_sums == want_sums);
          }
        }
      }
    }
  }
}

// Checks the A layout and tile size that describe_int8 reports for shapes on either side of each
// threshold.
TEST_CASE("gemm int8: the run names the tile each way takes", "[gemm][int8]") {
  const Transpose no = Transpose::no;
  struct Row {
    Int8Path path;
    Case shape;
    const char* a_layout;
    size_t tile_rows, tile_columns;
  };
  // VNNI's packed rows run 6 at a time against two panels; a few columns take 12 rows where
  // stored, evenly split; pairs take one panel of 16.
  // Up to 128 columns from k = 768 on (AMX: 96), the rows are read where stored too, 6 against
  // 64 columns.
  const Row rows[] = {{Int8Path::avx512_vnni, {no, no, 100, 300, 77}, "quad panels", 6, 64},
                      {Int8Path::avx512_vnni, {no, no, 100, 16, 77}, "stored", 12, 32},
                      {Int8Path::avx512_vnni, {no, no, 100, 128, 768}, "stored", 6, 64},
                      {Int8Path::avx512_vnni, {no, no, 100, 129, 768}, "quad panels", 6, 64},
                      {Int8Path::avx512_vnni, {no, no, 100, 128, 767}, "quad panels", 6, 64},
                      {Int8Path::amx, {no, no, 96, 96, 768}, "stored", 32, 32},
                      {Int8Path::amx, {no, no, 96, 97, 768}, "quad panels", 32, 32},
                      {Int8Path::avx512_vnni, {no, no, 16, 300, 77}, "stored", 8, 32},
                      {Int8Path::avx2, {no, no, 100, 300, 77}, "pair panels", 6, 16}};
  const std::vector<Int8Path> paths = int8_paths();
  for (const Row& row : rows) {
    // Rows whose path this processor cannot run are skipped rather than failed.
    if (std::find(paths.begin(), paths.end(), row.path) == paths.end()) continue;
    // All-zero operands are enough, because only the description of the run is compared.
    Operands x(row.shape, false, 0, 0);
    const driver::RunDescription run = driver::describe_int8(x.problem(false), row.path);
    INFO(driver::int8_path_name(row.path) << ' ' << describe(row.shape));
    // CHECK rather than REQUIRE, so one mismatch does not stop the remaining rows from being
    // reported.
    CHECK(run.a_layout == row.a_layout);
    CHECK(run.tile_rows == row.tile_rows);
    CHECK(run.tile_columns == row.tile_columns);
  }
}

TEST_CASE("gemm int8: k 0 zeroes C, or leaves it accumulating, without reading A or B",
          "[gemm][int8]") {
  for (const Accumulate accumulate : {Accumulate::no, Accumulate::yes}) {
    // C is 3 × 3 with row stride 4, so every fourth element is padding that must stay 5.
    std::vector<std::int32_t> c(12, 5);
    // A and B are empty spans and the zero points 9 and 1 are nonzero, so any read of A or B, or
    // any use of the zero points, would go out of bounds or change the result.
    multiply(Transpose::no, Transpose::no, 3, 3, 0, std::span<const std::uint8_t>{}, 0,
             std::uint8_t{9}, std::span<const std::int8_t>{}, 3, std::int8_t{1}, accumulate,
             std::span<std::int32_t>(c), 4);
    for (size_t at = 0; at < c.size(); ++at) {
      // Elements whose offset modulo 4 is below 3 are C's columns; without accumulation they must
      // become 0, and every other element must stay 5.
      const bool in_c = at % 4 < 3;
      REQUIRE(c[at] == (in_c && accumulate == Accumulate::no ? 0 : 5));
    }
  }
}

TEST_CASE("gemm int8: m or n zero writes nothing", "[gemm][int8]") {
  for (const auto& [m, n] : {std::pair<size_t, size_t>{0, 5}, {5, 0}}) {
    std::vector<std::int8_t> a(40, 1), b(40, 1);
    std::vector<std::int32_t> c(40, gap);
    // With m or n zero, C has no elements, so none of its 40 entries may change.
    multiply(Transpose::no, Transpose::no, m, n, 4, std::span<const std::int8_t>(a), 4,
             std::int8_t{0}, std::span<const std::int8_t>(b), 5, std::int8_t{0}, Accumulate::no,
             std::span<std::int32_t>(c), 5);
    for (const std::int32_t x : c) REQUIRE(x == gap);
  }
}

TEST_CASE("gemm int8: refusals panic in the float form's words with C untouched", "[gemm][int8]") {
  std::vector<std::uint8_t> a(64, 1);
  std::vector<std::int8_t> b(64, 1);
  std::vector<std::int32_t> c(64, gap);
  // Calls multiply on a 4 × 4 × 4 problem with the given A stride, A length, C stride and source
  // of A, and returns panic_of's report, which is empty if nothing panicked.
  const auto call = [&](size_t lda, size_t a_size, size_t ldc,
                        std::span<const std::uint8_t> a_span) {
    return panic_of([&] {
      multiply(Transpose::no, Transpose::no, 4, 4, 4, a_span.first(a_size), lda, std::uint8_t{0},
               std::span<const std::int8_t>(b), 4, std::int8_t{0}, Accumulate::no,
               std::span<std::int32_t>(c), ldc);
    });
  };
  const std::span<const std::uint8_t> own(a);
  // A's bytes inside C's first row, which the call writes.
  const std::span<const std::uint8_t> in_c(reinterpret_cast<const std::uint8_t*>(c.data()) + 4, 40);
  const struct {
    std::optional<std::string> message;
    size_t lda, a_size, ldc;
    std::span<const std::uint8_t> a_span;
  } cases[] = {
      {"gemm 4 x 4 x 4: a_row_stride 3 is less than its 4 columns", 3, 64, 4, own},
      {"gemm 4 x 4 x 4: c_row_stride 3 is less than its 4 columns", 4, 64, 3, own},
      {"gemm 4 x 4 x 4: a holds 15 elements, fewer than the 16 its 4 x 4 elements with row "
       "stride 4 need",
       4, 15, 4, own},
      {"gemm 4 x 4 x 4: c overlaps a", 4, 16, 4, in_c},
      {"gemm 4 x 4 x 4: a: 4 rows of stride 18446744073709551615 span more memory than exists",
       SIZE_MAX, 64, 4, own},
      {"gemm 4 x 4 x 4: c: 4 rows of stride 4611686018427387904 span more memory than exists", 4,
       64, size_t{1} << 62, own},
  };
  // Every case must panic with exactly its message and leave every element of C at gap.
  for (const auto& one : cases) {
    INFO(one.message.value_or("accepted"));
    // Each call reuses the same b and c, so the check at the end of the loop also catches writes
    // made before an earlier refusal.
    const auto report = call(one.lda, one.a_size, one.ldc, one.a_span);
    REQUIRE(report.has_value());
    CHECK(report->message == *one.message);
    for (const std::int32_t x : c) REQUIRE(x == gap);
  }
}

TEST_CASE("gemm int8: the packed B's refusals and B's own, in the float form's words",
          "[gemm][int8]") {
  const std::vector<std::int8_t> b(64, 1);
  std::vector<std::int32_t> c(64, gap);
  // B has only 10 of the 16 elements that a 4 × 4 B with row stride 4 needs.
  const auto b_refusal = panic_of([&] {
    multiply(Transpose::no, Transpose::no, 4, 4, 4, std::span<const std::int8_t>(b), 4,
             std::int8_t{0}, std::span<const std::int8_t>(b).first(10), 4, std::int8_t{0},
             Accumulate::yes, std::span<std::int32_t>(c), 4);
  });
  REQUIRE(b_refusal.has_value());
  CHECK(b_refusal->message ==
        "gemm 4 x 4 x 4: b holds 10 elements, fewer than the 16 its 4 x 4 elements with row "
        "stride 4 need");
  const auto pack_refusal = panic_of([&] {
    (void)pack_b(Transpose::yes, 4, 5, std::span<const std::int8_t>(b), 3, std::int8_t{1});
  });
  REQUIRE(pack_refusal.has_value());
  CHECK(pack_refusal->message == "gemm pack_b 4 x 5: b_row_stride 3 is less than its 4 columns");
  // C overlapping B's bytes: B read from C's first row.
  const std::span<const std::int8_t> b_in_c(reinterpret_cast<const std::int8_t*>(c.data()), 16);
  const auto overlap = panic_of([&] {
    multiply(Transpose::no, Transpose::no, 4, 4, 4, std::span<const std::int8_t>(b), 4,
             std::int8_t{0}, b_in_c, 4, std::int8_t{0}, Accumulate::no, std::span<std::int32_t>(c),
             4);
  });
  REQUIRE(overlap.has_value());
  CHECK(overlap->message == "gemm 4 x 4 x 4: c overlaps b");
  // None of the three refused calls may have written C.
  for (const std::int32_t x : c) REQUIRE(x == gap);
}

TEST_CASE("gemm int8: A's bytes may lie in C's memory the call does not touch", "[gemm][int8]") {
  // C is 2 × 4 with row stride 16; A (2 × 4, row stride 16 bytes) sits in C's unwritten gap.
  std::vector<std::int32_t> c(32, 0);
  // Uses C's own memory as bytes so that A can be placed inside C's padding.
  auto* bytes = reinterpret_cast<std::uint8_t*>(c.data());
  // Bytes 16 to 51 are c[4] to c[12]: the padding of C's first row, whose real columns are c[0] to
  // c[3].
  for (size_t at = 16; at < 52; ++at) bytes[at] = 2;
  const std::vector<std::int8_t> b(16, 3);
  // A's row 0 sits in c[4] and its row 1, 16 bytes further on, in c[8]; C's second row starts at
  // c[16], so the call never writes where A lies.
  multiply(Transpose::no, Transpose::no, 2, 4, 4, std::span<const std::uint8_t>(bytes + 16, 36), 16,
           std::uint8_t{0}, std::span<const std::int8_t>(b), 4, std::int8_t{0}, Accumulate::no,
           std::span<std::int32_t>(c), 16);
  // Each element is 4 · 2 · 3 = 24; the indices are the corners of both rows.
  for (const size_t at : {0u, 3u, 16u, 19u}) REQUIRE(c[at] == 24);
}

TEST_CASE("gemm int8: the packed B gives the one-shot result for any threads", "[gemm][int8]") {
  // The last two end on a panel of 16 columns, packed 16 wide: 144 columns split on threads at
  // 64, and 16 against transposed A's packed panels.
  const Case shapes[] = {{Transpose::no, Transpose::no, 45, 77, 2053},
                         {Transpose::yes, Transpose::yes, 20, 33, 9},
                         {Transpose::no, Transpose::yes, 130, 200, 64},
                         {Transpose::no, Transpose::no, 64, 144, 2000},
                         {Transpose::yes, Transpose::no, 40, 16, 300}};
  for (const Case& shape : shapes) {
    for (const bool signed_a : {false, true}) {
      INFO(describe(shape) << (signed_a ? " s8" : " u8"));
      // Unsigned A uses zero point 200 and signed A uses −3; B's zero point 9 must match the one
      // given to pack_b below.
      Operands x(shape, signed_a, signed_a ? -3 : 200, 9);
      const std::vector<std::int32_t> before = x.c;
      // B is packed once and the same packed B is reused for every thread count.
      const PackedB<std::int8_t> packed =
          pack_b(shape.transpose_b, shape.k, shape.n, std::span<const std::int8_t>(x.b),
                 x.b_shape.stride(), std::int8_t{9});
      for (const unsigned threads : {1u, 2u, 3u}) {
        // C is reset before each thread count because Accumulate::yes adds to whatever C already
        // holds.
        x.c = before;
        if (signed_a) {
          // Signed A is the same buffer reinterpreted as int8, with zero point −3 cast to match.
          multiply(shape.transpose_a, shape.m,
                   std::span<const std::int8_t>(reinterpret_cast<const std::int8_t*>(x.a.data()),
                                                x.a.size()),
                   x.a_shape.stride(), static_cast<std::int8_t>(x.a_zero), packed, Accumulate::yes,
                   std::span<std::int32_t>(x.c), x.c_shape.stride(), Options{threads});
        } else {
          multiply(shape.transpose_a, shape.m, std::span<const std::uint8_t>(x.a),
                   x.a_shape.stride(), static_cast<std::uint8_t>(x.a_zero), packed, Accumulate::yes,
                   std::span<std::int32_t>(x.c), x.c_shape.stride(), Options{threads});
        }
        // Accumulating reference, checking every third row.
        REQUIRE(first_wrong(x, before, true, 3) == "");
      }
    }
  }
}

#if defined(__x86_64__)
TEST_CASE("gemm int8: AMX packs A in rows of 64-byte steps and B in VNNI's panels, whole steps",
          "[gemm][int8]") {
  // Returns without checking anything when the processor lacks AMX int8.
  if (!zum_runtime::simd::processor_has_amx_int8()) return;
  const int8::Kernels& amx = int8::amx_quads();
  for (const size_t depth : {1u, 5u, 64u, 65u, 130u}) {
    const size_t words = amx.words_of(depth);
    // Each line's words come in whole groups of 16, which is a 64-byte step of k.
    REQUIRE(words % 16 == 0);
    for (const size_t lines : {1u, 16u, 17u, 32u, 33u, 70u}) {
      for (const bool signed_a : {false, true}) {
        INFO("depth " << depth << " lines " << lines << (signed_a ? " s8" : " u8"));
        std::vector<std::uint8_t> x((depth + 3) * (lines + 3) + 7);
        for (size_t at = 0; at < x.size(); ++at) x[at] = static_cast<std::uint8_t>(at * 37 + 11);
        // XOR with 0x80 turns an int8 byte into its value plus 128 as unsigned. For example, 0xFF
        // (−1) becomes 0x7F (127).
        const std::uint8_t flip = signed_a ? 0x80 : 0;
        for (const size_t step : {size_t{1}, lines + 3}) {
          // Lines along k when step is 1; k across the stored rows otherwise.
          const kernels::StridedMatrix<std::uint8_t> a{x.data(), step == 1 ? depth + 2 : 1,
                                                       step == 1 ? 1 : lines + 3};
          // Positions past the lines or past depth count as 0.
          const auto byte_of = [&](size_t line, size_t p) -> std::uint32_t {
            return line < lines && p < depth ? a.at(line, p) : 0;
          };
          // Panels of 32 lines, rounded up: 33 lines give 2 panels.
          const size_t panels = (lines + 31) / 32;
          // One extra word filled with 7 past each buffer; the REQUIREs after the loops catch any
          // write beyond the expected size.
          std::vector<std::uint32_t> block(panels * 32 * words + 1, 7), sums(lines + 1, 7);
          amx.pack_a(a, lines, depth, {signed_a, 9}, block.data(), sums.data());
          for (size_t at = 0; at < panels * 32 * words; ++at) {
            const size_t panel = at / (32 * words), in_panel = at % (32 * words);
            const size_t i = panel * 32 + in_panel / 16 % 32;
            const size_t p = in_panel / (32 * 16) * 64 + at % 16 * 4;
            std::uint32_t want = 0;
            for (size_t e = 0; e < 4; ++e) {
              const bool inside = i < lines && p + e < depth;
              // Byte e of each word goes in bits 8e to 8e+7; padding bytes are 0 and are not
              // flipped.
              want |= (inside ? byte_of(i, p + e) ^ flip : 0u) << (8 * e);
            }
            REQUIRE(block[at] == want);
          }
          REQUIRE(block.back() == 7);
          for (size_t i = 0; i < lines; ++i) {
            std::uint32_t want = 0;
            // Each row's sum adds the flipped bytes over depth as uint32.
            for (size_t p = 0; p < depth; ++p) want += byte_of(i, p) ^ flip;
            REQUIRE(sums[i] == want);
          }
          REQUIRE(sums.back() == 7);

          // B is the transpose of a over the same bytes, packed as depth × lines.
          const kernels::StridedMatrix<std::uint8_t> b{a.data, a.column_step, a.row_step};
          const size_t b_words = panels * 32 * words;
          std::vector<std::uint32_t> b_block(b_words + 1, 7), b_sums(lines + 1, 7);
          amx.pack_b(b, depth, lines, {true, -5}, b_block.data(), b_sums.data());
          for (size_t at = 0; at < b_words; ++at) {
            // Each group of 32 words holds quad q of k (bytes 4q to 4q+3) for 32 columns. For
            // example, word 33 is column 1, bytes 4 to 7.
            const size_t j = at / (32 * words) * 32 + at % 32;
            const size_t q = at % (32 * words) / 32;
            std::uint32_t want = 0;
            for (size_t e = 0; e < 4; ++e) want |= byte_of(j, 4 * q + e) << (8 * e);
            REQUIRE(b_block[at] == want);
          }
          REQUIRE(b_block.back() == 7);
          for (size_t j = 0; j < lines; ++j) {
            std::uint32_t want = 0;
            for (size_t p = 0; p < depth; ++p)
              want += static_cast<std::uint32_t>(static_cast<std::int8_t>(byte_of(j, p)));
            REQUIRE(b_sums[j] == want);
          }
        }
      }
    }
  }
}
#endif
