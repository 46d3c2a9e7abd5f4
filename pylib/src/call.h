// The road of every call: argument matching, argument conversion and the entry-point guard
// (the refusals and the translation of exceptions are in errors.h, the parameter tables in
// signature.h). Each converter is shaped like a caster: it returns false with the Python error
// set.
//
// A function is written as
//
//   constexpr Param kParams[] = {{"dip_dir_degr", Converter::F64},
//                                {"dip_angle_degr", Converter::F64}};
//   constexpr Signature kSignature{"plane_normal", kParams};
//   constexpr const char* kDoc = "The upward unit normal of a plane ...";  // the body only
//
//   PyObject* plane_normal(PyObject* args, PyObject* kwargs) {
//     Args a(kSignature);
//     double dip_dir, dip;
//     if (!a.match(args, kwargs) || !a.f64(0, dip_dir) || !a.f64(1, dip)) return nullptr;
//     ...
//   }
//   Method plane_normal_def = method<plane_normal>(kSignature, kDoc);
//
// The text signature that begins the docstring is made from the table (see signature.h).
// Arguments are converted in declaration order by calling the converters in that order, each
// parameter once; the first failure ends the call with its error and the note "while processing
// '<name>'".
//
// An array argument is held and read in place, but only once every argument has been converted:
// the conversion of a later argument can run the caller's Python code (a __float__, __index__,
// __len__ or __iter__), which can replace the array's buffer. The converter of the last
// parameter therefore checks every held array again, and an array that is no longer as it was
// accepted is refused with ValueError "'<name>' was changed while the other arguments were
// read". Between that check and the copy of the arrays into the library's own values, the
// function runs no Python code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "numpy_api.h"
#include "py_ref.h"
#include "signature.h"
#include "stable_abi.h"
#include "support/strided_view.h"

namespace vorel::py {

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

  // Converters of parameter i, which the table declares with the converter of the same name
  // (a converter called for a parameter declared otherwise is an internal failure). A
  // parameter that was not given takes its default without any conversion; for the optional
  // kinds an absent argument or None gives nothing.
  bool f64(std::size_t i, double& out);
  bool optional_f64(std::size_t i, std::optional<double>& out);
  bool text(std::size_t i, std::string& out);
  bool f64_seq(std::size_t i, std::vector<double>& out);
  bool u64_seq(std::size_t i, std::vector<std::uint64_t>& out);
  template <std::size_t N>
  bool fixed_f64(std::size_t i, std::array<double, N>& out) {
    expect(i, Converter::FixedF64);
    return finish(i, convert_fixed_f64(slot(i), out.data(), N));
  }
  bool array_f64(std::size_t i, int ndim, ArrayF64& out);
  bool array_i64(std::size_t i, int ndim, ArrayI64& out);
  bool array_bool(std::size_t i, int ndim, ArrayBool& out);
  bool optional_array_f64(std::size_t i, int ndim, std::optional<ArrayF64>& out);
  bool optional_array_bool(std::size_t i, int ndim, std::optional<ArrayBool>& out);

 private:
  // Checks that parameter i is the next to convert and is declared with `converter`.
  void expect(std::size_t i, Converter converter) const;
  PyObject* slot(std::size_t i) const { return slots_[i]; }
  const Default& fallback(std::size_t i) const { return signature_.params[i].fallback; }
  // Ends the conversion of parameter i: attaches the note naming it when `ok` is false, and
  // after the last parameter checks the held arrays (held_arrays_unchanged).
  bool finish(std::size_t i, bool ok);
  // Accepts the array of parameter i and holds it.
  template <class T>
  bool hold_array(std::size_t i, int ndim, Array<T>& out);
  // False with ValueError set, naming the first held array in declaration order that is no
  // longer as it was accepted.
  bool held_arrays_unchanged() const;
  static bool convert_fixed_f64(PyObject* object, double* out, std::size_t n);

  // An accepted array (borrowed: the call's arguments keep it alive) and what it was then.
  struct Held {
    std::size_t param;
    PyObject* object;
    int ndim;
    ArrayInfo accepted;
  };

  const Signature& signature_;
  PyObject* slots_[kMaxParams] = {};  // no Signature has more parameters (see Signature)
  std::size_t next_ = 0;              // the parameter to convert next
  Held held_[kMaxParams] = {};
  std::size_t held_count_ = 0;
};

// The plain converters behind Args, usable on any object. False with the error set.
bool to_f64(PyObject* object, double& out);
bool to_text(PyObject* object, std::string& out);
bool to_f64_seq(PyObject* object, std::vector<double>& out);
bool to_u64_seq(PyObject* object, std::vector<std::uint64_t>& out);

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

// The function of the tuple-and-dictionary convention whose body is `Body`, its surface
// `signature` and its docstring's body `doc_body`.
template <PyObject* (*Body)(PyObject*, PyObject*)>
Method method(const Signature& signature, const char* doc_body) {
  return Method(&entry<Body>, signature, doc_body);
}

}  // namespace vorel::py
