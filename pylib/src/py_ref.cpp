#include "py_ref.h"

namespace vorel::py {

void AllowThreads::restore_thread(PyThreadState* state) {
  try {
    PyEval_RestoreThread(state);
  } catch (...) {
    // The interpreter's C code throws nothing of C++: what leaves it is the forced unwind of
    // pthread_exit, which must go on.
    detail::t_interpreter_lost = true;
    throw;
  }
}

}  // namespace vorel::py
