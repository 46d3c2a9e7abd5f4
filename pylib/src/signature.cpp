#include "signature.h"

#include <cstring>
#include <memory>
#include <new>

#include "support/check.h"

namespace vorel::py {
namespace {

struct PyMemFree {
  void operator()(char* text) const noexcept { PyMem_Free(text); }
};

// `value` as Python's repr() writes it ("10.0", "1e-05"): CPython's own formatter, the one
// float.__repr__ calls. Throws std::bad_alloc when CPython has no memory for the text.
std::string python_float_repr(double value) {
  const std::unique_ptr<char, PyMemFree> text(
      PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr));
  if (text == nullptr) {
    PyErr_Clear();
    throw std::bad_alloc();
  }
  return std::string(text.get());
}

std::string shown_default(const Default& d) {
  if (d.elided) return "...";
  switch (d.kind) {
    case Default::Kind::None:
      return "None";
    case Default::Kind::Float:
      return python_float_repr(d.number);
    case Default::Kind::Text:
      return std::string("\"") + d.text + "\"";
    case Default::Kind::Required:
      break;
  }
  VOREL_CHECK(false, "a required parameter has no default to show");
  return {};
}

}  // namespace

std::string text_signature(const Signature& signature) {
  std::string line = signature.name;
  line += '(';
  for (std::size_t k = 0; k < signature.params.size(); ++k) {
    const Param& p = signature.params[k];
    if (k > 0) line += ", ";
    line += p.name;
    if (p.fallback.kind != Default::Kind::Required) {
      line += '=';
      line += shown_default(p.fallback);
    }
  }
  line += ')';
  return line;
}

// The flags leave out METH_STATIC: CPython hides the bound module from __self__ of a static
// function, and every function here is bound to the submodule it lives in.
Method::Method(PyCFunctionWithKeywords entry, const Signature& signature,
               const char* doc_body) noexcept
    : def_{signature.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(entry)),
           METH_VARARGS | METH_KEYWORDS, nullptr},
      signature_(signature),
      doc_body_(doc_body) {}

namespace {

// The convention every function that takes arrays shares, closing its docstring.
constexpr const char* kArrayConvention =
    "\n\nArrays are NumPy arrays of exactly the dtype and number of dimensions given, read in\n"
    "place with any strides once every argument has been converted. An array whose buffer the\n"
    "caller's own code replaces meanwhile (a __float__ or __index__ of a later argument that\n"
    "resizes it) is refused with ValueError naming it.";

bool takes_arrays(const Signature& signature) {
  for (const Param& p : signature.params) {
    if (takes_array(p.converter)) return true;
  }
  return false;
}

}  // namespace

PyMethodDef& Method::definition() {
  if (def_.ml_doc == nullptr) {
    std::string doc = text_signature(signature_) + "\n--\n\n" + doc_body_;
    if (takes_arrays(signature_)) doc += kArrayConvention;
    // Never freed: the docstring lives as long as the process.
    char* kept = new char[doc.size() + 1];
    std::memcpy(kept, doc.c_str(), doc.size() + 1);
    def_.ml_doc = kept;
  }
  return def_;
}

}  // namespace vorel::py
