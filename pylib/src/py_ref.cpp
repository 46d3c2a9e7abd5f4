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

std::string type_qualname(PyObject* type) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__qualname__"));
  if (name && PyUnicode_Check(name.get())) {
    PyRef utf8 = PyRef::steal(PyUnicode_AsUTF8String(name.get()));
    if (utf8) {
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (PyBytes_AsStringAndSize(utf8.get(), &data, &size) == 0) {
        return std::string(data, static_cast<std::size_t>(size));
      }
    }
  }
  PyErr_Clear();
  return "?";
}

std::string qualname_of_type_of(PyObject* object) {
  return type_qualname(reinterpret_cast<PyObject*>(Py_TYPE(object)));
}

}  // namespace vorel::py
