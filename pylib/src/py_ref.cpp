#include "py_ref.h"

namespace vorel::py::detail {

void take_back(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // The interpreter's C code throws nothing of C++: what leaves it is the forced unwind of
    // pthread_exit, which must go on.
    t_interpreter_lost = true;
    throw;
  }
}

std::exception_ptr carried_failure() {
  std::exception_ptr failure = std::current_exception();
  if (!failure) throw;
  return failure;
}

}  // namespace vorel::py::detail
