/*
 * Picks and dispatches the way a bfloat16 GEMM runs. chosen_bf16_path fixes the best path once.
 * run_bf16 settles empty and zero cases, then routes to AMX tiles, the dot products or the widened
 * float way. describe_bf16 reports the same choice with operand forms, tile shape and part count.
 * bf16_packing and pack_b_whole_bf16 test the path flags in the same order as run_bf16, so a
 * PackedB's size and layout match what run_bf16 reads on that path.
 */
#include "gemm/internal/bf16_driver.hpp"
#include "gemm/internal/block_packing.hpp"
#include "gemm/internal/kernels/bf16_amx.hpp"
#include "gemm/internal/kernels/bf16_dot_tile.hpp"
#include "gemm/internal/threads.hpp"

// Which way a bfloat16 problem runs: AMX's tiles or the dot products where the path has them,
// else widened.
namespace zum_runtime::gemm::driver {

Bf16Path chosen_bf16_path() {
  // Evaluated once. AMX comes first, since an AMX processor also has the dot products; without
  // either, the float way runs on the float driver's chosen SIMD path.
  static const Bf16Path path =
      simd::processor_has_amx_bf16()            ? Bf16Path{SimdPath::avx512, true, true}
      : simd::processor_has_bf16_dot_products() ? Bf16Path{SimdPath::avx512, true}
                                                : Bf16Path{chosen_path(), false};
  return path;
}

void run_bf16(const Bf16Problem& p, Bf16Path path) {
  // An empty C has nothing to write.
  if (p.m == 0 || p.n == 0) return;
  // With no depth or a zero alpha the product adds nothing, so only C's beta term is applied,
  // without reading A or B.
  if (p.k == 0 || p.alpha == 0.0f) {
    scale(kernels::Output<float>{p.c.data(), p.c_row_stride, p.m, p.n, p.alpha, p.beta});
    return;
  }
#if defined(__x86_64__)
  // Checked before bf16_instructions because an AMX path has that flag set too.
  if (path.amx_tiles) return run_tiles(p);
#endif
  if (path.bf16_instructions) return run_dot_products(p);
  run_widened(p, path.simd);
}

RunDescription describe_bf16(const Bf16Problem& p, Bf16Path path) {
  if (!path.bf16_instructions) {
    Problem<float> f = float_problem(p);
    // The widened packing holds floats, so the packed data is read as floats and described as the
    // float problem would be.
    f.packed_b = {reinterpret_cast<const float*>(static_cast<const void*>(p.packed_b.data)),
                  p.packed_b.padded_columns, p.packed_b.nr, 0};
    return describe(f, path.simd);
  }
  // Reported as the number of parts the problem is split into for the asked threads.
  const auto parts = static_cast<unsigned>(part_count(p, threads_asked(p.threads)));
#if defined(__x86_64__)
  if (path.amx_tiles) {
    return {"tiles",
            tiles_read_a_stored(p) ? "stored" : "tile rows",
            "pair panels",
            kernels::bf16_amx::mr,
            kernels::bf16_amx::nr,
            parts};
  }
#endif
  const bool both_stored = runs_stored(p);
  // Reading both operands where stored implies reading A stored, whatever
  // dot_products_read_a_stored says.
  const bool a_stored = both_stored || dot_products_read_a_stored(p);
  return {"dot products",
          a_stored ? "stored" : "pair panels",
          both_stored ? "stored" : "pair panels",
          kernels::bf16_dot::mr,
          kernels::bf16_dot::nr,
          parts};
}

Bf16Packing bf16_packing(size_t k, size_t n, Bf16Path path) {
#if defined(__x86_64__)
  if (path.amx_tiles) {
    return {Bf16PackedForm::tile_panels, kernels::bf16_amx::nr, tile_panels_bytes(k, n)};
  }
#endif
  if (path.bf16_instructions) {
    return {Bf16PackedForm::pair_panels, kernels::bf16_dot::nr, pair_panels_bytes(k, n)};
  }
  // Without BF16 instructions, B is packed as widened floats in the float kernels' panel width for
  // that SIMD path.
  return {Bf16PackedForm::widened, packed_panel_columns<float>(n, path.simd),
          widened_bytes(k, n, path.simd)};
}

void pack_b_whole_bf16(const Bf16Problem& p, Bf16Path path, void* buffer) {
#if defined(__x86_64__)
  if (path.amx_tiles) return pack_tile_panels_whole(p, static_cast<std::uint32_t*>(buffer));
#endif
  if (path.bf16_instructions) {
    return pack_pair_panels_whole(p, static_cast<std::uint32_t*>(buffer));
  }
  pack_widened_whole(p, path.simd, static_cast<float*>(buffer));
}

}  // namespace zum_runtime::gemm::driver
