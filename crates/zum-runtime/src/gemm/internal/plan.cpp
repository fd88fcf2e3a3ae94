#include "gemm/internal/plan.hpp"

#include <unistd.h>

#include <string_view>

#include "gemm/internal/block_packing.hpp"
#include "gemm/internal/threads.hpp"
#include "gemm/internal/ways.hpp"

namespace zum_runtime::gemm::driver {

size_t l2_cache_bytes() {
  static const size_t bytes = [] {
    const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return reported > 0 ? static_cast<size_t>(reported) : size_t{1} << 20;
  }();
  return bytes;
}

template <typename T>
Blocking block_sizes() {
  static const Blocking sizes{blocking<T>.kc, blocking<T>.mc,
                              block_columns_for<T>(l2_cache_bytes())};
  return sizes;
}

// op(B)'s bytes, and whether all of them fit in half the running core's L2.
template <typename T>
size_t b_bytes(const Problem<T>& p) {
  return p.k * p.n * sizeof(T);
}
template <typename T>
bool b_fits_half_l2(const Problem<T>& p) {
  return b_bytes(p) <= l2_cache_bytes() / 2;
}

template <typename T>
bool fetches_b_ahead(const Problem<T>& p) {
  constexpr size_t far_row_bytes = 2048;
  return p.transpose_b == Transpose::no && p.b_row_stride * sizeof(T) >= far_row_bytes &&
         !b_fits_half_l2(p);
}

// Whether both operands read where stored beat packing for more rows than stored_rows_limit:
// an op(B) small enough to stay in L2 while op(A)'s passes read it again, in whole wide panels.
template <typename T>
bool stored_beats_packing(const Problem<T>& p, const PathKernels<T>& kernels) {
  const size_t many_rows_limit = core_switches(kernels).stored_many_rows_b_bytes;
  const bool few_passes = p.m <= stored_any_b_rows_limit || many_rows_limit == 0;
  return p.n >= kernels.wide.nr && b_fits_half_l2(p) &&
         (few_passes || b_bytes(p) <= many_rows_limit);
}

// Whether A's stored rows lie a multiple of 4 KiB apart, so that the many a pass reads fall in
// the same few sets of L1 and evict one another there (1024 × 200 × 1024: 3.69 ms where stored,
// 3.27 packed; 1024 × 200 × 1020: 3.12 and 3.33).
template <typename T>
bool a_rows_share_l1_sets(const Problem<T>& p) {
  constexpr size_t l1_set_period = 4096;
  return p.a_row_stride * sizeof(T) % l1_set_period == 0;
}

// Whether op(A) where stored beats packing it into blocks, by the running core's switch points.
template <typename T>
bool stored_a_beats_blocks(const Problem<T>& p, const PathKernels<T>& kernels) {
  const CoreSwitches& switches = core_switches(kernels);
  const DepthRange depths = p.transpose_a == Transpose::no ? switches.stored_a_depths
                                                           : switches.stored_a_transposed_depths;
  return depths.holds(p.k) && b_fits_half_l2(p) && !a_rows_share_l1_sets(p);
}

// Whether up to swept_small_b_rows_limit rows read both where stored rather than sweeping B, by
// the running core's switch points.
template <typename T>
bool few_rows_stored(const Problem<T>& p, const PathKernels<T>& kernels) {
  const CoreSwitches& switches = core_switches(kernels);
  const bool small_b = b_bytes(p) <= switches.few_rows_stored_b_bytes &&
                       (p.m > 1 || p.n <= switches.one_row_stored_columns);
  // Float only: a double's sweep keeps the lead (2 × 200 × 1000: 21 µs swept, 30 stored).
  const bool few_columns_a_row =
      sizeof(T) == sizeof(float) && p.n <= p.m * switches.few_rows_stored_row_columns;
  const size_t depth = p.m > 1 && switches.rows_stored_depth != 0 ? switches.rows_stored_depth
                                                                  : switches.few_rows_stored_depth;
  const bool deep_enough = p.transpose_a == Transpose::no
                               ? p.k >= depth
                               : switches.few_rows_stored_transposed_a_depth != 0 &&
                                     p.k >= switches.few_rows_stored_transposed_a_depth;
  return deep_enough && (small_b || few_columns_a_row);
}

// Whether a few rows sweep a B of a few steps of k, by the running core's switch points.
template <typename T>
bool shallow_swept(const Problem<T>& p, const PathKernels<T>& kernels) {
  const CoreSwitches& switches = core_switches(kernels);
  return p.k <= shallow_sweep_depth && p.m <= switches.shallow_swept_rows[p.k] &&
         p.n >= switches.shallow_swept_columns_least;
}

// Few results against an untransposed B, each row's in 16-byte vectors and the columns past
// the last whole one alone, a few of them, and short chains of additions.
template <typename T>
bool few_vector_results(const Problem<T>& p) {
  const size_t steps_per_row = p.n / small_lanes<T> + p.n % small_lanes<T>;
  return p.transpose_b == Transpose::no && p.m <= small_results && p.n <= small_results &&
         p.m * p.n <= small_results && p.k <= small_depth &&
         p.m * steps_per_row * p.k <= small_vector_multiply_adds;
}

// Whether n ≤ few_columns_limit columns of op(B) run faster in the few-columns tiles than in a
// narrow panel: down a transposed A's rows from the running core's least rows, along k once k is
// deep enough.
template <typename T>
bool few_columns_pay(const Problem<T>& p, size_t n, const PathKernels<T>& kernels) {
  if (p.transpose_a == Transpose::yes) {
    return p.m >= core_switches(kernels).few_columns_transposed_a_rows_least;
  }
  return p.k >= dot_products_from(n, kernels);
}

// The running core's own rows and columns of dot products against a transposed B, past the rule
// for every core.
template <typename T>
bool more_transposed_b_dots(const Problem<T>& p, const PathKernels<T>& kernels) {
  const CoreSwitches& switches = core_switches(kernels);
  return (p.m <= switches.deep_transposed_b_dot_rows && p.k >= deep_transposed_b_dot_depth) ||
         (p.n <= switches.few_transposed_b_dot_columns && p.k >= few_transposed_b_dot_depth);
}

// Dot products against a few more columns than few_columns_limit, by the running core's switch
// points: from more rows down a transposed A's rows.
template <typename T>
bool more_dots(const Problem<T>& p, const PathKernels<T>& kernels) {
  const bool down_rows = p.transpose_a == Transpose::yes;
  const CoreSwitches& switches = core_switches(kernels);
  size_t rows_least = more_dot_columns_rows_least;
  size_t depth = more_dot_columns_depth;
  if (down_rows) {
    const size_t per_column = switches.transposed_a_dot_depth_per_column;
    depth = per_column != 0 ? per_column * p.n : more_dot_columns_transposed_a_depth;
    rows_least = switches.transposed_a_dot_rows_least != 0
                     ? switches.transposed_a_dot_rows_least
                     : more_dot_columns_transposed_a_rows_least;
  }
  return p.n <= switches.more_dot_columns && p.m >= rows_least && p.k >= depth;
}

const CoreSwitches& line_of(simd::CoreKind core) {
  for (const CoreSwitches& line : core_switches_table) {
    if (line.core == core) return line;
  }
  return core_switches_table[0];
}

// Whether a small call may be summed result by result on the running core.
template <typename T>
bool summed_fits(const Problem<T>& p, const PathKernels<T>& kernels) {
  // Within every core's limits, the tiniest calls skip the look-up (1 × 1 × 1: 2 ns of 21).
  if (p.m <= small_rows_any_core && p.n <= small_columns_any_core) return true;
  const CoreSwitches& switches = core_switches(kernels);
  return (switches.small_rows_most == 0 || p.m <= switches.small_rows_most) &&
         (switches.small_columns_most == 0 || p.n <= switches.small_columns_most);
}

// Whether a small call runs as dot products on the running core: of op(B)'s contiguous columns
// (a transposed B's stored rows for one row or few columns, or one column of rows one element
// apart), or one row's down an untransposed B's rows. Its sizes are bounded by a small call's,
// so their product cannot wrap.
template <typename T>
bool small_dots(const Problem<T>& p, const PathKernels<T>& kernels) {
  const CoreSwitches& switches = core_switches(kernels);
  const bool transposed_b = p.transpose_b == Transpose::yes;
  const bool one_column = p.n == 1 && p.b_row_stride == 1;
  const bool contiguous = one_column || (transposed_b && (p.m == 1 || p.n <= dot_columns_limit));
  size_t least = 0;
  if (contiguous) {
    least = switches.small_contiguous_dots_multiply_adds;
  } else if (p.m == 1) {  // an untransposed B: one row of a transposed one is contiguous
    if (p.n > kernels::max_few_columns && switches.small_one_row_dots_depth != 0) {
      return p.k >= switches.small_one_row_dots_depth;
    }
    // Columns that fill a summed vector or more stay summed: copied into dot products first,
    // they lost at every depth a small call has (1 × 4 × 16: 86 ns, 63 summed).
    if (p.n >= small_lanes<T>) return false;
    least = switches.small_one_row_dots_multiply_adds;
  }
  return least != 0 && p.m * p.n * p.k >= least;
}

// Whether one row runs as dot products against an untransposed B on the running core.
template <typename T>
bool one_row_dots(const Problem<T>& p, const PathKernels<T>& kernels) {
  const CoreSwitches& switches = core_switches(kernels);
  // Columns of one narrow panel run it where stored: down them, a lone vector's chain of k
  // multiply-adds waits on each (1 × 11 × 123: 120 ns stored, 176 so).
  return p.n > kernels.narrow.nr && p.n <= switches.one_row_dot_columns &&
         switches.one_row_dot_depths.holds(p.k);
}

// Whether op(A)'s rows may sweep B: only up to the running core's limit.
template <typename T>
bool sweeps_rows_of_a(const Problem<T>& p, const PathKernels<T>& kernels) {
  const size_t limit = core_switches(kernels).swept_rows_most;
  return limit == 0 || p.m <= limit;
}

// Measured switch points (zum-gemm-bench's table of ways of running, float, one core). Few rows
// against an untransposed B read both where stored, in narrow panels when n fits one (so that
// a packed B, packed in such panels, gives the same bits), the last panel loaded masked: 5 ×
// 12 × 696 ran at 51 GFLOPS so, at 17 with B packed. Only a few rows against many columns
// sweep B instead. One row against a transposed B is a row of dot products of B's stored rows.
template <typename T>
Plan chosen_plan(const Problem<T>& p, const PathKernels<T>& kernels) {
  const bool b_untransposed = p.transpose_b == Transpose::no;
  const bool narrow = p.n <= kernels.narrow.nr;
  // Each size bounded first, so that their product cannot wrap.
  const bool few_multiply_adds = p.m <= small_multiply_adds && p.n <= small_multiply_adds &&
                                 p.k <= small_multiply_adds &&
                                 p.m * p.n * p.k <= small_multiply_adds;
  // From 8 rows, even a small call of few columns runs faster in the few-columns tiles against
  // a transposed B, whose columns are its stored rows, or where a small call would sum some of
  // its columns one result at a time (8 × 4 × 2 A^T B^T: 41 ns, 49 summed; 19 × 3 × 1 A^T: 45,
  // 66 summed; 5 × 3 × 2 B^T: 39, 26 summed; 8 × 4 × 1: 33, 22 summed in vectors).
  const bool summed_alone =
      few_multiply_adds && p.n % small_lanes<T> != 0 && summed_fits(p, kernels);
  const bool few_columns_of_few_rows = p.n <= few_columns_limit &&
                                       p.m >= few_columns_small_rows_least &&
                                       p.m <= few_columns_transposed_b_rows_limit;
  if (few_columns_of_few_rows && (!b_untransposed || summed_alone)) {
    return {Strategy::columns, narrow};
  }
  if ((few_multiply_adds || few_vector_results(p)) && summed_fits(p, kernels)) {
    if (small_dots(p, kernels)) return {Strategy::columns, narrow};
    return {Strategy::small, false};
  }
  if (p.m == 1 && b_untransposed && one_row_dots(p, kernels)) return {Strategy::columns, narrow};
  const bool rank_one = b_untransposed && p.k == 1;
  if (rank_one && p.transpose_a == Transpose::no && core_switches(kernels).small_rows_most != 0) {
    return {Strategy::stored, narrow};
  }
  // Few columns run as dot products along k once k is deep enough, always down the rows of a
  // transposed A, and against a transposed B, whose columns are its stored rows, for few rows.
  const bool dot_products =
      p.n <= few_columns_limit && (few_columns_pay(p, p.n, kernels) ||
                                   (!b_untransposed && p.m <= few_columns_transposed_b_rows_limit));
  const bool transposed_b_dot_products =
      !b_untransposed && p.transpose_a == Transpose::no &&
      ((p.m <= transposed_b_dot_rows_limit &&
        p.k >= (p.m <= 2 ? transposed_b_dot_depth_two_rows : transposed_b_dot_depth)) ||
       more_transposed_b_dots(p, kernels));
  if (dot_products || transposed_b_dot_products || more_dots(p, kernels) ||
      (p.m == 1 && !b_untransposed)) {
    return {Strategy::columns, narrow};
  }
  // One step of k against op(B)'s one stored row is a rank-one update, which the stored tiles
  // write a row of C at a time (148 × 21 × 1: 509 ns with B packed, 300 so; OpenBLAS 280).
  if (rank_one) return {Strategy::stored, narrow};
  const bool b_past_l2 = !b_fits_half_l2(p);
  const bool rows_swept = p.m <= swept_small_b_rows_limit ? !few_rows_stored(p, kernels)
                                                          : p.m <= swept_rows_limit && b_past_l2;
  const bool swept = (sweeps_rows_of_a(p, kernels) && rows_swept) || shallow_swept(p, kernels);
  if (b_untransposed && swept && !narrow) return {Strategy::sweep, false};
  const size_t stored_rows =
      narrow ? stored_narrow_rows_limit
             : std::max(stored_rows_limit, core_switches(kernels).stored_rows_most);
  if (b_untransposed && p.m <= stored_rows) return {Strategy::stored, narrow};
  if (narrow) return {Strategy::stored_a, true};
  const bool stored_partial_panel = p.n < kernels.wide.nr &&
                                    p.m <= core_switches(kernels).stored_partial_panel_rows &&
                                    !b_past_l2;
  if (b_untransposed && (stored_beats_packing(p, kernels) || stored_partial_panel)) {
    return {Strategy::stored, false};
  }
  if (p.n <= stored_a_columns_limit || p.k < packed_a_depth ||
      p.m <= core_switches(kernels).few_rows_stored_a_rows || stored_a_beats_blocks(p, kernels)) {
    return {Strategy::stored_a, false};
  }
  return {Strategy::blocked, false};
}

// A transposed operand of one row runs as the row it is: the ways for an untransposed B read
// it where stored (12 x 48 x 1 B^T had its row gathered, then multiplied as 1 deep, 141 ns),
// and threads and a packed B see the same problem.
template <typename T>
bool has_transposed_row(const Problem<T>& p) {
  return a_is_transposed_row(p) || b_is_transposed_row(p);
}

// The problem copied a field at a time, as kernels' operands are (operands.hpp): copied whole,
// its fields were loaded in vectors spanning the smaller stores multiply had just made of them
// (1 × 13 × 4 A^T: 48 ns, 35 untransposed).
template <typename T>
Problem<T> field_by_field(const Problem<T>& p) {
  using kernels::field_by_field;
  using kernels::loaded_alone;
  const PackedView<T>& packed = p.packed_b;
  return {loaded_alone(p.transpose_a),
          loaded_alone(p.transpose_b),
          loaded_alone(p.m),
          loaded_alone(p.n),
          loaded_alone(p.k),
          loaded_alone(p.alpha),
          field_by_field(p.a),
          loaded_alone(p.a_row_stride),
          field_by_field(p.b),
          loaded_alone(p.b_row_stride),
          loaded_alone(p.beta),
          field_by_field(p.c),
          loaded_alone(p.c_row_stride),
          loaded_alone(p.threads),
          {loaded_alone(packed.data), loaded_alone(packed.padded_columns), loaded_alone(packed.nr),
           loaded_alone(packed.first_column)},
          loaded_alone(p.packing_b)};
}

template <typename T>
Problem<T> rows_untransposed(const Problem<T>& problem, bool copy_b_row) {
  Problem<T> p = field_by_field(problem);
  if (a_is_transposed_row(p)) {
    p.transpose_a = Transpose::no;
    p.a_row_stride = p.k;
  }
  if (b_is_transposed_row(p)) {
    // Workspace slot 2 is the float paths' own: bf16 widens into slots 2 and 3, but its
    // operands are compact, so a transposed B's row is never copied there.
    if (copy_b_row && !is_packed(p) && p.b_row_stride != 1) {
      T* b_row = workspace<T>(2, p.n);
      for (size_t j = 0; j < p.n; ++j) b_row[j] = p.b[j * p.b_row_stride];
      p.b = {b_row, p.n};
    }
    p.transpose_b = Transpose::no;
    p.b_row_stride = p.n;
  }
  return p;
}

// The columns past the last half-panel of a plan that runs op(B) in panels, when they are so
// few that the few-columns tiles fill their vectors where a half-panel would leave most lanes
// idle: 89 × 18 × 72 A^T ran 32 columns' worth in 3.9 us, 89 × 16 × 72 and 89 × 2 × 72 apart
// take 1.9 and 0.7. None where few columns would not run as dot products or down the rows.
template <typename T>
size_t few_last_columns(const Problem<T>& p, const PathKernels<T>& kernels, const Plan& plan) {
  const bool panels = plan.strategy == Strategy::stored || plan.strategy == Strategy::stored_a ||
                      plan.strategy == Strategy::blocked;
  const size_t half_panel = kernels.wide.nr / 2;
  if (!panels || plan.narrow_panels || half_panel < 8 || p.n <= half_panel) return 0;
  const size_t few = p.n % half_panel;
  if (few == 0 || few > few_columns_limit) return 0;
  if (p.k < few_last_columns_depth || p.m * p.k < few_last_columns_multiply_adds) return 0;
  return few_columns_pay(p, few, kernels) ? few : 0;
}

// A strategy that needs an untransposed, unpacked B falls back to the blocked one.
template <typename T>
void run_plan(const Problem<T>& p, const PathKernels<T>& kernels, const Plan& plan) {
  if (const size_t few = few_last_columns(p, kernels, plan); few != 0) {
    run_plan(columns_of(p, 0, p.n - few), kernels, plan);
    return run_columns(columns_of(p, p.n - few, few), kernels, false);
  }
  const bool b_where_stored = p.transpose_b == Transpose::no || is_packed(p);
  switch (plan.strategy) {
    case Strategy::sweep:
      if (b_where_stored) return run_sweep(p, kernels);
      return run_blocked(p, kernels);
    case Strategy::stored:
      if (b_where_stored) return run_stored(p, kernels, plan.narrow_panels);
      return run_blocked(p, kernels);
    case Strategy::stored_a:
      return run_stored_a(p, kernels, plan.narrow_panels);
    case Strategy::columns:
      return run_columns(p, kernels, plan.narrow_panels);
    case Strategy::small:
      return run_small(p);
    case Strategy::blocked:
    case Strategy::chosen:
      return run_blocked(p, kernels);
  }
}

template <typename T>
RunDescription describe(const Problem<T>& problem, SimdPath path) {
  const PathKernels<T>& kernels = kernels::path_kernels<T>(path);
  const Problem<T> p = rows_untransposed(problem, false);
  const auto parts = static_cast<unsigned>(part_count(p, threads_asked(p.threads)));
  const Plan plan = chosen_plan(p, kernels);
  const bool b_stored = p.transpose_b == Transpose::no && !is_packed(p);
  const kernels::Tile& tile = plan.narrow_panels ? kernels.narrow : kernels.wide;
  const std::string_view b_layout = blocked_data::layout_name(tile.b_layout);
  switch (plan.strategy) {
    case Strategy::sweep:
      return {"sweep", "stored", b_stored ? "stored" : b_layout, 0, 0, parts};
    case Strategy::stored:
      return {"stored", "stored", b_stored ? "stored" : b_layout, tile.pass_rows, tile.nr, parts};
    case Strategy::stored_a:
      if (gathers_rows(p)) return {"stored_a", "stored", "rows", tile.pass_rows, tile.nr, parts};
      return {"stored_a", "stored", b_layout, tile.pass_rows, tile.nr, parts};
    case Strategy::columns:
      return {"columns", "stored", "columns", 0, 0, parts};
    case Strategy::small:
      return {"small", "stored", b_stored ? "stored" : b_layout, 0, 0, parts};
    case Strategy::blocked:
    case Strategy::chosen:
      break;
  }
  return {"blocked", blocked_data::layout_name(tile.a_layout), b_layout, tile.mr, tile.nr, parts};
}

#define ZUM_INSTANTIATE(T)                                                                    \
  template Blocking block_sizes<T>();                                                         \
  template Plan chosen_plan<T>(const Problem<T>&, const PathKernels<T>&);                     \
  template void run_plan<T>(const Problem<T>&, const PathKernels<T>&, const Plan&);           \
  template size_t few_last_columns<T>(const Problem<T>&, const PathKernels<T>&, const Plan&); \
  template RunDescription describe<T>(const Problem<T>&, SimdPath);                           \
  template bool has_transposed_row<T>(const Problem<T>&);                                     \
  template bool fetches_b_ahead<T>(const Problem<T>&);                                        \
  template Problem<T> rows_untransposed<T>(const Problem<T>&, bool);
ZUM_INSTANTIATE(float)
ZUM_INSTANTIATE(double)
#undef ZUM_INSTANTIATE

}  // namespace zum_runtime::gemm::driver
