#pragma once

#include <cstddef>
#include <cstdint>

#include "gemm/internal/operands.hpp"

// The 8-bit integer tiles. Both packed operands hold consecutive k side by side inside 32-bit
// words, as the instructions consume them, in two forms:
//
//   quads (AVX-512 VNNI, vpdpbusd: four unsigned × signed byte products added to an int32)
//     A panel (mr rows):    word[q · mr + i] = bytes a'(i, 4q .. 4q + 3), a' = a, or a + 128
//                                              for signed A (its byte with the top bit flipped)
//     B panel (w columns):  word[q · w + j]  = bytes b(4q .. 4q + 3, j), signed; w = nr, or
//                                              16 for a block's last panel of at most 16
//   pairs (vpmaddwd: two int16 × int16 products added to an int32, exact for these values)
//     A panel:              word[p · mr + i] = int16 (a(i, 2p) − a_zero, a(i, 2p + 1) − a_zero)
//     B panel:              word[p · nr + j] = int16 (b(2p, j) − b_zero, b(2p + 1, j) − b_zero)
//
// Element 4q (or 2p) sits in the low bits; k past the depth is zero, and so are rows and columns
// padding a panel. A block is its panels one after another. Pairs hold each operand's zero
// point already subtracted: every value lies in [−255, 255], so two products stay below 2¹⁷.
// Quads cannot hold a shifted value in a byte, so the zero points and signed A's shift of 128
// come back as per-row and per-column offsets:
//
//   Σₚ (a − za)(b − zb) = Σₚ a'·b − zb·Σₚ a' − d·Σₚ b + depth·d·zb,   d = za (+ 128 signed A)
//
// All sums are exact modulo 2³², as int32 lanes add.
namespace zum_runtime::gemm::kernels::int8 {

using std::size_t;
using word = std::uint32_t;

// How a stored byte reads as a number: unsigned or two's complement, less the zero point.
struct Values {
  bool is_signed;
  std::int32_t zero_point;

  std::int32_t of(std::uint8_t byte) const {
    const std::int32_t value = is_signed ? std::int32_t{static_cast<std::int8_t>(byte)} : byte;
    return value - zero_point;
  }
};

// Where a tile's sums go: c(i, j) ← (accumulate ? c(i, j) : 0) + sum + row_offsets[i] +
// column_offsets[j], wrapping modulo 2³², over `rows` × `columns` from `c` on. Null offsets
// are zeros (unsigned A and no zero points need none).
struct Output {
  std::int32_t* c;
  size_t row_stride;
  size_t rows;
  size_t columns;
  bool accumulate;
  const word* row_offsets;
  const word* column_offsets;
};

// The kernels of one form on one path.
struct Kernels {
  size_t k_per_word;  // 4: quads, 2: pairs
  size_t mr;
  size_t nr;
  // The columns of a packed tile: nr, or panels side by side (each nr · words words after the
  // last) that one tile runs against at once.
  size_t tile_columns;
  // The rows of the tile that reads op(A) where stored.
  size_t stored_a_rows;
  // The tile: out.rows ≤ mr rows × out.columns ≤ tile_columns columns over `words` words of k,
  // against the B panel at b_panel and, past its nr columns, the panels after it.
  void (*tile)(const word* a_panel, const word* b_panel, size_t words, const Output& out);
  // op(A)'s rows × depth into a block of A panels; quads also write Σₚ a' of each row into
  // row_sums where it is not null.
  void (*pack_a)(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, Values values,
                 word* block, word* row_sums);
  // op(B)'s depth × columns into a block of B panels; quads also write Σₚ b of each column into
  // column_sums where it is not null.
  void (*pack_b)(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, Values values,
                 word* block, word* column_sums);

  // Quads only, null for pairs. `flip` is 0x80 for signed A, else 0: a' is a byte ^ flip.
  // Σₚ a' of each of `rows` rows of op(A) where stored (a.column_step 1), into sums.
  void (*sum_rows)(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, std::uint8_t flip,
                   word* sums);
  // The tile with op(A)'s out.rows rows read where stored (a.column_step 1), against a B panel
  // over `depth` steps of k: out.rows ≤ stored_a_rows against out.columns ≤ nr, or out.rows ≤ mr
  // against up to tile_columns (panels side by side, as the tile's).
  void (*stored_a)(StridedMatrix<std::uint8_t> a, std::uint8_t flip, const word* b_panel,
                   size_t depth, const Output& out);
  // Both operands where stored: op(A)'s out.rows ≤ stored_rows rows (a.column_step 1) and op(B)
  // untransposed (b.column_step 1), any out.columns. Column j's offset is −column_shift · Σₚ b,
  // summed as it goes; out.column_offsets is not read.
  void (*stored)(StridedMatrix<std::uint8_t> a, std::uint8_t flip, StridedMatrix<std::uint8_t> b,
                 size_t depth, word column_shift, const Output& out);

  // The words of k a panel holds: AMX's tiles count them in whole steps of word_multiple.
  size_t word_multiple;
  // The words of k a slab: the loops' deepest block (README).
  size_t slab_words;
  // AMX only, null elsewhere: the tile shapes loaded on the calling thread before its tiles
  // run, and the tiles' state released after.
  void (*configure)();
  void (*release)();

  size_t words_of(size_t depth) const {
    const size_t words = (depth + k_per_word - 1) / k_per_word;
    return (words + word_multiple - 1) / word_multiple * word_multiple;
  }
};

// VNNI's packed tile: 6 rows × 4 zmm over two panels of 32 columns, 24 accumulators, each
// broadcast of A used four times (a replay of int8 256³'s loops ran 7 % slower with 12 × 32 on
// Intel Xeon model 207).
// Read where stored, op(A)'s rows go 12 to a tile: a zmm for each 16 columns of one panel.
inline constexpr size_t quad_mr = 6;
inline constexpr size_t quad_nr = 32;
inline constexpr size_t quad_tile_columns = 2 * quad_nr;
inline constexpr size_t quad_stored_a_rows = 12;
// A block's last B panel of quads, when it holds at most 16 columns, is 16 wide: a narrow op(B)
// then takes one line a step, not half of two (12 rows against 16 columns, k 1024: 14-20 %
// faster on Intel Xeon model 207). AMX's tiles take whole panels of 32.
inline constexpr size_t quad_narrow_nr = 16;
constexpr size_t quad_panel_width(size_t columns_left) {
  return columns_left <= quad_narrow_nr ? quad_narrow_nr : quad_nr;
}
inline constexpr size_t stored_rows = 4;         // both where stored: 4 rows × 4 zmm of 64 columns
inline constexpr size_t amx_mr = 32;             // AMX: 2 × 2 tiles of 16 rows and columns
inline constexpr size_t amx_word_multiple = 16;  // a tile row: 64 bytes, 64 k
inline constexpr size_t pair_mr = 6;             // 6 rows × 2 ymm: 12 accumulators of 16 registers
inline constexpr size_t pair_nr = 16;

// The definitions every path's kernels are held to, and the packers where no vector form pays.
const Kernels& scalar_quads();
const Kernels& scalar_pairs();
#if defined(__x86_64__)
const Kernels& avx512_vnni_quads();
const Kernels& avx2_pairs();
// AMX-INT8's tiles where the processor has them (int8_amx.cpp).
const Kernels& amx_quads();
#endif

// The scalar packers, for the vector kernels' tables.
void pack_quads_a(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, Values values,
                  word* block, word* row_sums);
void sum_quad_rows(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, std::uint8_t flip,
                   word* sums);
void pack_quads_b(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, Values values,
                  word* block, word* column_sums);
#if defined(__x86_64__)
// VNNI's B packer with every panel 32 wide, the last too: AMX's panels.
void pack_quads_b_whole_panels(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns,
                               word* block, word* column_sums);
#endif
void pack_pairs_a(StridedMatrix<std::uint8_t> a, size_t rows, size_t depth, Values values,
                  word* block, word* row_sums);
void pack_pairs_b(StridedMatrix<std::uint8_t> b, size_t depth, size_t columns, Values values,
                  word* block, word* column_sums);

}  // namespace zum_runtime::gemm::kernels::int8
