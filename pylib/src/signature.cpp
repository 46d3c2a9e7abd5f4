#include "signature.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

#include "support/check.h"

namespace vorel::py {
namespace {

// `value` as Python's repr() writes it: the shortest digits that read back as `value`, written
// out with at least one digit after the point when the decimal exponent is from -4 to 15
// ("0.0001", "10.0", "1e+16"), else in scientific notation with a signed exponent of at least
// two digits ("1e-05", "1.5e+300"). `value` is finite.
std::string python_float_repr(double value) {
  char buffer[32];
  const std::to_chars_result written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  VOREL_CHECK(written.ec == std::errc(), "the shortest digits of a float fit in 32 characters");
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));  // -d.ddde-dd
  std::string out;
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  VOREL_CHECK(e != std::string_view::npos, "scientific notation has an exponent");
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());  // "+05" reads as 5
  if (exponent < -4 || exponent >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    const int magnitude = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;  // digits before the point
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  }
  return out;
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

PyMethodDef& Method::definition() {
  if (def_.ml_doc == nullptr) {
    const std::string doc = text_signature(signature_) + "\n--\n\n" + doc_body_;
    // Never freed: the docstring lives as long as the process.
    char* kept = new char[doc.size() + 1];
    std::memcpy(kept, doc.c_str(), doc.size() + 1);
    def_.ml_doc = kept;
  }
  return def_;
}

}  // namespace vorel::py
