#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

// How the GEMM's loops and kernels see their operands: a matrix where it is stored, and the
// block of C a kernel writes. Internal.
namespace zum_runtime::gemm::kernels {

using std::size_t;

// A matrix where it is stored: element (i, j) is data[i * row_step + j * column_step]. op(A)
// and op(B) are both seen this way, whether transposed or not.
template <typename T>
struct StridedMatrix {
  const T* data;
  size_t row_step;
  size_t column_step;

  const T& at(size_t row, size_t column) const {
    return data[row * row_step + column * column_step];
  }
  StridedMatrix offset(size_t row, size_t column) const {
    return {&at(row, column), row_step, column_step};
  }
};

// Where a block of results goes: C ← alpha · product + beta · C over the `rows` × `columns`
// elements from `c` on. A beta of 0 writes C without reading it.
template <typename T>
struct Output {
  T* c;
  size_t row_stride;
  size_t rows;
  size_t columns;
  T alpha;
  T beta;

  Output offset(size_t row, size_t column) const {
    return {c + row * row_stride + column, row_stride, rows - row, columns - column, alpha, beta};
  }
  Output shape(size_t block_rows, size_t block_columns) const {
    return {c, row_stride, block_rows, block_columns, alpha, beta};
  }
};

// One field loaded alone, into a general register: the compiler cannot merge the load with its
// neighbours' into one wider vector load.
template <typename V>
inline V loaded_alone(const V& field) {
  if constexpr (std::is_floating_point_v<V>) {
    using Bits = std::conditional_t<sizeof(V) == 4, std::uint32_t, std::uint64_t>;
    auto bits = std::bit_cast<Bits>(field);
    asm("" : "+r"(bits));
    return std::bit_cast<V>(bits);
  } else {
    V value = field;
    asm("" : "+r"(value));
    return value;
  }
}

// A kernel's operands, which its caller has just written field by field, copied the same way.
// Kernels take them by reference and copy them so: passed by value, or copied whole, they were
// loaded in 16- and 32-byte vectors, each load waiting for the smaller stores it spans to drain,
// not forwarded from them (2 × 10 × 13: 69 -> 50 ns); and copies, unlike references, are not
// read again after each store to C.
template <typename T>
inline StridedMatrix<T> field_by_field(const StridedMatrix<T>& m) {
  return {loaded_alone(m.data), loaded_alone(m.row_step), loaded_alone(m.column_step)};
}
// A span's fields, loaded a field at a time. A span argument arrives on the stack as its caller
// stored it, a field at a time: loaded whole, in one vector, it waited for those stores to drain
// (3 × 2 × 8: 37 -> 31 ns; 1 × 1 × 88 B^T: 36 -> 30).
template <typename E>
inline std::span<E> field_by_field(std::span<E> s) {
  return {loaded_alone(s.data()), loaded_alone(s.size())};
}
template <typename T>
inline Output<T> field_by_field(const Output<T>& o) {
  return {loaded_alone(o.c),       loaded_alone(o.row_stride), loaded_alone(o.rows),
          loaded_alone(o.columns), loaded_alone(o.alpha),      loaded_alone(o.beta)};
}

constexpr size_t round_up(size_t value, size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

}  // namespace zum_runtime::gemm::kernels
