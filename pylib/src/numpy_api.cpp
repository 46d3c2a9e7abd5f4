/*
 * Loads NumPy's C-API table on first use and checks its ABI, feature level and byte order. It then
 * uses the table to accept input arrays and to build result arrays over C++ buffers. inspect_array
 * and array_unchanged both record an array through describe, so an ArrayInfo taken at acceptance
 * can later be compared field by field. array_over gives a buffer to a BufferOwner object that
 * becomes the array's base, so the buffer's release runs when NumPy drops the array.
 * ensure_numpy_api must succeed before any NumPy call, and the table and the owner type, once
 * made, stay for the process.
 */
#include "numpy_api.h"

#include <cstring>
#include <string>

#include "internal_error.h"
#include "py_text.h"

// NumPy's headers, with this translation unit holding the API table. The table is filled by
// ensure_numpy_api() below rather than by import_array(), so that the import happens at the
// first use, with the checks and messages of this module.
#define PY_ARRAY_UNIQUE_SYMBOL vorel_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_15_API_VERSION
#define NPY_TARGET_VERSION NPY_1_15_API_VERSION
#include <numpy/arrayobject.h>

namespace vorel::py {
namespace {

constexpr unsigned kAbiVersion = 0x2000000;  // the newest NumPy ABI the module was built for
constexpr unsigned kFeatureVersion = 0xc;    // the oldest C-API it needs (NumPy 1.15)
constexpr int kTableAbiVersion = 0;          // PyArray_GetNDArrayCVersion
constexpr int kTableFeatureVersion = 211;    // PyArray_GetNDArrayCFeatureVersion
constexpr int kTableEndianness = 210;        // PyArray_GetEndianness

// Set only after load_table passed every check and PyArray_API holds the table; while it is false,
// each ensure_numpy_api call imports and checks again.
bool g_ready = false;

// Lowercase hex digits without a prefix: 0xc gives "c", and the callers add "0x" themselves.
std::string hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%x", value);
  return buffer;
}

// Imports NumPy and returns its C-API table, or null with a Python error set.
void** load_table() {
  // Each early return below leaves set the Python error of the call that failed, and
  // ensure_numpy_api puts that error's text into its message.
  PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return nullptr;
  PyRef version = PyRef::steal(PyObject_GetAttrString(numpy.get(), "__version__"));
  if (!version) return nullptr;
  PyRef lib = PyRef::steal(PyImport_ImportModule("numpy.lib"));
  if (!lib) return nullptr;
  PyRef parsed = PyRef::steal(PyObject_CallMethod(lib.get(), "NumpyVersion", "O", version.get()));
  if (!parsed) return nullptr;
  PyRef major_object = PyRef::steal(PyObject_GetAttrString(parsed.get(), "major"));
  if (!major_object) return nullptr;
  const long major = PyLong_AsLong(major_object.get());
  if (major == -1 && PyErr_Occurred()) return nullptr;
  if (major < 0 || major > 255) {
    PyErr_SetString(PyExc_RuntimeError, "unexpected NumPy major version");
    return nullptr;
  }
  // For a major of 2 or more the capsule is read from numpy._core.multiarray, for 0 or 1 from
  // numpy.core.multiarray.
  const char* multiarray = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
  PyRef module = PyRef::steal(PyImport_ImportModule(multiarray));
  if (!module) return nullptr;
  PyRef capsule = PyRef::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
  if (!capsule) return nullptr;
  if (!PyCapsule_CheckExact(capsule.get())) {
    PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is not a capsule");
    return nullptr;
  }
  // A null pointer here comes with the capsule's own error already set.
  void** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
  if (table == nullptr) return nullptr;

  // The slots are called as raw function pointers because PyArray_API is not set yet, and NumPy's
  // macros would read that empty global.
  const unsigned abi = reinterpret_cast<unsigned (*)()>(table[kTableAbiVersion])();
  // A running NumPy whose ABI is newer than the build's is refused, while an older or equal one
  // passes.
  if (abi > kAbiVersion) {
    const std::string text = "module compiled against ABI version 0x" + hex(kAbiVersion) +
                             " but this version of numpy is 0x" + hex(abi);
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    return nullptr;
  }
  const unsigned feature = reinterpret_cast<unsigned (*)()>(table[kTableFeatureVersion])();
  // A running NumPy below the required feature level is refused; any level at or above it passes.
  if (feature < kFeatureVersion) {
    const std::string text =
        "module was compiled against NumPy C-API version 0x" + hex(kFeatureVersion) +
        " (NumPy 1.15) but the running NumPy has C-API version 0x" + hex(feature);
    PyErr_SetString(PyExc_RuntimeError, text.c_str());
    return nullptr;
  }
  // The running NumPy must report little-endian, the byte order the module was built with.
  if (reinterpret_cast<int (*)()>(table[kTableEndianness])() != NPY_CPU_LITTLE) {
    PyErr_SetString(PyExc_RuntimeError,
                    "module compiled as little endian, but detected different endianness at "
                    "runtime");
    return nullptr;
  }
  // NumPy's headers read PyArray_RUNTIME_VERSION in macros that differ by running version, so it
  // is set from the checked feature level.
  PyArray_RUNTIME_VERSION = static_cast<int>(feature);
  return table;
}

// Maps each Dtype to the type number used to make its descriptor; the return after the switch is
// reached only by a value outside the three enumerators.
int type_number(Dtype dtype) {
  switch (dtype) {
    case Dtype::Float64:
      return NPY_DOUBLE;
    case Dtype::Int64:
      return NPY_LONG;
    case Dtype::Bool:
      return NPY_BOOL;
  }
  return NPY_DOUBLE;
}

// Used in the TypeError of inspect_array; "?" covers a value outside the enumerators.
const char* dtype_name(Dtype dtype) {
  switch (dtype) {
    case Dtype::Float64:
      return "float64";
    case Dtype::Int64:
      return "int64";
    case Dtype::Bool:
      return "bool";
  }
  return "?";
}

// The indefinite article of a dtype name: "an int64", "an object", but "a float64", "a uint8".
const char* article_of(const std::string& name) {
  // Only the first character decides, and an empty name gives "a".
  return !name.empty() && std::strchr("aeioAEIO", name[0]) != nullptr ? "an" : "a";
}

// The owner of a result buffer: its only task is to release the buffer with its last reference.
struct BufferOwner {
  // PyObject_HEAD comes first so the struct is a Python object; array_over fills holder and
  // release right after allocation.
  PyObject_HEAD void* holder;
  void (*release)(void*);
};

void buffer_owner_dealloc(PyObject* self) {
  auto* owner = reinterpret_cast<BufferOwner*>(self);
  // release is null when the object is freed before array_over filled it in, since tp_alloc
  // zero-fills a new object.
  if (owner->release != nullptr) owner->release(owner->holder);
  PyTypeObject* type = Py_TYPE(self);
  // Memory goes back through the type's own tp_free slot, fetched with PyType_GetSlot because the
  // stable ABI hides the type's fields.
  auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_slot(self);
  // An instance of a heap type made by PyType_FromSpec holds a reference to its type, which is
  // dropped last, after the object is freed.
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

PyType_Slot g_owner_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(buffer_owner_dealloc)},
    {Py_tp_doc, const_cast<char*>("Holds the memory of an array that _vorel returned.")},
    {0, nullptr},
};
// Without Py_TPFLAGS_BASETYPE or a GC flag, the type cannot be subclassed and is not tracked by
// the cycle collector.
PyType_Spec g_owner_spec = {"_vorel_runtime.BufferOwner", sizeof(BufferOwner), 0,
                            Py_TPFLAGS_DEFAULT, g_owner_slots};
PyObject* g_owner_type = nullptr;  // created at the first array result, kept for the process

PyObject* owner_type() {
  if (g_owner_type == nullptr) {
    // If the type cannot be made, the error is left set, nothing is stored, and the next call
    // tries again.
    PyObject* type = PyType_FromSpec(&g_owner_spec);
    if (type == nullptr) return nullptr;
    // If g_owner_type was set while this type was being made, that one is kept and the new one
    // dropped.
    if (g_owner_type == nullptr) {
      g_owner_type = type;
    } else {
      Py_DECREF(type);
    }
  }
  return g_owner_type;
}

// What inspect_array records of an array of `ndim` dimensions. NumPy makes the base of a view
// the array that owns the memory (or a non-array owner), never another view.
void describe(PyArrayObject* array, int ndim, ArrayInfo& info) {
  // Reset first, so dimensions beyond ndim and the owner fields of a non-view stay zero for the
  // defaulted == of ArrayInfo.
  info = {};
  info.data = PyArray_DATA(array);
  // ndim must not exceed 2, the length of shape and strides.
  for (int k = 0; k < ndim; ++k) {
    info.shape[k] = static_cast<std::size_t>(PyArray_DIMS(array)[k]);
    info.strides[k] = static_cast<std::ptrdiff_t>(PyArray_STRIDES(array)[k]);
  }
  // Flags and the dtype pointer are recorded so that a change of writeability, contiguity or
  // descriptor also counts as a change.
  info.flags = PyArray_FLAGS(array);
  info.dtype = PyArray_DESCR(array);
  PyObject* base = PyArray_BASE(array);
  // A base that is no ndarray leaves owner_data null and owner_bytes zero.
  if (base != nullptr && PyObject_TypeCheck(base, &PyArray_Type)) {
    auto* owner = reinterpret_cast<PyArrayObject*>(base);
    info.owner_data = PyArray_DATA(owner);
    info.owner_bytes = static_cast<std::size_t>(PyArray_NBYTES(owner));
  }
}

}  // namespace

bool ensure_numpy_api() {
  if (g_ready) return true;
  void** table = load_table();
  // Nothing is stored on failure, so a later call imports again.
  if (table == nullptr) {
    const std::string text =
        "Failed to access NumPy array API capsule: " + take_error_description();
    raise_internal_failure(text, __FILE__, __LINE__);
    return false;
  }
  // Stored before g_ready, so NumPy macros used after a true return read a filled table.
  PyArray_API = table;
  g_ready = true;
  return true;
}

PyObject* ndarray_type() { return reinterpret_cast<PyObject*>(&PyArray_Type); }

bool inspect_array(PyObject* object, Dtype dtype, int ndim, ArrayInfo& info) {
  if (!ensure_numpy_api()) return false;
  // Subclasses of ndarray also pass this check.
  if (!PyObject_TypeCheck(object, &PyArray_Type)) {
    argument_not_an_instance(object, type_qualname(ndarray_type()));
    return false;
  }
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  // A new descriptor reference, dropped right after the comparison.
  PyArray_Descr* wanted = PyArray_DescrFromType(type_number(dtype));
  if (wanted == nullptr) return false;
  PyArray_Descr* actual = PyArray_DESCR(array);
  // Pointer equality covers the shared builtin descriptor; PyArray_EquivTypes also accepts an
  // equivalent descriptor that is a different object.
  const bool same_dtype = actual == wanted || PyArray_EquivTypes(actual, wanted);
  Py_DECREF(reinterpret_cast<PyObject*>(wanted));
  if (!same_dtype || PyArray_NDIM(array) != ndim) {
    const std::string wanted_name = dtype_name(dtype);
    std::string got = "?";  // kept when the dtype cannot be shown
    // A failing str() is cleared, so the TypeError below is the error the caller sees.
    if (!str_of(reinterpret_cast<PyObject*>(actual), got)) PyErr_Clear();
    // For a float64 request of 2 dimensions given a 1-dimensional int64 array, this reads
    // "expected a float64 array of 2 dimensions, got an int64 array of 1 dimension".
    PyErr_Format(PyExc_TypeError,
                 "expected %s %s array of %d dimension%s, got %s %s array of %d dimension%s",
                 article_of(wanted_name), wanted_name.c_str(), ndim, ndim == 1 ? "" : "s",
                 article_of(got), got.c_str(), PyArray_NDIM(array),
                 PyArray_NDIM(array) == 1 ? "" : "s");
    return false;
  }
  describe(array, ndim, info);
  return true;
}

bool array_unchanged(PyObject* object, int ndim, const ArrayInfo& accepted) {
  // Sets no Python error: false only says the array no longer matches what was accepted.
  if (!PyObject_TypeCheck(object, &PyArray_Type)) return false;
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  if (PyArray_NDIM(array) != ndim) return false;
  ArrayInfo now;
  describe(array, ndim, now);
  // Any difference in data pointer, shape, strides, flags, dtype or the owner's buffer gives
  // false.
  return now == accepted;
}

PyRef array_over(void* holder, void (*release)(void*), void* data, Dtype dtype, std::size_t size) {
  // When the owner type cannot be made, release runs here, so the buffer is freed on this failure
  // too.
  PyObject* type = owner_type();
  if (type == nullptr) {
    release(holder);
    return {};
  }
  auto alloc = reinterpret_cast<allocfunc>(
      PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
  // From here the owner PyRef carries the buffer: any early return drops it, and its dealloc runs
  // release.
  PyRef owner = PyRef::steal(alloc(reinterpret_cast<PyTypeObject*>(type), 0));
  if (!owner) {
    release(holder);
    return {};
  }
  auto* record = reinterpret_cast<BufferOwner*>(owner.get());
  record->holder = holder;
  record->release = release;

  PyArray_Descr* descr = PyArray_DescrFromType(type_number(dtype));
  if (descr == nullptr) return {};
  npy_intp dims[1] = {static_cast<npy_intp>(size)};
  // Elements lie one after another: 1 byte apart for Bool, 8 bytes for the other two dtypes.
  npy_intp strides[1] = {static_cast<npy_intp>(dtype == Dtype::Bool ? 1 : 8)};
  // PyArray_NewFromDescr steals the descriptor.
  PyRef array = PyRef::steal(PyArray_NewFromDescr(&PyArray_Type, descr, 1, dims, strides, data,
                                                  NPY_ARRAY_WRITEABLE, nullptr));
  // If the array cannot be made, owner is still held here, and its destruction releases the
  // buffer.
  if (!array) return {};
  // PyArray_SetBaseObject steals the owner, also when it fails.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), owner.release()) < 0) {
    return {};
  }
  // The array now holds the owner as its base, so release runs only once the array itself is
  // freed.
  return array;
}

PyRef reshape(PyRef array, std::size_t rows, std::size_t cols) {
  // A null input from a failed array_from passes through with its error still set.
  if (!array) return {};
  // Rows 2 and cols 3 over six elements give a 2 x 3 array; a product that differs from the
  // element count makes NumPy fail, and null is returned.
  npy_intp dims[2] = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)};
  PyArray_Dims shape = {dims, 2};
  // A one-dimensional array is C-contiguous, so NPY_ANYORDER keeps row-major order and row r
  // starts at element r * cols.
  return PyRef::steal(
      PyArray_Newshape(reinterpret_cast<PyArrayObject*>(array.get()), &shape, NPY_ANYORDER));
}

}  // namespace vorel::py
