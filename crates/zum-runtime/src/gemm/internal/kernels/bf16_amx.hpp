#pragma once

#include <cstddef>

#include "gemm/internal/kernels/bf16_dot_tile.hpp"

// The bfloat16 tile multiply on AMX: one tdpbf16ps multiplies a 16 × 32 tile of A by a
// 32 × 16 tile of B into a 16 × 16 tile of float sums, 8,192 multiply-adds, a pair of k per
// 32-bit element of B, as in the dot-product panels. B's panels of 32 pair-word columns hold
// each tile's kilobyte in one piece (a step's left 16 columns, then its right), so that a tile
// loads whole lines one after another; the pairs are counted in whole steps of 16, zero past
// the depth. A's tile holds rows of k, so A is read where stored when untransposed, but for its
// last rows and the last step past a whole one, and packed row by row otherwise:
//
//   A panel (h rows):     element[(s · h + i) · 32 + q] = a(i, 32s + q), h = mr, or 16 where
//                         at most 16 rows are left
//   B panel (nr columns): word[b_word(p, j)]             = (b(2p, j), b(2p + 1, j))
//   b_word(p, j) = ⌊p / 16⌋ · 512 + ⌊j / 16⌋ · 256 + (p mod 16) · 16 + j mod 16
//   a block:  its panels one after another, rows padded to h, k to whole steps, with zeros
//   b block:  its panels one after another, columns padded to nr, pairs to whole steps
//
// with s < steps = ⌈depth / 32⌉, i < mr, q < 32, p < 16 · steps, j < nr. A panel against a B
// panel is 2 × 2 tiles of C: four accumulators, two tiles of A and two of B a step.
namespace zum_runtime::gemm::kernels::bf16_amx {

using bf16_dot::word;
using std::size_t;

inline constexpr size_t mr = 32;
inline constexpr size_t nr = 32;
inline constexpr size_t step_depth = 32;              // k in one tile multiply
inline constexpr size_t step_pairs = step_depth / 2;  // B's rows in one tile

constexpr size_t b_word(size_t p, size_t j) {
  return p / step_pairs * step_pairs * nr + j / 16 * step_pairs * 16 + p % step_pairs * 16 + j % 16;
}

constexpr size_t steps_of(size_t depth) {
  return (depth + step_depth - 1) / step_depth;
}

// Where the tiles read A: a packed panel, or op(A)'s untransposed rows where stored, for whole
// steps of rows that are there (a tile loads 16 rows of 32 elements whatever the edges).
struct ATiles {
  const bfloat16* data;
  size_t row_step;       // elements from a row to the next
  size_t step_elements;  // from a step to the next
};
// A panel's height: mr rows, or 16 where at most 16 are left, so that a tile of A's rows reads
// a step's every line: 16 rows of 1,024 k padded to 32 spread 32 KiB over 64 KiB, in half of
// L1's sets (16 × 1024 × 1024 with a packed B 53.2 -> 51.3 µs, one-shot 155 -> 148).
constexpr size_t panel_height(size_t rows_left) {
  return rows_left <= 16 ? 16 : mr;
}
inline ATiles packed_panel(const bfloat16* panel, size_t height = mr) {
  return {panel, step_depth, height * step_depth};
}
inline ATiles stored_rows(StridedMatrix<bfloat16> a) {
  return {a.data, a.row_step, step_depth};
}

// The kernels, on a processor with AMX-BF16 whose tiles this process may use.
struct AmxKernels {
  // The tile shapes the kernels use, loaded on the calling thread before any tile runs there,
  // and the tiles' state released after.
  void (*configure)();
  void (*release)();
  // c(i, j) ← alpha · Σ + beta · c(i, j) over out.rows ≤ mr × out.columns ≤ nr, c read only when
  // beta ≠ 0, the sums over `steps` steps of `a` and then `tail_steps` of `tail`, against the
  // B panel's steps in turn.
  void (*tile)(const ATiles& a, size_t steps, const ATiles& tail, size_t tail_steps,
               const word* b_panel, Output<float> out);
  // op(A)'s rows × depth into a block of A panels.
  void (*pack_a)(StridedMatrix<bfloat16> a, size_t rows, size_t depth, bfloat16* block);
  // op(B)'s depth × columns into a block of B panels.
  void (*pack_b)(StridedMatrix<bfloat16> b, size_t depth, size_t columns, word* block);
};

#if defined(__x86_64__)
const AmxKernels& amx_bf16_kernels();
#endif

}  // namespace zum_runtime::gemm::kernels::bf16_amx
