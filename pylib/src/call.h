// The road of every call: argument matching, argument conversion, refusals, the entry-point
// guard. Each converter is shaped like a caster: it returns false with the Python error set.
//
// A function is written as
//
//   constexpr Param kParams[] = {{"dip_dir_degr"}, {"dip_angle_degr"}};
//   constexpr Signature kSignature{"plane_normal", kParams};
//
//   PyObject* plane_normal(PyObject* args, PyObject* kwargs) {
//     Args a(kSignature);
//     double dip_dir, dip;
//     if (!a.match(args, kwargs) || !a.f64(0, dip_dir) || !a.f64(1, dip)) return nullptr;
//     ...
//   }
//   PyMethodDef plane_normal_def = method<plane_normal>("plane_normal", kDoc);
//
// Arguments are converted in declaration order by calling the converters in that order; the
// first failure ends the call with its error and the note "while processing '<name>'".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "numpy_api.h"
#include "py_ref.h"
#include "stable_abi.h"
#include "support/strided_view.h"

namespace vorel::py {

// The default of a parameter: required (none), None, a float or a text.
struct Default {
  enum class Kind : unsigned char { Required, None, Float, Text };
  Kind kind = Kind::Required;
  double number = 0.0;
  const char* text = nullptr;

  constexpr Default() = default;
  constexpr Default(double value) : kind(Kind::Float), number(value) {}  // NOLINT
  constexpr Default(const char* value) : kind(Kind::Text), text(value) {}  // NOLINT
  static constexpr Default none() {
    Default d;
    d.kind = Kind::None;
    return d;
  }
};

struct Param {
  const char* name;
  Default fallback = {};
};

inline constexpr std::size_t kMaxParams = 12;

struct Signature {
  const char* name;  // the function's name
  std::span<const Param> params;

  constexpr std::size_t required() const {
    std::size_t r = 0;
    while (r < params.size() && params[r].fallback.kind == Default::Kind::Required) ++r;
    return r;
  }
};

// A read-only hold on an input array and the view through which it is read.
template <class T>
struct Array {
  PyRef hold;
  support::StridedView<T> view;
};
using ArrayF64 = Array<double>;
using ArrayI64 = Array<std::int64_t>;
using ArrayBool = Array<bool>;  // every non-zero byte reads as true

// The matched arguments of one call (borrowed references) and their conversions.
class Args {
 public:
  explicit Args(const Signature& signature) : signature_(signature) {}

  // Matches positional and keyword arguments to the parameters. False with TypeError set.
  bool match(PyObject* args, PyObject* kwargs);

  // Converters of parameter i. A parameter that was not given takes its default without any
  // conversion; for the optional kinds an absent argument or None gives nothing.
  bool f64(std::size_t i, double& out);
  bool optional_f64(std::size_t i, std::optional<double>& out);
  bool text(std::size_t i, std::string& out);
  bool f64_seq(std::size_t i, std::vector<double>& out);
  bool u64_seq(std::size_t i, std::vector<std::uint64_t>& out);
  template <std::size_t N>
  bool fixed_f64(std::size_t i, std::array<double, N>& out) {
    return finish(i, convert_fixed_f64(slot(i), out.data(), N));
  }
  bool array_f64(std::size_t i, int ndim, ArrayF64& out);
  bool array_i64(std::size_t i, int ndim, ArrayI64& out);
  bool array_bool(std::size_t i, int ndim, ArrayBool& out);
  bool optional_array_f64(std::size_t i, int ndim, std::optional<ArrayF64>& out);
  bool optional_array_bool(std::size_t i, int ndim, std::optional<ArrayBool>& out);

 private:
  PyObject* slot(std::size_t i) const { return slots_[i]; }
  const Default& fallback(std::size_t i) const { return signature_.params[i].fallback; }
  // Attaches the note naming parameter i when `ok` is false.
  bool finish(std::size_t i, bool ok);
  static bool convert_fixed_f64(PyObject* object, double* out, std::size_t n);

  const Signature& signature_;
  PyObject* slots_[kMaxParams] = {};
};

// The plain converters behind Args, usable on any object. False with the error set.
bool to_f64(PyObject* object, double& out);
bool to_text(PyObject* object, std::string& out);
bool to_f64_seq(PyObject* object, std::vector<double>& out);
bool to_u64_seq(PyObject* object, std::vector<std::uint64_t>& out);
template <class T>
bool to_array(PyObject* object, int ndim, Array<T>& out);

// Adds the note "while processing '<name>'" to the pending exception, where notes exist.
void add_processing_note(const char* name);

// The entry-point guard: runs the body, translating every C++ exception that leaves it into
// the Python error of the call (see translate_exception), so that none reaches the interpreter.
// It lets the forced unwind of an ending thread through, and so neither the guard nor the entry
// points are noexcept.
PyObject* guarded(PyObject* (*body)(PyObject*, PyObject*), PyObject* args, PyObject* kwargs);

template <PyObject* (*Body)(PyObject*, PyObject*)>
PyObject* entry(PyObject* /*self: the submodule*/, PyObject* args, PyObject* kwargs) {
  return guarded(Body, args, kwargs);
}

// The method definition of a function of the tuple-and-dictionary convention. The flags leave
// out METH_STATIC: CPython hides the bound module from __self__ of a static function, and
// every function here is bound to the submodule it lives in.
template <PyObject* (*Body)(PyObject*, PyObject*)>
PyMethodDef method(const char* name, const char* doc) {
  PyCFunctionWithKeywords function = &entry<Body>;
  return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function)),
                     METH_VARARGS | METH_KEYWORDS, doc};
}

}  // namespace vorel::py
