// The surface of a Python function, written once: its parameter table. Each parameter names
// the converter that reads it and its default. Argument matching and the defaults the
// converters fall back on read the table, the converters check that they are the ones it
// names, and the first line of the docstring (from which CPython derives __text_signature__) is
// made from it, so that what a function shows and what it does cannot drift apart.
//
// A table is checked when it is compiled: a Signature can only be made in a constant
// expression, and one whose table breaks a rule below does not compile.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "stable_abi.h"

namespace vorel::py {

// The converter of a parameter, which fixes the native value it makes (see Native in call.h):
// a float, an optional float (None or absent gives nothing), a text, a sequence of floats or of
// unsigned integers, a fixed sequence of 3 or 6 floats, a float64 array of 2 dimensions, an
// int64 array of 2 dimensions, and an optional float64 or bool array of 1 dimension.
enum class Converter : unsigned char {
  F64,
  OptionalF64,
  Text,
  F64Seq,
  U64Seq,
  FixedF64x3,
  FixedF64x6,
  F64Array2,
  I64Array2,
  OptionalF64Array1,
  OptionalBoolArray1,
};

// The default of a parameter: required (none), None, a float or a text.
struct Default {
  enum class Kind : unsigned char { Required, None, Float, Text };
  Kind kind = Kind::Required;
  double number = 0.0;
  const char* text = nullptr;
  bool elided = false;  // shown as "..." in the text signature

  constexpr Default() = default;
  constexpr Default(double value) : kind(Kind::Float), number(value) {}    // NOLINT
  constexpr Default(const char* value) : kind(Kind::Text), text(value) {}  // NOLINT
  static constexpr Default none() {
    Default d;
    d.kind = Kind::None;
    return d;
  }
  // A float default that the text signature shows as "...", not as its value.
  static constexpr Default elided_float(double value) {
    Default d(value);
    d.elided = true;
    return d;
  }
};

struct Param {
  const char* name;
  Converter converter;
  Default fallback = {};
};

inline constexpr std::size_t kMaxParams = 12;

namespace detail {

// Not constexpr: reaching it in the constant evaluation of a Signature stops the compilation,
// with `rule` in the compiler's message.
void broken_parameter_table(const char* rule);

// Which defaults a converter takes: a float or text converter its own kind of default or none
// (required), an optional converter None (absent and None give nothing), any other none.
consteval bool default_fits(Converter converter, Default::Kind kind) {
  switch (converter) {
    case Converter::F64:
      return kind == Default::Kind::Required || kind == Default::Kind::Float;
    case Converter::Text:
      return kind == Default::Kind::Required || kind == Default::Kind::Text;
    case Converter::OptionalF64:
    case Converter::OptionalF64Array1:
    case Converter::OptionalBoolArray1:
      return kind == Default::Kind::None;
    default:
      return kind == Default::Kind::Required;
  }
}

}  // namespace detail

// Whether a converter reads a NumPy array (the array kinds hold the argument until the call
// returns; see Args in call.h).
constexpr bool takes_array(Converter converter) {
  switch (converter) {
    case Converter::F64Array2:
    case Converter::I64Array2:
    case Converter::OptionalF64Array1:
    case Converter::OptionalBoolArray1:
      return true;
    default:
      return false;
  }
}

namespace detail {

consteval bool is_identifier(const char* name) {
  const auto letter = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (name == nullptr || !letter(name[0])) return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (!letter(*c) && !(*c >= '0' && *c <= '9')) return false;
  }
  return true;
}

consteval bool same_text(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// A text default is shown between double quotes, as it is: it may hold no quote, backslash or
// control character.
consteval bool quotable(const char* text) {
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) return false;
  }
  return true;
}

}  // namespace detail

// A function's name and parameter table. The rules, checked at compile time: the name and the
// parameter names are identifiers, no two parameters share a name, there are at most
// kMaxParams parameters, the required ones come first, every default fits its parameter's
// converter (see detail::default_fits), a float default is finite and a text default can be
// quoted. The members are const, so every Signature is one that the constructor checked or a
// copy of one.
struct Signature {
  const char* const name;
  const std::span<const Param> params;

  consteval Signature(const char* function_name, std::span<const Param> parameters)
      : name(function_name), params(parameters) {
    if (!detail::is_identifier(name)) detail::broken_parameter_table("a function name");
    if (params.size() > kMaxParams) detail::broken_parameter_table("at most kMaxParams names");
    bool optional_seen = false;
    for (std::size_t k = 0; k < params.size(); ++k) {
      const Param& p = params[k];
      if (!detail::is_identifier(p.name)) detail::broken_parameter_table("a parameter name");
      for (std::size_t j = 0; j < k; ++j) {
        if (detail::same_text(params[j].name, p.name)) {
          detail::broken_parameter_table("one parameter of each name");
        }
      }
      const Default& d = p.fallback;
      if (d.kind == Default::Kind::Required) {
        if (optional_seen) detail::broken_parameter_table("the required parameters come first");
        if (d.elided) detail::broken_parameter_table("only a default can be elided");
      } else {
        optional_seen = true;
      }
      if (!detail::default_fits(p.converter, d.kind)) {
        detail::broken_parameter_table("a default that fits the parameter's converter");
      }
      constexpr double kMax = std::numeric_limits<double>::max();
      if (d.kind == Default::Kind::Float && !(d.number >= -kMax && d.number <= kMax)) {
        detail::broken_parameter_table("a finite float default");
      }
      if (d.kind == Default::Kind::Text && !detail::quotable(d.text)) {
        detail::broken_parameter_table("a text default without quotes, backslashes or controls");
      }
    }
  }

  constexpr std::size_t required() const {
    std::size_t r = 0;
    while (r < params.size() && params[r].fallback.kind == Default::Kind::Required) ++r;
    return r;
  }
};

// The first line of the docstring: the name and the parameters in order, as in
// "kernel_profile(bandwidth, kernel=\"quartic\", truncation=4.0)". A float default is written
// as Python's repr() writes it ("10.0", "1e-05"), an elided one as "...", a text default
// between double quotes and None as None. Called with the interpreter held (CPython writes the
// floats); throws std::bad_alloc when the text cannot be made.
std::string text_signature(const Signature& signature);

// A function of the module: the method definition of its entry point, whose docstring is the
// text signature, the line "--", an empty line and the body. The docstring is made at the
// first registration and kept for the life of the process (the function objects of every
// import of the module point into it); the registrations after the first use it as it is.
class Method {
 public:
  Method(PyCFunctionWithKeywords entry, const Signature& signature, const char* doc_body) noexcept;

  // The method definition, with its docstring. Throws std::bad_alloc when the docstring cannot
  // be made. Called with the interpreter held.
  PyMethodDef& definition();

 private:
  PyMethodDef def_;
  const Signature& signature_;
  const char* doc_body_;
};

}  // namespace vorel::py
