#pragma once

// What the AVX-512 VNNI kernels' units share: included inside their instruction set's region,
// each unit its own copy. Internal to int8_vnni*.cpp.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "gemm/internal/kernels/int8_tile.hpp"
#include "simd/internal/target_regions.hpp"

ZUM_TARGET_REGION_BEGIN(ZUM_AVX512_VNNI_TARGET)
namespace zum_runtime::gemm::kernels::int8::vnni {
namespace {

constexpr size_t mr = quad_mr;
constexpr size_t nr = quad_nr;

inline __mmask16 lanes_below(size_t count) {
  return count >= 16 ? __mmask16(0xffff) : static_cast<__mmask16>((1u << count) - 1u);
}

// c ← (accumulate ? c : 0) + sum + row offset + column offsets over the lanes in `mask`.
inline void store_row(std::int32_t* c, __m512i sum, __m512i offsets, __mmask16 mask,
                      bool accumulate) {
  __m512i value = _mm512_add_epi32(sum, offsets);
  if (accumulate) value = _mm512_add_epi32(value, _mm512_maskz_loadu_epi32(mask, c));
  _mm512_mask_storeu_epi32(c, mask, value);
}

// sum + the four products of a's unsigned bytes by b's signed ones, in each lane. g++ 12 copies
// the accumulators of the intrinsic through other registers and the stack every step; the
// instruction itself, adding in place, keeps them where they are.
[[gnu::always_inline]] inline __m512i add_quads(__m512i sum, __m512i a, __m512i b) {
#if defined(__clang__)
  return _mm512_dpbusd_epi32(sum, a, b);
#else
  asm("vpdpbusd %2, %1, %0" : "+v"(sum) : "v"(a), "v"(b));
  return sum;
#endif
}

// Where the tile reads A's quads, each broadcast to every lane: a packed panel; op(A)'s
// untransposed rows where stored, four bytes a quad, signed A's top bits flipped in the vector
// (a broadcast from a general register would take the dot products' own pipes); and such rows'
// last quad past a depth not a multiple of 4, built byte by byte. `unrolled`: whether the
// tiles of up to two vectors run their steps four at a pass over them.
struct PanelQuads {
  static constexpr bool unrolled = true;
  const word* panel;
  __m512i quad(size_t i, size_t q) const { return _mm512_set1_epi32(int(panel[q * mr + i])); }
};
template <bool flipped>
struct RowQuads {
  static constexpr bool unrolled = !flipped;
  const std::uint8_t* data;
  size_t row_step;
  __m512i quad(size_t i, size_t q) const {
    word w;
    std::memcpy(&w, data + i * row_step + 4 * q, sizeof w);
    const __m512i quads = _mm512_set1_epi32(int(w));
    return flipped ? _mm512_xor_si512(quads, _mm512_set1_epi32(int(0x80808080u))) : quads;
  }
};
struct LastQuads {
  static constexpr bool unrolled = false;
  const std::uint8_t* data;
  size_t row_step;
  size_t depth;
  std::uint8_t flip;
  // The bytes left past the last whole quad, a masked load: the others read as zero.
  __m512i quad(size_t i, size_t q) const {
    const auto bytes = static_cast<__mmask16>((1u << (depth - 4 * q)) - 1u);
    const __m128i loaded = _mm_maskz_loadu_epi8(bytes, data + i * row_step + 4 * q);
    const __m128i flipped =
        _mm_xor_si128(loaded, _mm_maskz_mov_epi8(bytes, _mm_set1_epi8(static_cast<char>(flip))));
    // Zero-masked with every lane kept: g++ 12's plain broadcast warns inside its own header.
    return _mm512_maskz_broadcastd_epi32(0xffff, flipped);
  }
};

// Where a tile of `vectors` vectors reads B's quads: 16 columns a vector, vectors 0 and 1 from a
// packed panel, 2 and 3 from the panel after it. A tile of one vector holds a block's last
// columns, at most 16, and so does the second panel of a tile of three: those panels are 16
// wide, the others nr.
template <size_t vectors>
struct PanelPair {
  static constexpr size_t first_step = vectors == 1 ? quad_narrow_nr : nr;
  static constexpr size_t second_step = vectors == 3 ? quad_narrow_nr : nr;
  const word* first;
  const word* second;
  // The panels of a tile from `panel` on, each `words` words of k deep.
  static PanelPair from(const word* panel, size_t words) {
    return {panel, vectors > 2 ? panel + nr * words : nullptr};
  }
  const word* at(size_t q, size_t v) const {
    return v < 2 ? first + q * first_step + 16 * v : second + q * second_step + 16 * (v - 2);
  }
};

template <size_t count>
[[gnu::always_inline]] inline void each_of(auto step) {
  [&]<size_t... i>(std::index_sequence<i...>) __attribute__((always_inline)) {
    (step(i), ...);
  }
  (std::make_index_sequence<count>{});
}

// `rows` rows of the tile: `vectors` (1 to 4) accumulators a row, B's quads the vectors, A's
// broadcast.
template <size_t rows, size_t vectors>
struct QuadSums {
  __m512i sums[vectors][rows];

  // C's rows are fetched while the sums run, so the stores that follow do not wait on them;
  // not for short tiles, where the fetches cost more than they save (`fetch_c` false).
  // Everything is inlined, down to the lambdas: a call left out of line takes the sums'
  // address, and they live in memory for the whole tile (GCC 12 left the row steps out of line
  // once the stored tiles gained a second form: 16 × 1024 × 1024 ran 3.5 × slower).
  [[gnu::always_inline]] explicit QuadSums(const Output& out, bool fetch_c = true) {
    each_of<rows>([&](size_t i) __attribute__((always_inline)) {
      each_of<vectors>([&](size_t v) __attribute__((always_inline)) {
        sums[v][i] = _mm512_setzero_si512();
        if (!fetch_c) return;
        _mm_prefetch(reinterpret_cast<const char*>(out.c + i * out.row_stride + 16 * v),
                     _MM_HINT_T0);
      });
    });
  }

  // Up to two vectors, row by row, each broadcast used by both at once: one broadcast is live
  // beside 24 accumulators and B's two vectors. Past two, every row's broadcast first, then B
  // a vector at a time against all of them: 24 accumulators, six broadcasts and one vector.
  template <typename AQuads>
  [[gnu::always_inline]] void add(const AQuads& a, const PanelPair<vectors>& b, size_t from,
                                  size_t to) {
    if constexpr (vectors <= 2) {
      const auto step = [&](size_t q) __attribute__((always_inline)) {
        __m512i b_quads[vectors];
        each_of<vectors>([&](size_t v) __attribute__((always_inline)) {
          b_quads[v] = _mm512_loadu_si512(b.at(q, v));
        });
        each_of<rows>([&](size_t i) __attribute__((always_inline)) {
          const __m512i a_quad = a.quad(i, q);
          each_of<vectors>([&](size_t v) __attribute__((always_inline)) {
            sums[v][i] = add_quads(sums[v][i], a_quad, b_quads[v]);
          });
        });
      };
      // Four steps a pass, where A's quads take no flip: the loop's own count, add and branch
      // had run beside each step's dot products (Intel Xeon model 207, u8, 1024 × 16 × 1024
      // and 1024 × 8 × 1024: 1.05-1.18 × faster). Flipped rows lost 3-9 % by it.
      if constexpr (AQuads::unrolled) {
#pragma GCC unroll 4
        for (size_t q = from; q < to; ++q) step(q);
      } else {
        for (size_t q = from; q < to; ++q) step(q);
      }
    } else {
#pragma GCC unroll 4
      for (size_t q = from; q < to; ++q) {
        __m512i a_quads[rows];
        each_of<rows>([&](size_t i) __attribute__((always_inline)) { a_quads[i] = a.quad(i, q); });
        each_of<vectors>([&](size_t v) __attribute__((always_inline)) {
          const __m512i b_quads = _mm512_loadu_si512(b.at(q, v));
          each_of<rows>([&](size_t i) __attribute__((always_inline)) {
            sums[v][i] = add_quads(sums[v][i], a_quads[i], b_quads);
          });
        });
      }
    }
  }

  // A tile whose vectors are all full stores without masks to work out or test (the tests
  // otherwise branch around each of its stores), and without offsets where it has none.
  [[gnu::always_inline]] void store(const Output& out) const {
    const bool offsets = out.row_offsets != nullptr || out.column_offsets != nullptr;
    if (out.columns == 16 * vectors && !offsets) return store_columns<true, false>(out);
    if (out.columns == 16 * vectors) return store_columns<true, true>(out);
    store_columns<false, true>(out);
  }

  // Everything the stores need is read from `given` before the first of them: the vector
  // stores may alias anything, and each would have the next read again from memory.
  template <bool full, bool offsets>
  [[gnu::always_inline]] void store_columns(const Output& given) const {
    const Output out = given;
    word row_offsets[rows];
    each_of<rows>([&](size_t i) __attribute__((always_inline)) {
      row_offsets[i] = out.row_offsets != nullptr ? out.row_offsets[i] : 0;
    });
    __mmask16 masks[vectors];
    __m512i column_offsets[vectors];
    each_of<vectors>([&](size_t v) __attribute__((always_inline)) {
      masks[v] =
          full ? __mmask16(0xffff) : lanes_below(out.columns > 16 * v ? out.columns - 16 * v : 0);
      column_offsets[v] = out.column_offsets != nullptr
                              ? _mm512_maskz_loadu_epi32(masks[v], out.column_offsets + 16 * v)
                              : _mm512_setzero_si512();
    });
    each_of<rows>([&](size_t i) __attribute__((always_inline)) {
      std::int32_t* c = out.c + i * out.row_stride;
      const __m512i row_offset = out.row_offsets != nullptr ? _mm512_set1_epi32(int(row_offsets[i]))
                                                            : _mm512_setzero_si512();
      each_of<vectors>([&](size_t v) __attribute__((always_inline)) {
        // Never true for a tile's vectors, yet without it GCC 12 kept the 6 × 4 tile's sums on
        // the stack (int8 1024³ 20 % slower).
        if (masks[v] == 0) return;
        const __m512i offset =
            offsets ? _mm512_add_epi32(column_offsets[v], row_offset) : _mm512_setzero_si512();
        store_row(c + 16 * v, sums[v][i], offset, masks[v], out.accumulate);
      });
    });
  }
};

// Four rows of 64 bytes into the quads of 64 columns, in the in-lane unpacks' order: vector v
// holds columns 16L + 4v .. 16L + 4v + 3 in its 128-bit lane L.
struct Quads64 {
  __m512i v[4];

  Quads64(const std::uint8_t* row, size_t row_step, size_t rows_left, __mmask64 columns) {
    __m512i r[4];
    for (size_t e = 0; e < 4; ++e) {
      r[e] = e < rows_left ? _mm512_maskz_loadu_epi8(columns, row + e * row_step)
                           : _mm512_setzero_si512();
    }
    const __m512i t0 = _mm512_unpacklo_epi8(r[0], r[1]), t1 = _mm512_unpackhi_epi8(r[0], r[1]);
    const __m512i t2 = _mm512_unpacklo_epi8(r[2], r[3]), t3 = _mm512_unpackhi_epi8(r[2], r[3]);
    v[0] = _mm512_unpacklo_epi16(t0, t2);
    v[1] = _mm512_unpackhi_epi16(t0, t2);
    v[2] = _mm512_unpacklo_epi16(t1, t3);
    v[3] = _mm512_unpackhi_epi16(t1, t3);
  }
};

// vshufi32x4: two 128-bit lanes of x, then two of y, as `lanes` picks. Written with every
// lane merged, as g++ 12's plain form warns of an uninitialized value inside its own header.
template <int lanes>
inline __m512i lanes_of(__m512i x, __m512i y) {
  return _mm512_mask_shuffle_i32x4(x, 0xffff, x, y, lanes);
}

// Vectors in the unpacks' order back to columns 0-15, 16-31, 32-47 and 48-63.
inline void in_column_order(__m512i (&v)[4]) {
  const __m512i low01 = lanes_of<0x44>(v[0], v[1]);
  const __m512i low23 = lanes_of<0x44>(v[2], v[3]);
  const __m512i high01 = lanes_of<0xee>(v[0], v[1]);
  const __m512i high23 = lanes_of<0xee>(v[2], v[3]);
  v[0] = lanes_of<0x88>(low01, low23);
  v[1] = lanes_of<0xdd>(low01, low23);
  v[2] = lanes_of<0x88>(high01, high23);
  v[3] = lanes_of<0xdd>(high01, high23);
}

}  // namespace

// The tiles reading operands where stored (int8_vnni_stored.cpp).
void stored_a(StridedMatrix<std::uint8_t> a, std::uint8_t flip, const word* b_panel, size_t depth,
              const Output& out);
void stored(StridedMatrix<std::uint8_t> a, std::uint8_t flip, StridedMatrix<std::uint8_t> b,
            size_t depth, word column_shift, const Output& out);

}  // namespace zum_runtime::gemm::kernels::int8::vnni
ZUM_TARGET_REGION_END
