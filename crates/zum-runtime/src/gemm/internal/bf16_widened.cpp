#include <algorithm>
#include <cstdint>
#include <span>

#include "gemm/internal/bf16_driver.hpp"
#include "gemm/internal/block_packing.hpp"
#include "gemm/internal/plan.hpp"
#include "gemm/internal/threads.hpp"

// The widened way, for paths without AVX-512 BF16: the operands widened to float (exactly),
// then multiplied by the float kernels of the same path, so results are the float GEMM's on
// the bfloat16 values.
namespace zum_runtime::gemm::driver {
namespace {

struct Stored {
  size_t rows;
  size_t columns;
};

Stored stored(Transpose transpose, size_t rows, size_t columns) {
  return transpose == Transpose::no ? Stored{rows, columns} : Stored{columns, rows};
}

constexpr size_t rows_fetched_ahead = 16;

// A widened operand's rows start on whole 64-byte lines once a row fills one: rows packed end
// to end left most vectors straddling two lines, and widening is bound by its stores (100 ×
// 300 × 77 under ZUM_MAX_ISA=avx512: A's rows 308 bytes apart, B's 1,200).
size_t widened_row_stride(size_t columns) {
  constexpr size_t line = 64 / sizeof(float);
  return columns < line ? columns : (columns + line - 1) / line * line;
}

struct Widened {
  std::span<const float> data;
  size_t row_stride;
};

// A stored operand widened into this thread's workspace `slot` (2 for A, 3 for B): kept from
// call to call, as fresh memory cost a page fault every 4 KiB, more than the widening itself.
// Each row is fetched a few rows ahead: a piece of B's columns reads a few lines a row, the rows
// up to pages apart, where the hardware's prefetchers lose them (1 × 4096 × 4096 in pieces of
// 64 columns: 9.0 -> 5.2 ms).
Widened widened(size_t slot, const bfloat16* x, Stored shape, size_t row_stride, SimdPath path) {
  const auto to_float = bf16::conversions_of({path, false}).to_float;
  const size_t wide_stride = widened_row_stride(shape.columns);
  float* wide = workspace<float>(slot, shape.rows * wide_stride);
  const size_t row_bytes = shape.columns * sizeof(bfloat16);
  for (size_t row = 0; row < shape.rows; ++row) {
    if (row + rows_fetched_ahead < shape.rows) {
      const auto* ahead =
          reinterpret_cast<const char*>(x + (row + rows_fetched_ahead) * row_stride);
      for (size_t byte = 0; byte < row_bytes; byte += 64) __builtin_prefetch(ahead + byte);
    }
    to_float(x + row * row_stride, wide + row * wide_stride, shape.columns);
  }
  return {{wide, shape.rows * wide_stride}, wide_stride};
}

// Problem f reading op(A) or op(B) from a widened operand.
void read_a(Problem<float>& f, const Widened& a) {
  f.a = a.data;
  f.a_row_stride = a.row_stride;
}
void read_b(Problem<float>& f, const Widened& b) {
  f.b = b.data;
  f.b_row_stride = b.row_stride;
}

// A large operand against a small one is widened a piece at a time along the threads' split,
// each piece read back from L2 by the float kernels before the next is widened: widened whole,
// it went out to memory and back (Intel Xeon, under ZUM_MAX_ISA=avx512: 1 × 4096 × 4096 at
// 0.21 × the float GEMM, 1024 × 16 × 1024 at 0.62). The pieces start on the multiples threads
// split at, so every element sums as when widened whole.
enum class Pieces : std::uint8_t { none, rows, columns };

Pieces pieces_of_call(const Bf16Problem& p, const Problem<float>& whole) {
  if (has_transposed_row(whole)) return Pieces::none;
  const bool by_rows = splits_by_rows(p.m, p.n);
  if (!by_rows && is_packed(p)) return Pieces::none;  // a packed B holds floats already
  const size_t a_bytes = p.m * p.k * sizeof(float);
  const size_t b_bytes = p.k * p.n * sizeof(float);
  const size_t split_side = by_rows ? a_bytes : b_bytes;
  const size_t other_side = by_rows ? b_bytes : a_bytes;
  const size_t half_l2 = l2_cache_bytes() / 2;
  if (split_side <= half_l2 || other_side > half_l2) return Pieces::none;
  return by_rows ? Pieces::rows : Pieces::columns;
}

// A piece's rows or columns: a quarter of L2 widened, in whole multiples of the split.
size_t piece_extent(size_t depth, bool by_rows) {
  const size_t multiple = split_multiple(by_rows);
  const size_t fitting = l2_cache_bytes() / 4 / (depth * sizeof(float));
  return std::max(multiple, fitting / multiple * multiple);
}

// A piece of the call, its side's operand widened into this thread's workspace.
Problem<float> widened_piece(const Bf16Problem& piece, const Problem<float>& whole, bool by_rows,
                             SimdPath path) {
  Problem<float> f = whole;
  f.m = piece.m;
  f.n = piece.n;
  f.c = piece.c;
  if (by_rows) {
    const Stored shape = stored(piece.transpose_a, piece.m, piece.k);
    read_a(f, widened(2, piece.a.data(), shape, piece.a_row_stride, path));
  } else {
    const Stored shape = stored(piece.transpose_b, piece.k, piece.n);
    read_b(f, widened(3, piece.b.data(), shape, piece.b_row_stride, path));
  }
  return f;
}

// A part of a swept call, a slab of op(B)'s rows at a time: the sweep adds each step of k to C
// where it stands, in order, so slabs after the first adding to C as the first left it sum as
// the whole does, as a packed B's slabs do. Narrow pieces of columns instead read B's rows a
// few lines each, a page apart, and waited on memory (1 × 4096 × 4096: 5.2 ms, against 2.7 for
// the float GEMM reading twice the bytes in order). A slab widens into about an L1's worth:
// there, 2.3 ms (AVX2 2.6); a quarter of L2's, 3.5 (3.3); half an L1's, 2.0 (3.0).
constexpr size_t sweep_slab_bytes = size_t{32} << 10;

void sweep_in_slabs(const Bf16Problem& part, const Problem<float>& whole,
                    const PathKernels<float>& kernels, const Plan& plan, SimdPath path) {
  const size_t slab = std::max<size_t>(1, sweep_slab_bytes / (part.n * sizeof(float)));
  for (size_t start = 0; start < part.k; start += slab) {
    Problem<float> f = whole;
    f.n = part.n;
    f.k = std::min(slab, part.k - start);
    f.c = part.c;
    if (start != 0) f.beta = 1.0f;
    f.a = whole.a.subspan(whole.transpose_a == Transpose::no ? start : start * whole.a_row_stride);
    read_b(f, widened(3, part.b.data() + start * part.b_row_stride, {f.k, part.n},
                      part.b_row_stride, path));
    run_plan(f, kernels, plan);
  }
}

// Each thread's part in pieces, every piece run by the whole call's plan, as a thread's part is.
void run_in_pieces(const Bf16Problem& p, const Problem<float>& whole, bool by_rows, SimdPath path) {
  const PathKernels<float>& kernels = kernels::path_kernels<float>(path);
  const Plan plan = planned(whole, kernels);
  const size_t extent = piece_extent(p.k, by_rows);
  const bool swept = plan.strategy == Strategy::sweep && p.transpose_b == Transpose::no;
  const auto run_part = [&](const Bf16Problem& part) {
    if (!by_rows && swept) return sweep_in_slabs(part, whole, kernels, plan, path);
    for (const Bf16Problem& piece : pieces_of(part, by_rows, extent)) {
      run_plan(widened_piece(piece, whole, by_rows, path), kernels, plan);
    }
  };
  const unsigned threads = threads_asked(p.threads);
  if (threads == 1) return run_part(p);
  run_parts(parts_of(p, threads), run_part);
}

}  // namespace

Problem<float> float_problem(const Bf16Problem& p) {
  return {p.transpose_a, p.transpose_b,  p.m,      p.n, p.k, p.alpha, {}, 0, {}, 0, p.beta,
          p.c,           p.c_row_stride, p.threads};
}

void run_widened(const Bf16Problem& p, SimdPath path) {
  Problem<float> f = float_problem(p);
  const Stored a_shape = stored(p.transpose_a, p.m, p.k);
  const Stored b_shape = stored(p.transpose_b, p.k, p.n);
  f.a_row_stride = widened_row_stride(a_shape.columns);
  f.b_row_stride = widened_row_stride(b_shape.columns);
  if (is_packed(p)) {
    // A widened packing holds floats; the view only carries their address.
    f.packed_b = {reinterpret_cast<const float*>(static_cast<const void*>(p.packed_b.data)),
                  p.packed_b.padded_columns, p.packed_b.nr, p.packed_b.first_column};
  }
  // One row of a transposed A is the row it is, as the float GEMM takes it (op(B) of one step
  // of k stays as it is: its row would be copied into the workspace A widens into).
  if (a_is_transposed_row(f) && !b_is_transposed_row(f)) f = rows_untransposed(f, false);
  const Pieces pieces = pieces_of_call(p, f);
  // The strides were set above, as widened() lays the rows out.
  if (pieces != Pieces::rows) f.a = widened(2, p.a.data(), a_shape, p.a_row_stride, path).data;
  if (!is_packed(p) && pieces != Pieces::columns) {
    f.b = widened(3, p.b.data(), b_shape, p.b_row_stride, path).data;
  }
  if (pieces == Pieces::none) return run(f, path);
  run_in_pieces(p, f, pieces == Pieces::rows, path);
}

size_t widened_bytes(size_t k, size_t n, SimdPath path) {
  return packed_b_elements<float>(k, n, path) * sizeof(float);
}

void pack_widened_whole(const Bf16Problem& p, SimdPath path, float* buffer) {
  Problem<float> f = float_problem(p);
  const Stored b_shape = stored(p.transpose_b, p.k, p.n);
  read_b(f, widened(3, p.b.data(), b_shape, p.b_row_stride, path));
  pack_b_whole(f, path, buffer);
}

}  // namespace zum_runtime::gemm::driver
