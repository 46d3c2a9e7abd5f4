#include "internal_error.h"

#include "py_ref.h"
#include "py_text.h"
#include "support/check.h"

namespace vorel::py {
namespace {

constexpr const char* kDoc =
    "Raised when the native code of _vorel fails one of its internal checks.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it\n"
    "usually propagates to the top of the stack and ends the interpreter instead of being\n"
    "caught by an ordinary 'except Exception' handler.";

// Created with the interpreter held, so two threads racing for the first use see one class:
// the first one stored is kept.
PyObject* g_internal_error = nullptr;

PyObject* internal_error_type() {
  if (g_internal_error == nullptr) {
    PyObject* type = PyErr_NewExceptionWithDoc("_vorel_runtime.InternalError", kDoc,
                                               PyExc_BaseException, nullptr);
    if (type == nullptr) return nullptr;
    if (g_internal_error == nullptr) {
      g_internal_error = type;  // kept for the life of the process
    } else {
      Py_DECREF(type);
    }
  }
  return g_internal_error;
}

}  // namespace

std::string take_error_description() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return {};
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type = PyRef::steal(type), owned_value = PyRef::steal(value),
        owned_traceback = PyRef::steal(traceback);
  std::string text = type_qualname(owned_type.get());
  std::string message;  // left empty when str() of the exception fails
  if (owned_value) str_of(owned_value.get(), message);
  PyErr_Clear();
  if (!message.empty()) text += ": " + message;
  return text;
}

void set_internal_error(std::string_view text) {
  PyObject* type = internal_error_type();
  if (type == nullptr) return;  // the failure to create the class is the pending error
  PyRef message =
      PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
  if (!message) return;
  PyErr_SetObject(type, message.get());
}

void raise_internal_failure(std::string_view text, const char* file, unsigned line) {
  support::report_failure(text, file, line);
  set_internal_error(text);
}

}  // namespace vorel::py
