#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The instruction-set paths the kernels are compiled for, and the ones this processor runs.
// Internal: packing and the GEMM each keep a table of their kernels per path.
namespace zum_runtime::simd {

#if defined(__x86_64__)
#define ZUM_X86_64 1
#else
#define ZUM_X86_64 0
#endif

enum class SimdPath : std::uint8_t {
  generic,  // plain C++: each kernel's scalar definition; the only path off x86-64
  sse2,     // baseline x86-64
  avx2,
  avx512,  // AVX-512 F, BW, VL and DQ
};

#if ZUM_X86_64
inline constexpr std::array compiled_paths{SimdPath::generic, SimdPath::sse2, SimdPath::avx2,
                                           SimdPath::avx512};
#else
inline constexpr std::array compiled_paths{SimdPath::generic};
#endif

std::string_view simd_path_name(SimdPath path);

// The paths this processor can run, up to the limit below: generic first, the fastest last.
std::span<const SimdPath> runnable_simd_paths();

// The kinds of core whose GEMM switch points were measured apart: AMD family 25 with AVX-512
// (Zen 4), which runs each 512-bit operation as two 256-bit halves; Intel with AVX-512; and
// every other, AMD family 26 (Zen 5) among them.
enum class CoreKind : std::uint8_t { other, amd_halved_512_bit, intel_avx512 };
CoreKind processor_core_kind();

// Whether the processor has fused multiply-adds, which every GEMM path past the portable one
// uses.
bool processor_has_fma();

// The instruction sets the library may use, capped by the environment variable ZUM_MAX_ISA
// (read once): generic, sse2, avx2, avx512 (F, BW, DQ and VL only), avx512_vnni (those and the
// 8-bit integer dot products), avx512_bf16 (those and the bfloat16 dot products), amx (those and
// AMX's bfloat16 and 8-bit tile multiplies) or native, the default. An unknown value is named in
// one line on stderr and otherwise ignored.
enum class IsaLimit : std::uint8_t {
  generic,
  sse2,
  avx2,
  avx512,
  avx512_vnni,
  avx512_bf16,
  amx,
  native
};

// The limit a value of ZUM_MAX_ISA names; native for none, and nullopt when unknown.
std::optional<IsaLimit> parse_isa_limit(const char* value);
IsaLimit isa_limit();

// Whether the processor has AVX-512's bfloat16 dot products and conversions, and the limit
// lets the library use them.
bool processor_has_bf16_dot_products();
// The same for AVX-512 VNNI's 8-bit integer dot products.
bool processor_has_int8_dot_products();
// Whether the processor multiplies bfloat16 tiles (AMX-BF16, with the bfloat16 dot products),
// the operating system grants this process the tiles' state, and the limit allows them.
bool processor_has_amx_bf16();
// The same for AMX-INT8, with VNNI's 8-bit dot products.
bool processor_has_amx_int8();

}  // namespace zum_runtime::simd
