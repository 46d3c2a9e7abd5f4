// The module frame: the one exported symbol, the multi-phase definition, and the execution step
// that builds the submodule `kernels` and registers its twenty functions.
#include "errors.h"
#include "fields/fields.h"
#include "kernels/kernels.h"
#include "mechanisms/mechanisms.h"
#include "py_ref.h"
#include "py_text.h"
#include "registry.h"

namespace vorel::py {
namespace {

// The module body: the submodule with its three groups of functions, attached to the
// top-level module and entered in sys.modules as "<top-level name>.kernels".
bool build_module(PyObject* module) {
  PyRef kernels_name = PyRef::steal(PyUnicode_FromString("kernels"));
  if (!kernels_name) return false;
  PyRef submodule = PyRef::steal(PyModule_NewObject(kernels_name.get()));
  if (!submodule) return false;
  if (!kernels::register_functions(submodule.get()) ||
      !fields::register_functions(submodule.get()) ||
      !mechanisms::register_functions(submodule.get())) {
    return false;
  }
  if (!add_submodule(module, submodule.get())) return false;

  PyRef top_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!top_name) return false;
  PyRef key = PyRef::steal(PyUnicode_FromFormat("%U.kernels", top_name.get()));
  if (!key) return false;
  PyRef sys_name = PyRef::steal(PyUnicode_FromString("sys"));
  if (!sys_name) return false;
  PyRef sys = PyRef::steal(PyImport_Import(sys_name.get()));
  if (!sys) return false;
  PyRef modules = PyRef::steal(PyObject_GetAttrString(sys.get(), "modules"));
  if (!modules) return false;
  return PyObject_SetItem(modules.get(), key.get(), submodule.get()) == 0;
}

// What the failures of the module's initialisation without a text of their own name.
constexpr Boundary kModuleBoundary{"the kernels submodule and its functions",
                                   "an unexpected exception reached the module's initialisation"};

int module_exec(PyObject* module) {
  if (module == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return -1;
  }
  if (!PyModule_Check(module)) {
    not_an_instance(module, "module");
    return -1;
  }
  try {
    return build_module(module) ? 0 : -1;
  } catch (...) {
    translate_exception(kModuleBoundary);
  }
  return -1;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_vorel",
    "",  // an empty docstring, not an absent one
    0,
    nullptr,
    g_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vorel::py

PyMODINIT_FUNC PyInit__vorel(void) { return PyModuleDef_Init(&vorel::py::g_module); }
