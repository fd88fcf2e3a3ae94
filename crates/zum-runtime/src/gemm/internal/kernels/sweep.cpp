// The sweep of one kernel set and element type (path_source.hpp).
#include "gemm/internal/kernels/path_source.hpp"

ZUM_GEMM_REGION_BEGIN
namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH {

#include "gemm/internal/kernels/micro_tile.inc"
#include "gemm/internal/kernels/sweep.inc"

template <typename T>
void sweep(const StridedMatrix<T>& a, const StridedMatrix<T>& b, size_t depth,
           const Output<T>& out) {
  // The scalar sweep in sweep.hpp defines the result: C's rows are scaled by beta, then each step
  // of depth adds alpha times A's element times B's row. The operands are copied field by field
  // first (operands.hpp).
  Sweep<T, ZUM_GEMM_TILES(T).lanes>::run(field_by_field(a), field_by_field(b), depth,
                                         field_by_field(out));
}

// Only ZUM_GEMM_ELEMENT is instantiated here.
template void sweep(const StridedMatrix<ZUM_GEMM_ELEMENT>&, const StridedMatrix<ZUM_GEMM_ELEMENT>&,
                    size_t, const Output<ZUM_GEMM_ELEMENT>&);

}  // namespace zum_runtime::gemm::kernels::ZUM_GEMM_PATH
ZUM_GEMM_REGION_END
