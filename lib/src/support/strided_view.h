// A read-only view of a one- or two-dimensional array of any strides.
//
// Element (i, j) lies i * row_stride + j * col_stride bytes from the data pointer, whatever the
// strides are: negative, zero, not a multiple of the element size, not aligned. Elements are
// read with memcpy, so unaligned data is read safely. A one-dimensional array is a view of one
// column.
//
// A view of bool reads one byte per element and takes every non-zero byte as true, as NumPy
// does: a bool array's bytes need not be 0 or 1 (np.frombuffer(b"\xff", dtype=bool) is True).
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace vorel::support {

template <class T>
class StridedView {
 public:
  StridedView() = default;
  StridedView(const void* data, std::size_t rows, std::size_t cols, std::ptrdiff_t row_stride,
              std::ptrdiff_t col_stride) noexcept
      : data_(static_cast<const unsigned char*>(data)),
        rows_(rows),
        cols_(cols),
        row_stride_(row_stride),
        col_stride_(col_stride) {}
  // A one-dimensional view of `size` elements.
  StridedView(const void* data, std::size_t size, std::ptrdiff_t stride) noexcept
      : StridedView(data, size, 1, stride, 0) {}

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  std::size_t size() const noexcept { return rows_; }  // of a one-dimensional view
  const void* data() const noexcept { return data_; }  // the address of element (0, 0)
  std::ptrdiff_t row_stride() const noexcept { return row_stride_; }  // bytes
  std::ptrdiff_t col_stride() const noexcept { return col_stride_; }  // bytes

  T operator()(std::size_t i, std::size_t j = 0) const noexcept {
    const unsigned char* element = data_ + static_cast<std::ptrdiff_t>(i) * row_stride_ +
                                   static_cast<std::ptrdiff_t>(j) * col_stride_;
    if constexpr (std::is_same_v<T, bool>) {
      return *element != 0;
    } else {
      T value;
      std::memcpy(&value, element, sizeof value);
      return value;
    }
  }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::ptrdiff_t row_stride_ = 0;
  std::ptrdiff_t col_stride_ = 0;
};

}  // namespace vorel::support
