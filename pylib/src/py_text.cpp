/*
 * Converts Python strings and names to UTF-8 std::string, and builds the TypeErrors that name an
 * object's type. Every conversion goes through utf8_of, which fills the output only on success.
 */
#include "py_text.h"

#include <cstddef>

#include "py_ref.h"

namespace vorel::py {

bool utf8_of(PyObject* text, std::string& out) {
  PyRef bytes = PyRef::steal(PyUnicode_AsUTF8String(text));
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return false;
  // Assigned only after both calls succeeded, so a failure leaves out untouched.
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool str_of(PyObject* object, std::string& out) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  return text && utf8_of(text.get(), out);
}

std::string type_qualname(PyObject* type) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(type, "__qualname__"));
  std::string out;
  // A missing or non-str __qualname__, or one without UTF-8, falls to "?" with its error cleared.
  if (name && PyUnicode_Check(name.get()) && utf8_of(name.get(), out)) return out;
  PyErr_Clear();
  return "?";
}

std::string qualname_of_type_of(PyObject* object) {
  return type_qualname(reinterpret_cast<PyObject*>(Py_TYPE(object)));
}

void not_an_instance(PyObject* object, const std::string& expected) {
  PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'",
               qualname_of_type_of(object).c_str(), expected.c_str());
}

void argument_not_an_instance(PyObject* argument, const std::string& expected) {
  // None gets its own wording because its type's name would read "'NoneType' object".
  if (argument == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected.c_str());
  } else {
    not_an_instance(argument, expected);
  }
}

}  // namespace vorel::py
