// The packed tile of one kernel set and element type (path_source.hpp).
#include "gemm/internal/kernels/path_source.hpp"

ZUM_GEMM_REGION_BEGIN
namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH {

#include "gemm/internal/kernels/micro_tile.inc"
#include "gemm/internal/kernels/packed_tile.inc"

template <typename T>
void packed(const T* a_block, const T* b_block, size_t depth, size_t padded_depth,
            const Output<T>& out) {
  // Tile sizes are this kernel set's compile-time constants, so PackedTile is picked by lane count
  // and wide tile.
  constexpr KernelTiles tiles = ZUM_GEMM_TILES(T);
  // out is copied field by field (operands.hpp), so its loads are forwarded from the caller's
  // stores.
  PackedTile<T, tiles.lanes, tiles.wide>::run(a_block, b_block, depth, padded_depth,
                                              field_by_field(out));
}

// Only ZUM_GEMM_ELEMENT is instantiated here.
template void packed(const ZUM_GEMM_ELEMENT*, const ZUM_GEMM_ELEMENT*, size_t, size_t,
                     const Output<ZUM_GEMM_ELEMENT>&);

}  // namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH
ZUM_GEMM_REGION_END
