// The one include of Python.h, with the stable-ABI settings the build defines.
#pragma once

#ifndef Py_LIMITED_API
#error "the binding is built against the stable ABI: define Py_LIMITED_API"
#endif
#include <Python.h>
