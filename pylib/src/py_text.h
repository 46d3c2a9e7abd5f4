// Python text read as C++ text: the UTF-8 of a str, of an object's str(), and of a type's name,
// and the TypeError that names the type an object should have had.
#pragma once

#include <string>

#include "stable_abi.h"

namespace vorel::py {

// The UTF-8 bytes of `text`, which must be a str. False with the Python error set (a str that
// holds a lone surrogate has no UTF-8); `out` is then left as it was.
bool utf8_of(PyObject* text, std::string& out);

// The UTF-8 of str(object). False with the Python error set; `out` is then left as it was.
bool str_of(PyObject* object, std::string& out);

// The qualified name of a type ("list", "ndarray"), or "?" when it cannot be read. Leaves no
// error set.
std::string type_qualname(PyObject* type);
std::string qualname_of_type_of(PyObject* object);

// Sets TypeError "'{type}' object is not an instance of '{expected}'", {type} the qualified name
// of the type of `object`.
void not_an_instance(PyObject* object, const std::string& expected);

// The same for an argument, except that None reads "'None' is not an instance of '{expected}'".
void argument_not_an_instance(PyObject* argument, const std::string& expected);

}  // namespace vorel::py
