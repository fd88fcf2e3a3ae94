// GEMM speed: zum_runtime::gemm::multiply beside OpenBLAS and BLIS, each through its own cblas,
// single-threaded, in the same run, and the core's FMA peak from a loop of independent FMAs.
// The peers are loaded with dlopen when present; without them the project's figures show alone.
// Ends with a table: GFLOPS of each, the ratio to the faster peer and to the FMA peak; then
// the bfloat16 rows beside oneDNN (bf16_rows.cpp).
// `zum-gemm-bench shapes [--seed S] [--count N]` runs shapes drawn at random instead, and sums
// the ratios up: the share at least level with the faster peer, the worst and the geometric mean.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <immintrin.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bf16_rows.hpp"
#include "gemm/gemm.hpp"
#include "gemm/internal/driver.hpp"
#include "int8_rows.hpp"
#include "peer_rows.hpp"
#include "random_shapes.hpp"
#include "reporting.hpp"

namespace {

using std::size_t;
using zum_runtime::gemm::Transpose;

// op(A) is m×k and op(B) is k×n. threads goes into Options, and packed_b rows time only zum.
struct Shape {
  size_t m, n, k;
  Transpose transpose_a = Transpose::no;
  Transpose transpose_b = Transpose::no;
  unsigned threads = 1;
  bool packed_b = false;  // zum multiplies with a PackedB made before timing
};

// Builds the benchmark and reporter key, for example "f32 1024x1024x1024 B^T" for {1024, 1024,
// 1024, no, yes} as float. sizeof(T) tells float from double, and each shape's name must be
// distinct because the reporter's map is keyed by it.
template <typename T>
std::string shape_name(const Shape& s) {
  std::string name = std::string(sizeof(T) == 4 ? "f32 " : "f64 ") + std::to_string(s.m) + "x" +
                     std::to_string(s.n) + "x" + std::to_string(s.k);
  if (s.transpose_a == Transpose::yes) name += " A^T";
  if (s.transpose_b == Transpose::yes) name += " B^T";
  if (s.packed_b) name += " packed";
  if (s.threads != 1) name.append(" ").append(std::to_string(s.threads)).append(" threads");
  return name;
}

// Aggregate initialisation; unlisted fields keep their defaults, so {1024, 1024, 1024, no, no, 2}
// runs on two threads with B unpacked.
const std::vector<Shape> float_shapes{
    {64, 64, 64},
    {128, 128, 128},
    {256, 256, 256},
    {512, 512, 512},
    {1024, 1024, 1024},
    {2048, 2048, 2048},
    {1, 1024, 1024},
    {16, 1024, 1024},
    {1024, 16, 1024},
    {256, 4096, 256},
    {100, 300, 77},
    {1024, 1024, 1024, Transpose::yes, Transpose::no},
    {1024, 1024, 1024, Transpose::no, Transpose::yes},
    {1024, 1024, 1024, Transpose::no, Transpose::no, 2},
    {2048, 2048, 2048, Transpose::no, Transpose::no, 2},
    {16, 1024, 1024, Transpose::no, Transpose::no, 1, true},
    {1, 1024, 1024, Transpose::no, Transpose::no, 1, true},
};
const std::vector<Shape> double_shapes{{256, 256, 256}, {1024, 1024, 1024}};

// Operands in 64-byte-aligned memory, filled with values in [-1, 1].
template <typename T>
struct Operands {
  // The memory comes from std::aligned_alloc, so it is released with std::free, not delete[].
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  using Memory = std::unique_ptr<T[], Free>;
  Shape shape;
  Memory a, b, c;

  static Memory filled(size_t count, unsigned seed) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up.
    // For 100×77 floats, 30,800 bytes becomes 30,848.
    Memory memory(static_cast<T*>(std::aligned_alloc(64, (count * sizeof(T) + 63) / 64 * 64)));
    std::mt19937 generator(seed);
    std::uniform_real_distribution<T> value(T(-1), T(1));
    // Seeds 1, 2 and 3 give every implementation the same A, B and C for a shape.
    for (size_t i = 0; i < count; ++i) memory[i] = value(generator);
    return memory;
  }
  // A and B hold m·k and k·n elements whatever their transposition, because transposed storage has
  // the same count.
  explicit Operands(const Shape& s)
      : shape(s), a(filled(s.m * s.k, 1)), b(filled(s.k * s.n, 2)), c(filled(s.m * s.n, 3)) {}

  // Row strides of the stored matrices.
  size_t lda() const { return shape.transpose_a == Transpose::no ? shape.k : shape.m; }
  // A transposed B is stored n×k, so its row stride is k.
  size_t ldb() const { return shape.transpose_b == Transpose::no ? shape.n : shape.k; }
};

void count_flops(benchmark::State& state, const Shape& s) {
  // Counts 2·m·n·k operations per call, scaled by iterations over time.
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * double(s.m) * double(s.n) * double(s.k) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

template <typename T>
void zum_multiply(benchmark::State& state, Shape s) {
  Operands<T> x(s);
  const zum_runtime::gemm::Options options{s.threads};
  const std::span<const T> a{x.a.get(), s.m * s.k}, b{x.b.get(), s.k * s.n};
  const std::span<T> c{x.c.get(), s.m * s.n};
  if (s.packed_b) {
    // Packing uses transpose_b and ldb, so the packed form stands for op(B). It is made once,
    // outside the timing.
    const auto packed = zum_runtime::gemm::pack_b<T>(s.transpose_b, s.k, s.n, b, x.ldb());
    for (auto _ : state) {
      // The packed overload takes only A's transposition; n, k and B come from packed.
      zum_runtime::gemm::multiply<T>(s.transpose_a, s.m, T(1), a, x.lda(), packed, T(0), c, s.n,
                                     options);
      benchmark::ClobberMemory();
    }
  } else {
    for (auto _ : state) {
      zum_runtime::gemm::multiply<T>(s.transpose_a, s.transpose_b, s.m, s.n, s.k, T(1), a, x.lda(),
                                     b, x.ldb(), T(0), c, s.n, options);
      benchmark::ClobberMemory();
    }
  }
  count_flops(state, s);
}

// The shapes around each switch between ways of running, each run every way that applies.
using zum_runtime::gemm::driver::Strategy;
// Each pair's name becomes the benchmark suffix. print_strategies walks the same vector, so its
// columns follow this order; "chosen" is added separately.
const std::vector<std::pair<Strategy, const char*>> strategies{
    {Strategy::sweep, "sweep"},       {Strategy::stored, "stored"},
    {Strategy::stored_a, "stored_a"}, {Strategy::blocked, "blocked"},
    {Strategy::columns, "columns"},   {Strategy::small, "small"},
};
// Used as the ways shapes in the default mode. Each runs under every strategy and under
// Strategy::chosen.
const std::vector<Shape> switch_shapes{
    {1, 1024, 1024},
    {2, 1024, 1024},
    {4, 1024, 1024},
    {6, 1024, 1024},
    {8, 1024, 1024},
    {16, 1024, 1024},
    {24, 1024, 1024},
    {32, 1024, 1024},
    {1024, 8, 1024},
    {1024, 16, 1024},
    {1024, 24, 1024},
    {1024, 64, 1024},
    {1024, 96, 1024},
    {64, 64, 64},
    {96, 96, 96},
    {128, 128, 128},
    // Shallow k and few columns, as shapes drawn at random often are.
    {9, 557, 7},
    {43, 425, 1},
    {26, 423, 20},
    {24, 383, 65},
    {491, 132, 1},
    {16, 8, 2},
    {32, 6, 7},
    {77, 7, 4},
    {5, 12, 696},
    {16, 10, 619},
    {127, 4, 29},
    {509, 1, 53},
    // Few columns of op(B) over k: dot products along k against a narrow panel.
    {200, 4, 8},
    {200, 4, 24},
    {200, 4, 48},
    {200, 4, 96},
    {200, 4, 192},
    {200, 3, 24},
    {200, 3, 96},
    {527, 2, 1},
    {200, 2, 2},
    {200, 2, 4},
    {200, 4, 2},
    {200, 4, 4},
    {200, 2, 8},
    {200, 2, 24},
    {200, 2, 48},
    {200, 1, 48},
    {200, 1, 96},
    // A transposed B, shallow: both packed, or op(A) where stored.
    {484, 204, 2, Transpose::no, Transpose::yes},
    {13, 178, 3, Transpose::no, Transpose::yes},
    {300, 300, 8, Transpose::no, Transpose::yes},
    {300, 300, 32, Transpose::no, Transpose::yes},
    {300, 300, 64, Transpose::no, Transpose::yes},
    {300, 300, 128, Transpose::no, Transpose::yes},
    {300, 300, 8, Transpose::yes, Transpose::yes},
    {300, 300, 32, Transpose::yes, Transpose::no},
    // Tiny calls, summed result by result or through the kernels.
    {2, 2, 1},
    {4, 4, 3},
    {12, 4, 1, Transpose::yes},
    {9, 6, 3},
    {8, 16, 4},
    {5, 9, 10},
    {3, 3, 24},
    {1, 4, 66},
    {1, 6, 40},
    {8, 21, 2, Transpose::no, Transpose::yes},
    {8, 8, 8, Transpose::yes, Transpose::yes},
    {16, 16, 2},
    {4, 32, 4},
    {1, 1, 100},
    // A few rows against many columns: swept, or both where stored.
    {4, 18, 117},
    {4, 40, 1},
    {5, 24, 1},
    {4, 98, 10},
    {3, 158, 24},
    {1, 78, 30},
    {5, 49, 38},
    {2, 106, 83},
    {4, 300, 300},
};

// Calls driver::run with a fixed strategy, so the driver does not pick one. It runs in float only.
void zum_strategy(benchmark::State& state, Shape s, Strategy strategy) {
  Operands<float> x(s);
  const zum_runtime::gemm::driver::Problem<float> problem{s.transpose_a,
                                                          s.transpose_b,
                                                          s.m,
                                                          s.n,
                                                          s.k,
                                                          1.0f,
                                                          {x.a.get(), s.m * s.k},
                                                          x.lda(),
                                                          {x.b.get(), s.k * s.n},
                                                          x.ldb(),
                                                          0.0f,
                                                          {x.c.get(), s.m * s.n},
                                                          s.n};
  // The path is taken once, before timing, as the last entry runnable_paths returns.
  const auto path = zum_runtime::gemm::kernels::runnable_paths().back();
  for (auto _ : state) {
    zum_runtime::gemm::driver::run(problem, path, strategy);
    benchmark::ClobberMemory();
  }
  count_flops(state, s);
}

// The peers' cblas entry points, as both libraries declare them (32-bit integers).
constexpr int row_major = 101, no_transpose = 111, transpose = 112;
// Arguments in CBLAS order: layout, op(A), op(B), M, N, K, alpha, A, lda, B, ldb, beta, C, ldc.
// row_major, no_transpose and transpose hold the standard CBLAS enum values.
template <typename T>
using CblasGemm = void (*)(int, int, int, int, int, int, T, const T*, int, const T*, int, T, T*,
                           int);

// One loaded library. load_peers fills the three pointers and keeps a peer only when all three are
// non-null.
struct Peer {
  const char* name;
  const char* library;
  const char* set_threads_symbol;
  CblasGemm<float> sgemm = nullptr;
  CblasGemm<double> dgemm = nullptr;
  void* set_threads = nullptr;  // openblas_set_num_threads(int), bli_thread_set_num_threads(int64)

  // The two set-thread functions take integers of different widths, so the peer's name picks the
  // function type to call through.
  void use_threads(unsigned threads) const {
    if (std::string_view(name) == "openblas") {
      reinterpret_cast<void (*)(int)>(set_threads)(int(threads));
    } else {
      reinterpret_cast<void (*)(std::int64_t)>(set_threads)(threads);
    }
  }
};

template <typename T>
CblasGemm<T> gemm_of(const Peer& peer) {
  // Picks cblas_sgemm for 4-byte T and cblas_dgemm otherwise.
  if constexpr (sizeof(T) == 4) {
    return peer.sgemm;
  } else {
    return peer.dgemm;
  }
}

template <typename T>
void peer_multiply(benchmark::State& state, Shape s, const Peer* peer) {
  Operands<T> x(s);
  const auto gemm = gemm_of<T>(*peer);
  const auto blas_transpose = [](Transpose t) {
    return t == Transpose::no ? no_transpose : transpose;
  };
  // The thread count is set before timing and put back to 1 afterwards, so the next benchmark
  // starts on one thread.
  peer->use_threads(s.threads);
  for (auto _ : state) {
    gemm(row_major, blas_transpose(s.transpose_a), blas_transpose(s.transpose_b), int(s.m),
         int(s.n), int(s.k), T(1), x.a.get(), int(x.lda()), x.b.get(), int(x.ldb()), T(0),
         x.c.get(), int(s.n));
    benchmark::ClobberMemory();
  }
  peer->use_threads(1);
  count_flops(state, s);
}

// The kernel set a peer picked for this processor, as it names it, printed above the figures. A
// peer that does not know the processor runs generic code, and its figures say nothing of the
// kernels it runs elsewhere: OpenBLAS 0.3.21 took its Prescott set on an Intel family 6 model
// 207 (1024³ at 14–28 GFLOPS, 94–109 with OPENBLAS_CORETYPE=Cooperlake, the set it takes on
// AMD Zen 4 and Zen 5).
std::string kernels_of(const Peer& peer, void* handle) {
  // Symbols are looked up by name in the peer's handle. A missing one gives "unknown", and BLIS
  // needs both of its query functions.
  if (std::string_view(peer.name) == "openblas") {
    const auto corename = reinterpret_cast<char* (*)()>(dlsym(handle, "openblas_get_corename"));
    return corename != nullptr ? corename() : "unknown";
  }
  const auto arch_id = reinterpret_cast<int (*)()>(dlsym(handle, "bli_arch_query_id"));
  const auto arch_name = reinterpret_cast<const char* (*)(int)>(dlsym(handle, "bli_arch_string"));
  return arch_id != nullptr && arch_name != nullptr ? arch_name(arch_id()) : "unknown";
}

// Each peer in its own namespace of symbols: both export the same cblas names.
std::vector<Peer> load_peers() {
  std::vector<Peer> peers;
  for (Peer peer : {Peer{"openblas", "libopenblas.so.0", "openblas_set_num_threads"},
                    Peer{"blis", "libblis.so.4", "bli_thread_set_num_threads"}}) {
    // RTLD_LOCAL keeps each library's cblas names out of the global scope, so dlsym on each handle
    // finds that library's own. RTLD_NOW resolves every symbol at load time.
    void* handle = dlopen(peer.library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // A missing library is only reported; its columns read 0.
      std::fprintf(stderr, "%s not loaded (%s): its figures are left out\n", peer.name, dlerror());
      continue;
    }
    peer.sgemm = reinterpret_cast<CblasGemm<float>>(dlsym(handle, "cblas_sgemm"));
    peer.dgemm = reinterpret_cast<CblasGemm<double>>(dlsym(handle, "cblas_dgemm"));
    peer.set_threads = dlsym(handle, peer.set_threads_symbol);
    // The handle stays open after this scope, which the function pointers need.
    if (peer.sgemm != nullptr && peer.dgemm != nullptr && peer.set_threads != nullptr) {
      // Adds the kernel name to Google Benchmark's context header.
      benchmark::AddCustomContext(std::string(peer.name) + " kernels", kernels_of(peer, handle));
      peers.push_back(peer);
    }
  }
  return peers;
}

// Sixteen independent FMAs on the widest vectors, repeated: the core's peak float rate.
constexpr int peak_rounds = 1000;
// Each accumulator depends only on its own previous value, so the 16 chains can overlap and hide
// the FMA latency.
constexpr int peak_chains = 16;

// A 512-bit FMA does 16 multiplies and 16 adds, which makes 32 operations. One iteration counts
// 1000 × 16 × 32 = 512,000 operations.
[[gnu::target("avx512f")]] void fma_peak_avx512(benchmark::State& state) {
  __m512 acc[peak_chains];
  for (int i = 0; i < peak_chains; ++i) acc[i] = _mm512_set1_ps(float(i));
  const __m512 x = _mm512_set1_ps(0.999f), y = _mm512_set1_ps(0.001f);
  for (auto _ : state) {
    for (int round = 0; round < peak_rounds; ++round) {
      // acc·0.999 + 0.001 moves each starting value 0 to 15 toward 1, so the values stay finite
      // and normal.
      for (int i = 0; i < peak_chains; ++i) acc[i] = _mm512_fmadd_ps(acc[i], x, y);
    }
  }
  // Keeps the accumulators live, so the loop is not removed.
  for (auto& a : acc) benchmark::DoNotOptimize(a);
  state.counters["GFLOPS"] = benchmark::Counter(peak_rounds * peak_chains * 32 / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// A 256-bit FMA counts 16 operations, so one iteration counts 256,000.
[[gnu::target("avx2,fma")]] void fma_peak_avx2(benchmark::State& state) {
  __m256 acc[peak_chains];
  for (int i = 0; i < peak_chains; ++i) acc[i] = _mm256_set1_ps(float(i));
  const __m256 x = _mm256_set1_ps(0.999f), y = _mm256_set1_ps(0.001f);
  for (auto _ : state) {
    for (int round = 0; round < peak_rounds; ++round) {
      for (int i = 0; i < peak_chains; ++i) acc[i] = _mm256_fmadd_ps(acc[i], x, y);
    }
  }
  for (auto& a : acc) benchmark::DoNotOptimize(a);
  state.counters["GFLOPS"] = benchmark::Counter(peak_rounds * peak_chains * 16 / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

const std::vector<std::string> implementations{"zum", "openblas", "blis"};

// The console report, then one line per shape: GFLOPS of each implementation, zum ÷ the
// faster peer, and zum ÷ the FMA peak.
class GflopsReporter : public benchmark::ConsoleReporter {
 public:
  // shapes holds the names in registration order for the main table. summarize is set only in
  // shapes mode.
  GflopsReporter(std::vector<std::string> shapes, std::vector<Shape> ways_shapes, bool summarize)
      : ConsoleReporter(zum_bench::console_options()),
        shapes_(std::move(shapes)),
        ways_shapes_(std::move(ways_shapes)),
        summarize_(summarize) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    // Keeps the normal console output, then records each run's rate under its function name.
    // GFLOPS, GOPS and GBps are tried in that order, so the float, int8 and conversion rows share
    // one map. A later run with the same name overwrites an earlier one.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("GFLOPS");
      if (rate == run.counters.end()) rate = run.counters.find("GOPS");
      if (rate == run.counters.end()) rate = run.counters.find("GBps");
      if (!zum_bench::stands_for_benchmark(run) || rate == run.counters.end()) continue;
      gflops_[run.run_name.function_name] = rate->second.value;
    }
  }

  // Prints the strategies table, the FMA peak and the main table, then the bfloat16 and int8
  // tables. A name with no result reads as 0.
  void Finalize() override {
    ConsoleReporter::Finalize();
    print_strategies();
    const double peak = find("fma peak");
    std::printf("\nFMA peak: %.1f GFLOPS\n%-22s %9s %9s %9s %12s %10s\n", peak, "shape", "zum",
                "openblas", "blis", "zum / peer", "zum / peak");
    zum_bench::RatioSummary summary;
    for (const std::string& shape : shapes_) {
      const double zum = find(shape + "/zum");
      const double openblas = find(shape + "/openblas");
      const double blis = find(shape + "/blis");
      // When no peer was loaded both rates are 0: the ratio prints as 0 and the shape stays out of
      // the summary. For example, zum 90 beside openblas 80 and blis 100 gives 0.90.
      const double best_peer = std::max(openblas, blis);
      std::printf("%-22s %9.1f %9.1f %9.1f %12.2f %10.2f\n", shape.c_str(), zum, openblas, blis,
                  best_peer > 0 ? zum / best_peer : 0.0, peak > 0 ? zum / peak : 0.0);
      if (zum > 0 && best_peer > 0) summary.add(shape, zum / best_peer);
    }
    if (summarize_) print_summary(summary);
    zum_bench::print_bf16_table([this](const std::string& name) { return find(name); });
    zum_bench::print_int8_table([this](const std::string& name) { return find(name); });
  }

 private:
  static void print_summary(const zum_bench::RatioSummary& summary) {
    // Shapes mode can leave every shape without a peer, so this is reported instead of dividing by
    // zero.
    if (summary.shapes == 0) {
      std::printf("\nshapes: no shape ran with a peer beside it\n");
      return;
    }
    std::printf(
        "\nshapes: %zu of %zu (%.0f %%) at >= 1.0x the faster peer, worst %.2fx (%s), "
        "geometric mean %.2fx\n",
        summary.at_least_level, summary.shapes, 100 * summary.share_at_least_level(), summary.worst,
        summary.worst_shape.c_str(), summary.geometric_mean());
  }

  // GFLOPS of each way of running at the shapes it ran them on; "chosen" is multiply's.
  void print_strategies() const {
    // Skipped when there are no ways shapes or the first one has no "blocked" rate, for example
    // because a filter left it out.
    if (ways_shapes_.empty() || find(shape_name<float>(ways_shapes_.front()) + "/blocked") == 0) {
      return;
    }
    std::printf("\nways of running, GFLOPS\n%-22s", "shape");
    for (const auto& [strategy, name] : strategies) std::printf(" %9s", name);
    std::printf(" %9s\n", "chosen");
    for (const Shape& shape : ways_shapes_) {
      const std::string name = shape_name<float>(shape);
      std::printf("%-22s", name.c_str());
      for (const auto& [strategy, way] : strategies) std::printf(" %9.1f", find(name + "/" + way));
      std::printf(" %9.1f\n", find(name + "/chosen"));
    }
  }

  // Returns 0 for a missing name, and every caller reads 0 as not run.
  double find(const std::string& name) const {
    const auto found = gflops_.find(name);
    return found == gflops_.end() ? 0 : found->second;
  }

  std::vector<std::string> shapes_;
  std::vector<Shape> ways_shapes_;
  bool summarize_;
  std::map<std::string, double> gflops_;
};

template <typename T>
void register_shapes(const std::vector<Shape>& shapes, const std::vector<Peer>& peers,
                     std::vector<std::string>& names) {
  // Names are appended in the order the main table prints them. Packed shapes register only the
  // zum row. More than one thread switches the timing to wall-clock time.
  for (const Shape& shape : shapes) {
    const std::string name = shape_name<T>(shape);
    names.push_back(name);
    auto* zum = benchmark::RegisterBenchmark((name + "/zum").c_str(), zum_multiply<T>, shape);
    zum_bench::time_threads(zum, shape.threads);
    if (shape.packed_b) continue;
    for (const Peer& peer : peers) {
      // The pointer aims into main's static peers vector, which outlives every run.
      zum_bench::time_threads(benchmark::RegisterBenchmark((name + "/" + peer.name).c_str(),
                                                           peer_multiply<T>, shape, &peer),
                              shape.threads);
    }
  }
}

// Drawn shapes run on one thread with B unpacked.
std::vector<Shape> drawn_shapes(std::uint64_t seed, size_t count) {
  std::vector<Shape> shapes;
  for (const zum_bench::RandomShape& s : zum_bench::random_shapes(seed, count)) {
    shapes.push_back({s.m, s.n, s.k, s.transpose_a ? Transpose::yes : Transpose::no,
                      s.transpose_b ? Transpose::yes : Transpose::no});
  }
  return shapes;
}

// __builtin_cpu_init must run before __builtin_cpu_supports. With neither AVX-512 nor AVX2 and FMA
// there is no "fma peak", and the zum / peak column reads 0.
void register_fma_peak() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) {
    benchmark::RegisterBenchmark("fma peak", fma_peak_avx512);
  } else if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    benchmark::RegisterBenchmark("fma peak", fma_peak_avx2);
  }
}

// Registers "<shape>/<way>" for every strategy plus "<shape>/chosen". The list is empty in shapes
// mode without --ways.
void register_strategies(const std::vector<Shape>& shapes) {
  for (const Shape& shape : shapes) {
    const std::string name = shape_name<float>(shape);
    for (const auto& [strategy, way] : strategies) {
      benchmark::RegisterBenchmark((name + "/" + way).c_str(), zum_strategy, shape, strategy);
    }
    benchmark::RegisterBenchmark((name + "/chosen").c_str(), zum_strategy, shape, Strategy::chosen);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  // The peers run on one thread, as the project does.
  for (const char* variable : {"OPENBLAS_NUM_THREADS", "BLIS_NUM_THREADS", "OMP_NUM_THREADS"}) {
    // Set before load_peers opens the libraries, so the variables are already in the environment
    // when they load.
    setenv(variable, "1", 1);
  }
  // Google Benchmark removes the --benchmark_* flags it recognises from argv first, so CLI11
  // parses only the rest.
  benchmark::Initialize(&argc, argv);
  CLI::App app{
      "GEMM speed beside OpenBLAS and BLIS (Google Benchmark's --benchmark_* flags apply)"};
  CLI::App* shapes_mode = app.add_subcommand("shapes", "float shapes drawn at random, summed up");
  std::uint64_t seed = 1;
  size_t count = 60;
  shapes_mode->add_option("--seed", seed, "the draw's seed")->capture_default_str();
  shapes_mode->add_option("--count", count, "how many shapes")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000));
  bool ways = false;
  shapes_mode->add_flag("--ways", ways, "also run every way of running on each shape");
  // Returns from main on a parse error or --help.
  CLI11_PARSE(app, argc, argv);

  // Static, so the Peer addresses passed to registered benchmarks stay valid for the whole run.
  static const std::vector<Peer> peers = load_peers();
  std::vector<std::string> names;
  std::vector<Shape> ways_shapes;
  // Shapes mode registers only the drawn float shapes. The bfloat16 and int8 tables then find no
  // zum rate and print nothing.
  if (shapes_mode->parsed()) {
    const std::vector<Shape> drawn = drawn_shapes(seed, count);
    register_shapes<float>(drawn, peers, names);
    if (ways) ways_shapes = drawn;
  } else {
    register_shapes<float>(float_shapes, peers, names);
    register_shapes<double>(double_shapes, peers, names);
    ways_shapes = switch_shapes;
    zum_bench::register_bf16_rows();
    zum_bench::register_int8_rows();
  }
  register_strategies(ways_shapes);
  register_fma_peak();
  // The third argument turns on the summary in shapes mode.
  GflopsReporter reporter(names, ways_shapes, shapes_mode->parsed());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
