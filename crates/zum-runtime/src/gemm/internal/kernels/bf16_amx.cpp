// The bfloat16 tile multiply on AMX, with its packers.
#include "gemm/internal/kernels/bf16_amx.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "gemm/internal/kernels/amx_tiles.hpp"
#include "gemm/internal/kernels/bf16_dot_avx512.hpp"

ZUM_TARGET_REGION_BEGIN(ZUM_AMX_BF16_TARGET)
namespace zum_runtime::gemm::kernels::bf16_amx {
namespace {
using namespace bf16_dot::avx512_bf16;

constexpr long b_row_bytes = 16 * sizeof(word);
constexpr long sums_row_bytes = nr * sizeof(float);

// C's 2 × 2 tiles (fewer at the edges: one tile of rows when out.rows ≤ 16, one of columns
// when out.columns ≤ 16) plus `steps` steps of A against B's panel from `b` on.
template <bool two_row_tiles, bool two_column_tiles>
void add_steps(const ATiles& a, const word* b, size_t steps) {
  const auto a_row_bytes = static_cast<long>(a.row_step * sizeof(bfloat16));
  for (size_t s = 0; s < steps; ++s) {
    const bfloat16* a_step = a.data + s * a.step_elements;
    const word* b_step = b + s * step_pairs * nr;
    _tile_loadd(4, a_step, a_row_bytes);
    _tile_loadd(6, b_step, b_row_bytes);
    if constexpr (two_column_tiles) _tile_loadd(7, b_step + b_word(0, 16), b_row_bytes);
    if constexpr (two_row_tiles) _tile_loadd(5, a_step + 16 * a.row_step, a_row_bytes);
    _tile_dpbf16ps(0, 4, 6);
    if constexpr (two_column_tiles) _tile_dpbf16ps(1, 4, 7);
    if constexpr (two_row_tiles) _tile_dpbf16ps(2, 5, 6);
    if constexpr (two_row_tiles && two_column_tiles) _tile_dpbf16ps(3, 5, 7);
  }
}

// The sums of A's steps and then its tail's, stored row by row from `to` on, `row_bytes` apart.
template <bool two_row_tiles, bool two_column_tiles>
void tile_sums(const ATiles& a, size_t steps, const ATiles& tail, size_t tail_steps, const word* b,
               float* to, long row_bytes) {
  _tile_zero(0);
  if constexpr (two_column_tiles) _tile_zero(1);
  if constexpr (two_row_tiles) _tile_zero(2);
  if constexpr (two_row_tiles && two_column_tiles) _tile_zero(3);
  add_steps<two_row_tiles, two_column_tiles>(a, b, steps);
  add_steps<two_row_tiles, two_column_tiles>(tail, b + steps * step_pairs * nr, tail_steps);
  float* const lower = to + 16 * (row_bytes / long{sizeof(float)});
  _tile_stored(0, to, row_bytes);
  if constexpr (two_column_tiles) _tile_stored(1, to + 16, row_bytes);
  if constexpr (two_row_tiles) _tile_stored(2, lower, row_bytes);
  if constexpr (two_row_tiles && two_column_tiles) _tile_stored(3, lower + 16, row_bytes);
}

// Whether the sums are C's new values, and out covers whole tiles: then the tiles store them
// into C, not into a buffer that vectors read back after the tiles' stores (with a packed B,
// 256³ 23.1 -> 21.5 µs, 1024³ 2.38 -> 2.20 ms). alpha · sum is sum itself when alpha is 1.
bool stores_sums_in_c(const Output<float>& out) {
  return out.alpha == 1.0f && out.beta == 0.0f && amx_tiles::fills_tiles(out.rows) &&
         amx_tiles::fills_tiles(out.columns);
}

void tile(const ATiles& a, size_t steps, const ATiles& tail, size_t tail_steps, const word* b_panel,
          Output<float> out) {
  alignas(64) float sums[mr * nr];
  if (out.beta != 0.0f) amx_tiles::prefetch_rows(out.c, out.row_stride, out.rows, out.columns);
  const bool in_c = stores_sums_in_c(out);
  float* const to = in_c ? out.c : sums;
  const long row_bytes = in_c ? static_cast<long>(out.row_stride * sizeof(float)) : sums_row_bytes;
  const bool two_rows = out.rows > 16;
  if (out.columns > 16) {
    two_rows ? tile_sums<true, true>(a, steps, tail, tail_steps, b_panel, to, row_bytes)
             : tile_sums<false, true>(a, steps, tail, tail_steps, b_panel, to, row_bytes);
  } else {
    two_rows ? tile_sums<true, false>(a, steps, tail, tail_steps, b_panel, to, row_bytes)
             : tile_sums<false, false>(a, steps, tail, tail_steps, b_panel, to, row_bytes);
  }
  if (in_c) return;
  const __mmask16 left_mask = lanes_below(out.columns);
  const __mmask16 right_mask = lanes_below(out.columns > 16 ? out.columns - 16 : 0);
  for (size_t i = 0; i < out.rows; ++i) {
    float* c = out.c + i * out.row_stride;
    store_row(c, _mm512_load_ps(sums + i * nr), left_mask, out);
    if (right_mask != 0) store_row(c + 16, _mm512_load_ps(sums + i * nr + 16), right_mask, out);
  }
}

// op(A) untransposed: each step of a row is 32 contiguous elements, the last step's tail and
// the rows past op(A)'s zero.
void pack_a_rows(StridedMatrix<bfloat16> a, size_t rows, size_t depth, bfloat16* block) {
  const size_t steps = steps_of(depth);
  for (size_t panel = 0; panel < rows; panel += mr) {
    bfloat16* to = block + panel * steps * step_depth;
    const size_t height = panel_height(rows - panel);
    for (size_t s = 0; s < steps; ++s) {
      const __mmask32 mask = columns_below(depth - s * step_depth);
      for (size_t i = 0; i < height; ++i) {
        const __m512i row = panel + i < rows
                                ? _mm512_maskz_loadu_epi16(mask, &a.at(panel + i, s * step_depth))
                                : _mm512_setzero_si512();
        _mm512_storeu_si512(to + (s * height + i) * step_depth, row);
      }
    }
  }
}

// Any other op(A), element by element.
void pack_a_elements(StridedMatrix<bfloat16> a, size_t rows, size_t depth, bfloat16* block) {
  const size_t steps = steps_of(depth);
  for (size_t panel = 0; panel < rows; panel += mr) {
    bfloat16* to = block + panel * steps * step_depth;
    const size_t height = panel_height(rows - panel);
    for (size_t s = 0; s < steps; ++s) {
      for (size_t i = 0; i < height; ++i) {
        for (size_t q = 0; q < step_depth; ++q) {
          const size_t p = s * step_depth + q;
          to[(s * height + i) * step_depth + q] =
              panel + i < rows && p < depth ? a.at(panel + i, p) : bfloat16{};
        }
      }
    }
  }
}

void pack_a(StridedMatrix<bfloat16> a, size_t rows, size_t depth, bfloat16* block) {
  if (a.column_step == 1) return pack_a_rows(a, rows, depth, block);
  pack_a_elements(a, rows, depth, block);
}

// op(B) untransposed: each pair of k is two rows, interleaved 16 bits at a time, read along
// their length; the pairs past the depth zero.
void pack_b_rows(StridedMatrix<bfloat16> b, size_t depth, size_t columns, word* block) {
  const size_t pairs = steps_of(depth) * step_pairs;
  const __m512i low_index = interleave_index(0);
  const __m512i high_index = interleave_index(16);
  for (size_t p = 0; p < pairs; ++p) {
    for (size_t panel = 0; panel < columns; panel += nr) {
      const __mmask32 mask = columns_below(columns - panel);
      const __m512i low = 2 * p < depth ? _mm512_maskz_loadu_epi16(mask, &b.at(2 * p, panel))
                                        : _mm512_setzero_si512();
      const __m512i high = 2 * p + 1 < depth
                               ? _mm512_maskz_loadu_epi16(mask, &b.at(2 * p + 1, panel))
                               : _mm512_setzero_si512();
      word* to = block + panel * pairs + b_word(p, 0);
      _mm512_storeu_si512(to, _mm512_permutex2var_epi16(low, low_index, high));
      _mm512_storeu_si512(to + b_word(0, 16), _mm512_permutex2var_epi16(low, high_index, high));
    }
  }
}

// Any other op(B), pair by pair.
void pack_b_elements(StridedMatrix<bfloat16> b, size_t depth, size_t columns, word* block) {
  const size_t pairs = steps_of(depth) * step_pairs;
  const auto bits = [&](size_t p, size_t j) -> word {
    return p < depth && j < columns ? b.at(p, j).bits() : 0;
  };
  for (size_t j = 0; j < round_up(columns, nr); ++j) {
    word* to = block + j / nr * nr * pairs;
    for (size_t p = 0; p < pairs; ++p) {
      to[b_word(p, j % nr)] = bits(2 * p, j) | bits(2 * p + 1, j) << 16;
    }
  }
}

void pack_b(StridedMatrix<bfloat16> b, size_t depth, size_t columns, word* block) {
  if (b.column_step == 1) return pack_b_rows(b, depth, columns, block);
  pack_b_elements(b, depth, columns, block);
}

}  // namespace

const AmxKernels& amx_bf16_kernels() {
  static constexpr AmxKernels kernels{amx_tiles::configure, amx_tiles::release, tile, pack_a,
                                      pack_b};
  return kernels;
}

}  // namespace zum_runtime::gemm::kernels::bf16_amx
ZUM_TARGET_REGION_END
