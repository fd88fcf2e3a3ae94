#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gemm/internal/block_packing.hpp"
#include "gemm/internal/driver.hpp"

// How a call runs: the block sizes, the measured switch points between the ways of running,
// and the plan they make. Internal.
namespace zum_runtime::gemm::driver {

using kernels::PathKernels;
using std::size_t;

// Block sizes. A packed block holds at most 65,536 elements, the mapping's limit; kc is a
// whole number of 16-column groups.
struct Blocking {
  size_t kc;  // depth of a packed block
  size_t mc;  // rows of op(A) in a family B block
  size_t nc;  // columns of op(B) in a family A block
};
template <typename T>
inline constexpr Blocking blocking{256, 256, 256};
template <>
inline constexpr Blocking blocking<double>{256, 128, 256};

constexpr bool fits_mapping(Blocking sizes) {
  return sizes.kc % 16 == 0 && sizes.kc * sizes.mc <= 65536 && sizes.kc * sizes.nc <= 65536;
}
static_assert(fits_mapping(blocking<float>) && fits_mapping(blocking<double>));

// The running core's L2 cache in bytes, read once; 1 MiB where the system does not say.
size_t l2_cache_bytes();

// The columns of op(B) in a block as an L2 of `l2_bytes` takes them: a kc-deep block fills at
// most half of it, in whole multiples of 64 columns, from 64 up to blocking<T>.nc (the
// mapping's limit). Results do not depend on it: each element's sum runs the same steps.
template <typename T>
constexpr size_t block_columns_for(size_t l2_bytes) {
  const size_t fitting = l2_bytes / 2 / (blocking<T>.kc * sizeof(T)) / 64 * 64;
  return std::clamp<size_t>(fitting, 64, blocking<T>.nc);
}
// The block sizes for the running core: blocking<T> with its columns as its L2 takes them.
template <typename T>
Blocking block_sizes();

// Shape switches. Up to swept_rows_limit rows of op(A), an untransposed B of more columns than
// a narrow panel streams through once; up to stored_rows_limit rows, both operands are read
// where stored however deep k is (a B read once per 8 rows beats packing it), and beyond them
// with all of op(B) in half the L2; up to stored_a_columns_limit columns of op(B), only op(B)
// is packed (op(A) read where stored beats packing an A that few columns reuse).
constexpr size_t swept_rows_limit = 6;
// Past this many rows, B sweeps only when it does not fit in half the L2; both where stored run
// faster against a B that fits (4 × 300 × 300: 154 GFLOPS, 95 swept; 4 × 1024 × 1024: 55, 88
// swept).
constexpr size_t swept_small_b_rows_limit = 3;
constexpr size_t stored_rows_limit = 16;
// All of n in one narrow panel, both are read where stored up to this many rows (77 × 7 × 4:
// 30 GFLOPS so, 26 with B packed; 1024 × 8 × 1024: 74 so, 82 packed).
constexpr size_t stored_narrow_rows_limit = 128;
constexpr size_t stored_a_columns_limit = 128;
// Shallower than one group of k, op(A) is not packed whatever n is: its block pads k to 16, and
// C's writes outweigh any reuse (484 × 204 × 2 with B transposed: 34 GFLOPS packed, 44 not).
constexpr size_t packed_a_depth = 16;
// Shallower than this, a transposed B is turned into rows element by element rather than
// packed in vector transposes padded to 16 deep (skinny.cpp): 13 × 178 × 3 took 463 ns
// gathered, 633 packed; 15 × 144 × 6 660 gathered, 576 packed; 10 × 125 × 15 1040, 589.
constexpr size_t gathered_rows_depth = 6;
static_assert(gathered_rows_depth <= blocking<float>.kc &&
              gathered_rows_depth <= blocking<double>.kc);
template <typename T>
bool gathers_rows(const Problem<T>& p) {
  return p.transpose_b == Transpose::yes && p.packed_b.data == nullptr && p.k < gathered_rows_depth;
}
// Up to few_columns_limit columns of op(B), the few-columns tiles beat a panel of mostly idle
// lanes.
constexpr size_t few_columns_limit = 4;
static_assert(few_columns_limit <= kernels::max_few_columns);
constexpr size_t shallow_sweep_depth = 4;
// Depths from `least` to `most`, both included.
struct DepthRange {
  size_t least, most;
  constexpr bool holds(size_t depth) const { return depth >= least && depth <= most; }
};
// The switch points measured apart on each kind of core the AVX-512 kernels run on, one line
// per kind; every other path takes the first line's. A line names the switches it sets; the
// others are 0 (or {}), which turns each off.
struct CoreSwitches {
  simd::CoreKind core;
  // Dot products along k pay a fold of their partial sums each result; a narrow panel, one
  // multiply-add a step for all the columns. The dot products win from this depth on, by the
  // number of columns.
  size_t dot_products_depth[few_columns_limit + 1] = {};
  // Up to swept_small_b_rows_limit rows, at least few_rows_stored_depth deep (a transposed A
  // few_rows_stored_transposed_a_depth, 0: never), are read where stored, not swept, against an
  // op(B) of up to few_rows_stored_b_bytes (one row only against up to one_row_stored_columns
  // columns): the sweep's additions into C cost more than reading B's vectors once for all the
  // rows.
  size_t few_rows_stored_depth = 0;
  // More than one untransposed row from this depth instead (0: few_rows_stored_depth).
  size_t rows_stored_depth = 0;
  size_t few_rows_stored_transposed_a_depth = 0;
  size_t few_rows_stored_b_bytes = 0;
  size_t one_row_stored_columns = 0;
  // Up to this many rows, both where stored beat packing an op(B) in half the L2 also when its
  // columns end inside the first wide panel, loaded masked.
  size_t stored_partial_panel_rows = 0;
  // More rows than stored_any_b_rows_limit read both where stored only against an op(B) of up
  // to this many bytes, not half the L2 (0: half the L2 for any rows): every pass of rows reads
  // all of B again.
  size_t stored_many_rows_b_bytes = 0;
  // Up to shallow_swept_rows[k] rows sweep an op(B) of k ≤ shallow_sweep_depth steps, whatever
  // its size: a few steps of k are too few multiply-adds a row for a row's own chain over B's
  // held rows to beat one pass of the sweep over C.
  size_t shallow_swept_rows[shallow_sweep_depth + 1] = {};
  // ... but only against at least this many columns (0: any): fewer are read where stored
  // sooner than one pass of the sweep over C and B sets up.
  size_t shallow_swept_columns_least = 0;
  // Against a transposed B, also up to deep_transposed_b_dot_rows rows from
  // deep_transposed_b_dot_depth deep, and any rows against up to few_transposed_b_dot_columns
  // columns from few_transposed_b_dot_depth deep, run as dot products (0: none past the rule
  // for every core).
  size_t deep_transposed_b_dot_rows = 0;
  size_t few_transposed_b_dot_columns = 0;
  // Dot products also against up to more_dot_columns (≤ dot_columns_limit) columns, from
  // more_dot_columns_depth deep, for at least more_dot_columns_rows_least rows (down a
  // transposed A's rows, more rows from less deep) (0: up to few_columns_limit only).
  size_t more_dot_columns = 0;
  // Down a transposed A's rows, those dot products from this many steps of k a column instead
  // (0: from more_dot_columns_transposed_a_depth for any columns): the stored tiles' cost does
  // not shrink with the columns, the dot products' does.
  size_t transposed_a_dot_depth_per_column = 0;
  // ... and from this many rows (0: more_dot_columns_transposed_a_rows_least).
  size_t transposed_a_dot_rows_least = 0;
  // op(A) sweeps B for at most this many rows (0: by the limits for every core): more rows' own
  // chains over B where stored beat the sweep's passes over C, and a transposed A's rows are
  // read more at once where stored.
  size_t swept_rows_most = 0;
  // Up to swept_small_b_rows_limit rows of float are also read where stored against up to this
  // many columns a row, whatever op(B)'s size (0: none): few columns make the sweep's passes
  // over C short.
  size_t few_rows_stored_row_columns = 0;
  // Up to this many rows, an op(B) that is packed is multiplied by op(A) where stored, not
  // packed into panels of more rows than it has (0: by the columns alone).
  size_t few_rows_stored_a_rows = 0;
  // op(A) where stored also beats packing it into blocks when all of op(B) fits in half the L2
  // and k lies in this range, a transposed A's in the second ({0, 0}: never): B's packed blocks
  // are reused by every row either way, and A's rows are read fewer times than packing reads
  // and writes them. Deeper, rows of A lie so far apart that their lines evict each other, as
  // rows a multiple of 4 KiB apart do at any depth.
  DepthRange stored_a_depths = {};
  DepthRange stored_a_transposed_depths = {};
  // Down a transposed A's rows the few-columns tiles run only from this many rows (0: any):
  // fewer fill too little of a vector down them.
  size_t few_columns_transposed_a_rows_least = 0;
  // Up to this many rows against an untransposed B, both where stored however deep k is (0:
  // stored_rows_limit).
  size_t stored_rows_most = 0;
  // Small calls are summed result by result only up to these rows and columns (0: any): past
  // them the kernels' vectors win even so few multiply-adds, and one step of k of an
  // untransposed A is a rank-one update before it is dot products of few columns.
  size_t small_rows_most = 0;
  size_t small_columns_most = 0;
  // From this many multiply-adds (0: never), a small call whose op(B) columns lie contiguous
  // where stored (a transposed B's rows, for one row or up to dot_columns_limit columns, or one
  // column of rows one element apart) runs as dot products, and so does one row against an
  // untransposed B from the second: summed one result at a time, each result waits on its k
  // additions in turn.
  size_t small_contiguous_dots_multiply_adds = 0;
  size_t small_one_row_dots_multiply_adds = 0;
  // One row of more columns than the few-columns tiles take runs down B's stored rows, a vector
  // of columns at a time, from this many steps of k instead (0: by the multiply-adds above):
  // no copy of B's columns first.
  size_t small_one_row_dots_depth = 0;
  // One row against more columns than a narrow panel and up to this many of an untransposed B,
  // k in one_row_dot_depths, runs as one column of Cᵀ, down B's stored rows a vector of columns
  // at a time (0: never): the sweep's passes over C cost more than so few columns.
  size_t one_row_dot_columns = 0;
  DepthRange one_row_dot_depths = {};
};
constexpr size_t stored_any_b_rows_limit = 64;
constexpr size_t dot_columns_limit = 8;
constexpr size_t more_dot_columns_depth = 32;
constexpr size_t more_dot_columns_rows_least = 9;
constexpr size_t more_dot_columns_transposed_a_rows_least = 16;
constexpr size_t more_dot_columns_transposed_a_depth = 16;
constexpr size_t deep_transposed_b_dot_depth = 128;
constexpr size_t few_transposed_b_dot_depth = 32;
inline constexpr CoreSwitches core_switches_table[] = {
    // Whole 512-bit vectors (AMD family 26), and every path but AVX-512's. 200 × n × k: n = 2
    // from 16, n = 3 from 48, n = 4 from 96.
    {.core = simd::CoreKind::other,
     .dot_products_depth = {0, 0, 16, 48, 96},
     .few_rows_stored_depth = 2},
    // 512-bit vectors in halves (AMD Zen 4): a narrow panel's multiply-add a row costs twice as
    // much, and the dot products win sooner (200 × n × k: n = 2 always, n = 3 from 24, n = 4
    // from 32; 1000 × 2 × 1: 776 ns, 1239 in a narrow panel). Few rows against B of up to 64
    // KiB: 2 × 106 × 83 529 ns, 695 swept; 1 × 45 × 108 261, 386; 2 × 137 × 272, 149 KiB:
    // 2568, 2395.
    {.core = simd::CoreKind::amd_halved_512_bit,
     .dot_products_depth = {0, 0, 1, 24, 32},
     .few_rows_stored_depth = 2,
     .few_rows_stored_transposed_a_depth = 2,
     .few_rows_stored_b_bytes = size_t{64} << 10,
     .one_row_stored_columns = SIZE_MAX},
    // Intel with AVX-512 (GFLOPS, stored against swept), from 16 deep: 3 × 1000 × 100 83, 64; 3
    // × 300 × 16 70, 66; 2 × 300 × 400 73, 68; but 2 × 1000 × 200, 800 KiB, 66, 77, and
    // shallower, where a few rows' chains wait on their multiply-adds, 2 × 20 × 10 14, 14; 2 ×
    // 700 × 8 48, 77. One row against two panels' columns: 1 × 64 × 200 68, 51; but 1 × 100 ×
    // 100 49, 53. A transposed A's two rows, from 32 deep (ns, best of 5): 2 × 20 × 32 86, 132;
    // 2 × 64 × 100 300, 457; 2 × 300 × 32 532, 568; 2 × 100 × 1000 7400, 9003; but 2 × 129 × 20
    // 209, 175; 2 × 1000 × 20 1347, 1118. Columns in a partial panel, stored against
    // packed: 24 × 31 × 256 144, 110; 64 × 20 × 16 71, 68; but 128 × 20 × 64 90, 96. Shallow,
    // swept against stored: 12 × 40 × 2 27, 27; 12 × 600 × 2 78, 48; but 16 × 40 × 2 27, 30; 8 ×
    // 40 × 3 32, 29; but 12 × 40 × 3 35, 40; 4 × 40 × 4 26, 21; but 8 × 100 × 4 51, 52. Dot
    // products against a narrow panel (ns): 200 × 2 × 8 334, 447; 200 × 3 × 16 633, 886; 64 ×
    // 4 × 16 245, 315; but 64 × 3 × 8 172, 165; 64 × 4 × 8 194, 160. Against a transposed B, dot
    // products against the faster of B packed in panels or in a narrow panel (ns): 12 × 5 × 264
    // 343, 1256; 16 × 64 × 264 5037, 6309; 16 × 40 × 160 1801, 2869; 12 × 12 × 128 347, 658;
    // but 16 × 64 × 80 1819, 1613; 32 × 64 × 264 10033, 9644. Up to 8 columns: 64 × 8 × 32 552,
    // 575; 64 × 6 × 32 438, 568; but 32 × 8 × 16 261, 229; 64 × 12 × 32 820, 566. Dot products
    // against a narrow panel, up to 8 columns: 9 × 5 × 128 221, 373; 100 × 5 × 128 1518, 3271;
    // 32 × 8 × 32 275, 300; but 4 × 6 × 64 118, 101; 9 × 8 × 32 122, 113. Down a transposed A's
    // rows: 32 × 5 × 128 557, 1219; 300 × 8 × 32 2226, 2617; 16 × 5 × 128 A^T B^T 376, 645; but
    // 100 × 12 × 128 3452, 3017; 100 × 5 × 8 337, 251; 8 × 5 × 32 157, 94. A transposed A's few
    // rows where stored against swept:
    // 3 × 100 × 200 1586, 2704; 4 × 600 × 464 21.4, 32.8 us; but 2 × 20 × 64 255, 205. Few rows
    // against a transposed B of many columns, op(A) where stored against both packed: 2 × 300 ×
    // 282 A^T B^T 16.7, 24.4 us; 12 × 150 × 64 4249, 4937; 8 × 300 × 600 A^T B^T 49.7, 52.6.
    // More rows both where stored against the faster of B packed and both packed (us), B of 128
    // KiB: 400 × 640 × 50 191, 232; but of 256: 400 × 640 × 100 487, 430; 200 × 300 × 300
    // 253, 232 (best of 5); up to 64 rows, 40 × 640 × 100 32.6, 41.2 (best of 5); 64 × 640 × 300
    // 161, 168; 24 × 640 × 400 (1000 KiB) 129, 146. Past two rows, both where stored
    // against swept (us), however large B or shallow k: 3 × 242 × 601 10.2, 18.3; 4 × 1024 ×
    // 1024 165, 305; 6 × 300 × 3000 161, 361; 6 × 700 × 8 0.64, 0.83. Two rows and one against
    // up to 160 columns a row, whatever B's size: 2 × 300 × 1000 16.7, 20.0; 1 × 160 × 2000 9.5,
    // 11.9; 1 × 96 × 3000 8.6, 10.3; but 2 × 400 × 1000 22.3, 21.1; 1 × 200 × 1000 8.8, 7.7.
    // op(A) where stored against both packed (us, best of 5): 660 × 129 × 509 550, 666; 256³
    // 208, 222; 512³ 1736, 1826; 300³ A^T 382, 409; but 1024 × 256 × 1024 4466, 3763; 512³
    // A^T B^T 1961, 1833; 1000 × 1000 × 64 915, 873; and to 1,024 deep: 623 × 169 × 616 858,
    // 1050; 1024 × 200 × 1020 3123, 3327; 400 × 400 × 600 1202, 1359; but where A's rows are 4
    // KiB apart, 1024 × 200 × 1024 3686, 3273. Down a transposed A's rows, columns against
    // stored (ns): 500 × 5 × 16 1323, 2330; 100 × 8 × 16 395, 479; but 20 × 8 × 12 107, 92; 500
    // × 8 × 8 1157, 933; 8 × 4 × 651 1198, 1395; but 4 × 4 × 651 1155, 818; 2 × 4 × 72 140, 82.
    // From 2 steps of k a column (best of 5): 676 × 5 × 10 1323, 1661; 300 × 6 × 12 728, 962;
    // 300 × 7 × 14 952, 1132; 676 × 5 × 14 1857, 2517; but 100 × 5 × 10 303, 268; 676 × 8 ×
    // 12 2227, 2079; 100 × 7 × 12 349, 336. From 13 rows: 13 × 5 × 300 A^T 1019, 1203; 15 × 8
    // × 300 A^T 1083, 1271; but 11 × 8 × 300 A^T 1080, 970.
    // Both where stored against packed, 17 to 20 rows (us): 17 × 1500 × 600 364, 465; 20 × 1000
    // × 1000 441, 537; 20 × 2048 × 512 579, 591; but 24 × 2048 × 512 683, 536. Small calls past
    // two rows or eight columns, summed against the best other way (ns, best of 5): 8 × 8 × 1
    // 44, 19 stored; 32 × 1 × 1 73, 38 stored; 5 × 3 × 4 52, 24 stored; 4 × 1 × 8 25, 17 in
    // columns; 1 × 32 × 2 26, 15 swept; but 2 × 4 × 8 20, 25 stored; 1 × 16 × 5 (public call)
    // 34, 38 stored.
    // Two rows where stored against swept (ns, best of 7), from 13 deep, where B's panels are
    // no longer held in registers: 2 × 64 × 13 51, 65; 2 × 105 × 13 97, 113; 2 × 650 × 13 410,
    // 444; but 2 × 64 × 12 58, 58; 2 × 200 × 12 199, 143; and for one row 1 × 100 × 13 74, 63.
    // A few steps of k, few rows where stored against swept (ns, best of 5): 8 × 64 × 2 43, 49;
    // 12 × 64 × 2 52, 65; 4 × 29 × 2 A^T 33, 42; but 6 × 128 × 2 60, 53; 8 × 300 × 2 155, 145.
    // Small calls whose op(B) columns are contiguous, dot products against summed (best of 5):
    // 1 × 3 × 4 B^T 16, 19; 1 × 4 × 8 B^T 16, 30; 2 × 2 × 4 B^T 17, 22; 4 × 4 × 8 B^T 26, 98;
    // 1 × 16 × 4 B^T 22, 60; 1 × 1 × 52 17, 40; 2 × 1 × 28 21, 33; but 1 × 1 × 8 B^T 16, 14.
    // One row of an untransposed B: 1 × 16 × 4 16, 22; 1 × 7 × 16 28, 42; 1 × 14 × 10 24, 42;
    // but 1 × 4 × 8 25, 17. Model 207, dot products against summed (ns, medians of interleaved
    // calls), from 3 deep past 4 columns: 1 × 5 × 6 25, 29; 1 × 6 × 8 28, 40; 1 × 8 × 6 25, 31;
    // 1 × 10 × 4 26, 39; 1 × 7 × 3 24, 31; double 1 × 5 × 3 28, 29; 1 × 8 × 6 27, 45; but 1 × 5 ×
    // 2 48, 48; and 4 columns, B's columns copied, at any depth: 1 × 4 × 16 86, 63; 1 × 4 × 32
    // 57, 49; double 1 × 2 × 32 110, 83; 1 × 3 × 32 120, 113; 1 × 4 × 16 68, 50.
    // One step of k, rank-one against dot products: 16 × 2 × 1 23, 39; 64 × 1 × 1 52, 73. One
    // row, dot products against the way chosen before: 1 × 43 × 11 35, 48; 1 × 64 × 100 135,
    // 150; 1 × 32 × 6 26, 28; but 1 × 100 × 32 233, 131; 1 × 32 × 500 601, 487.
    {.core = simd::CoreKind::intel_avx512,
     .dot_products_depth = {0, 0, 8, 16, 16},
     .few_rows_stored_depth = 16,
     .rows_stored_depth = 13,
     .few_rows_stored_transposed_a_depth = 32,
     .few_rows_stored_b_bytes = size_t{512} << 10,
     .stored_partial_panel_rows = 64,
     .stored_many_rows_b_bytes = size_t{128} << 10,
     .shallow_swept_rows = {0, 0, 12, 8, 4},
     .shallow_swept_columns_least = 65,
     .deep_transposed_b_dot_rows = 16,
     .few_transposed_b_dot_columns = 8,
     .more_dot_columns = 8,
     .transposed_a_dot_depth_per_column = 2,
     .transposed_a_dot_rows_least = 13,
     .swept_rows_most = 2,
     .few_rows_stored_row_columns = 160,
     .few_rows_stored_a_rows = 12,
     .stored_a_depths = {96, 1024},
     .stored_a_transposed_depths = {96, 400},
     .few_columns_transposed_a_rows_least = 8,
     .stored_rows_most = 20,
     .small_rows_most = 2,
     .small_columns_most = 16,
     .small_contiguous_dots_multiply_adds = 12,
     .small_one_row_dots_multiply_adds = 64,
     .small_one_row_dots_depth = 3,
     .one_row_dot_columns = 64,
     .one_row_dot_depths = {6, 128}},
};
static_assert(std::ranges::all_of(core_switches_table, [](const CoreSwitches& line) {
  return line.more_dot_columns <= dot_columns_limit;
}));
// Every core sums small calls of up to these rows and columns result by result.
constexpr size_t small_rows_any_core = 2;
constexpr size_t small_columns_any_core = 16;
static_assert(std::ranges::all_of(core_switches_table, [](const CoreSwitches& line) {
  return (line.small_rows_most == 0 || line.small_rows_most >= small_rows_any_core) &&
         (line.small_columns_most == 0 || line.small_columns_most >= small_columns_any_core);
}));
// The line of `core`, or the first line for a core the table does not name.
const CoreSwitches& line_of(simd::CoreKind core);
// The line of the core this process runs on, found once. Inline: a plan asks for it in nearly
// every switch, and a call each time cost a small call's plan a few ns.
inline const CoreSwitches& running_core_switches() {
  static const CoreSwitches& running = line_of(simd::processor_core_kind());
  return running;
}
// The running core's line, for the path whose kernels these are.
template <typename T>
const CoreSwitches& core_switches(const PathKernels<T>& kernels) {
  return kernels.set == kernels::KernelSet::avx512 ? running_core_switches()
                                                   : core_switches_table[0];
}
// The depth from which n ≤ few_columns_limit columns run as dot products on this processor.
template <typename T>
size_t dot_products_from(size_t n, const PathKernels<T>& kernels) {
  return core_switches(kernels).dot_products_depth[n];
}
// A transposed B holds its columns contiguous already: no copy, and for few rows the dot
// products win at any depth (18 × 2 × 6 B^T: 58 ns, 110 packed in a narrow panel; 2 × 4 × 14:
// 36 and 92; 40 × 4 × 3: 138 and 74).
constexpr size_t few_columns_transposed_b_rows_limit = 24;
constexpr size_t few_columns_small_rows_least = 8;
// Up to this many rows of an untransposed A against a transposed B deep enough, every result is
// a dot product of two rows contiguous over k, a few columns at a time: packing B into panels
// costs more than so few rows reuse it (2 × 17 × 406 B^T: 2508 ns packed, 778 so). Deep enough
// is from 32 for up to two rows, from 80 for more (2 × 39 × 49: 729, 482; 4 × 64 × 64: 1050,
// 1122; 5 × 33 × 80: 923, 725; 8 × 100 × 100: 3760, 3353).
constexpr size_t transposed_b_dot_rows_limit = 8;
constexpr size_t transposed_b_dot_depth_two_rows = 32;
constexpr size_t transposed_b_dot_depth = 80;

// Up to small_multiply_adds multiply-adds, a call is summed result by result: there is too
// little to pay for packing or a kernel's set-up (ways table: 4 × 4 × 3 at 3.2 GFLOPS summed,
// 2.5 swept; 9 × 6 × 3 at 3.4 summed, 4.6 both where stored). So are up to small_results
// results against an untransposed B, whose rows give a row's results a 16-byte vector at a
// time, up to small_vector_multiply_adds of them (3 × 4 × 25, 75: 94 -> 71 ns; 1 × 16 × 5, 20:
// 66 -> 39; 4 × 4 × 32, 128: 77 -> 103), and no deeper than small_depth: each result is a
// chain of k additions (1 × 1 × 80 as one took 75 ns, as a dot product 45).
constexpr size_t small_multiply_adds = 64;
constexpr size_t small_results = 16;
constexpr size_t small_vector_multiply_adds = 80;
constexpr size_t small_depth = 32;
// The lanes of the 16-byte vectors small calls sum in.
template <typename T>
constexpr size_t small_lanes = 16 / sizeof(T);

// How a problem runs, decided once from the whole problem so that every thread's part of it
// runs the same way.
struct Plan {
  Strategy strategy;
  bool narrow_panels;  // op(B)'s panels have the narrow tile's columns
};

template <typename T>
Plan chosen_plan(const Problem<T>& problem, const PathKernels<T>& kernels);
// The plan a problem runs by: the chosen one, in the panels of a packed B if it has one.
template <typename T>
Plan planned(const Problem<T>& problem, const PathKernels<T>& kernels) {
  Plan plan = chosen_plan(problem, kernels);
  if (is_packed(problem)) plan.narrow_panels = problem.packed_b.nr != kernels.wide.nr;
  return plan;
}

// The problem with a transposed operand that is one row untransposed: op(A) of one row whose
// elements are one apart, and op(B) one deep. With copy_b_row, the row of a transposed B is
// copied into this thread's workspace unless its elements are one apart already (or B is
// packed, holding op(B) either way); without, the shape alone changes, for describing the run.
template <typename T>
bool a_is_transposed_row(const Problem<T>& p) {
  return p.transpose_a == Transpose::yes && p.m == 1 && p.a_row_stride == 1;
}
template <typename T>
bool b_is_transposed_row(const Problem<T>& p) {
  return p.transpose_b == Transpose::yes && p.k == 1;
}
template <typename T>
bool has_transposed_row(const Problem<T>& problem);
template <typename T>
Problem<T> rows_untransposed(const Problem<T>& problem, bool copy_b_row);

// The few-columns tiles cost the last columns a copy and passes of their own: worth it from 8
// deep and 400 multiply-adds a column (Intel Xeon, split and not: 37 × 17 × 8 200 and 173 ns;
// 200 × 17 × 8 687, 757; 200 × 17 × 2 428, 373; 500 × 19 × 4 Aᵀ 1408, 1064; 37 × 17 × 12 Aᵀ
// 252, 278).
constexpr size_t few_last_columns_depth = 8;
constexpr size_t few_last_columns_multiply_adds = 400;
// The last columns of op(B) that a plan in panels leaves to the few-columns tiles (plan.cpp); 0
// for none.
template <typename T>
size_t few_last_columns(const Problem<T>& problem, const PathKernels<T>& kernels, const Plan& plan);

// Whether the stored tiles ask for an untransposed op(B)'s rows a group of k ahead: rows 2 KiB
// or more apart each lie in a page of their own, which the prefetchers, following a stream
// within a page, miss; and a B past half the L2 comes from farther than the L2. From cache the
// fetches only cost their loads (Intel Xeon, stored, µs: 16 × 512 × 64 6.6 -> 7.9, 16 × 300 ×
// 1200 89 -> 94; past half the L2, 16 × 1024 × 1024 546 -> 432, 8 × 1024 × 400 85 -> 55, 16 ×
// 1500 × 600 431 -> 305, 20 × 2048 × 512 662 -> 510).
template <typename T>
bool fetches_b_ahead(const Problem<T>& problem);

// Runs (a thread's part of) a problem the way the plan says.
template <typename T>
void run_plan(const Problem<T>& problem, const PathKernels<T>& kernels, const Plan& plan);

}  // namespace zum_runtime::gemm::driver
