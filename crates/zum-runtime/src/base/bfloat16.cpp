/*
 * Chooses which compiled bfloat16 conversion kernels run and converts whole spans with them.
 * runnable_bf16_paths builds its list once: every plain SIMD path first, then avx512_bf16 and
 * amx_bf16 where the processor reports them. The last entry is therefore the fastest.
 * conversions_of maps a path to its kernel pair. to_bfloat16 and to_float check that both spans
 * hold the same count, then call the fastest path's kernel.
 */
#include "base/bfloat16.hpp"

#include <string>
#include <vector>

#include "base/internal/bfloat16_kernels.hpp"
#include "base/panic.hpp"

namespace zum_runtime {
namespace bf16 {

std::string_view bf16_path_name(Bf16Path path) {
  // AMX is tested first because an amx_bf16 path also has bf16_instructions set; testing that flag
  // first would name it avx512_bf16.
  if (path.amx_tiles) return "amx_bf16";
  return path.bf16_instructions ? "avx512_bf16" : simd::simd_path_name(path.simd);
}

std::span<const Bf16Path> runnable_bf16_paths() {
  // Built on the first call only. The order matters: fastest_bf16_path takes back(), so the AMX
  // entry, when present, must be pushed last.
  static const std::vector<Bf16Path> paths = [] {
    std::vector<Bf16Path> runnable;
    for (const SimdPath path : simd::runnable_simd_paths()) runnable.push_back({path, false});
    if (simd::processor_has_bf16_dot_products()) runnable.push_back({SimdPath::avx512, true});
    if (simd::processor_has_amx_bf16()) runnable.push_back({SimdPath::avx512, true, true});
    return runnable;
  }();
  return paths;
}

const Conversions& conversions_of([[maybe_unused]] Bf16Path path) {
#if ZUM_X86_64
  // Tested before the switch because avx512_bf16 and amx_bf16 both carry SimdPath::avx512; both
  // get the BF16-instruction conversions.
  if (path.bf16_instructions) return avx512_bf16_code::conversions();
  switch (path.simd) {
    case SimdPath::generic:
      return generic_code::conversions();
    case SimdPath::sse2:
      return sse2_code::conversions();
    case SimdPath::avx2:
      return avx2_code::conversions();
    case SimdPath::avx512:
      return avx512_code::conversions();
  }
#endif
  // Every path lands here off x86-64, where only the generic kernels exist.
  return generic_code::conversions();
}

}  // namespace bf16

namespace {

template <typename From, typename To>
void require_same_size(const char* operation, std::span<From> from, std::span<To> to) {
  // Example: 3 floats into 4 bfloat16 panics with "to_bfloat16: from holds 3 elements and to holds
  // 4; they must be the same".
  if (from.size() == to.size()) return;
  panic(std::string(operation) + ": from holds " + std::to_string(from.size()) +
        " elements and to holds " + std::to_string(to.size()) + "; they must be the same");
}

}  // namespace

void to_bfloat16(std::span<const float> from, std::span<bfloat16> to) {
  require_same_size("to_bfloat16", from, to);
  // Static, so the path is resolved and its function pointer kept on the first call; the size
  // check above still runs on every call.
  static const auto convert = bf16::conversions_of(bf16::fastest_bf16_path()).to_bfloat16;
  convert(from.data(), to.data(), from.size());
}

void to_float(std::span<const bfloat16> from, std::span<float> to) {
  require_same_size("to_float", from, to);
  static const auto convert = bf16::conversions_of(bf16::fastest_bf16_path()).to_float;
  convert(from.data(), to.data(), from.size());
}

}  // namespace zum_runtime
