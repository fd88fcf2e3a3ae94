/*
 * Checks the bfloat16 GEMM, which takes bfloat16 A and B and writes float C, on every kernel path
 * the processor offers. Operands builds a reproducible random problem whose C rows carry a gap
 * value past column n. exact_dots computes long double reference sums once per problem, and
 * worst_error_fraction then measures each run against a (k+2)-epsilon bound and checks that the
 * padding is untouched. Other tests require bit-for-bit agreement between the widened way and the
 * float GEMM, across thread counts and packed B, and between the public packed and one-shot calls.
 * They also cover the BLAS conventions, refusal panics and the layouts a run reports. On x86-64
 * they compare the AVX-512 BF16 and AMX kernels and packers against the scalar definitions or a
 * hand-built layout.
 */
#include <catch2/catch.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gemm/gemm.hpp"
#include "gemm/internal/bf16_driver.hpp"
#include "gemm/internal/kernel_table.hpp"
#include "gemm/internal/kernels/bf16_amx.hpp"
#include "gemm/internal/kernels/bf16_dot_tile.hpp"
#include "gemm_cases.hpp"
#include "panic_capture.hpp"

namespace {

using namespace zum_runtime::gemm;
using driver::Bf16Path;
using driver::Bf16Problem;
using std::size_t;
using zum_runtime::bfloat16;
using zum_runtime::to_bfloat16;
using zum_runtime::to_float;
using zum_runtime::testing::panic_of;
namespace dot = kernels::bf16_dot;

// Every way the bfloat16 multiply can run here: widened on each float path, the dot products
// and AMX's tiles where the processor has them.
std::vector<Bf16Path> gemm_paths() {
  // The {path, false} entries are the widened ways on each runnable float path. Where the
  // processor has them, avx512 with a true second field adds the dot-product kernels, and a third
  // true field adds the AMX tiles.
  std::vector<Bf16Path> paths;
  for (const auto path : kernels::runnable_paths()) paths.push_back({path, false});
  if (zum_runtime::simd::processor_has_bf16_dot_products())
    paths.push_back({kernels::SimdPath::avx512, true});
  if (zum_runtime::simd::processor_has_amx_bf16())
    paths.push_back({kernels::SimdPath::avx512, true, true});
  return paths;
}

// Copies the path's name into a std::string so it can be streamed into INFO.
std::string name_of(Bf16Path path) {
  return std::string(zum_runtime::bf16::bf16_path_name(path));
}

// A bfloat16 with a random sign, exponent near 1 and all seven mantissa bits random: sums of
// products of these do not fit bfloat16, so a sum rounded to bfloat16 is caught.
bfloat16 random_bf16(std::mt19937& generator) {
  // The float is drawn from [-2, 2) and then rounded by to_bfloat16, so each product of two draws
  // is under 4 in magnitude.
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  return to_bfloat16(value(generator));
}

using Case = zum_runtime::testing::GemmCase;
using zum_runtime::testing::describe;
using Stored = zum_runtime::testing::PaddedMatrix<5>;
constexpr auto stored = zum_runtime::testing::stored_as<5>;

// Each C row's elements past column n start as gap, and the checks require them to still hold it
// after a run, so any write past n columns is caught. Tests that poison C's inside with NaN also
// use gap to tell padding from inside.
constexpr float gap = -777.0f;

// One random problem with A and B as stored, transposed or not, at padded strides, and C with its
// own row stride. Being a plain value, it lets each test keep one untouched set and run every path
// on a fresh copy.
struct Operands {
  Case shape;
  Stored a_shape, b_shape, c_shape;
  std::vector<bfloat16> a, b;
  std::vector<float> c;

  // The contents depend only on shape and seed. The thread and packing test relies on this when it
  // builds separate Operands(shape) with the default seed 1 and expects identical inputs.
  explicit Operands(const Case& s, unsigned seed = 1)
      : shape(s),
        a_shape(stored(s.transpose_a, s.m, s.k)),
        b_shape(stored(s.transpose_b, s.k, s.n)),
        c_shape{s.m, s.n},
        a(a_shape.elements()),
        b(b_shape.elements()),
        c(c_shape.rows * c_shape.stride(), gap) {
    // A, then B, then C's inside are drawn from one generator in this order, so changing any of
    // the three sizes changes the values of the later ones.
    std::mt19937 generator(seed);
    for (bfloat16& x : a) x = random_bf16(generator);
    for (bfloat16& x : b) x = random_bf16(generator);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (size_t i = 0; i < s.m; ++i)
      for (size_t j = 0; j < s.n; ++j) c[i * c_shape.stride() + j] = value(generator);
  }

  // Element (i, p) of op(A). Untransposed A is stored m × k at a_shape's stride, while transposed
  // A is stored k × m, so (i, p) sits in row p, column i. For example, with stride 10 and A
  // transposed, op_a(2, 3) reads a[3 * 10 + 2] = a[32].
  float op_a(size_t i, size_t p) const {
    return to_float(shape.transpose_a == Transpose::no ? a[i * a_shape.stride() + p]
                                                       : a[p * a_shape.stride() + i]);
  }
  // The same for op(B). Transposed B is stored n × k, so (p, j) is read from row j, column p.
  float op_b(size_t p, size_t j) const {
    return to_float(shape.transpose_b == Transpose::no ? b[p * b_shape.stride() + j]
                                                       : b[j * b_shape.stride() + p]);
  }

  // The fields are listed in Bf16Problem's initializer order. threads defaults to 1, which is the
  // single-thread run the bit-identity test compares against.
  Bf16Problem problem(float alpha, float beta, unsigned threads = 1) {
    return {shape.transpose_a,
            shape.transpose_b,
            shape.m,
            shape.n,
            shape.k,
            alpha,
            a,
            a_shape.stride(),
            b,
            b_shape.stride(),
            beta,
            c,
            c_shape.stride(),
            threads};
  }
};

// The exact op(A)·op(B) of every checked element (rows row_step apart) and the sum of its
// products' magnitudes: computed once per operands, shared by every path and scaling.
struct ExactDots {
  // Only rows 0, row_step, 2·row_step and so on are computed and checked, which keeps the exact
  // sums cheap on large shapes.
  size_t row_step;
  // For each checked (i, j), row by row, this holds the exact sum of op(A)·op(B) and the sum of
  // the products' magnitudes.
  std::vector<std::pair<long double, long double>> sum_and_magnitude;
};
// Each product of two bfloat16 values has at most 16 significant bits, so it is exact in long
// double. The long double sum adds far less rounding than the float bound allows, so the result
// serves as the reference.
ExactDots exact_dots(const Operands& x, size_t row_step = 1) {
  const Case& s = x.shape;
  ExactDots dots{row_step, {}};
  for (size_t i = 0; i < s.m; i += row_step) {
    for (size_t j = 0; j < s.n; ++j) {
      // The magnitude sum scales the bound: when products cancel to a small sum, the allowed error
      // still reflects the size of the terms the kernel had to add.
      long double sum = 0, magnitude = 0;
      for (size_t p = 0; p < s.k; ++p) {
        // The first factor is cast to long double, so the product is formed in long double rather
        // than float.
        const long double product = static_cast<long double>(x.op_a(i, p)) * x.op_b(p, j);
        sum += product;
        magnitude += std::fabs(product);
      }
      dots.sum_and_magnitude.emplace_back(sum, magnitude);
    }
  }
  return dots;
}

// How far each element of C lies from the exact result, as a fraction of the stated bound;
// every element past C's columns must still hold the gap.
double worst_error_fraction(const Operands& x, const ExactDots& dots,
                            const std::vector<float>& c_before, float alpha, float beta) {
  const Case& s = x.shape;
  double worst = 0;
  for (size_t i = 0; i < s.m; i += dots.row_step) {
    for (size_t j = 0; j < x.c_shape.stride(); ++j) {
      const size_t at = i * x.c_shape.stride() + j;
      if (j >= s.n) {
        // Infinity fails the caller's ≤ 1.0 check whatever the other elements hold.
        if (x.c[at] != gap) return std::numeric_limits<double>::infinity();
        continue;
      }
      // Checked rows are stored consecutively, so row i is entry i / row_step. For example, with
      // row_step 13, i = 26, n = 17 and j = 5, the index is 2·17 + 5 = 39.
      const auto [sum, magnitude] = dots.sum_and_magnitude[i / dots.row_step * s.n + j];
      // When beta is 0, C's old value takes no part in the expected result, as BLAS defines, so
      // the expectation cannot depend on what C held.
      const long double c = beta == 0.0f ? 0.0L : c_before[at];
      const long double exact = alpha * sum + beta * c;
      // The bound allows (k+2) float epsilons relative to the term sizes, plus an absolute term in
      // units of the smallest normal float, 2^-126, for results near zero. With k = 255, alpha 1,
      // beta 0 and a magnitude of 100, the bound is about 257 × 1.19e-7 × 100 ≈ 3.06e-3. It uses
      // float's epsilon, not bfloat16's, so a sum rounded to bfloat16 would exceed it.
      const long double k2 = static_cast<long double>(s.k + 2);
      const long double bound = k2 * std::numeric_limits<float>::epsilon() *
                                    (std::fabs(alpha) * magnitude + std::fabs(beta * c)) +
                                k2 * std::ldexp(1.0L, -126) * (1 + std::fabs(alpha));
      worst = std::max(worst, static_cast<double>(std::fabs(x.c[at] - exact) / bound));
    }
  }
  return worst;
}

// 4 transpose pairs × 6 m × 6 n × 6 k gives 864 shapes. The sizes sit at 1 and just below, at and
// above 16, 32 and 256, together with a few odd widths.
std::vector<Case> edge_cases() {
  std::vector<Case> cases;
  const Transpose no = Transpose::no, yes = Transpose::yes;
  for (const auto& [ta, tb] : {std::pair{no, no}, {no, yes}, {yes, no}, {yes, yes}}) {
    for (const size_t m : {1u, 12u, 13u, 16u, 17u, 33u})
      for (const size_t n : {1u, 17u, 31u, 32u, 33u, 70u})
        for (const size_t k : {1u, 2u, 3u, 16u, 255u, 257u}) cases.push_back({ta, tb, m, n, k});
  }
  return cases;
}

}  // namespace

TEST_CASE("gemm bf16: every path lies within the bound on the bfloat16 values, at every edge",
          "[gemm][bfloat16]") {
  for (const Case& shape : edge_cases()) {
    // The seed is derived from the shape, so each case gets its own operands yet is reproducible.
    // For example, m 13, n 17 and k 3 give 13·7 + 17·3 + 3 = 145.
    const Operands operands(shape, static_cast<unsigned>(shape.m * 7 + shape.n * 3 + shape.k));
    // The exact sums do not depend on alpha, beta or the path, so they are computed once and
    // shared by every path and all five scalings.
    const ExactDots dots = exact_dots(operands);
    for (const Bf16Path path : gemm_paths()) {
      // The scalings cover an overwrite with beta 0 and alpha ±1, plain accumulation, and negative
      // or fractional alpha and beta.
      for (const auto& [alpha, beta] :
           {std::pair{1.0f, 0.0f}, {-1.0f, 1.0f}, {0.5f, -1.0f}, {1.0f, 0.5f}, {-1.0f, 0.0f}}) {
        INFO(name_of(path) << ' ' << describe(shape) << " alpha " << alpha << " beta " << beta);
        // Each run gets a fresh copy, while operands.c keeps the C from before the run for the
        // bound's beta term.
        Operands x = operands;
        driver::run_bf16(x.problem(alpha, beta), path);
        REQUIRE(worst_error_fraction(x, dots, operands.c, alpha, beta) <= 1.0);
      }
    }
  }
}

TEST_CASE("gemm bf16: blocks deeper and wider than one slab, and many row blocks, on every path",
          "[gemm][bfloat16]") {
  // The last reads op(A) where stored against four panels, the last one column wide.
  const Case shapes[] = {{Transpose::no, Transpose::no, 250, 270, 1100},
                         {Transpose::yes, Transpose::yes, 37, 530, 2051},
                         {Transpose::no, Transpose::no, 3, 1100, 2051},
                         {Transpose::no, Transpose::no, 30, 17, 1030},
                         {Transpose::no, Transpose::no, 29, 97, 1031}};
  for (const Case& shape : shapes) {
    const Operands operands(shape);
    // Checking every 13th row keeps the long double reference affordable at k up to 2051. For
    // example, m = 250 checks rows 0 to 247, which is 20 rows, and m = 3 checks only row 0.
    const ExactDots dots = exact_dots(operands, 13);
    for (const Bf16Path path : gemm_paths()) {
      INFO(name_of(path) << ' ' << describe(shape));
      Operands x = operands;
      driver::run_bf16(x.problem(-0.5f, 1.0f), path);
      REQUIRE(worst_error_fraction(x, dots, operands.c, -0.5f, 1.0f) <= 1.0);
    }
  }
}

// Large against small, so that the widened way runs in pieces (op(A) past half an L2 of up to
// 4 MiB widened, or op(B)), with one row or column past the last whole piece on such an L2:
// alone, it would run another way than inside the last piece. Two rows against B are swept on
// some cores, a slab of B's rows at a time; one row of a transposed A runs as the row it is.
std::vector<Case> widened_piece_cases() {
  const Transpose no = Transpose::no, yes = Transpose::yes;
  return {{no, no, 2049, 20, 256}, {yes, no, 2049, 20, 256}, {yes, yes, 2049, 7, 256},
          {no, no, 3, 4097, 256},  {yes, no, 3, 4097, 256},  {no, yes, 3, 4097, 256},
          {no, no, 2, 4097, 256},  {no, no, 1, 9000, 130},   {yes, no, 1, 9000, 130},
          {yes, yes, 1, 9000, 130}};
}

// The float GEMM on `path` of x's operands widened: what the widened way must give bit for bit.
std::vector<float> float_gemm_of_widened(const Operands& x, float alpha, float beta,
                                         kernels::SimdPath path) {
  // A and B are widened element by element at their own strides, padding included, so the float
  // problem reads the same values at the same positions.
  std::vector<float> a(x.a.size()), b(x.b.size());
  to_float(x.a, a);
  to_float(x.b, b);
  // C is copied whole, gap padding included, so the expected and actual buffers can be compared in
  // full.
  std::vector<float> c = x.c;
  const Case& s = x.shape;
  driver::run(driver::Problem<float>{s.transpose_a, s.transpose_b, s.m, s.n, s.k, alpha, a,
                                     x.a_shape.stride(), b, x.b_shape.stride(), beta, c,
                                     x.c_shape.stride()},
              path);
  return c;
}

TEST_CASE("gemm bf16: widened in pieces, a large operand gives the float GEMM's bits",
          "[gemm][bfloat16]") {
  for (const Case& shape : widened_piece_cases()) {
    const Operands operands(shape);
    // Only the widened ways are checked here, each against the float GEMM on the same SIMD path.
    for (const auto path : kernels::runnable_paths()) {
      for (const auto& [alpha, beta] : {std::pair{0.5f, -1.0f}, {1.0f, 0.0f}}) {
        INFO(name_of({path, false}) << ' ' << describe(shape) << " beta " << beta);
        const std::vector<float> expected = float_gemm_of_widened(operands, alpha, beta, path);
        Operands x = operands;
        driver::run_bf16(x.problem(alpha, beta), {path, false});
        // memcmp compares bits, so even a differing sign of zero, or a change in C's padding,
        // fails the test.
        REQUIRE(std::memcmp(x.c.data(), expected.data(), x.c.size() * sizeof(float)) == 0);
      }
    }
  }
}

// Catch2 runs the test case once per SECTION and re-enters the loop from the top each time, so x
// is rebuilt fresh for every section and every path.
TEST_CASE("gemm bf16: the BLAS conventions hold on every path", "[gemm][bfloat16]") {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Bf16Path path : gemm_paths()) {
    INFO(name_of(path));
    Operands x({Transpose::no, Transpose::no, 13, 33, 5});
    SECTION("beta 0 never reads C") {
      // C's inside becomes NaN while its padding stays gap. With beta 0, any read of C would carry
      // the NaN through beta·C, so a NaN-free C shows it was not read.
      for (float& c : x.c) c = c == gap ? gap : nan;
      driver::run_bf16(x.problem(1.0f, 0.0f), path);
      for (const float c : x.c) REQUIRE(!std::isnan(c));
    }
    SECTION("alpha 0 scales C without reading A or B") {
      // Only A is poisoned, because a NaN factor makes any product NaN. The result must equal −2
      // times the old C exactly, with the padding still gap.
      for (bfloat16& a : x.a) a = to_bfloat16(nan);
      const std::vector<float> before = x.c;
      driver::run_bf16(x.problem(0.0f, -2.0f), path);
      for (size_t at = 0; at < x.c.size(); ++at)
        REQUIRE(x.c[at] == (before[at] == gap ? gap : -2.0f * before[at]));
    }
    SECTION("k 0 and beta 0 zero C without reading A or B") {
      // With k 0 there is nothing to sum, so with beta 0 every inside element must become exactly
      // 0, replacing the NaN.
      Operands empty({Transpose::no, Transpose::no, 13, 33, 0});
      for (float& c : empty.c) c = c == gap ? gap : nan;
      driver::run_bf16(empty.problem(1.0f, 0.0f), path);
      for (const float c : empty.c) REQUIRE((c == gap || c == 0.0f));
    }
    SECTION("NaN in A reaches its row of C") {
      // A's row 2, column 4 (the last of its 5 columns) becomes NaN. Row 2 of C must be NaN, and
      // row 3 must not be, so the NaN may not spread into other rows.
      x.a[2 * x.a_shape.stride() + 4] = to_bfloat16(nan);
      driver::run_bf16(x.problem(1.0f, 0.0f), path);
      REQUIRE(std::isnan(x.c[2 * x.c_shape.stride()]));
      REQUIRE(!std::isnan(x.c[3 * x.c_shape.stride()]));
    }
  }
}

// Goes through the public multiply. With m or n zero there is no element to compute, so all 40 gap
// values must survive, even with k 4 and beta 0.
TEST_CASE("gemm bf16: m or n zero writes nothing", "[gemm][bfloat16]") {
  for (const auto& [m, n] : {std::pair<size_t, size_t>{0, 5}, {5, 0}}) {
    std::vector<bfloat16> a(40, to_bfloat16(1.0f)), b(40, to_bfloat16(1.0f));
    std::vector<float> c(40, gap);
    multiply(Transpose::no, Transpose::no, m, n, 4, 1.0f, std::span<const bfloat16>(a), 4,
             std::span<const bfloat16>(b), 5, 0.0f, std::span<float>(c), 5);
    for (const float x : c) REQUIRE(x == gap);
  }
}

TEST_CASE("gemm bf16: refusals panic in the float form's words with C untouched",
          "[gemm][bfloat16]") {
  std::vector<bfloat16> a(64, to_bfloat16(1.0f)), b(64, to_bfloat16(1.0f));
  std::vector<float> c(64, gap);
  // Each call is a 4 × 4 × 4 multiply with A cut to a_size elements and with the given A and C row
  // strides. panic_of's result is tested as a bool and read for its message.
  const auto call = [&](size_t lda, size_t a_size, size_t ldc, std::span<float> c_span) {
    return panic_of([&] {
      multiply(Transpose::no, Transpose::no, 4, 4, 4, 1.0f,
               std::span<const bfloat16>(a).first(a_size), lda, std::span<const bfloat16>(b), 4,
               0.0f, c_span, ldc);
    });
  };
  const struct {
    size_t lda, a_size, ldc;
    const char* message;
  } cases[] = {
      {3, 64, 4, "gemm 4 x 4 x 4: a_row_stride 3 is less than its 4 columns"},
      {4, 15, 4,
       "gemm 4 x 4 x 4: a holds 15 elements, fewer than the 16 its 4 x 4 elements with row "
       "stride 4 need"},
      {4, 64, 2, "gemm 4 x 4 x 4: c_row_stride 2 is less than its 4 columns"},
  };
  for (const auto& one : cases) {
    const auto refused = call(one.lda, one.a_size, one.ldc, c);
    REQUIRE(refused);
    CHECK(refused->message == one.message);
    // C is still all gap after each refusal, so the checks ran before any element of C was
    // written.
    for (const float x : c) REQUIRE(x == gap);
  }
  // C in the same memory as A.
  auto* a_as_floats = reinterpret_cast<float*>(a.data());
  const auto overlapping = panic_of([&] {
    multiply(Transpose::no, Transpose::no, 4, 4, 4, 1.0f, std::span<const bfloat16>(a), 4,
             std::span<const bfloat16>(b), 4, 0.0f, std::span<float>(a_as_floats, 16), 4);
  });
  REQUIRE(overlapping);
  CHECK(overlapping->message == "gemm 4 x 4 x 4: c overlaps a");
  // A's first element still holds 1.0's bits, so nothing was written through the overlapping C
  // before the refusal.
  CHECK(a[0].bits() == to_bfloat16(1.0f).bits());
}

TEST_CASE("gemm bf16: packed and threaded results are bit-identical to one thread's, on every path",
          "[gemm][bfloat16]") {
  // The last two run both operands where stored one-shot, and packed B against the packed
  // tile: the same sums, step for step, across slabs of k.
  const Case shapes[] = {
      {Transpose::no, Transpose::no, 70, 300, 300}, {Transpose::yes, Transpose::yes, 45, 130, 517},
      {Transpose::no, Transpose::yes, 200, 20, 33}, {Transpose::no, Transpose::no, 3, 200, 2051},
      {Transpose::no, Transpose::no, 30, 17, 2100}, {Transpose::no, Transpose::no, 40, 100, 2051},
      {Transpose::yes, Transpose::no, 4, 70, 1025}, {Transpose::yes, Transpose::no, 2049, 20, 256},
      {Transpose::no, Transpose::no, 2, 4097, 256}, {Transpose::no, Transpose::yes, 3, 4097, 256}};
  for (const Bf16Path path : gemm_paths()) {
    for (const Case& shape : shapes) {
      INFO(name_of(path) << ' ' << describe(shape));
      Operands one(shape);
      // The single-thread result is the reference that every threaded and packed run below must
      // match bit for bit.
      driver::run_bf16(one.problem(0.5f, -1.0f), path);

      for (const unsigned threads : {2u, 3u}) {
        Operands x(shape);
        driver::run_bf16(x.problem(0.5f, -1.0f, threads), path);
        REQUIRE(std::memcmp(x.c.data(), one.c.data(), x.c.size() * sizeof(float)) == 0);
      }

      Operands packed(shape);
      // bf16_packing gives the byte size of B packed whole, and the panel width, for this k, n and
      // path.
      const driver::Bf16Packing packing = driver::bf16_packing(shape.k, shape.n, path);
      // The 64 extra bytes leave room to align the start. If data() sits at an address that is 40
      // past a multiple of 64, the offset is (64 − 40) % 64 = 24, and an already aligned address
      // gets (64 − 0) % 64 = 0.
      std::vector<std::byte> memory(packing.bytes + 64);
      void* aligned =
          memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64) % 64;
      // Only packed's B is used by this call; the results are read from the later runs.
      driver::pack_b_whole_bf16(packed.problem(1.0f, 0.0f), path, aligned);
      for (const unsigned threads : {1u, 2u}) {
        Operands x(shape);
        Bf16Problem p = x.problem(0.5f, -1.0f, threads);
        // With b emptied, the run can only get B from packed_b. That gives the aligned memory, n
        // rounded up by kernels::round_up to the panel width, the panel width, and 0.
        p.b = {};
        p.packed_b = {static_cast<const bfloat16*>(aligned),
                      kernels::round_up(shape.n, packing.panel_columns), packing.panel_columns, 0};
        driver::run_bf16(p, path);
        REQUIRE(std::memcmp(x.c.data(), one.c.data(), x.c.size() * sizeof(float)) == 0);
      }
    }
  }
}

TEST_CASE("gemm bf16: the run names where the dot products read each operand", "[gemm][bfloat16]") {
  // The test returns without checking anything where the processor lacks the bfloat16 dot
  // products.
  if (!zum_runtime::simd::processor_has_bf16_dot_products()) return;
  const Transpose no = Transpose::no, yes = Transpose::yes;
  struct Row {
    Case shape;
    const char* a_layout;
    const char* b_layout;
  };
  // op(A) where stored against one panel, or up to 128 columns from k = 768 on; both where
  // stored for up to 4 rows against an untransposed B.
  const Row rows[] = {{{no, no, 100, 32, 77}, "stored", "pair panels"},
                      {{no, no, 100, 33, 767}, "pair panels", "pair panels"},
                      {{no, no, 100, 128, 768}, "stored", "pair panels"},
                      {{no, no, 100, 129, 768}, "pair panels", "pair panels"},
                      {{yes, no, 100, 64, 1000}, "pair panels", "pair panels"},
                      {{no, no, 4, 300, 100}, "stored", "stored"},
                      {{no, yes, 4, 300, 100}, "pair panels", "pair panels"}};
  for (const Row& row : rows) {
    INFO(describe(row.shape));
    Operands x(row.shape);
    // describe_bf16 is asked for the dot-product path, avx512 with the true field, and its
    // reported layouts are compared as text.
    const driver::RunDescription run =
        driver::describe_bf16(x.problem(1.0f, 0.0f), {kernels::SimdPath::avx512, true});
    CHECK(run.a_layout == row.a_layout);
    CHECK(run.b_layout == row.b_layout);
  }
}

TEST_CASE("gemm bf16: the public packed multiply equals the one-shot call", "[gemm][bfloat16]") {
  const Case shape{Transpose::no, Transpose::yes, 50, 77, 300};
  Operands one(shape), packed(shape);
  multiply(shape.transpose_a, shape.transpose_b, shape.m, shape.n, shape.k, 1.0f,
           std::span<const bfloat16>(one.a), one.a_shape.stride(), std::span<const bfloat16>(one.b),
           one.b_shape.stride(), 0.25f, std::span<float>(one.c), one.c_shape.stride());
  // pack_b packs B on its own, and the packed object reports back the k and n it was built for.
  auto b = pack_b(shape.transpose_b, shape.k, shape.n, std::span<const bfloat16>(packed.b),
                  packed.b_shape.stride());
  CHECK(b.k() == shape.k);
  CHECK(b.n() == shape.n);
  multiply(shape.transpose_a, shape.m, 1.0f, std::span<const bfloat16>(packed.a),
           packed.a_shape.stride(), b, 0.25f, std::span<float>(packed.c), packed.c_shape.stride(),
           Options{2});
  // The packed multiply must match the one-shot call bit for bit, including C's padding.
  REQUIRE(std::memcmp(packed.c.data(), one.c.data(), one.c.size() * sizeof(float)) == 0);
  // After the move, b is in the moved-from state, and using it must panic with the stated message
  // rather than read it.
  const auto moved = std::move(b);
  const auto refused = panic_of([&] {
    multiply(shape.transpose_a, shape.m, 1.0f, std::span<const bfloat16>(packed.a),
             packed.a_shape.stride(), b, 0.25f, std::span<float>(packed.c),
             packed.c_shape.stride());
  });
  REQUIRE(refused);
  CHECK(refused->message == "gemm 50 x 77 x 300: the packed b was moved from");
}

#if defined(__x86_64__)
TEST_CASE("bf16 dot tile: AVX-512 BF16 gives the scalar definition's bits at every edge",
          "[gemm][bfloat16][kernels]") {
  if (!zum_runtime::simd::processor_has_bf16_dot_products()) return;
  const dot::DotKernels& vector = dot::avx512_bf16_kernels();
  const dot::DotKernels& scalar = dot::scalar_kernels();
  std::mt19937 generator(5);
  for (const size_t pairs : {1u, 2u, 9u, 128u}) {
    // A holds pairs × mr words and B holds pairs × nr words. Each word carries two bfloat16
    // values: the first in the low 16 bits and the second in the high 16.
    std::vector<dot::word> a(pairs * dot::mr), b(pairs * dot::nr);
    for (dot::word& w : a)
      w = random_bf16(generator).bits() | dot::word{random_bf16(generator).bits()} << 16;
    for (dot::word& w : b)
      w = random_bf16(generator).bits() | dot::word{random_bf16(generator).bits()} << 16;
    // A few subnormal and tiny operands, whose products and sums the hardware flushes.
    a[0] = 0x0001'0003u;
    b[1] = 0x0080'8001u;
    for (size_t rows = 1; rows <= dot::mr; ++rows) {
      for (const size_t columns : {1u, 15u, 16u, 17u, 31u, 32u}) {
        for (const auto& [alpha, beta] : {std::pair{1.0f, 0.0f}, {-0.5f, 1.0f}, {2.0f, 0.25f}}) {
          INFO(rows << " x " << columns << " over " << pairs << " pairs, alpha " << alpha
                    << " beta " << beta);
          // The stride is 3 wider than nr, so every row has columns beyond any tile width, and
          // those must keep their contents identically in both buffers.
          const size_t stride = dot::nr + 3;
          std::vector<float> want(dot::mr * stride, gap), got(dot::mr * stride, gap);
          // Every second element of both buffers, inside and outside the tile, gets the same
          // 0.125·(at % 7), which is 0.375 at index 10. The rest keep gap, so beta's reads meet
          // zero, nonzero and gap values.
          for (size_t at = 0; at < want.size(); at += 2)
            want[at] = got[at] = 0.125f * float(at % 7);
          // The Output fields run in this order: data, stride, rows, columns, alpha, beta.
          const kernels::Output<float> into_want{want.data(), stride, rows, columns, alpha, beta};
          const kernels::Output<float> into_got{got.data(), stride, rows, columns, alpha, beta};
          scalar.tile(a.data(), b.data(), pairs, into_want);
          vector.tile(a.data(), b.data(), pairs, into_got);
          // Comparing whole buffers also requires both kernels to leave every element outside rows
          // × columns alike.
          REQUIRE(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)) == 0);
        }
      }
    }
  }
}

TEST_CASE("bf16 dot packers: AVX-512 BF16 packs A and B as the scalar definitions do",
          "[gemm][bfloat16][kernels]") {
  if (!zum_runtime::simd::processor_has_bf16_dot_products()) return;
  std::mt19937 generator(9);
  using Pack = void (*)(kernels::StridedMatrix<bfloat16>, size_t, size_t, dot::word*);
  const struct {
    const char* name;
    Pack scalar, vector;
    size_t panel;
  } packers[] = {{"A", dot::scalar_kernels().pack_a, dot::avx512_bf16_kernels().pack_a, dot::mr},
                 {"B", dot::scalar_kernels().pack_b, dot::avx512_bf16_kernels().pack_b, dot::nr}};
  for (const auto& packer : packers) {
    for (const Transpose transpose : {Transpose::no, Transpose::yes}) {
      for (const size_t depth : {1u, 2u, 7u, 64u}) {
        for (const size_t across : {1u, 11u, 12u, 13u, 31u, 32u, 33u, 100u}) {
          INFO(packer.name << ' ' << across << " across, " << depth << " deep"
                           << (transpose == Transpose::yes ? ", transposed" : ""));
          // op(A) is across × depth, op(B) depth × across; each stored as transposed says.
          const bool is_a = packer.panel == dot::mr;
          const Stored shape =
              is_a ? stored(transpose, across, depth) : stored(transpose, depth, across);
          std::vector<bfloat16> x(shape.elements());
          for (bfloat16& v : x) v = random_bf16(generator);
          // A StridedMatrix is {data, row step, column step}. The transposed storage is therefore
          // viewed with row step 1 and the stored stride as column step, which shows the same
          // op(A) or op(B).
          const kernels::StridedMatrix<bfloat16> op =
              transpose == Transpose::no
                  ? kernels::StridedMatrix<bfloat16>{x.data(), shape.stride(), 1}
                  : kernels::StridedMatrix<bfloat16>{x.data(), 1, shape.stride()};
          // The packed size is the pair count for the depth times the across extent rounded up to
          // the panel width. The buffers are one word longer and start as a sentinel word.
          const size_t words = dot::pairs_of(depth) * kernels::round_up(across, packer.panel);
          std::vector<dot::word> want(words + 1, 0xdead'beefu), got(words + 1, 0xdead'beefu);
          // A is packed as across × depth and B as depth × across, matching op's rows and columns.
          const size_t first = is_a ? across : depth;
          const size_t second = is_a ? depth : across;
          packer.scalar(op, first, second, want.data());
          packer.vector(op, first, second, got.data());
          REQUIRE(want == got);
          // The extra word must still hold the sentinel; since want equals got, neither packer
          // wrote past the packed size.
          REQUIRE(got.back() == 0xdead'beefu);
        }
      }
    }
  }
}

TEST_CASE("bf16 tile on a stored A: AVX-512 BF16 gives the scalar definition's bits at every edge",
          "[gemm][bfloat16][kernels]") {
  if (!zum_runtime::simd::processor_has_bf16_dot_products()) return;
  std::mt19937 generator(13);
  for (const Transpose transpose_a : {Transpose::no, Transpose::yes}) {
    for (const size_t depth : {1u, 2u, 7u, 64u}) {
      const size_t pairs = dot::pairs_of(depth);
      // B is already in packed words; only A is read where stored, through the strided view.
      std::vector<dot::word> b(pairs * dot::nr);
      for (dot::word& w : b)
        w = random_bf16(generator).bits() | dot::word{random_bf16(generator).bits()} << 16;
      for (size_t rows = 1; rows <= dot::mr; ++rows) {
        for (const size_t columns : {1u, 16u, 17u, 32u}) {
          INFO(rows << " x " << columns << " x " << depth
                    << (transpose_a == Transpose::yes ? " A^T" : ""));
          // Each shape draws a fresh seed from the generator. y copies x, so both kernels start
          // from identical C, and each writes 2·A·B − C into its own copy.
          Operands x({transpose_a, Transpose::no, rows, columns, depth},
                     static_cast<unsigned>(generator()));
          Operands y = x;
          const kernels::StridedMatrix<bfloat16> a =
              transpose_a == Transpose::no
                  ? kernels::StridedMatrix<bfloat16>{x.a.data(), x.a_shape.stride(), 1}
                  : kernels::StridedMatrix<bfloat16>{x.a.data(), 1, x.a_shape.stride()};
          dot::scalar_kernels().stored_a(
              a, b.data(), depth, {x.c.data(), x.c_shape.stride(), rows, columns, 2.0f, -1.0f});
          dot::avx512_bf16_kernels().stored_a(
              a, b.data(), depth, {y.c.data(), y.c_shape.stride(), rows, columns, 2.0f, -1.0f});
          REQUIRE(std::memcmp(x.c.data(), y.c.data(), x.c.size() * sizeof(float)) == 0);
        }
      }
    }
  }
}

TEST_CASE("bf16 stored tile: AVX-512 BF16 gives the scalar definition's bits at every edge",
          "[gemm][bfloat16][kernels]") {
  if (!zum_runtime::simd::processor_has_bf16_dot_products()) return;
  std::mt19937 generator(11);
  for (const Transpose transpose_a : {Transpose::no, Transpose::yes}) {
    for (const size_t depth : {1u, 2u, 7u, 64u}) {
      // Rows run up to dot::stored_rows, and columns up to 1024 to cover many column blocks.
      for (size_t rows = 1; rows <= dot::stored_rows; ++rows) {
        for (const size_t columns :
             {1u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 200u, 1024u}) {
          INFO(rows << " x " << columns << " x " << depth
                    << (transpose_a == Transpose::yes ? " A^T" : ""));
          Operands x({transpose_a, Transpose::no, rows, columns, depth},
                     static_cast<unsigned>(generator()));
          x.a[0] = bfloat16::from_bits(0x0003);  // a subnormal, taken as zero
          Operands y = x;
          const auto view = [](Transpose t, const std::vector<bfloat16>& data,
                               const Stored& shape) {
            return t == Transpose::no
                       ? kernels::StridedMatrix<bfloat16>{data.data(), shape.stride(), 1}
                       : kernels::StridedMatrix<bfloat16>{data.data(), 1, shape.stride()};
          };
          // Both scalings run in turn on the same C, so the second builds on the first's output.
          // Since x and y take the same sequence, they must agree bitwise after each step.
          for (const auto& [alpha, beta] : {std::pair{1.0f, 0.0f}, {-0.5f, 0.75f}}) {
            dot::scalar_kernels().stored(
                view(transpose_a, x.a, x.a_shape), view(Transpose::no, x.b, x.b_shape), depth,
                {x.c.data(), x.c_shape.stride(), rows, columns, alpha, beta});
            dot::avx512_bf16_kernels().stored(
                view(transpose_a, y.a, y.a_shape), view(Transpose::no, y.b, y.b_shape), depth,
                {y.c.data(), y.c_shape.stride(), rows, columns, alpha, beta});
            REQUIRE(std::memcmp(x.c.data(), y.c.data(), x.c.size() * sizeof(float)) == 0);
          }
        }
      }
    }
  }
}
#endif

#if defined(__x86_64__)
namespace {

namespace amx = kernels::bf16_amx;

// A rows × columns matrix of random bfloat16, stored untransposed or transposed, 3 wider.
struct RandomMatrix {
  // The same values are stored twice: row by row, and as the transpose. Each copy has 3 extra
  // zeroed elements per stored row, so a packer given either view must produce one layout.
  size_t rows, columns;
  std::vector<bfloat16> untransposed, transposed;
  RandomMatrix(size_t r, size_t c, std::mt19937& generator)
      : rows(r), columns(c), untransposed(r * (c + 3)), transposed(c * (r + 3)) {
    for (size_t i = 0; i < r; ++i) {
      for (size_t j = 0; j < c; ++j) {
        // Element (i, j) sits at i·(c+3) + j in the row copy and at j·(r+3) + i in the transposed
        // copy.
        untransposed[i * (c + 3) + j] = transposed[j * (r + 3) + i] = random_bf16(generator);
      }
    }
  }
  kernels::StridedMatrix<bfloat16> rows_view() const {
    return {untransposed.data(), columns + 3, 1};
  }
  // This view reads the transposed copy with row step 1 and column step rows+3, so it shows the
  // same rows × columns matrix as rows_view.
  kernels::StridedMatrix<bfloat16> columns_view() const { return {transposed.data(), 1, rows + 3}; }
  // Returns 0 outside the matrix, the same zero the packers must write past its edges.
  std::uint16_t at(size_t i, size_t j) const {
    return i < rows && j < columns ? untransposed[i * (columns + 3) + j].bits() : 0;
  }
};

}  // namespace

TEST_CASE("bf16 AMX packers: rows and their transpose pack to the layout, zero past the edges",
          "[gemm][bfloat16][kernels]") {
  if (!zum_runtime::simd::processor_has_amx_bf16()) return;
  const amx::AmxKernels& kernels = amx::amx_bf16_kernels();
  std::mt19937 generator(17);
  for (const size_t depth : {1u, 2u, 31u, 32u, 33u, 70u}) {
    const size_t steps = amx::steps_of(depth);
    for (const size_t across : {1u, 16u, 31u, 32u, 33u, 70u}) {
      INFO(across << " across, " << depth << " deep");
      const RandomMatrix a(across, depth, generator), b(depth, across, generator);
      // Panels of 32 rows, the last one 16 high where at most 16 rows are left.
      std::vector<std::uint16_t> want;
      // This builds the expected A layout by hand. Panels advance by amx::mr rows; within each
      // panel, step by step, each row contributes step_depth elements, and places past the matrix
      // are 0.
      for (size_t panel = 0; panel < across; panel += amx::mr) {
        // With across 1, one row remains, so height is 16, and each step carries 15 rows of zeros
        // after the real row.
        const size_t height = across - panel <= 16 ? 16 : 32;
        for (size_t s = 0; s < steps; ++s)
          for (size_t i = 0; i < height; ++i)
            for (size_t q = 0; q < amx::step_depth; ++q) {
              const size_t row = panel + i, p = s * amx::step_depth + q;
              want.push_back(row < across && p < depth ? a.at(row, p) : 0);
            }
      }
      // The trailing element is a sentinel. Both outputs start filled with it, so a write past the
      // layout shows up in the last comparison.
      want.push_back(0xdead);
      std::vector<bfloat16> a_rows(want.size(), bfloat16::from_bits(0xdead));
      std::vector<bfloat16> a_columns = a_rows;
      kernels.pack_a(a.rows_view(), across, depth, a_rows.data());
      kernels.pack_a(a.columns_view(), across, depth, a_columns.data());
      for (size_t at = 0; at < want.size(); ++at) {
        INFO("element " << at);
        REQUIRE(a_rows[at].bits() == want[at]);
        REQUIRE(a_columns[at].bits() == want[at]);
      }
      const size_t pairs = steps * amx::step_pairs;
      // B's packed size is across rounded up to nr, times the pair count, which is steps ×
      // step_pairs.
      const size_t b_words = kernels::round_up(across, amx::nr) * pairs;
      std::vector<dot::word> b_rows(b_words + 1, 0xdead'beefu), b_columns = b_rows;
      kernels.pack_b(b.rows_view(), depth, across, b_rows.data());
      kernels.pack_b(b.columns_view(), depth, across, b_columns.data());
      for (size_t at = 0; at <= b_words; ++at) {
        // Inverting b_word: the step, then the tile of 16 columns, then its row.
        const size_t in_panel = at % (amx::nr * pairs);
        const size_t in_step = in_panel % (amx::step_pairs * amx::nr);
        // Within a step, each 16-column tile takes 256 words. For example, in_step 300 gives tile
        // 1, pair row 300 % 256 / 16 = 2 and column 300 % 16 = 12, so j is 16 + 12 = 28 plus the
        // panel's start.
        const size_t j = at / (amx::nr * pairs) * amx::nr + in_step / 256 * 16 + in_step % 16;
        const size_t p =
            in_panel / (amx::step_pairs * amx::nr) * amx::step_pairs + in_step % 256 / 16;
        const dot::word want =
            at == b_words ? 0xdead'beefu : b.at(2 * p, j) | dot::word{b.at(2 * p + 1, j)} << 16;
        REQUIRE(b_rows[at] == want);
        REQUIRE(b_columns[at] == want);
      }
    }
  }
}

TEST_CASE("bf16 AMX tile: A where stored, its last step packed, gives the packed panel's bits",
          "[gemm][bfloat16][kernels]") {
  if (!zum_runtime::simd::processor_has_amx_bf16()) return;
  const amx::AmxKernels& kernels = amx::amx_bf16_kernels();
  std::mt19937 generator(19);
  for (const size_t depth : {32u, 33u, 63u, 64u, 100u}) {
    const size_t steps = amx::steps_of(depth);
    // Whole steps of A are read where stored, and the remaining depth − whole_steps·step_depth
    // columns are packed separately, starting at that offset.
    const size_t whole_steps = depth / amx::step_depth;
    const RandomMatrix a(amx::mr, depth, generator), b(depth, amx::nr, generator);
    std::vector<bfloat16> panel(amx::mr * steps * amx::step_depth), tail(amx::mr * amx::step_depth);
    std::vector<dot::word> b_panel(amx::nr * steps * amx::step_pairs);
    kernels.pack_a(a.rows_view(), amx::mr, depth, panel.data());
    kernels.pack_a(a.rows_view().offset(0, whole_steps * amx::step_depth), amx::mr,
                   depth - whole_steps * amx::step_depth, tail.data());
    kernels.pack_b(b.rows_view(), depth, amx::nr, b_panel.data());
    // alpha 1 and beta 0 let whole tiles store their sums straight into C; 0.5 takes the buffer.
    for (const size_t rows : {1u, 16u, 17u, 32u}) {
      for (const size_t columns : {1u, 16u, 17u, 32u}) {
        for (const float alpha : {0.5f, 1.0f}) {
          INFO(rows << " x " << columns << " x " << depth << " alpha " << alpha);
          const size_t stride = amx::nr + 3;
          std::vector<float> packed(amx::mr * stride, gap), stored = packed;
          // Both tile calls sit between configure and release, the order the AMX kernels are used
          // in here.
          kernels.configure();
          // The first call reads the whole packed panel and passes no stored part, an empty panel
          // and 0 tail steps. The second reads whole_steps where stored and packs only the tail.
          kernels.tile(amx::packed_panel(panel.data()), steps, {}, 0, b_panel.data(),
                       {packed.data(), stride, rows, columns, alpha, 0.0f});
          kernels.tile(amx::stored_rows(a.rows_view()), whole_steps, amx::packed_panel(tail.data()),
                       steps - whole_steps, b_panel.data(),
                       {stored.data(), stride, rows, columns, alpha, 0.0f});
          kernels.release();
          REQUIRE(std::memcmp(packed.data(), stored.data(), packed.size() * sizeof(float)) == 0);
          for (size_t at = 0; at < packed.size(); ++at) {
            // An element is inside when its row is below rows and its column below columns. Inside
            // elements must have been written, and everything else must still hold gap.
            const bool inside = at / stride < rows && at % stride < columns;
            REQUIRE((packed[at] == gap) == !inside);
          }
        }
      }
    }
  }
}
#endif
