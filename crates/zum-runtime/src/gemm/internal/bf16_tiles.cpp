#include <algorithm>

#include "gemm/internal/bf16_driver.hpp"
#include "gemm/internal/block_packing.hpp"
#include "gemm/internal/kernels/bf16_amx.hpp"
#include "gemm/internal/threads.hpp"

// The AMX way, the loops around the tile multiply: per slab of k (pc), op(A)'s rows packed
// once; per block of op(B)'s columns (jc), that block packed (or read from a packed B), then
// A's panels (ic) against its panels (jr), each a 2 × 2 of tiles. Every element's sums run
// the same steps whatever the thread split or B's packing, so the bits are the same.
namespace zum_runtime::gemm::driver {
namespace {

using kernels::Output;
using kernels::round_up;
namespace amx = kernels::bf16_amx;
using amx::word;

// Block sizes, measured (README). A slab is whole steps deep.
constexpr size_t slab_depth = 1024;
constexpr size_t block_columns = 256;
static_assert(slab_depth % amx::step_depth == 0 && block_columns % amx::nr == 0);

constexpr size_t padded_pairs(size_t depth) {
  return amx::steps_of(depth) * amx::step_pairs;
}

// A packed B slab by slab, each slab's panels across the padded columns.
const word* packed_panels(const Bf16Problem& p, size_t depth_start, size_t column, size_t depth) {
  const auto* words = reinterpret_cast<const word*>(p.packed_b.data);
  return words + depth_start / 2 * p.packed_b.padded_columns +
         (p.packed_b.first_column + column) * padded_pairs(depth);
}

// Every panel of op(A)'s slab against every panel of the block of op(B)'s columns at `column`.
void run_block(const amx::AmxKernels& kernels, const bfloat16* a_block, const word* b_block,
               size_t column, size_t columns, size_t depth, const Output<float>& out) {
  const size_t steps = amx::steps_of(depth);
  for (size_t row = 0; row < out.rows; row += amx::mr) {
    const bfloat16* a_panel = a_block + row * steps * amx::step_depth;
    for (size_t panel = 0; panel < columns; panel += amx::nr) {
      kernels.tile(
          a_panel, b_block + panel * padded_pairs(depth), steps,
          out.offset(row, column + panel)
              .shape(std::min(amx::mr, out.rows - row), std::min(amx::nr, columns - panel)));
    }
  }
}

void run_part(const Bf16Problem& p) {
  const amx::AmxKernels& kernels = amx::amx_bf16_kernels();
  bfloat16* a_block = workspace<bfloat16>(0, round_up(p.m, amx::mr) * slab_depth);
  word* b_buffer = is_packed(p) ? nullptr : workspace<word>(1, block_columns * slab_depth / 2);
  Output<float> out{p.c.data(), p.c_row_stride, p.m, p.n, p.alpha, p.beta};
  kernels.configure();
  for (size_t depth_start = 0; depth_start < p.k; depth_start += slab_depth) {
    const size_t depth = std::min(slab_depth, p.k - depth_start);
    kernels.pack_a(op_a(p).offset(0, depth_start), p.m, depth, a_block);
    for (size_t column = 0; column < p.n; column += block_columns) {
      const size_t columns = std::min(block_columns, p.n - column);
      const word* b_block = b_buffer;
      if (is_packed(p)) {
        b_block = packed_panels(p, depth_start, column, depth);
      } else {
        kernels.pack_b(op_b(p).offset(depth_start, column), depth, columns, b_buffer);
      }
      run_block(kernels, a_block, b_block, column, columns, depth, out);
    }
    out.beta = 1.0f;  // every slab after the first adds to what C holds
  }
  kernels.release();
}

}  // namespace

void run_tiles(const Bf16Problem& p) {
  const unsigned threads = threads_asked(p.threads);
  if (threads == 1) return run_part(p);
  run_parts(parts_of(p, threads), run_part);
}

size_t tile_panels_bytes(size_t k, size_t n) {
  const size_t pairs = k / slab_depth * (slab_depth / 2) + padded_pairs(k % slab_depth);
  return pairs * round_up(n, amx::nr) * sizeof(word);
}

void pack_tile_panels_whole(const Bf16Problem& p, word* buffer) {
  const amx::AmxKernels& kernels = amx::amx_bf16_kernels();
  const size_t padded_columns = round_up(p.n, amx::nr);
  for (size_t depth_start = 0; depth_start < p.k; depth_start += slab_depth) {
    const size_t depth = std::min(slab_depth, p.k - depth_start);
    kernels.pack_b(op_b(p).offset(depth_start, 0), depth, p.n,
                   buffer + depth_start / 2 * padded_columns);
  }
}

}  // namespace zum_runtime::gemm::driver
