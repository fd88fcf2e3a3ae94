/*
 * Picks the 8-bit integer kernel path once per process and maps each path to its kernel table and
 * name. describe_int8 reads the path's kernels, so the panel form and the tile shape it reports
 * come from them.
 */
#include <array>

#include "gemm/internal/int8_driver.hpp"
#include "gemm/internal/threads.hpp"
#include "simd/internal/paths.hpp"

// Which kernels an 8-bit integer problem runs on: AMX's tiles or VNNI's quads where the
// processor has them and ZUM_MAX_ISA allows, else AVX2's pairs, else the scalar pairs.
namespace zum_runtime::gemm::driver {

std::string_view int8_path_name(Int8Path path) {
  constexpr std::array<std::string_view, 4> names{"generic", "avx2", "avx512_vnni", "amx_int8"};
  // Indexes by the enum's underlying value, so the names must stay in enumerator order; at()
  // throws std::out_of_range past the fourth.
  return names.at(static_cast<std::size_t>(path));
}

Int8Path chosen_int8_path() {
  // A function-local static, so the first call's processor checks fix the path for every later
  // call.
  static const Int8Path path = simd::processor_has_amx_int8()            ? Int8Path::amx
                               : simd::processor_has_int8_dot_products() ? Int8Path::avx512_vnni
                               : chosen_path() >= SimdPath::avx2         ? Int8Path::avx2
                                                                         : Int8Path::generic;
  return path;
}

const kernels::int8::Kernels& int8_kernels(Int8Path path) {
#if defined(__x86_64__)
  if (path == Int8Path::amx) return kernels::int8::amx_quads();
  if (path == Int8Path::avx512_vnni) return kernels::int8::avx512_vnni_quads();
  if (path == Int8Path::avx2) return kernels::int8::avx2_pairs();
#endif
  (void)path;
  // Off x86_64, every path lands here, whatever was asked.
  return kernels::int8::scalar_pairs();
}

RunDescription describe_int8(const Int8Problem& q, Int8Path path) {
  const kernels::int8::Kernels& kernels = int8_kernels(path);
  const auto parts =
      static_cast<unsigned>(part_count(q.operands, threads_asked(q.operands.threads)));
  // Kernels that hold four k per word report quad panels; any other count reports pair panels.
  const std::string_view form = kernels.k_per_word == 4 ? "quad panels" : "pair panels";
  if (runs_int8_stored(q, kernels)) {
    return {"stored", "stored", "stored", kernels::int8::stored_rows, 64, parts};
  }
  const Int8Tile tile = int8_tile(q, kernels);
  return {"dot products", reads_int8_a_stored(q, kernels) ? "stored" : form,
          form,           tile.rows,
          tile.columns,   parts};
}

}  // namespace zum_runtime::gemm::driver
