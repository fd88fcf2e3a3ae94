// The quad tile on AVX-512 VNNI, with its packers; the tiles that read operands where stored
// in int8_vnni_stored.cpp.
#include <array>
#include <cstring>
#include <utility>

#include "gemm/internal/kernels/int8_vnni.hpp"

ZUM_TARGET_REGION_BEGIN(ZUM_AVX512_VNNI_TARGET)
namespace zum_runtime::gemm::kernels::int8 {
namespace {
using namespace vnni;

// The tiles over two panels fetch C's lines only from this many words of k on (Intel Xeon model
// 207, VNNI, oneDNN's time ÷ the library's: 100 × 300 × 77, 20 words, 0.82-0.87 -> 0.87-0.95;
// 2048³, 512 words, lost 4-5 % without them).
constexpr size_t fetch_c_words = 128;

template <size_t rows, size_t vectors>
void tile_rows(const word* a_panel, const word* b_panel, size_t words, const Output& out) {
  QuadSums<rows, vectors> sums(out, vectors <= 2 || words >= fetch_c_words);
  const auto b = PanelPair<vectors>::from(b_panel, words);
  sums.add(PanelQuads{a_panel}, b, 0, words);
  sums.store(out);
}

template <size_t vectors, size_t... rows>
constexpr auto tiles_by_rows(std::index_sequence<rows...>) {
  using Tile = void (*)(const word*, const word*, size_t, const Output&);
  return std::array<Tile, sizeof...(rows)>{tile_rows<rows + 1, vectors>...};
}

// By rows, and by the vectors of 16 columns the tile's columns take.
void tile(const word* a_panel, const word* b_panel, size_t words, const Output& out) {
  using Rows = std::make_index_sequence<mr>;
  static constexpr std::array tiles{tiles_by_rows<1>(Rows{}), tiles_by_rows<2>(Rows{}),
                                    tiles_by_rows<3>(Rows{}), tiles_by_rows<4>(Rows{})};
  tiles[(out.columns + 15) / 16 - 1][out.rows - 1](a_panel, b_panel, words, out);
}

// Σ of a row's `count` unsigned bytes, each with its top bit flipped when `flip` is 0x80.
word byte_sum(const std::uint8_t* row, size_t count, std::uint8_t flip) {
  const __m512i flips = _mm512_set1_epi8(static_cast<char>(flip));
  __m512i sums = _mm512_setzero_si512();
  for (size_t at = 0; at < count; at += 64) {
    const __mmask64 mask = count - at >= 64 ? ~__mmask64{0} : (__mmask64{1} << (count - at)) - 1;
    const __m512i bytes = _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, row + at),
                                           _mm512_maskz_mov_epi8(mask, flips));
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(bytes, _mm512_setzero_si512()));
  }
  // Stored and added rather than reduced in registers: g++ 12's reduction intrinsic warns of an
  // uninitialized value inside its own header.
  alignas(64) std::uint64_t lanes[8];
  _mm512_store_si512(lanes, sums);
  std::uint64_t total = 0;
  for (const std::uint64_t lane : lanes) total += lane;
  return static_cast<word>(total);
}

// op(B) transposed: k runs along each stored row, so each quad is four stored bytes, copied
// into its column of the panel.
void pack_rows(StridedMatrix<std::uint8_t> x, size_t count, size_t depth, bool narrow_last,
               word* block) {
  const size_t words = (depth + 3) / 4;
  const size_t whole = depth / 4;
  for (size_t panel = 0; panel < count; panel += nr) {
    word* to = block + panel * words;
    const size_t width = narrow_last ? quad_panel_width(count - panel) : nr;
    for (size_t i = 0; i < width; ++i) {
      if (panel + i >= count) {
        for (size_t q = 0; q < words; ++q) to[q * width + i] = 0;
        continue;
      }
      const std::uint8_t* line = x.data + (panel + i) * x.row_step;
      for (size_t q = 0; q < whole; ++q) {
        std::memcpy(&to[q * width + i], line + 4 * q, sizeof(word));
      }
      if (whole == words) continue;
      word w = 0;
      for (size_t e = 0; 4 * whole + e < depth; ++e) w |= word{line[4 * whole + e]} << (8 * e);
      to[whole * width + i] = w;
    }
  }
}

void sum_rows(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, std::uint8_t flip,
              word* sums) {
  if (a.column_step != 1) return sum_quad_rows(a, rows, depth, flip, sums);
  for (size_t i = 0; i < rows; ++i) sums[i] = byte_sum(a.data + i * a.row_step, depth, flip);
}

// Where word l of the o-th vector of a panel's 16 quads comes from: word w = 16 o + l is quad
// w / 6 of row w % 6. A two-source permute takes it from rows 2t and 2t + 1 (the index's bit 4
// picks the odd one), and a blend from pair t.
struct PanelWords {
  std::array<std::array<std::int32_t, 16>, mr> index{};
  std::array<std::array<__mmask16, 3>, mr> pair{};
};

constexpr PanelWords panel_words() {
  PanelWords words;
  for (size_t o = 0; o < mr; ++o) {
    for (size_t l = 0; l < 16; ++l) {
      const size_t w = 16 * o + l, quad = w / mr, row = w % mr;
      words.index[o][l] = static_cast<std::int32_t>(quad + 16 * (row % 2));
      words.pair[o][row / 2] = static_cast<__mmask16>(words.pair[o][row / 2] | (1u << l));
    }
  }
  return words;
}

// op(A) untransposed, 64 bytes (16 quads) of each of a panel's 6 rows at a time, turned so that
// each quad's rows are stored together: 18 two-source permutes and 12 blends for 384 bytes, where
// a 16 × 16 transpose of words took about 130 shuffles for 768 (int8 256³: the packer 8 % of the
// call's samples). The last chunk loads only the bytes left, zeros past them, unflipped.
void pack_rows_by_sixteen(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, word flip,
                          word* block) {
  static constexpr PanelWords from = panel_words();
  const size_t words = (depth + 3) / 4;
  const __m512i flips = _mm512_set1_epi32(int(flip));
  for (size_t panel = 0; panel < rows; panel += mr) {
    const size_t panel_rows = std::min(mr, rows - panel);
    word* to = block + panel * words;
    for (size_t q = 0; q < words; q += 16) {
      const size_t bytes = std::min<size_t>(64, depth - 4 * q);
      const __mmask64 loaded = bytes == 64 ? ~__mmask64{0} : (__mmask64{1} << bytes) - 1;
      const __m512i loaded_flips = _mm512_maskz_mov_epi8(loaded, flips);
      __m512i quads[mr];
#pragma GCC unroll 6
      for (size_t i = 0; i < mr; ++i) {
        quads[i] = _mm512_setzero_si512();
        if (i >= panel_rows) continue;
        const std::uint8_t* row = a.data + (panel + i) * a.row_step + 4 * q;
        quads[i] = _mm512_xor_si512(_mm512_maskz_loadu_epi8(loaded, row), loaded_flips);
      }
      const size_t chunk_words = mr * std::min<size_t>(16, words - q);
#pragma GCC unroll 6
      for (size_t o = 0; o < mr; ++o) {
        if (16 * o >= chunk_words) break;
        const __m512i index = _mm512_loadu_si512(from.index[o].data());
        __m512i out = _mm512_permutex2var_epi32(quads[0], index, quads[1]);
        out = _mm512_mask_mov_epi32(out, from.pair[o][1],
                                    _mm512_permutex2var_epi32(quads[2], index, quads[3]));
        out = _mm512_mask_mov_epi32(out, from.pair[o][2],
                                    _mm512_permutex2var_epi32(quads[4], index, quads[5]));
        _mm512_mask_storeu_epi32(to + q * mr + 16 * o, lanes_below(chunk_words - 16 * o), out);
      }
    }
  }
}

void pack_a(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, Values values, word* block,
            word* row_sums) {
  if (a.column_step != 1) return pack_quads_a(a, rows, depth, values, block, row_sums);
  const word flip = values.is_signed ? 0x80808080u : 0u;
  pack_rows_by_sixteen(a, rows, depth, flip, block);
  if (row_sums == nullptr) return;
  for (size_t i = 0; i < rows; ++i)
    row_sums[i] = byte_sum(a.data + i * a.row_step, depth, static_cast<std::uint8_t>(flip));
}

// Σₚ b of each column of a block of B panels, by vpdpbusd against ones on the packed quads.
void sum_columns(const word* block, size_t depth, size_t columns, bool narrow_last,
                 word* column_sums) {
  const size_t words = (depth + 3) / 4;
  const __m512i ones = _mm512_set1_epi8(1);
  for (size_t panel = 0; panel < columns; panel += nr) {
    const size_t width = narrow_last ? quad_panel_width(columns - panel) : nr;
    __m512i left = _mm512_setzero_si512();
    __m512i right = _mm512_setzero_si512();
    const word* from = block + panel * words;
    for (size_t q = 0; q < words; ++q) {
      left = _mm512_dpbusd_epi32(left, ones, _mm512_loadu_si512(from + q * width));
      if (width == nr) {
        right = _mm512_dpbusd_epi32(right, ones, _mm512_loadu_si512(from + q * width + 16));
      }
    }
    const size_t left_columns = columns - panel;
    _mm512_mask_storeu_epi32(column_sums + panel, lanes_below(left_columns), left);
    if (left_columns > 16)
      _mm512_mask_storeu_epi32(column_sums + panel + 16, lanes_below(left_columns - 16), right);
  }
}

// op(B) untransposed: each quad is four rows, interleaved a byte at a time, 64 columns (two
// panels) at once, each panel's vectors stored at its width.
void pack_columns(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, bool narrow_last,
                  word* block) {
  const size_t words = (depth + 3) / 4;
  for (size_t q = 0; q < words; ++q) {
    for (size_t panel = 0; panel < columns; panel += 2 * nr) {
      const size_t left = columns - panel;
      const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
      Quads64 quads(b.data + 4 * q * b.row_step + panel, b.row_step, depth - 4 * q, mask);
      in_column_order(quads.v);
      for (size_t half = 0; half < 2 && 32 * half < left; ++half) {
        const size_t width = narrow_last ? quad_panel_width(left - 32 * half) : nr;
        word* to = block + (panel + 32 * half) * words + q * width;
        _mm512_storeu_si512(to, quads.v[2 * half]);
        if (width == nr) _mm512_storeu_si512(to + 16, quads.v[2 * half + 1]);
      }
    }
  }
}

// A block of B panels, a last one of at most 16 columns 16 wide when `narrow_last`, with the
// column sums where asked.
void pack_b_panels(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, bool narrow_last,
                   word* block, word* column_sums) {
  if (b.column_step != 1) {
    pack_rows({b.data, b.column_step, b.row_step}, columns, depth, narrow_last, block);
  } else {
    pack_columns(b, depth, columns, narrow_last, block);
  }
  if (column_sums != nullptr) sum_columns(block, depth, columns, narrow_last, column_sums);
}

void pack_b(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, Values, word* block,
            word* column_sums) {
  pack_b_panels(b, depth, columns, true, block, column_sums);
}

}  // namespace

void pack_quads_b_whole_panels(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns,
                               word* block, word* column_sums) {
  pack_b_panels(b, depth, columns, false, block, column_sums);
}

const Kernels& avx512_vnni_quads() {
  static constexpr Kernels kernels{
      4,      mr,      nr,       quad_tile_columns, quad_stored_a_rows, tile,
      pack_a, pack_b,  sum_rows, vnni::stored_a,    vnni::stored,       1,
      512,    nullptr, nullptr};
  return kernels;
}

}  // namespace zum_runtime::gemm::kernels::int8
ZUM_TARGET_REGION_END
