// Ownership of Python references, made visible in the types.
#pragma once

#include <string>
#include <utility>

#include "python.h"

namespace vorel::py {

// Owns one strong reference, or none. Every PyObject* a CPython call returns as a new
// reference goes straight into a PyRef with steal(); borrow() takes a reference of its own.
class PyRef {
 public:
  PyRef() noexcept = default;
  static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
  static PyRef borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return PyRef(p);
  }
  PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  // Gives the reference away (to a function that steals it, or to the caller).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit PyRef(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

// Releases the interpreter for the scope's lifetime and takes it back on exit, also when the
// scope is left by an exception. Inside the scope nothing may touch a Python object, change a
// reference count or destroy a PyRef.
class AllowThreads {
 public:
  AllowThreads() noexcept : state_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
};

// The qualified name of an object's type ("list", "ndarray"), or "?" when it cannot be read.
// Leaves no error set.
std::string type_qualname(PyObject* type);
std::string qualname_of_type_of(PyObject* object);

}  // namespace vorel::py
