// How a call ends in a Python error of the module's own: ValueError for a refusal, MemoryError
// for memory a call cannot get, and the one translation of C++ exceptions at every entry point.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "stable_abi.h"

namespace vorel::py {

// Ends a call with ValueError(message): returns null for the entry point to return.
PyObject* value_error(const std::string& message);

// Memory a call cannot get. Every MemoryError of the module says what did not fit, in one form:
// "not enough memory for <what>", as in "not enough memory for a density field of 4294967296
// nodes" or "not enough memory for 144115188075855872 mechanisms".
//
// MemoryShortage is the std::bad_alloc thrown where a request sized by the caller's input cannot
// be met; the entry-point guard turns it into MemoryError with its text. The text is formatted
// into the object itself, so that making and throwing it needs no memory.
class MemoryShortage : public std::bad_alloc {
 public:
  static constexpr std::size_t kTextSize = 160;  // longer texts are cut short

  // `format` and what follows describe what did not fit, as for printf.
  explicit MemoryShortage(const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
  // The whole message, "not enough memory for ...".
  const char* what() const noexcept override { return text_; }

 private:
  char text_[kTextSize];
};

// Ends a call with MemoryError("not enough memory for <what>"), `what` formatted as for printf.
// Returns null for the entry point to return. Not noexcept: making the exception may run Python
// code (a collection of garbage), where the interpreter may end the thread at exit.
PyObject* memory_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reserves room for `n` elements, refusing a count that cannot be held (more than a vector can
// address, or more than memory gives) with MemoryShortage "not enough memory for {n} {unit}".
template <class T>
void reserve_rows(std::vector<T>& out, std::size_t n, const char* unit) {
  try {
    if (n > out.max_size()) throw std::bad_alloc();
    out.reserve(n);
  } catch (const std::bad_alloc&) {
    throw MemoryShortage("%zu %s", n, unit);
  }
}

// What an entry point names in the errors of failures that carry no text of their own.
struct Boundary {
  // MemoryError "not enough memory for <memory_use>" for a std::bad_alloc that is no
  // MemoryShortage, and for a container asked for more than memory can address.
  const char* memory_use;
  // The InternalError text of an exception of no kind the module throws.
  const char* unexpected;
};

// The one translation of C++ exceptions into Python errors, called by every entry point (the
// function guard and the module's execution slot) from its catch (...) handler, so that no C++
// exception reaches the interpreter: an internal failure becomes InternalError, memory
// exhaustion MemoryError, anything else InternalError.
//
// The one thing it lets through, by throwing it on, is the forced unwind by which the C library
// ends a thread (pthread_exit, which the interpreter calls when it takes a thread's interpreter
// away at exit; see interpreter_lost()): it passes the interpreter's frames too, up to the thread's
// start. Hence neither this function nor the entry points that call it are noexcept.
void translate_exception(const Boundary& boundary);

}  // namespace vorel::py
