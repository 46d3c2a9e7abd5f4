#include "errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "internal_error.h"
#include "support/check.h"

namespace vorel::py {

PyObject* value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

namespace {

// "not enough memory for " followed by `format` applied to `args`, cut short when it does not
// fit in `size` bytes. Needs no memory of its own.
void format_shortage(char* out, std::size_t size, const char* format, std::va_list args) noexcept {
  constexpr char kPrefix[] = "not enough memory for ";
  static_assert(sizeof kPrefix < MemoryShortage::kTextSize);
  std::memcpy(out, kPrefix, sizeof kPrefix);
  std::vsnprintf(out + (sizeof kPrefix - 1), size - (sizeof kPrefix - 1), format, args);
}

}  // namespace

MemoryShortage::MemoryShortage(const char* format, ...) noexcept {
  std::va_list args;
  va_start(args, format);
  format_shortage(text_, sizeof text_, format, args);
  va_end(args);
}

PyObject* memory_error(const char* format, ...) {
  char text[MemoryShortage::kTextSize];
  std::va_list args;
  va_start(args, format);
  format_shortage(text, sizeof text, format, args);
  va_end(args);
  PyErr_SetString(PyExc_MemoryError, text);
  return nullptr;
}

void translate_exception(const Boundary& boundary) {
  // What no exception_ptr can hold is not a C++ exception: the forced unwind by which the C
  // library ends a thread (see interpreter_lost()). It must go on to the thread's start.
  if (!std::current_exception()) throw;
  try {
    throw;
  } catch (const support::InternalFailure& failure) {
    set_internal_error(failure.text());  // the report went to standard error when it failed
  } catch (const MemoryShortage& shortage) {
    PyErr_SetString(PyExc_MemoryError, shortage.what());
  } catch (const std::bad_alloc&) {
    memory_error("%s", boundary.memory_use);
  } catch (const std::length_error&) {
    memory_error("%s", boundary.memory_use);  // a container asked for more than memory can address
  } catch (const std::exception& error) {
    raise_internal_failure(error.what(), __FILE__, __LINE__);
  } catch (...) {
    raise_internal_failure(boundary.unexpected, __FILE__, __LINE__);
  }
}

}  // namespace vorel::py
