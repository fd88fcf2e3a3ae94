// Both operands read where stored, op(B) untransposed, for one kernel set and element type
// (path_source.hpp); the deep passes down a transposed op(A) are stored_transposed_a_tile.cpp's.
#include "gemm/internal/kernels/path_source.hpp"

ZUM_GEMM_REGION_BEGIN
namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH {

#include "gemm/internal/kernels/micro_tile.inc"
#include "gemm/internal/kernels/stored_tile.inc"

template <typename T>
void stored(const StridedMatrix<T>& a, const StridedMatrix<T>& b, size_t depth,
            const Output<T>& out, bool fetch_b_ahead) {
  constexpr KernelTiles tiles = ZUM_GEMM_TILES(T);
  using Tile = StoredTile<T, tiles.lanes, tiles.wide>;
  if (depth <= Tile::held_depth) {
    return Tile::stored_shallow(field_by_field(a), field_by_field(b), depth, field_by_field(out));
  }
  if (a.column_step != 1) return stored_transposed_a(a, b, depth, out, fetch_b_ahead);
  Tile::template stored_deep<AReads::rows>(field_by_field(a), field_by_field(b), depth,
                                           field_by_field(out), fetch_b_ahead);
}

template void stored(const StridedMatrix<ZUM_GEMM_ELEMENT>&, const StridedMatrix<ZUM_GEMM_ELEMENT>&,
                     size_t, const Output<ZUM_GEMM_ELEMENT>&, bool);

}  // namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH
ZUM_GEMM_REGION_END
