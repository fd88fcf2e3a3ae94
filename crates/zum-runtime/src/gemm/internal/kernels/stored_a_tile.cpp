// op(A) read where stored against the wide panels of a packed op(B), for one kernel set and
// element type (path_source.hpp).
#include "gemm/internal/kernels/path_source.hpp"

ZUM_GEMM_REGION_BEGIN
namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH {

#include "gemm/internal/kernels/micro_tile.inc"
#include "gemm/internal/kernels/stored_tile.inc"

template <typename T>
void stored_a_wide(const StridedMatrix<T>& a, const T* b_block, size_t depth, size_t b_depth,
                   const Output<T>& out) {
  constexpr KernelTiles tiles = ZUM_GEMM_TILES(T);
  StoredTile<T, tiles.lanes, tiles.wide>::stored_a(field_by_field(a), b_block, depth, b_depth,
                                                   field_by_field(out));
}

template void stored_a_wide(const StridedMatrix<ZUM_GEMM_ELEMENT>&, const ZUM_GEMM_ELEMENT*, size_t,
                            size_t, const Output<ZUM_GEMM_ELEMENT>&);

}  // namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH
ZUM_GEMM_REGION_END
