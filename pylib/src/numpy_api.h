// The NumPy C API, reached lazily: loaded at the first array argument or array result of the
// process, never at import of _vorel. Only numpy_api.cpp includes NumPy's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "py_ref.h"

namespace vorel::py {

enum class Dtype { Float64, Int64, Bool };

// Loads and checks NumPy's C API on first use. On failure sets InternalError ("Failed to access
// NumPy array API capsule: ...") and returns false; nothing is kept, so the next call retries.
bool ensure_numpy_api();

// NumPy's array type (valid after ensure_numpy_api succeeded).
PyObject* ndarray_type();

// Shape, byte strides and data of an input array that passed the type check, and what else
// tells whether its memory is still the memory that was accepted: its flags and dtype, and the
// buffer of the array that owns the memory of a view.
struct ArrayInfo {
  const void* data = nullptr;
  std::size_t shape[2] = {0, 0};
  std::ptrdiff_t strides[2] = {0, 0};
  int flags = 0;
  const void* dtype = nullptr;
  const void* owner_data = nullptr;  // null when the memory's owner is no array
  std::size_t owner_bytes = 0;

  friend bool operator==(const ArrayInfo&, const ArrayInfo&) = default;
};

// Checks that `object` is an instance of NumPy's array type (or a subclass) with exactly `ndim`
// dimensions and a dtype equivalent to `dtype`; nothing is cast. False with TypeError set.
bool inspect_array(PyObject* object, Dtype dtype, int ndim, ArrayInfo& info);

// Whether an array that inspect_array accepted as `accepted` still is as it was then. Python
// code that runs while later arguments are converted can replace an array's buffer
// (ndarray.__setstate__, ndarray.resize(refcheck=False)) and free the memory the view was
// made over; such an array must not be read.
bool array_unchanged(PyObject* object, int ndim, const ArrayInfo& accepted);

// A one-dimensional writeable array of `size` elements over `data`, which `holder` owns and
// `release(holder)` frees when NumPy lets go of the array. On failure `release` has run.
PyRef array_over(void* holder, void (*release)(void*), void* data, Dtype dtype, std::size_t size);

// The row-major (rows, cols) view of a contiguous one-dimensional array, without a copy.
PyRef reshape(PyRef array, std::size_t rows, std::size_t cols);

template <class T>
constexpr Dtype dtype_of();
template <>
constexpr Dtype dtype_of<double>() {
  return Dtype::Float64;
}
template <>
constexpr Dtype dtype_of<std::int64_t>() {
  return Dtype::Int64;
}
template <>
constexpr Dtype dtype_of<std::uint8_t>() {
  return Dtype::Bool;
}  // bytes of 0 or 1
// Input views of bool arrays read each byte, any non-zero one as true.
template <>
constexpr Dtype dtype_of<bool>() {
  return Dtype::Bool;
}

// A one-dimensional array that takes over `buffer` without copying it. Null, with the buffer
// released, when an error is already pending (an earlier builder of the same result failed), so
// that NumPy is never called with an exception set.
template <class T>
PyRef array_from(std::vector<T>&& buffer) {
  if (PyErr_Occurred() || !ensure_numpy_api()) return {};
  auto* holder = new std::vector<T>(std::move(buffer));
  if (holder->capacity() == 0) holder->reserve(1);  // NumPy needs a data pointer of its own
  return array_over(
      holder, [](void* p) { delete static_cast<std::vector<T>*>(p); }, holder->data(),
      dtype_of<T>(), holder->size());
}

// A (rows, cols) array over a row-major `buffer` of rows * cols elements, without a copy.
template <class T>
PyRef array_from(std::vector<T>&& buffer, std::size_t rows, std::size_t cols) {
  return reshape(array_from(std::move(buffer)), rows, cols);
}

}  // namespace vorel::py
