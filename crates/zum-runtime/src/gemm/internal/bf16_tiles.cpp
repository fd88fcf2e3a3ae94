#include <algorithm>

#include "gemm/internal/bf16_driver.hpp"
#include "gemm/internal/block_packing.hpp"
#include "gemm/internal/kernels/bf16_amx.hpp"
#include "gemm/internal/threads.hpp"

// The AMX way, the loops around the tile multiply: per slab of k (pc), op(A)'s rows packed
// once or read where stored; per block of op(B)'s columns (jc), that block packed (or read
// from a packed B), then A's panels (ic) against its panels (jr), each a 2 × 2 of tiles. Every
// element's sums run the same steps whatever the thread split, B's packing or where A is read,
// so the bits are the same.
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
// An untransposed op(A) is read where stored against up to this many columns of op(B), and
// against any when its rows are at most this many elements apart: farther, the 32 rows a panel
// reads fall into a few of L1's sets and evict each other before the next panel of B reads them
// again (2048³: 640 GFLOPS so, 728 packed; 256³: 1172 so, 1164 packed).
constexpr size_t stored_a_columns_limit = 64;
constexpr size_t stored_a_row_step_limit = 512;

constexpr size_t padded_pairs(size_t depth) {
  return amx::steps_of(depth) * amx::step_pairs;
}

// A packed B slab by slab, each slab's panels across the padded columns.
const word* packed_panels(const Bf16Problem& p, size_t depth_start, size_t column, size_t depth) {
  const auto* words = reinterpret_cast<const word*>(p.packed_b.data);
  return words + depth_start / 2 * p.packed_b.padded_columns +
         (p.packed_b.first_column + column) * padded_pairs(depth);
}

// op(A)'s slab as the tiles read it: packed whole, or where stored but for the panel of its
// last rows (packed whole) and each panel's last step past whole ones (packed alone).
struct ASlab {
  const bfloat16* packed;
  StridedMatrix<bfloat16> stored;
  size_t stored_rows;
  const bfloat16* last_panel;
  const bfloat16* tails;
  size_t depth;
  size_t rows;

  struct Tiles {
    amx::ATiles a;
    size_t steps;
    amx::ATiles tail;
    size_t tail_steps;
  };
  Tiles panel(size_t row) const {
    const size_t steps = amx::steps_of(depth);
    const size_t height = amx::panel_height(rows - row);
    if (packed != nullptr)
      return {amx::packed_panel(packed + row * steps * amx::step_depth, height), steps, {}, 0};
    if (row >= stored_rows) return {amx::packed_panel(last_panel, height), steps, {}, 0};
    const size_t whole_steps = depth / amx::step_depth;
    return {amx::stored_rows(stored.offset(row, 0)), whole_steps,
            amx::packed_panel(tails + row * amx::step_depth), steps - whole_steps};
  }
};

ASlab packed_slab(const amx::AmxKernels& kernels, const Bf16Problem& p, size_t depth_start,
                  size_t depth, bfloat16* buffer) {
  kernels.pack_a(op_a(p).offset(0, depth_start), p.m, depth, buffer);
  return {buffer, {}, 0, nullptr, nullptr, depth, p.m};
}

ASlab stored_slab(const amx::AmxKernels& kernels, const Bf16Problem& p, size_t depth_start,
                  size_t depth, bfloat16* buffer) {
  const StridedMatrix<bfloat16> a = op_a(p).offset(0, depth_start);
  const size_t stored_rows = p.m / amx::mr * amx::mr;
  const size_t whole_depth = depth / amx::step_depth * amx::step_depth;
  bfloat16* tails = buffer + amx::mr * slab_depth;
  if (stored_rows != p.m)
    kernels.pack_a(a.offset(stored_rows, 0), p.m - stored_rows, depth, buffer);
  if (whole_depth != depth) {
    kernels.pack_a(a.offset(0, whole_depth), stored_rows, depth - whole_depth, tails);
  }
  return {nullptr, a, stored_rows, buffer, tails, depth, p.m};
}

// Every panel of op(A)'s slab against every panel of the block of op(B)'s columns at `column`.
void run_block(const amx::AmxKernels& kernels, const ASlab& a, const word* b_block, size_t column,
               size_t columns, const Output<float>& out) {
  for (size_t row = 0; row < out.rows; row += amx::mr) {
    const ASlab::Tiles tiles = a.panel(row);
    for (size_t panel = 0; panel < columns; panel += amx::nr) {
      kernels.tile(
          tiles.a, tiles.steps, tiles.tail, tiles.tail_steps,
          b_block + panel * padded_pairs(a.depth),
          out.offset(row, column + panel)
              .shape(std::min(amx::mr, out.rows - row), std::min(amx::nr, columns - panel)));
    }
  }
}

void run_part(const Bf16Problem& p) {
  const amx::AmxKernels& kernels = amx::amx_bf16_kernels();
  const bool a_stored = tiles_read_a_stored(p);
  bfloat16* a_buffer = workspace<bfloat16>(0, (round_up(p.m, amx::mr) + amx::mr) * slab_depth);
  word* b_buffer = is_packed(p) ? nullptr : workspace<word>(1, block_columns * slab_depth / 2);
  Output<float> out{p.c.data(), p.c_row_stride, p.m, p.n, p.alpha, p.beta};
  kernels.configure();
  for (size_t depth_start = 0; depth_start < p.k; depth_start += slab_depth) {
    const size_t depth = std::min(slab_depth, p.k - depth_start);
    const ASlab a = a_stored ? stored_slab(kernels, p, depth_start, depth, a_buffer)
                             : packed_slab(kernels, p, depth_start, depth, a_buffer);
    for (size_t column = 0; column < p.n; column += block_columns) {
      const size_t columns = std::min(block_columns, p.n - column);
      const word* b_block = b_buffer;
      if (is_packed(p)) {
        b_block = packed_panels(p, depth_start, column, depth);
      } else {
        kernels.pack_b(op_b(p).offset(depth_start, column), depth, columns, b_buffer);
      }
      run_block(kernels, a, b_block, column, columns, out);
    }
    out.beta = 1.0f;  // every slab after the first adds to what C holds
  }
  kernels.release();
}

}  // namespace

// An untransposed op(A) against few columns of op(B) is read once or twice either way:
// packing it would only add a pass (1024 × 16 × 1024: 140 -> 409 GFLOPS).
bool tiles_read_a_stored(const Bf16Problem& p) {
  return p.transpose_a == Transpose::no &&
         (p.n <= stored_a_columns_limit || p.a_row_stride <= stored_a_row_step_limit);
}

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
