// Building results with the interpreter held. Every builder returns a PyRef that is null with
// the Python error set when the interpreter fails; containers take a null element as failure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "numpy_api.h"
#include "py_ref.h"
#include "support/numeric.h"

namespace vorel::py {

PyRef to_py(double value);
PyRef to_py_bool(bool value);
PyRef to_py_u64(std::uint64_t value);
PyRef to_py_u128(support::u128 value);  // exact, also beyond 2^64
PyRef none();

// A tuple or list of the given elements, which it takes over.
PyRef tuple_of(std::vector<PyRef> items);
PyRef list_of(std::vector<PyRef> items);

template <class... R>
PyRef tuple(R&&... items) {
  std::vector<PyRef> v;
  v.reserve(sizeof...(items));
  (v.push_back(std::forward<R>(items)), ...);
  return tuple_of(std::move(v));
}

// A list of floats.
PyRef float_list(const double* values, std::size_t n);
// A tuple (a, b) of two floats.
PyRef float_pair(double a, double b);

// A dict filled in insertion order: the order of the calls to set() is the key order.
class Dict {
 public:
  Dict();
  // False when the dict could not be made, the value is null or the insertion failed; every
  // later set() is then false too.
  bool set(const char* key, PyRef value);
  // The dict, or null when anything failed.
  PyRef take();

 private:
  PyRef dict_;
  bool ok_;
};

}  // namespace vorel::py
