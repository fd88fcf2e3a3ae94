// The 8-bit integer tile multiply on AMX: one tdpbusd multiplies a 16 × 64 tile of A' (unsigned
// bytes) by a 64 × 16 tile of B (signed) into 16 × 16 int32 sums, four k a 32-bit element of B
// as in VNNI's quad panels. B keeps those panels of 32 columns, its two 16-column tiles each
// panel's halves 128 bytes a row apart, the quads counted in whole steps of 16 (64 k), zero past
// the depth. A's tile holds rows of k, so A is packed row by row, or read where stored when
// unsigned, untransposed and in whole tiles of whole steps:
//
//   A panel (amx_mr rows): word[(s · amx_mr + i) · 16 + w] = bytes a'(i, 64s + 4w .. 64s + 4w + 3)
//
// with s < steps, i < amx_mr, w < 16, rows padded with zeros. A panel against a B panel is 2 × 2
// tiles of C. The sums are exact modulo 2³², as VNNI's, so every way of running gives the same
// results, and the few-rows ways borrow VNNI's kernels.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "gemm/internal/kernels/amx_tiles.hpp"
#include "gemm/internal/kernels/int8_vnni.hpp"

ZUM_TARGET_REGION_BEGIN(ZUM_AMX_INT8_TARGET)
namespace zum_runtime::gemm::kernels::int8 {
namespace {

using vnni::lanes_below;
using vnni::store_row;
constexpr size_t mr = amx_mr;
constexpr size_t nr = quad_nr;
static_assert(mr == 2 * 16 && nr == 2 * 16, "a panel against a panel is 2 × 2 tiles of 16");
constexpr size_t step_words = amx_word_multiple;  // 64 k in one tile multiply
constexpr long row_bytes = step_words * sizeof(word);
constexpr long b_row_bytes = nr * sizeof(word);
// A slab of 1,024 k: a panel of A and one of B, 32 KiB each, mostly stay in L1 while they
// multiply. Against 512 k (16 KiB each), C is loaded and stored half as often: 16 × 1024 × 1024
// with a packed B 15.4 -> 12.2 µs, 2048³ 10.1 -> 9.3 ms; 1024 × 16 × 1024 lost 5 % (17.2 ->
// 18.2 µs, oneDNN 24.9).
constexpr size_t amx_slab_words = 256;

// Where the tiles read A's rows of bytes: a packed panel, or op(A)'s untransposed rows where
// stored.
struct ARows {
  const std::uint8_t* data;
  long row_bytes;
  size_t step_bytes;
};
ARows packed_rows(const word* panel) {
  return {reinterpret_cast<const std::uint8_t*>(panel), row_bytes, mr * row_bytes};
}

// Steps of A's and B's panels multiplied into C's 2 × 2 tiles (fewer at the edges).
template <bool two_row_tiles, bool two_column_tiles>
void add_steps(const ARows& a, const word* b, size_t words) {
  for (size_t s = 0; s < words / step_words; ++s) {
    const std::uint8_t* a_step = a.data + s * a.step_bytes;
    const word* b_step = b + s * step_words * nr;
    _tile_loadd(4, a_step, a.row_bytes);
    _tile_loadd(6, b_step, b_row_bytes);
    if constexpr (two_column_tiles) _tile_loadd(7, b_step + 16, b_row_bytes);
    if constexpr (two_row_tiles) _tile_loadd(5, a_step + 16 * a.row_bytes, a.row_bytes);
    _tile_dpbusd(0, 4, 6);
    if constexpr (two_column_tiles) _tile_dpbusd(1, 4, 7);
    if constexpr (two_row_tiles) _tile_dpbusd(2, 5, 6);
    if constexpr (two_row_tiles && two_column_tiles) _tile_dpbusd(3, 5, 7);
  }
}

// The tiles' sums alone, stored into `sums`.
template <bool two_row_tiles, bool two_column_tiles>
void tile_sums(const ARows& a, const word* b, size_t words, std::int32_t* sums) {
  _tile_zero(0);
  if constexpr (two_column_tiles) _tile_zero(1);
  if constexpr (two_row_tiles) _tile_zero(2);
  if constexpr (two_row_tiles && two_column_tiles) _tile_zero(3);
  add_steps<two_row_tiles, two_column_tiles>(a, b, words);
  constexpr long sums_row_bytes = nr * sizeof(std::int32_t);
  _tile_stored(0, sums, sums_row_bytes);
  if constexpr (two_column_tiles) _tile_stored(1, sums + 16, sums_row_bytes);
  if constexpr (two_row_tiles) _tile_stored(2, sums + 16 * nr, sums_row_bytes);
  if constexpr (two_row_tiles && two_column_tiles) {
    _tile_stored(3, sums + 16 * nr + 16, sums_row_bytes);
  }
}

// Whole tiles of C without offsets (the loops add them to C first): the tiles start from C and
// end there, never read back by vectors through a buffer, which waited on the tiles' stores
// (1024³ one-shot 1306 -> 1361-1707 GOPS, 256³ 1534 -> 1754-1840). The sums are exact, so the
// order of the additions is free.
template <bool two_row_tiles, bool two_column_tiles>
void whole_tiles(const ARows& a, const word* b_panel, size_t words, const Output& out) {
  const auto c_row_bytes = static_cast<long>(out.row_stride * sizeof(std::int32_t));
  std::int32_t* const lower = out.c + 16 * out.row_stride;
  // Tile loads tell the compiler of no memory they read: every store to C comes first.
  asm volatile("" : : : "memory");
  if (out.accumulate) {
    _tile_loadd(0, out.c, c_row_bytes);
    if constexpr (two_column_tiles) _tile_loadd(1, out.c + 16, c_row_bytes);
    if constexpr (two_row_tiles) _tile_loadd(2, lower, c_row_bytes);
    if constexpr (two_row_tiles && two_column_tiles) _tile_loadd(3, lower + 16, c_row_bytes);
  } else {
    _tile_zero(0);
    if constexpr (two_column_tiles) _tile_zero(1);
    if constexpr (two_row_tiles) _tile_zero(2);
    if constexpr (two_row_tiles && two_column_tiles) _tile_zero(3);
  }
  add_steps<two_row_tiles, two_column_tiles>(a, b_panel, words);
  _tile_stored(0, out.c, c_row_bytes);
  if constexpr (two_column_tiles) _tile_stored(1, out.c + 16, c_row_bytes);
  if constexpr (two_row_tiles) _tile_stored(2, lower, c_row_bytes);
  if constexpr (two_row_tiles && two_column_tiles) _tile_stored(3, lower + 16, c_row_bytes);
}

// Whether out covers whole tiles of 16 × 16 and needs no offsets.
bool covers_whole_tiles(const Output& out) {
  const bool offsets = out.row_offsets != nullptr || out.column_offsets != nullptr;
  return !offsets && amx_tiles::fills_tiles(out.rows) && amx_tiles::fills_tiles(out.columns);
}

void multiply(const ARows& a, const word* b_panel, size_t words, const Output& out) {
  if (covers_whole_tiles(out)) {
    const bool two_rows = out.rows > 16;
    if (out.columns > 16) {
      return two_rows ? whole_tiles<true, true>(a, b_panel, words, out)
                      : whole_tiles<false, true>(a, b_panel, words, out);
    }
    return two_rows ? whole_tiles<true, false>(a, b_panel, words, out)
                    : whole_tiles<false, false>(a, b_panel, words, out);
  }
  alignas(64) std::int32_t sums[mr * nr];
  if (out.accumulate) amx_tiles::prefetch_rows(out.c, out.row_stride, out.rows, out.columns);
  const bool two_rows = out.rows > 16;
  if (out.columns > 16) {
    two_rows ? tile_sums<true, true>(a, b_panel, words, sums)
             : tile_sums<false, true>(a, b_panel, words, sums);
  } else {
    two_rows ? tile_sums<true, false>(a, b_panel, words, sums)
             : tile_sums<false, false>(a, b_panel, words, sums);
  }
  const __mmask16 left_mask = lanes_below(out.columns);
  const __mmask16 right_mask = lanes_below(out.columns > 16 ? out.columns - 16 : 0);
  const bool by_column = out.column_offsets != nullptr;
  const __m512i left_offsets =
      by_column ? _mm512_maskz_loadu_epi32(left_mask, out.column_offsets) : _mm512_setzero_si512();
  const __m512i right_offsets = by_column
                                    ? _mm512_maskz_loadu_epi32(right_mask, out.column_offsets + 16)
                                    : _mm512_setzero_si512();
  for (size_t i = 0; i < out.rows; ++i) {
    std::int32_t* c = out.c + i * out.row_stride;
    const __m512i row_offset = out.row_offsets != nullptr
                                   ? _mm512_set1_epi32(int(out.row_offsets[i]))
                                   : _mm512_setzero_si512();
    store_row(c, _mm512_load_si512(sums + i * nr), _mm512_add_epi32(left_offsets, row_offset),
              left_mask, out.accumulate);
    if (right_mask != 0) {
      store_row(c + 16, _mm512_load_si512(sums + i * nr + 16),
                _mm512_add_epi32(right_offsets, row_offset), right_mask, out.accumulate);
    }
  }
}

void tile(const word* a_panel, const word* b_panel, size_t words, const Output& out) {
  multiply(packed_rows(a_panel), b_panel, words, out);
}

// The eight 64-bit lanes added up, modulo 2³². Through memory: g++ 12's _mm512_reduce_add_epi64
// warns inside its own header.
word lanes_sum(__m512i sums) {
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  std::uint64_t total = 0;
  for (const std::uint64_t lane : lanes) total += lane;
  return static_cast<word>(total);
}

// op(A) untransposed: each step of a row is 64 contiguous bytes, signed A's top bits flipped,
// the last step's tail and the rows past op(A)'s zero; each row's Σ a' summed as it goes.
void pack_a_rows(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, std::uint8_t flip,
                 word* block, word* row_sums) {
  const size_t steps = (depth + 4 * step_words - 1) / (4 * step_words);
  for (size_t panel = 0; panel < rows; panel += mr) {
    word* to = block + panel * steps * step_words;
    for (size_t i = 0; i < mr; ++i) {
      __m512i sum = _mm512_setzero_si512();
      for (size_t s = 0; s < steps; ++s) {
        const size_t left = depth - s * 4 * step_words;
        const auto mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
        __m512i bytes = _mm512_setzero_si512();
        if (panel + i < rows) {
          bytes = _mm512_maskz_loadu_epi8(mask, &a.at(panel + i, s * 4 * step_words));
          bytes = _mm512_xor_si512(
              bytes, _mm512_maskz_mov_epi8(mask, _mm512_set1_epi8(static_cast<char>(flip))));
        }
        sum = _mm512_add_epi64(sum, _mm512_sad_epu8(bytes, _mm512_setzero_si512()));
        _mm512_storeu_si512(to + (s * mr + i) * step_words, bytes);
      }
      if (row_sums != nullptr && panel + i < rows) {
        row_sums[panel + i] = lanes_sum(sum);
      }
    }
  }
}

// Any other op(A), byte by byte.
void pack_a_bytes(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, std::uint8_t flip,
                  word* block, word* row_sums) {
  const size_t steps = (depth + 4 * step_words - 1) / (4 * step_words);
  const size_t step_bytes = 4 * step_words;
  for (size_t panel = 0; panel < rows; panel += mr) {
    auto* to = reinterpret_cast<std::uint8_t*>(block + panel * steps * step_words);
    for (size_t i = 0; i < mr; ++i) {
      word sum = 0;
      for (size_t p = 0; p < steps * step_bytes; ++p) {
        const bool inside = panel + i < rows && p < depth;
        const auto byte = static_cast<std::uint8_t>(inside ? a.at(panel + i, p) ^ flip : 0);
        sum += byte;
        to[(p / step_bytes * mr + i) * step_bytes + p % step_bytes] = byte;
      }
      if (row_sums != nullptr && panel + i < rows) row_sums[panel + i] = sum;
    }
  }
}

void pack_a(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, Values values, word* block,
            word* row_sums) {
  const std::uint8_t flip = values.is_signed ? 0x80 : 0;
  if (a.column_step == 1) return pack_a_rows(a, rows, depth, flip, block, row_sums);
  pack_a_bytes(a, rows, depth, flip, block, row_sums);
}

// op(A)'s out.rows ≤ mr rows against a B panel: read where stored when they fill whole tiles
// of whole steps and need no flip (unsigned A), else packed here first, as the tile reads them.
void stored_a(StridedMatrix<std::uint8_t> a, std::uint8_t flip, const word* b_panel, size_t depth,
              const Output& out) {
  const size_t words = round_up((depth + 3) / 4, step_words);
  const bool whole_tiles = amx_tiles::fills_tiles(out.rows);
  if (flip == 0 && whole_tiles && depth % (4 * step_words) == 0 && a.column_step == 1) {
    return multiply({a.data, static_cast<long>(a.row_step), 4 * step_words}, b_panel, words, out);
  }
  alignas(64) word panel[mr * amx_slab_words];
  pack_a(a, out.rows, std::min(depth, 4 * amx_slab_words), {flip != 0, 0}, panel, nullptr);
  multiply(packed_rows(panel), b_panel, words, out);
}

// Each panel as VNNI packs it, every one 32 wide, its quads past the depth zero up to whole
// steps.
void pack_b(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, Values, word* block,
            word* column_sums) {
  const size_t words = (depth + 3) / 4;
  const size_t padded_words = round_up(words, step_words);
  // Whole steps already: VNNI's panels are these, packed 64 columns at a time.
  if (words == padded_words)
    return pack_quads_b_whole_panels(b, depth, columns, block, column_sums);
  for (size_t panel = 0; panel < columns; panel += nr) {
    word* to = block + panel * padded_words;
    pack_quads_b_whole_panels(b.offset(0, panel), depth, std::min(nr, columns - panel), to,
                              column_sums != nullptr ? column_sums + panel : nullptr);
    std::fill(to + words * nr, to + padded_words * nr, 0u);
  }
}

}  // namespace

const Kernels& amx_quads() {
  const Kernels& quads = avx512_vnni_quads();
  static const Kernels kernels{4,
                               mr,
                               nr,
                               nr,
                               mr,
                               tile,
                               pack_a,
                               pack_b,
                               quads.sum_rows,
                               stored_a,
                               quads.stored,
                               step_words,
                               amx_slab_words,
                               amx_tiles::configure,
                               amx_tiles::release};
  return kernels;
}

}  // namespace zum_runtime::gemm::kernels::int8
ZUM_TARGET_REGION_END
