/*
 * Captures the handled exception for released(), rethrowing what no exception_ptr holds.
 */
#include "py_ref.h"

namespace vorel::py::detail {

std::exception_ptr carried_failure() {
  std::exception_ptr failure = std::current_exception();
  if (!failure) throw;
  return failure;
}

}  // namespace vorel::py::detail
