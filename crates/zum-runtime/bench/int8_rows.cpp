/*
 * Registers and reports the int8 rows: u8 A times s8 B into s32 C. Each shape is timed through
 * zum's one-shot and packed multiply, zum's float multiply on integer-valued floats, and, where
 * available, oneDNN. multiply sends each way to one of three runners, then sets the GOPS counter
 * that print_int8_table reads back by name. register_int8_rows hands multiply to
 * register_peer_rows.
 */
#include "int8_rows.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <vector>

#include "gemm/gemm.hpp"
#include "gemm/internal/int8_driver.hpp"
#include "onednn_peer.hpp"
#include "peer_rows.hpp"

namespace zum_bench {
namespace {

using std::size_t;
using zum_runtime::gemm::Accumulate;
using zum_runtime::gemm::Transpose;

using Shape = PeerShape;

std::string name_of(const Shape& s) {
  return peer_row_name("int8", s);
}

template <typename T>
AlignedVector<T> random_values(size_t count, int low, int high, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> value(low, high);
  AlignedVector<T> values(count);
  for (T& x : values) x = static_cast<T>(value(generator));
  return values;
}

using Way = PeerWay;

void run_onednn(benchmark::State& state, const Shape& s, bool reordered) {
  // A takes the full u8 range and B the full s8 range, with seeds 1 and 2.
  const auto a = random_values<std::uint8_t>(s.m * s.k, 0, 255, 1);
  const auto b = random_values<std::int8_t>(s.k * s.n, -128, 127, 2);
  AlignedVector<std::int32_t> c(s.m * s.n);
  // The matmul is built once, before timing, over these buffers. The label records the
  // implementation oneDNN reports.
  auto matmul = make_onednn_int8_matmul(s.m, s.n, s.k, a.data(), b.data(), c.data(), reordered);
  state.SetLabel(matmul->implementation());
  for (auto _ : state) matmul->run();
}

void run_float(benchmark::State& state, const Shape& s) {
  // Whole numbers from -100 to 100 as floats, in the same m·k and k·n sizes.
  const auto a = random_values<float>(s.m * s.k, -100, 100, 1);
  const auto b = random_values<float>(s.k * s.n, -100, 100, 2);
  AlignedVector<float> c(s.m * s.n);
  for (auto _ : state) {
    zum_runtime::gemm::multiply<float>(Transpose::no, Transpose::no, s.m, s.n, s.k, 1.0f, a, s.k, b,
                                       s.n, 0.0f, c, s.n, {s.threads});
    benchmark::ClobberMemory();
  }
}

// Zero points of 0: the form oneDNN is measured in.
void run_zum(benchmark::State& state, const Shape& s, bool packed_b) {
  const auto a = random_values<std::uint8_t>(s.m * s.k, 0, 255, 1);
  const auto b = random_values<std::int8_t>(s.k * s.n, -128, 127, 2);
  AlignedVector<std::int32_t> c(s.m * s.n);
  const std::span<const std::uint8_t> a_span(a);
  const std::span<const std::int8_t> b_span(b);
  const std::span<std::int32_t> c_span(c);
  const zum_runtime::gemm::Options options{s.threads};
  if (packed_b) {
    // B is packed once before timing, with zero point 0.
    const auto packed = zum_runtime::gemm::pack_b(Transpose::no, s.k, s.n, b_span, s.n, 0);
    for (auto _ : state) {
      // Accumulate::no overwrites C instead of adding to it.
      zum_runtime::gemm::multiply(Transpose::no, s.m, a_span, s.k, 0, packed, Accumulate::no,
                                  c_span, s.n, options);
      benchmark::ClobberMemory();
    }
  } else {
    for (auto _ : state) {
      zum_runtime::gemm::multiply(Transpose::no, Transpose::no, s.m, s.n, s.k, a_span, s.k, 0,
                                  b_span, s.n, 0, Accumulate::no, c_span, s.n, options);
      benchmark::ClobberMemory();
    }
  }
  namespace driver = zum_runtime::gemm::driver;
  // Read after the calls have run; names the int8 path the driver reports.
  state.SetLabel(std::string(driver::int8_path_name(driver::chosen_int8_path())));
}

void multiply(benchmark::State& state, Shape s, Way way) {
  if (way == Way::onednn || way == Way::onednn_reordered) {
    run_onednn(state, s, way == Way::onednn_reordered);
  } else if (way == Way::float_multiply) {
    run_float(state, s);
  } else {
    run_zum(state, s, way == Way::packed);
  }
  // Counts 2·m·n·k integer operations per call, so 1024³ counts about 2.15 GOP per iteration.
  state.counters["GOPS"] = benchmark::Counter(2.0 * double(s.m) * double(s.n) * double(s.k) / 1e9,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

void register_int8_rows() {
  // A non-null matmul built for 1×1×1 with null buffers is taken as oneDNN being present.
  register_peer_rows("int8",
                     make_onednn_int8_matmul(1, 1, 1, nullptr, nullptr, nullptr, false) != nullptr,
                     multiply);
}

void print_int8_table(const std::function<double(const std::string&)>& rate) {
  // A missing first zum row reads as 0 and suppresses the table.
  if (rate(name_of(peer_shapes.front()) + "/zum") == 0) return;
  print_peer_table("int8", "int8 (u8 x s8 -> s32), GOPS", rate);
}

}  // namespace zum_bench
