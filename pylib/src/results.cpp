/*
 * Converts C++ values into new Python objects, holding the interpreter. Containers check every
 * element first and return null on any null one, keeping the error that the failed builder set.
 * Dict keeps a sticky failure flag, so that a chain of set() calls can be checked once at take().
 */
#include "results.h"

namespace vorel::py {

PyRef to_py(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }

PyRef to_py_bool(bool value) { return PyRef::steal(PyBool_FromLong(value ? 1 : 0)); }

PyRef to_py_u64(std::uint64_t value) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

PyRef to_py_u128(support::u128 value) {
  // Splits the value into two 64-bit halves and rebuilds it as (high << 64) | low; for 2^64 + 5,
  // high is 1 and low is 5.
  PyRef high = to_py_u64(static_cast<std::uint64_t>(value >> 64));
  PyRef low = to_py_u64(static_cast<std::uint64_t>(value));
  PyRef shift = to_py_u64(64);
  // All three are made before this check, so any failure returns null with its error set.
  if (!high || !low || !shift) return {};
  PyRef shifted = PyRef::steal(PyNumber_Lshift(high.get(), shift.get()));
  if (!shifted) return {};
  return PyRef::steal(PyNumber_Or(shifted.get(), low.get()));
}

PyRef none() { return PyRef::borrow(Py_None); }

PyRef tuple_of(std::vector<PyRef> items) {
  for (const PyRef& item : items) {
    // A null element carries the error of its builder, which is left set; the remaining references
    // are released with the vector.
    if (!item) return {};
  }
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  if (!tuple) return {};
  for (std::size_t k = 0; k < items.size(); ++k) {
    // PyTuple_SetItem steals the item, also when it fails.
    if (PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(k), items[k].release()) != 0) {
      return {};
    }
  }
  return tuple;
}

PyRef list_of(std::vector<PyRef> items) {
  for (const PyRef& item : items) {
    if (!item) return {};
  }
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return {};
  for (std::size_t k = 0; k < items.size(); ++k) {
    // Like PyTuple_SetItem, PyList_SetItem steals the item, also when it fails.
    if (PyList_SetItem(list.get(), static_cast<Py_ssize_t>(k), items[k].release()) != 0) {
      return {};
    }
  }
  return list;
}

PyRef float_list(const double* values, std::size_t n) {
  std::vector<PyRef> items;
  items.reserve(n);
  for (std::size_t k = 0; k < n; ++k) items.push_back(to_py(values[k]));
  return list_of(std::move(items));
}

PyRef float_pair(double a, double b) { return tuple(to_py(a), to_py(b)); }

Dict::Dict() : dict_(PyRef::steal(PyDict_New())), ok_(static_cast<bool>(dict_)) {}

bool Dict::set(const char* key, PyRef value) {
  if (!ok_) return false;
  // A null value also marks the dict failed, so a failed builder passed to set() is caught here.
  if (!value || PyDict_SetItemString(dict_.get(), key, value.get()) != 0) ok_ = false;
  return ok_;
}

PyRef Dict::take() {
  if (!ok_) return {};
  // The dict is moved out, and the Dict no longer holds it.
  return std::move(dict_);
}

}  // namespace vorel::py
