// The narrow tile: op(A) read where stored against the narrow panels of a packed op(B) or of
// op(B) where stored, for one kernel set and element type (path_source.hpp).
#include "gemm/internal/kernels/path_source.hpp"

ZUM_GEMM_REGION_BEGIN
namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH {

#include "gemm/internal/kernels/micro_tile.inc"
#include "gemm/internal/kernels/stored_tile.inc"

template <typename T>
void stored_a_narrow(const StridedMatrix<T>& a, const T* b_block, size_t depth, size_t b_depth,
                     const Output<T>& out) {
  constexpr KernelTiles tiles = ZUM_GEMM_TILES(T);
  StoredTile<T, tiles.lanes, tiles.narrow>::stored_a(field_by_field(a), b_block, depth, b_depth,
                                                     field_by_field(out));
}

template <typename T>
void stored_narrow(const StridedMatrix<T>& a, const StridedMatrix<T>& b, size_t depth,
                   const Output<T>& out, bool fetch_b_ahead) {
  constexpr KernelTiles tiles = ZUM_GEMM_TILES(T);
  StoredTile<T, tiles.lanes, tiles.narrow>::stored(field_by_field(a), field_by_field(b), depth,
                                                   field_by_field(out), fetch_b_ahead);
}

template void stored_a_narrow(const StridedMatrix<ZUM_GEMM_ELEMENT>&, const ZUM_GEMM_ELEMENT*,
                              size_t, size_t, const Output<ZUM_GEMM_ELEMENT>&);
template void stored_narrow(const StridedMatrix<ZUM_GEMM_ELEMENT>&,
                            const StridedMatrix<ZUM_GEMM_ELEMENT>&, size_t,
                            const Output<ZUM_GEMM_ELEMENT>&, bool);

}  // namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH
ZUM_GEMM_REGION_END
