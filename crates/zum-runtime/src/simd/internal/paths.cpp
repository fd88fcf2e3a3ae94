/*
 * Decides which instruction sets the kernels may use by combining a cap from ZUM_MAX_ISA with the
 * processor's own feature bits. The cap is read and parsed on first use and kept; each path check
 * then tests the cap first and the cpu-supports builtins second. The dot-product and AMX queries
 * add cpuid leaf 7 and a Linux request for the tile state. Most answers are held in function-local
 * statics, so the environment, cpuid and the syscall are consulted once per process. Off x86-64
 * every query answers generic, other or false.
 */
#include "simd/internal/paths.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <vector>

namespace zum_runtime::simd {
namespace {

using enum SimdPath;

// Listed in IsaLimit's order: parse_isa_limit turns a name's index into its enumerator, so the two
// orders must stay equal.
constexpr std::array<std::string_view, 8> isa_limit_names{
    "generic", "sse2", "avx2", "avx512", "avx512_vnni", "avx512_bf16", "amx", "native"};

// Each path's own level of the limit: the four paths are its first four levels, in order.
constexpr IsaLimit limit_of(SimdPath path) {
  return static_cast<IsaLimit>(path);
}

IsaLimit read_isa_limit() {
  const char* value = std::getenv("ZUM_MAX_ISA");
  const std::optional<IsaLimit> limit = parse_isa_limit(value);
  // An unset variable parses as native, so only a set but unknown value reaches the message.
  if (limit) return *limit;
  std::fprintf(stderr,
               "zum_runtime: ZUM_MAX_ISA=%s is none of generic, sse2, avx2, avx512, avx512_vnni, "
               "avx512_bf16, amx and native; it is ignored\n",
               value);
  return IsaLimit::native;
}

bool processor_runs(SimdPath path) {
  // The cap is tested before any feature query: ZUM_MAX_ISA=avx2 leaves avx512 out even on a
  // processor that has it.
  if (limit_of(path) > isa_limit()) return false;
#if ZUM_X86_64
  // Fills the feature data that __builtin_cpu_supports reads, so the answer holds even when called
  // before static initialisation has run.
  __builtin_cpu_init();
  switch (path) {
    case generic:
    case sse2:
      return true;
    case avx2:
      return __builtin_cpu_supports("avx2");
    case avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  }
  // Reached only for a value outside the four enumerators.
  return false;
#else
  return path == generic;
#endif
}

}  // namespace

std::optional<IsaLimit> parse_isa_limit(const char* value) {
  if (value == nullptr) return IsaLimit::native;
  const auto found = std::ranges::find(isa_limit_names, std::string_view(value));
  if (found == isa_limit_names.end()) return std::nullopt;
  return static_cast<IsaLimit>(found - isa_limit_names.begin());
}

IsaLimit isa_limit() {
  // Initialised once and thread-safely; a later change to the environment is not seen.
  static const IsaLimit limit = read_isa_limit();
  return limit;
}

bool processor_has_bf16_dot_products() {
#if ZUM_X86_64
  // By the enum's order avx512_bf16 lies above avx512_vnni: ZUM_MAX_ISA=avx512_vnni allows the
  // 8-bit dot products below but not these.
  static const bool has = isa_limit() >= IsaLimit::avx512_bf16 && processor_runs(avx512) &&
                          __builtin_cpu_supports("avx512bf16");
  return has;
#else
  return false;
#endif
}

bool processor_has_int8_dot_products() {
#if ZUM_X86_64
  static const bool has = isa_limit() >= IsaLimit::avx512_vnni && processor_runs(avx512) &&
                          __builtin_cpu_supports("avx512vnni");
  return has;
#else
  return false;
#endif
}

#if ZUM_X86_64
namespace {

// Linux hands out the tile registers' state (XTILEDATA, feature 18) only to a process that
// asks for it: the first tile load of one that did not is killed with SIGILL.
bool tile_state_granted() {
  constexpr long request_permission = 0x1023;  // ARCH_REQ_XCOMP_PERM
  constexpr long tile_data = 18;               // XFEATURE_XTILEDATA
  return syscall(SYS_arch_prctl, request_permission, tile_data) == 0;
}

// AMX's tiles and their `bits` (cpuid leaf 7's edx: 22 bfloat16, 25 8-bit), the limit allowing.
bool processor_has_amx(unsigned bits) {
  if (isa_limit() < IsaLimit::amx || !processor_runs(avx512)) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned tiles = 1u << 24;
  // Masking with the union and comparing to it fails when either the tile bit or the type bit is
  // clear.
  if ((edx & (tiles | bits)) != (tiles | bits)) return false;
  // Shared by the bfloat16 and 8-bit callers, so the permission is requested at most once per
  // process.
  static const bool granted = tile_state_granted();
  return granted;
}

}  // namespace
#endif

bool processor_has_amx_bf16() {
#if ZUM_X86_64
  static const bool has = processor_has_bf16_dot_products() && processor_has_amx(1u << 22);
  return has;
#else
  return false;
#endif
}

bool processor_has_amx_int8() {
#if ZUM_X86_64
  static const bool has = processor_has_int8_dot_products() && processor_has_amx(1u << 25);
  return has;
#else
  return false;
#endif
}

std::string_view simd_path_name(SimdPath path) {
  constexpr std::array<std::string_view, 4> names{"generic", "sse2", "avx2", "avx512"};
  // at() throws std::out_of_range for a value past the four paths.
  return names.at(static_cast<std::size_t>(path));
}

std::span<const SimdPath> runnable_simd_paths() {
  static const std::vector<SimdPath> paths = [] {
    std::vector<SimdPath> runnable;
    // copy_if keeps compiled_paths' order in the result.
    std::ranges::copy_if(compiled_paths, std::back_inserter(runnable), processor_runs);
    return runnable;
  }();
  return paths;
}

CoreKind processor_core_kind() {
#if ZUM_X86_64
  static const CoreKind kind = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return CoreKind::other;
    // "AuthenticAMD" and "GenuineIntel", as cpuid spells them across ebx, edx and ecx.
    const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;
    const bool intel = ebx == 0x756e6547 && edx == 0x49656e69 && ecx == 0x6c65746e;
    __builtin_cpu_init();
    // Both measured kinds need AVX-512F; without it, or without leaf 1, the kind is other.
    if (!__builtin_cpu_supports("avx512f") || __get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
      return CoreKind::other;
    }
    const unsigned base_family = (eax >> 8) & 0xfu;
    // The extended family is added only when the base is 15: base 15 with extended 10 gives 25,
    // 0x19.
    const unsigned family = base_family == 0xfu ? base_family + ((eax >> 20) & 0xffu) : base_family;
    if (amd && family == 0x19) return CoreKind::amd_halved_512_bit;
    return intel ? CoreKind::intel_avx512 : CoreKind::other;
  }();
  return kind;
#else
  return CoreKind::other;
#endif
}

bool processor_has_fma() {
#if ZUM_X86_64
  __builtin_cpu_init();
  // Not cached like the other queries: each call asks again.
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace zum_runtime::simd
