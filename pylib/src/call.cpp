#include "call.h"

#include <algorithm>
#include <string>

#include "py_text.h"
#include "support/check.h"

namespace vorel::py {
namespace {

constexpr const char* kStrAsSequence =
    "a str cannot be extracted as a sequence of numbers: pass a list, a tuple or an array";

// The most items reserved ahead from a sequence's length. The length is a hint only: __len__
// may report anything, and the items are as many as the iteration yields.
constexpr std::size_t kMaxReservedItems = 4096;

// Interned attribute names and the class named in sequence refusals, made on first use with
// the interpreter held and kept for the process.
PyObject* g_add_note = nullptr;
PyObject* g_notes = nullptr;
PyObject* g_sequence_class = nullptr;

std::string sequence_qualname() {
  if (g_sequence_class == nullptr) {
    PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
    PyObject* sequence = abc ? PyObject_GetAttrString(abc.get(), "Sequence") : nullptr;
    if (sequence == nullptr) {
      PyErr_Clear();
      return "Sequence";
    }
    if (g_sequence_class == nullptr) {
      g_sequence_class = sequence;
    } else {
      Py_DECREF(sequence);
    }
  }
  return type_qualname(g_sequence_class);
}

// The joined list of missing names: 'a', 'a' and 'b', or 'a', 'b', and 'c'.
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) {
      if (names.size() == 2) {
        out += " and ";
      } else if (k + 1 == names.size()) {
        out += ", and ";
      } else {
        out += ", ";
      }
    }
    out += '\'';
    out += names[k];
    out += '\'';
  }
  return out;
}

bool to_f64(PyObject* object, double& out) {
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool to_text(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    argument_not_an_instance(object, "str");
    return false;
  }
  return utf8_of(object, out);
}

bool to_u64(PyObject* object, std::uint64_t& out) {
  PyRef index;
  if (!PyLong_Check(object)) {
    index = PyRef::steal(PyNumber_Index(object));
    if (!index) return false;
    object = index.get();
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(object);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = static_cast<std::uint64_t>(value);
  return true;
}

// Iterates a float or unsigned sequence, converting each item with `item`.
template <class T, class Item>
bool to_sequence(PyObject* object, std::vector<T>& out, Item item) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, kStrAsSequence);
    return false;
  }
  if (!PySequence_Check(object)) {
    argument_not_an_instance(object, sequence_qualname());
    return false;
  }
  out.clear();
  const Py_ssize_t hint = PySequence_Size(object);  // a capacity hint only
  if (hint < 0) {
    PyErr_Clear();
  } else {
    out.reserve(std::min(static_cast<std::size_t>(hint), kMaxReservedItems));
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(object));
  if (!iterator) return false;
  while (PyRef element = PyRef::steal(PyIter_Next(iterator.get()))) {
    T value;
    if (!item(element.get(), value)) return false;
    out.push_back(value);
  }
  return !PyErr_Occurred();
}

}  // namespace

bool ArgumentRoad::match(PyObject* args, PyObject* kwargs) {
  const char* name = signature_.name;
  const std::size_t params = signature_.params.size();
  const std::size_t required = signature_.required();
  const auto given = static_cast<std::size_t>(PyTuple_Size(args));
  if (given > params) {
    const char* verb = given == 1 ? "was" : "were";
    if (required == params) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zu %s given", name,
                   params, given, verb);
    } else {
      PyErr_Format(PyExc_TypeError,
                   "%s() takes from %zu to %zu positional arguments but %zu %s given", name,
                   required, params, given, verb);
    }
    return false;
  }
  for (std::size_t k = 0; k < given; ++k) {
    slots_[k] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(k));
  }
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &position, &key, &value)) {
      std::size_t k = 0;
      while (k < params && !(PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(
                                                         key, signature_.params[k].name) == 0)) {
        ++k;
      }
      if (k == params) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name, key);
        return false;
      }
      if (slots_[k] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name,
                     signature_.params[k].name);
        return false;
      }
      slots_[k] = value;
    }
  }
  if (given < required) {
    std::vector<const char*> missing;
    for (std::size_t k = 0; k < required; ++k) {
      if (slots_[k] == nullptr) missing.push_back(signature_.params[k].name);
    }
    if (!missing.empty()) {
      const std::string names = name_list(missing);
      PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional %s: %s", name,
                   missing.size(), missing.size() == 1 ? "argument" : "arguments", names.c_str());
      return false;
    }
  }
  return true;
}

namespace {

// Whether the last of the exception's notes is `note`. An exception instance that a caller's
// code raises again on every call (a __float__ raising one stored instance) reaches here each
// time with the notes of the earlier calls still on it.
// Leaves no error set: an exception without notes has no __notes__ at all, and CPython's add_note
// (from 3.12 on) fails when it is called with that AttributeError still pending.
bool last_note_is(PyObject* exception, PyObject* note) {
  if (g_notes == nullptr) g_notes = PyUnicode_InternFromString("__notes__");
  PyRef notes = PyRef::steal(g_notes != nullptr ? PyObject_GetAttr(exception, g_notes) : nullptr);
  bool same = false;
  if (notes && PyList_Check(notes.get())) {
    const Py_ssize_t count = PyList_Size(notes.get());
    PyObject* last = count > 0 ? PyList_GetItem(notes.get(), count - 1) : nullptr;  // borrowed
    same = last != nullptr && PyObject_RichCompareBool(last, note, Py_EQ) == 1;
  }
  PyErr_Clear();
  return same;
}

}  // namespace

// The note is added unless the exception already ends with that very note, so that a reused
// exception instance carries it once however often it is raised; notes of other parameters, and
// the caller's own, are kept.
void add_processing_note(const char* name) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (g_add_note == nullptr) g_add_note = PyUnicode_InternFromString("add_note");
  if (value != nullptr && g_add_note != nullptr && PyObject_HasAttr(value, g_add_note)) {
    PyRef note = PyRef::steal(PyUnicode_FromFormat("while processing '%s'", name));
    if (note && !last_note_is(value, note.get())) {
      PyRef result =
          PyRef::steal(PyObject_CallMethodObjArgs(value, g_add_note, note.get(), nullptr));
    }
  }
  PyErr_Clear();  // a failure to attach the note is ignored
  PyErr_Restore(type, value, traceback);
}

bool ArgumentRoad::finish(std::size_t i, bool ok) {
  if (!ok) add_processing_note(signature_.params[i].name);
  return ok;
}

template <class T>
bool ArgumentRoad::hold_array(std::size_t i, int ndim, Array<T>& out) {
  PyObject* object = slot(i);
  ArrayInfo info;
  if (!inspect_array(object, dtype_of<T>(), ndim, info)) return false;
  out.hold = PyRef::borrow(object);
  if (ndim == 1) {
    out.view = support::StridedView<T>(info.data, info.shape[0], info.strides[0]);
  } else {
    out.view = support::StridedView<T>(info.data, info.shape[0], info.shape[1], info.strides[0],
                                       info.strides[1]);
  }
  held_[held_count_++] = {i, object, ndim, info};
  return true;
}

bool ArgumentRoad::held_arrays_unchanged() const {
  for (std::size_t k = 0; k < held_count_; ++k) {
    const Held& h = held_[k];
    if (!array_unchanged(h.object, h.ndim, h.accepted)) {
      PyErr_Format(PyExc_ValueError, "'%s' was changed while the other arguments were read",
                   signature_.params[h.param].name);
      return false;
    }
  }
  return true;
}

bool ArgumentRoad::convert_fixed_f64(PyObject* object, double* out, std::size_t n) {
  if (!PySequence_Check(object)) {
    argument_not_an_instance(object, sequence_qualname());
    return false;
  }
  const Py_ssize_t length = PySequence_Size(object);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) != n) {
    PyErr_Format(PyExc_ValueError, "expected a sequence of length %zu (got %zd)", n, length);
    return false;
  }
  for (std::size_t k = 0; k < n; ++k) {
    PyRef index = PyRef::steal(PyLong_FromSize_t(k));
    if (!index) return false;
    PyRef item = PyRef::steal(PyObject_GetItem(object, index.get()));
    if (!item) {
      // A sequence that shrank while it was read, or whose __len__ said more than it holds, is
      // one of the wrong length: its items are the k read so far.
      if (PyErr_ExceptionMatches(PyExc_IndexError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "expected a sequence of length %zu (got %zu)", n, k);
      }
      return false;
    }
    if (!to_f64(item.get(), out[k])) return false;
  }
  return true;
}

bool ArgumentRoad::convert(std::size_t i, double& out) {
  if (slot(i) == nullptr) {
    out = fallback(i).number;
    return true;
  }
  return finish(i, to_f64(slot(i), out));
}

bool ArgumentRoad::convert(std::size_t i, std::optional<double>& out) {
  out.reset();
  if (slot(i) == nullptr || slot(i) == Py_None) return true;
  double value = 0.0;
  if (!finish(i, to_f64(slot(i), value))) return false;
  out = value;
  return true;
}

bool ArgumentRoad::convert(std::size_t i, std::string& out) {
  if (slot(i) == nullptr) {
    out = fallback(i).text;
    return true;
  }
  return finish(i, to_text(slot(i), out));
}

bool ArgumentRoad::convert(std::size_t i, std::vector<double>& out) {
  return finish(i, to_sequence(slot(i), out, to_f64));
}

bool ArgumentRoad::convert(std::size_t i, std::vector<std::uint64_t>& out) {
  return finish(i, to_sequence(slot(i), out, to_u64));
}

bool ArgumentRoad::convert(std::size_t i, ArrayF64& out) {
  return finish(i, hold_array(i, 2, out));
}

bool ArgumentRoad::convert(std::size_t i, ArrayI64& out) {
  return finish(i, hold_array(i, 2, out));
}

bool ArgumentRoad::convert(std::size_t i, std::optional<ArrayF64>& out) {
  out.reset();
  if (slot(i) == nullptr || slot(i) == Py_None) return true;
  return finish(i, hold_array(i, 1, out.emplace()));
}

bool ArgumentRoad::convert(std::size_t i, std::optional<ArrayBool>& out) {
  out.reset();
  if (slot(i) == nullptr || slot(i) == Py_None) return true;
  return finish(i, hold_array(i, 1, out.emplace()));
}

namespace {

// What the functions' failures without a text of their own name: the call as a whole.
constexpr Boundary kCallBoundary{"the results and working data of this call",
                                 "an unexpected exception reached the binding"};

}  // namespace

PyObject* guarded(PyObject* (*body)(PyObject*, PyObject*), PyObject* args, PyObject* kwargs) {
  try {
    return body(args, kwargs);
  } catch (...) {
    translate_exception(kCallBoundary);
  }
  return nullptr;
}

}  // namespace vorel::py
