// The stored tile's deep passes down a transposed op(A)'s columns, for one kernel set and
// element type (path_source.hpp): compiled apart from the passes along op(A)'s rows
// (stored_tile.cpp), as the two took the build's longest compile.
#include "gemm/internal/kernels/path_source.hpp"

ZUM_GEMM_REGION_BEGIN
namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH {

#include "gemm/internal/kernels/micro_tile.inc"
#include "gemm/internal/kernels/stored_tile.inc"

template <typename T>
void stored_transposed_a(const StridedMatrix<T>& a, const StridedMatrix<T>& b, size_t depth,
                         const Output<T>& out, bool fetch_b_ahead) {
  constexpr KernelTiles tiles = ZUM_GEMM_TILES(T);
  StoredTile<T, tiles.lanes, tiles.wide>::template stored_deep<AReads::columns>(
      field_by_field(a), field_by_field(b), depth, field_by_field(out), fetch_b_ahead);
}

template void stored_transposed_a(const StridedMatrix<ZUM_GEMM_ELEMENT>&,
                                  const StridedMatrix<ZUM_GEMM_ELEMENT>&, size_t,
                                  const Output<ZUM_GEMM_ELEMENT>&, bool);

}  // namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH
ZUM_GEMM_REGION_END
