// Ownership of Python references, made visible in the types, and the one way to run a
// computation with the interpreter released.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "stable_abi.h"

namespace vorel::py {

// Whether the calling thread may no longer touch the interpreter, because the interpreter is
// ending it.
//
// CPython 3.9 to 3.13 end a thread with pthread_exit once the interpreter finalizes (a daemon
// thread still inside a call when the program ends) and the thread tries to take the interpreter
// back: at the end of a released region of ours, or inside any CPython call that runs Python
// code (a __float__ or __index__ that sleeps or writes, a __del__ that a reference count
// reaching zero runs). The forced unwind of pthread_exit then runs the destructors of every frame
// up to the thread's start without the interpreter, so a reference destroyed on the way must not
// be released: its object may be freed meanwhile by the finalizing thread, and freeing it here
// would need the interpreter. The interpreter marks itself as no longer initialized in the same
// step in which it starts to finalize, before it ends any thread, so Py_IsInitialized() tells
// every such destructor, wherever the unwind began. Later versions block such a thread for good
// instead, and nothing is unwound.
//
// A call made by the finalizing thread itself (from a __del__ or a flush at exit) also finds the
// interpreter uninitialized: its references are then left to the process's end, never released
// twice or without the interpreter.
inline bool interpreter_lost() noexcept { return !Py_IsInitialized(); }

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
  // Not noexcept: releasing the last reference runs the object's finalizer, whose Python code
  // may be where the interpreter ends the thread (see interpreter_lost()), and that forced
  // unwind must pass. What it then destroys is left alone.
  ~PyRef() noexcept(false) {
    if (p_ != nullptr && !interpreter_lost()) Py_DECREF(p_);
  }

  PyObject* get() const noexcept { return p_; }
  // Gives the reference away (to a function that steals it, or to the caller).
  PyObject* release() noexcept { return std::exchange(p_, nullptr); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit PyRef(PyObject* p) noexcept : p_(p) {}
  PyObject* p_ = nullptr;
};

namespace detail {

// Inside a catch (...) handler: the exception being handled, to carry out of a released region.
// What no exception_ptr can hold is not a C++ exception but the forced unwind by which the C
// library ends a thread; it is thrown on.
std::exception_ptr carried_failure();

}  // namespace detail

// Runs body() with the interpreter released and returns what it returns. Nothing in the body
// may touch a Python object, change a reference count or destroy a PyRef.
//
// A C++ exception that ends the body is carried out of the region as a value and thrown again
// only once the interpreter has been taken back, in an ordinary frame. Taking the interpreter
// back may not return (see interpreter_lost()): the forced unwind that then ends the thread
// must not start while another exception is unwinding, which would end the process.
template <class Body>
auto released(Body&& body) -> std::invoke_result_t<Body&> {
  using Result = std::invoke_result_t<Body&>;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
  PyThreadState* const state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<Result>) {
      body();
    } else {
      result.emplace(body());
    }
  } catch (...) {
    failure = detail::carried_failure();
  }
  PyEval_RestoreThread(state);  // may end the thread (see interpreter_lost())
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

}  // namespace vorel::py
