// The one include of Python.h, with the stable-ABI settings the build defines. Named apart from
// <Python.h> so that no file system that folds case can take one for the other.
#pragma once

#ifndef Py_LIMITED_API
#error "the binding is built against the stable ABI: define Py_LIMITED_API"
#endif
#include <Python.h>
