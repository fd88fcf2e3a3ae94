/*
 * Public bfloat16 GEMM: bfloat16 A and B multiplied into float C with float alpha and beta. Each
 * multiply builds a Bf16Problem, either directly or from a PackedB through PackedAccess::problem.
 * It then validates the problem and hands it to run_bf16 on chosen_bf16_path. pack_b uses float
 * scalars and bfloat16 operands, the same pairing as Bf16Problem.
 */
#include "gemm/gemm.hpp"
#include "gemm/internal/bf16_driver.hpp"
#include "gemm/internal/packed_access.hpp"

// The bfloat16 entry points.
namespace zum_runtime::gemm {

using detail::PackedAccess;
using kernels::field_by_field;

void multiply(Transpose transpose_a, Transpose transpose_b, std::size_t m, std::size_t n,
              std::size_t k, float alpha, std::span<const bfloat16> a, std::size_t a_row_stride,
              std::span<const bfloat16> b, std::size_t b_row_stride, float beta, std::span<float> c,
              std::size_t c_row_stride, Options options) {
  // Fields follow Problem's order: shape, alpha, A, B, beta, C, then the thread count.
  const driver::Bf16Problem problem{transpose_a,
                                    transpose_b,
                                    m,
                                    n,
                                    k,
                                    alpha,
                                    field_by_field(a),
                                    a_row_stride,
                                    field_by_field(b),
                                    b_row_stride,
                                    beta,
                                    field_by_field(c),
                                    c_row_stride,
                                    options.threads};
  driver::validate(problem);
  // The path is fixed once per process, so every call runs the same way on the same problem shape.
  driver::run_bf16(problem, driver::chosen_bf16_path());
}

PackedB<bfloat16> pack_b(Transpose transpose_b, std::size_t k, std::size_t n,
                         std::span<const bfloat16> b, std::size_t b_row_stride) {
  // Template arguments give the scalar type (float) and then the operand type (bfloat16); m is 1
  // and A and C are empty, so only B's side is filled in.
  return PackedAccess::pack<float, bfloat16>(
      {Transpose::no, transpose_b, 1, n, k, 1.0f, {}, k, b, b_row_stride, 0.0f, {}, n});
}

void multiply(Transpose transpose_a, std::size_t m, float alpha, std::span<const bfloat16> a,
              std::size_t a_row_stride, const PackedB<bfloat16>& b, float beta, std::span<float> c,
              std::size_t c_row_stride, Options options) {
  const driver::Bf16Problem problem =
      PackedAccess::problem<float, bfloat16>(transpose_a, m, alpha, field_by_field(a), a_row_stride,
                                             b, beta, field_by_field(c), c_row_stride, options);
  driver::validate(problem);
  // Runs on chosen_bf16_path, not on a path read from b; b's packing is assumed to match that
  // path.
  driver::run_bf16(problem, driver::chosen_bf16_path());
}

}  // namespace zum_runtime::gemm
