// Ownership of Python references, made visible in the types.
#pragma once

#include <utility>

#include "stable_abi.h"

namespace vorel::py {

namespace detail {
inline thread_local bool t_interpreter_lost = false;
}  // namespace detail

// Whether the interpreter has ended the calling thread while it ran without the interpreter:
// the thread is being unwound to its end and holds no Python state any more.
inline bool interpreter_lost() noexcept { return detail::t_interpreter_lost; }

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
  // Left alone on a thread that the interpreter is ending (see AllowThreads): touching the
  // reference count without the interpreter could race with the finalizing thread.
  ~PyRef() {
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

// Releases the interpreter for the scope's lifetime and takes it back on exit, also when the
// scope is left by an exception. Inside the scope nothing may touch a Python object, change a
// reference count or destroy a PyRef.
//
// Taking the interpreter back may not return. Once the interpreter is finalizing (a daemon
// thread still inside a call when the program ends), CPython 3.9 to 3.13 end the thread there
// with pthread_exit, whose forced unwind runs up through this destructor, the call's frames and
// the entry point to the thread's start; later versions block the thread for good instead. So
// the destructor is not noexcept (a noexcept frame in the unwind's way aborts the process), and
// every frame up to the entry point must let the unwind through (a catch-all rethrows what is
// not a C++ exception). What the unwind then destroys releases no Python reference: see
// interpreter_lost(). A scope left by a C++ exception while the interpreter finalizes still
// ends the process, since a second unwind cannot start inside the first one.
class AllowThreads {
 public:
  AllowThreads() noexcept : state_(PyEval_SaveThread()) {}
  ~AllowThreads() noexcept(false) { restore_thread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  // PyEval_RestoreThread(state), marking the thread as having lost the interpreter when
  // CPython ends it there.
  static void restore_thread(PyThreadState* state);

  PyThreadState* state_;
};

}  // namespace vorel::py
