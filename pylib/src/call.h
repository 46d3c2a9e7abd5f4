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
//     Args<kSignature> a;
//     if (!a.convert(args, kwargs)) return nullptr;
//     const double dip = a.get<"dip_angle_degr">();
//     ...
//   }
//   Method plane_normal_def = method<plane_normal>(kSignature, kDoc);
//
// Args<kSignature> holds one native value per parameter, of the type its converter makes
// (Native below), and get<"name"> finds the parameter by name when the function is compiled: a
// name the table does not hold, or a value read as another type, does not compile. The text
// signature that begins the docstring is made from the same table (see signature.h).
//
// convert() matches the arguments and converts every parameter in declaration order; the first
// failure ends the call with its error and the note "while processing '<name>'". A parameter
// that was not given takes its default without any conversion; for the optional kinds an absent
// argument or None gives nothing.
//
// An array argument is held and read in place, but only once every argument has been converted:
// the conversion of a later argument can run the caller's Python code (a __float__, __index__,
// __len__ or __iter__), which can replace the array's buffer. After the last conversion every
// held array is therefore checked again, and one that is no longer as it was accepted is
// refused with ValueError "'<name>' was changed while the other arguments were read". Between
// that check and the copy of the arrays into the library's own values, a function runs no Python
// code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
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

// The native value each converter makes: one type per converter, so that the type of a value
// names its converter.
template <Converter C>
consteval auto native_of() {
  if constexpr (C == Converter::F64) return std::type_identity<double>{};
  if constexpr (C == Converter::OptionalF64) return std::type_identity<std::optional<double>>{};
  if constexpr (C == Converter::Text) return std::type_identity<std::string>{};
  if constexpr (C == Converter::F64Seq) return std::type_identity<std::vector<double>>{};
  if constexpr (C == Converter::U64Seq) return std::type_identity<std::vector<std::uint64_t>>{};
  if constexpr (C == Converter::FixedF64x3) return std::type_identity<std::array<double, 3>>{};
  if constexpr (C == Converter::FixedF64x6) return std::type_identity<std::array<double, 6>>{};
  if constexpr (C == Converter::F64Array2) return std::type_identity<ArrayF64>{};
  if constexpr (C == Converter::I64Array2) return std::type_identity<ArrayI64>{};
  if constexpr (C == Converter::OptionalF64Array1) {
    return std::type_identity<std::optional<ArrayF64>>{};
  }
  if constexpr (C == Converter::OptionalBoolArray1) {
    return std::type_identity<std::optional<ArrayBool>>{};
  }
}
template <Converter C>
using Native = typename decltype(native_of<C>())::type;

// A parameter's name as a template argument, as in get<"phi">().
template <std::size_t L>
struct ParamName {
  char text[L];
  consteval ParamName(const char (&name)[L]) {  // NOLINT: made from a string literal
    for (std::size_t k = 0; k < L; ++k) text[k] = name[k];
  }
};

namespace detail {
// Not constexpr: reaching it while a name is looked up in a table stops the compilation.
void no_parameter_of_that_name();
}  // namespace detail

// The part of a call's road that does not depend on its table's types: matching, one converter
// per native type (each attaching the note on failure) and the held arrays.
class ArgumentRoad {
 public:
  explicit ArgumentRoad(const Signature& signature) noexcept : signature_(signature) {}

  // Matches positional and keyword arguments to the parameters. False with TypeError set.
  bool match(PyObject* args, PyObject* kwargs);

  // Converts parameter i, which the table declares with the converter of the value's type.
  bool convert(std::size_t i, double& out);
  bool convert(std::size_t i, std::optional<double>& out);
  bool convert(std::size_t i, std::string& out);
  bool convert(std::size_t i, std::vector<double>& out);
  bool convert(std::size_t i, std::vector<std::uint64_t>& out);
  template <std::size_t N>
  bool convert(std::size_t i, std::array<double, N>& out) {
    return finish(i, convert_fixed_f64(slot(i), out.data(), N));
  }
  bool convert(std::size_t i, ArrayF64& out);                 // 2 dimensions
  bool convert(std::size_t i, ArrayI64& out);                 // 2 dimensions
  bool convert(std::size_t i, std::optional<ArrayF64>& out);  // 1 dimension
  bool convert(std::size_t i, std::optional<ArrayBool>& out);

  // False with ValueError set, naming the first held array in declaration order that is no
  // longer as it was accepted.
  bool held_arrays_unchanged() const;

 private:
  PyObject* slot(std::size_t i) const { return slots_[i]; }
  const Default& fallback(std::size_t i) const { return signature_.params[i].fallback; }
  // Attaches the note naming parameter i when `ok` is false.
  bool finish(std::size_t i, bool ok);
  // Accepts the array of parameter i and holds it.
  template <class T>
  bool hold_array(std::size_t i, int ndim, Array<T>& out);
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
  Held held_[kMaxParams] = {};
  std::size_t held_count_ = 0;
};

// The converted arguments of one call of the function whose table is S.
template <const Signature& S>
class Args {
  static constexpr std::size_t kCount = S.params.size();

  template <std::size_t... I>
  static auto values_of(std::index_sequence<I...>) -> std::tuple<Native<S.params[I].converter>...>;
  using Values = decltype(values_of(std::make_index_sequence<kCount>{}));

  template <ParamName N>
  static consteval std::size_t index_of() {
    for (std::size_t k = 0; k < kCount; ++k) {
      if (detail::same_text(S.params[k].name, N.text)) return k;
    }
    detail::no_parameter_of_that_name();
    return kCount;
  }

 public:
  // Matches the arguments, converts each in declaration order and checks the held arrays
  // again. False with the Python error set.
  bool convert(PyObject* args, PyObject* kwargs) {
    ArgumentRoad road(S);
    if (!road.match(args, kwargs)) return false;
    const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (road.convert(I, std::get<I>(values_)) && ...);
    }
    (std::make_index_sequence<kCount>{});
    return converted && road.held_arrays_unchanged();
  }

  // The value of the parameter named N, of the type its converter makes.
  template <ParamName N>
  auto& get() noexcept {
    constexpr std::size_t k = index_of<N>();
    return std::get<k>(values_);
  }

 private:
  Values values_{};
};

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
