/*
 * 8-bit integer GEMM into int32 C, with zero points and an accumulate flag where the float calls
 * have alpha and beta. Unsigned and signed A both pass through multiply_bytes as raw bytes, with a
 * Values pair recording signedness and zero point; B is always signed bytes viewed as uint8. Every
 * call builds Int8Operands, and run validates them and hands them to int8_kernels for a path.
 * Plain calls use the chosen path; packed calls use the one the PackedB records, so packed data is
 * read by the kernels of the path it was packed for.
 */
#include <cstdint>

#include "gemm/gemm.hpp"
#include "gemm/internal/int8_driver.hpp"
#include "gemm/internal/packed_access.hpp"

// The 8-bit integer entry points. Signed bytes are read as bytes and told signed by their
// Values; B's always are.
namespace zum_runtime::gemm {
namespace {

using detail::PackedAccess;
using kernels::field_by_field;
using kernels::int8::Values;

// Same bytes and count, only retyped; whether they are signed is carried separately by Values.
std::span<const std::uint8_t> bytes_of(std::span<const std::int8_t> values) {
  return {reinterpret_cast<const std::uint8_t*>(values.data()), values.size()};
}

void run(const driver::Int8Problem& problem, driver::Int8Path path) {
  // Only the operands' shape, strides and spans are validated here; the values and zero points are
  // passed through unchecked.
  driver::validate(problem.operands);
  driver::run_int8(problem, driver::int8_kernels(path));
}

void multiply_bytes(Transpose transpose_a, Transpose transpose_b, std::size_t m, std::size_t n,
                    std::size_t k, std::span<const std::uint8_t> a, std::size_t a_row_stride,
                    Values a_values, std::span<const std::int8_t> b, std::size_t b_row_stride,
                    std::int8_t b_zero_point, Accumulate accumulate, std::span<std::int32_t> c,
                    std::size_t c_row_stride, Options options) {
  // Laid out like the float Problem, with 1 where alpha sits and the accumulate flag, as true or
  // false, where beta sits.
  const driver::Int8Operands operands{transpose_a,
                                      transpose_b,
                                      m,
                                      n,
                                      k,
                                      1,
                                      field_by_field(a),
                                      a_row_stride,
                                      bytes_of(field_by_field(b)),
                                      b_row_stride,
                                      accumulate == Accumulate::yes,
                                      field_by_field(c),
                                      c_row_stride,
                                      options.threads};
  // The braced Int8Problem holds the operands, A's signedness and zero point, and B's zero point.
  run({operands, a_values, b_zero_point}, driver::chosen_int8_path());
}

}  // namespace

void multiply(Transpose transpose_a, Transpose transpose_b, std::size_t m, std::size_t n,
              std::size_t k, std::span<const std::uint8_t> a, std::size_t a_row_stride,
              std::uint8_t a_zero_point, std::span<const std::int8_t> b, std::size_t b_row_stride,
              std::int8_t b_zero_point, Accumulate accumulate, std::span<std::int32_t> c,
              std::size_t c_row_stride, Options options) {
  // {false, a_zero_point}: unsigned bytes, read as they are.
  multiply_bytes(transpose_a, transpose_b, m, n, k, a, a_row_stride, {false, a_zero_point}, b,
                 b_row_stride, b_zero_point, accumulate, c, c_row_stride, options);
}

void multiply(Transpose transpose_a, Transpose transpose_b, std::size_t m, std::size_t n,
              std::size_t k, std::span<const std::int8_t> a, std::size_t a_row_stride,
              std::int8_t a_zero_point, std::span<const std::int8_t> b, std::size_t b_row_stride,
              std::int8_t b_zero_point, Accumulate accumulate, std::span<std::int32_t> c,
              std::size_t c_row_stride, Options options) {
  // Signed A is retyped to bytes, and {true, a_zero_point} records that they hold signed values.
  multiply_bytes(transpose_a, transpose_b, m, n, k, bytes_of(a), a_row_stride, {true, a_zero_point},
                 b, b_row_stride, b_zero_point, accumulate, c, c_row_stride, options);
}

PackedB<std::int8_t> pack_b(Transpose transpose_b, std::size_t k, std::size_t n,
                            std::span<const std::int8_t> b, std::size_t b_row_stride,
                            std::int8_t b_zero_point) {
  // Packing operands: m 1, A and C empty with strides k and n, accumulate false; only B's side is
  // filled in.
  const driver::Int8Operands operands{Transpose::no, transpose_b,  1, n,  k, 1, {}, k,
                                      bytes_of(b),   b_row_stride, 0, {}, n};
  // A's values are {false, 0} because there is no A; B's zero point is handed to the packing here,
  // and the packed multiplies take none.
  return PackedAccess::pack({operands, {false, 0}, b_zero_point});
}

void multiply(Transpose transpose_a, std::size_t m, std::span<const std::uint8_t> a,
              std::size_t a_row_stride, std::uint8_t a_zero_point, const PackedB<std::int8_t>& b,
              Accumulate accumulate, std::span<std::int32_t> c, std::size_t c_row_stride,
              Options options) {
  // The path comes from b, whatever chosen_int8_path would now return.
  run(PackedAccess::problem(transpose_a, m, field_by_field(a), a_row_stride, {false, a_zero_point},
                            b, accumulate, field_by_field(c), c_row_stride, options),
      PackedAccess::path_of(b));
}

void multiply(Transpose transpose_a, std::size_t m, std::span<const std::int8_t> a,
              std::size_t a_row_stride, std::int8_t a_zero_point, const PackedB<std::int8_t>& b,
              Accumulate accumulate, std::span<std::int32_t> c, std::size_t c_row_stride,
              Options options) {
  // Same as the unsigned call, except that A is retyped to bytes and marked signed.
  run(PackedAccess::problem(transpose_a, m, bytes_of(field_by_field(a)), a_row_stride,
                            {true, a_zero_point}, b, accumulate, field_by_field(c), c_row_stride,
                            options),
      PackedAccess::path_of(b));
}

}  // namespace zum_runtime::gemm
