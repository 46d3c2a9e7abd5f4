/*
 * Registers functions and submodules on a module, and appends each name to the module's __all__
 * list before setting the attribute. all_list fetches that list, or creates and stores an empty
 * one, and add_named is shared by the function and submodule paths. add_functions stops at the
 * first failure, so the functions added before it stay registered.
 */
#include "registry.h"

#include "internal_error.h"
#include "py_ref.h"
#include "py_text.h"

namespace vorel::py {
namespace {

// The list __all__ of `module`, created empty when the module has none. Null with an error set.
PyRef all_list(PyObject* module) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute means __all__ does not exist; any other error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return {};
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    // Stored on the module, so later calls find and extend this same list.
    if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return {};
    return all;
  }
  // An existing __all__ that is not a list is refused with TypeError rather than replaced.
  if (!PyList_Check(all.get())) {
    not_an_instance(all.get(), "list");
    return {};
  }
  return all;
}

bool add_named(PyObject* module, PyObject* name, PyObject* object) {
  PyRef all = all_list(module);
  if (!all) return false;
  // An append failure is cleared and turned into an internal failure.
  if (PyList_Append(all.get(), name) != 0) {
    PyErr_Clear();
    raise_internal_failure("could not append __name__ to __all__", __FILE__, __LINE__);
    return false;
  }
  return PyObject_SetAttr(module, name, object) == 0;
}

// The function object of `method`, bound to `module`, added under its __name__.
bool add_function(PyObject* module, Method& method) {
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  // The module is passed as the function's self and the module's name as its __module__; no
  // defining class is given.
  PyRef function =
      PyRef::steal(PyCMethod_New(&method.definition(), module, module_name.get(), nullptr));
  if (!function) return false;
  // The name is read back from the function object, so it is the name the method definition gave.
  PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
  if (!name) return false;
  if (!PyUnicode_Check(name.get())) {
    not_an_instance(name.get(), "str");
    return false;
  }
  return add_named(module, name.get(), function.get());
}

}  // namespace

bool add_functions(PyObject* module, std::initializer_list<std::span<Method>> lists) {
  for (const std::span<Method> list : lists) {
    for (Method& method : list) {
      if (!add_function(module, method)) return false;
    }
  }
  return true;
}

bool add_submodule(PyObject* parent, PyObject* submodule) {
  PyRef full = PyRef::steal(PyModule_GetNameObject(submodule));
  if (!full) return false;
  // The part after the last full stop, or all of it.
  const Py_ssize_t length = PyUnicode_GetLength(full.get());
  if (length < 0) return false;
  // Searches backward for the last dot; -2 signals an error and -1 means no dot. For
  // "pkg.sub.leaf" the dot is at 7 and the name is "leaf".
  const Py_ssize_t dot = PyUnicode_FindChar(full.get(), '.', 0, length, -1);
  if (dot == -2) return false;
  // Without a dot, the whole name is used, with a reference of its own.
  PyRef name = dot < 0 ? PyRef::borrow(full.get())
                       : PyRef::steal(PyUnicode_Substring(full.get(), dot + 1, length));
  if (!name) return false;
  return add_named(parent, name.get(), submodule);
}

}  // namespace vorel::py
