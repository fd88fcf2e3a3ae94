#pragma once

#include <cstddef>

#include "gemm/internal/operands.hpp"

// The sweep's definition, as the scalar loop the vector kernel (sweep.inc) replaces: each row of
// C scaled by beta (not read when beta is 0), then accumulated in place.
namespace zum_runtime::gemm::kernels::scalar {

template <typename T>
void sweep(StridedMatrix<T> a, StridedMatrix<T> b, size_t depth, Output<T> out) {
  for (size_t i = 0; i < out.rows; ++i) {
    T* c_row = out.c + i * out.row_stride;
    for (size_t j = 0; j < out.columns; ++j)
      c_row[j] = out.beta == T{0} ? T{0} : out.beta * c_row[j];
    for (size_t p = 0; p < depth; ++p) {
      const T scaled = out.alpha * a.at(i, p);
      for (size_t j = 0; j < out.columns; ++j) c_row[j] += scaled * b.at(p, j);
    }
  }
}

}  // namespace zum_runtime::gemm::kernels::scalar
