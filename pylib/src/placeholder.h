// Functions whose computation has not landed yet convert their arguments like the finished ones
// and then raise NotImplementedError naming themselves.
#pragma once

#include "python.h"

namespace vorel::py {

inline PyObject* not_implemented(const char* name) {
  PyErr_Format(PyExc_NotImplementedError, "%s is not implemented yet", name);
  return nullptr;
}

}  // namespace vorel::py
