/*
 * Registers and reports the bfloat16 GEMM rows and three conversion timings. register_bf16_rows
 * hands multiply to register_peer_rows, which registers it once per shape and way, and it adds one
 * convert benchmark per Conversion. Each benchmark sets a GFLOPS or GBps rate counter.
 * print_bf16_table later reads those rates back through a lookup by name that the reporter
 * supplies, so the names built here must match the names it asks for.
 */
#include "bf16_rows.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "base/bfloat16.hpp"
#include "gemm/gemm.hpp"
#include "gemm/internal/bf16_driver.hpp"
#include "onednn_peer.hpp"
#include "peer_rows.hpp"

namespace zum_bench {
namespace {

using std::size_t;
using zum_runtime::bfloat16;
using zum_runtime::gemm::Transpose;

using Shape = PeerShape;

// Prefixes "bf16". print_bf16_table uses it to probe whether the first shape's zum row ran.
std::string name_of(const Shape& s) {
  return peer_row_name("bf16", s);
}

// A fixed seed gives every way and every run the same operands, uniform in [-1, 1).
AlignedVector<float> random_floats(size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  AlignedVector<float> values(count);
  for (float& x : values) x = value(generator);
  return values;
}

// narrow is sized to match values, so to_bfloat16 fills every element.
AlignedVector<bfloat16> rounded(const AlignedVector<float>& values) {
  AlignedVector<bfloat16> narrow(values.size());
  zum_runtime::to_bfloat16(values, narrow);
  return narrow;
}

// Counts 2·m·n·k operations per call, one multiply and one add per term. kIsIterationInvariantRate
// scales that by the iteration count and divides by the time, so 256³ counts about 0.0336 GFLOP
// per iteration.
void count_flops(benchmark::State& state, const Shape& s) {
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * double(s.m) * double(s.n) * double(s.k) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

using Way = PeerWay;

// Seeds 1 and 2 keep A and B different. The float_multiply way reads the unrounded a_wide and
// b_wide, and the other zum ways read their bfloat16 roundings. Every way computes C = A·B with
// alpha 1 and beta 0 into row-major m×n C with stride n, so C's prior contents do not matter.
void multiply(benchmark::State& state, Shape s, Way way) {
  const AlignedVector<float> a_wide = random_floats(s.m * s.k, 1),
                             b_wide = random_floats(s.k * s.n, 2);
  const AlignedVector<bfloat16> a = rounded(a_wide), b = rounded(b_wide);
  AlignedVector<float> c(s.m * s.n);
  const zum_runtime::gemm::Options options{s.threads};
  const std::span<const bfloat16> a_span(a), b_span(b);
  if (way == Way::onednn || way == Way::onednn_reordered) {
    // The oneDNN matmul is built once, before timing, over the same three buffers. The label
    // records the implementation oneDNN reports.
    auto matmul = make_onednn_matmul(s.m, s.n, s.k, a.data(), b.data(), c.data(),
                                     way == Way::onednn_reordered);
    state.SetLabel(matmul->implementation());
    for (auto _ : state) matmul->run();
  } else if (way == Way::packed) {
    // B is packed once outside the loop, so the timing covers only the multiply from the packed
    // form.
    const auto packed = zum_runtime::gemm::pack_b(Transpose::no, s.k, s.n, b_span, s.n);
    for (auto _ : state) {
      zum_runtime::gemm::multiply(Transpose::no, s.m, 1.0f, a_span, s.k, packed, 0.0f,
                                  std::span<float>(c), s.n, options);
      // Makes the writes to c count as observable, so the timed call is not dropped.
      benchmark::ClobberMemory();
    }
  } else if (way == Way::float_multiply) {
    for (auto _ : state) {
      zum_runtime::gemm::multiply<float>(Transpose::no, Transpose::no, s.m, s.n, s.k, 1.0f, a_wide,
                                         s.k, b_wide, s.n, 0.0f, c, s.n, options);
      benchmark::ClobberMemory();
    }
  } else {
    for (auto _ : state) {
      zum_runtime::gemm::multiply(Transpose::no, Transpose::no, s.m, s.n, s.k, 1.0f, a_span, s.k,
                                  b_span, s.n, 0.0f, std::span<float>(c), s.n, options);
      benchmark::ClobberMemory();
    }
  }
  // The label is read after the calls have run and names the bfloat16 path that chosen_bf16_path
  // reports.
  if (way != Way::onednn && way != Way::onednn_reordered) {
    state.SetLabel(std::string(
        zum_runtime::bf16::bf16_path_name(zum_runtime::gemm::driver::chosen_bf16_path())));
  }
  count_flops(state, s);
}

// 1 << 20 = 1,048,576 elements, the "1M" in the benchmark names.
constexpr size_t converted = size_t{1} << 20;

// Enumerator order must match conversion_names, which is indexed by the enum's integer value.
enum class Conversion { to_bfloat16, to_float, memcpy_floats };

// GB/s of the float bytes a conversion reads or writes, as memcpy of those bytes.
void convert(benchmark::State& state, Conversion conversion) {
  const AlignedVector<float> floats = random_floats(converted, 4);
  AlignedVector<float> wide(converted);
  // narrow starts out holding rounded values, so to_float reads defined data even on its first
  // iteration.
  AlignedVector<bfloat16> narrow = rounded(floats);
  for (auto _ : state) {
    if (conversion == Conversion::to_bfloat16) {
      zum_runtime::to_bfloat16(floats, narrow);
    } else if (conversion == Conversion::to_float) {
      zum_runtime::to_float(narrow, wide);
    } else {
      std::memcpy(wide.data(), floats.data(), converted * sizeof(float));
    }
    benchmark::ClobberMemory();
  }
  // Counts 1,048,576 × 4 = 4,194,304 bytes, about 0.0042 GB, per iteration.
  state.counters["GBps"] = benchmark::Counter(double(converted * sizeof(float)) / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// Indexed by static_cast<int>(Conversion), so the order follows the enum.
const char* const conversion_names[] = {"to_bfloat16", "to_float", "memcpy"};

}  // namespace

void register_bf16_rows() {
  // A non-null matmul built for 1×1×1 with null buffers is taken as oneDNN being present.
  register_peer_rows(
      "bf16", make_onednn_matmul(1, 1, 1, nullptr, nullptr, nullptr, false) != nullptr, multiply);
  for (const Conversion conversion :
       {Conversion::to_bfloat16, Conversion::to_float, Conversion::memcpy_floats}) {
    const std::string name =
        std::string("convert 1M/") + conversion_names[static_cast<int>(conversion)];
    benchmark::RegisterBenchmark(name.c_str(), convert, conversion);
  }
}

void print_bf16_table(const std::function<double(const std::string&)>& rate) {
  // A missing rate reads as 0, so when the first zum row did not run the whole table is skipped.
  if (rate(name_of(peer_shapes.front()) + "/zum") == 0) return;
  print_peer_table("bf16", "bf16, GFLOPS", rate);
  // Returns 0 instead of dividing when memcpy has no rate.
  const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
  const double memcpy_rate = rate("convert 1M/memcpy");
  std::printf("\nconversions of 1M elements, GB/s of float bytes: memcpy %.1f\n", memcpy_rate);
  for (const char* conversion : {"to_bfloat16", "to_float"}) {
    const double figure = rate(std::string("convert 1M/") + conversion);
    std::printf("%-12s %8.1f GB/s  %.2fx memcpy\n", conversion, figure, ratio(figure, memcpy_rate));
  }
}

}  // namespace zum_bench
