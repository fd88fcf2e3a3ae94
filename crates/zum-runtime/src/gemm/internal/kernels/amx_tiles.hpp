#pragma once

// The tile configuration every AMX kernel runs with, included by their units.
#include <immintrin.h>

#include <array>
#include <cstdint>

#include "simd/internal/target_regions.hpp"

ZUM_TARGET_REGION_BEGIN("amx-tile")
namespace zum_runtime::gemm::kernels::amx_tiles {
namespace {

// Palette 1, the eight tiles 16 rows of 64 bytes each: C's four (0-3), A's two (4, 5) and B's
// two (6, 7).
struct alignas(64) TileConfig {
  std::uint8_t palette = 1;
  std::uint8_t start_row = 0;
  std::array<std::uint8_t, 14> reserved{};
  std::array<std::uint16_t, 16> row_bytes{};
  std::array<std::uint8_t, 16> rows{};
};
static_assert(sizeof(TileConfig) == 64);

inline void configure() {
  TileConfig config;
  for (std::size_t tile = 0; tile < 8; ++tile) {
    config.row_bytes[tile] = 64;
    config.rows[tile] = 16;
  }
  // g++ 12's _tile_loadconfig tells the compiler it reads 8 bytes of the configuration, which
  // let it drop the stores of the rest: the barrier keeps them.
  asm volatile("" : : "r"(&config) : "memory");
  _tile_loadconfig(&config);
}

// Whether `extent` rows or columns fill one or two whole tiles of 16, which load and store C
// themselves.
inline bool fills_tiles(std::size_t extent) {
  return extent == 16 || extent == 2 * 16;
}

// C's rows, fetched while the tiles multiply, so that adding to them does not wait on memory.
template <typename T>
inline void prefetch_rows(const T* c, std::size_t row_stride, std::size_t rows,
                          std::size_t columns) {
  for (std::size_t i = 0; i < rows; ++i) {
    _mm_prefetch(reinterpret_cast<const char*>(c + i * row_stride), _MM_HINT_T0);
    if (columns > 16)
      _mm_prefetch(reinterpret_cast<const char*>(c + i * row_stride + 16), _MM_HINT_T0);
  }
}

inline void release() {
  _tile_release();
}

}  // namespace
}  // namespace zum_runtime::gemm::kernels::amx_tiles
ZUM_TARGET_REGION_END
