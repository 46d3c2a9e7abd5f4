/*
 * Builds kernel shapes and kernels from checked parameters, turns their errors into readable
 * messages, and measures how much of a truncated Gaussian's mass is kept. A KernelShape comes from
 * named() or its factories. Kernel<D>::make checks each bandwidth, then divides a per-dimension
 * norm by the product of the bandwidths to get the kernel's scale. Kernel is instantiated here for
 * one to three dimensions.
 */
#include "spatial/kernel.h"

#include <cstdio>

#include "spatial/grid.h"
#include "support/format.h"

namespace vorel::spatial {
namespace {

// The name in double quotes, a quote or backslash inside it escaped with a backslash, tab,
// carriage return, line feed and NUL as \t, \r, \n and \0, and the other control characters
// (ASCII and the C1 block) as \u{..}; everything else, non-ASCII included, as it is.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (std::size_t k = 0; k < name.size(); ++k) {
    const auto c = static_cast<unsigned char>(name[k]);
    // 0x100 is above any byte value, so it cannot clash with a real control code.
    unsigned control = 0x100;  // none
    switch (c) {
      case '"':
      case '\\':
        out += '\\';
        out += static_cast<char>(c);
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        if (c < 0x20 || c == 0x7f) {
          control = c;
        } else if (c == 0xc2 && k + 1 < name.size()) {
          const auto next = static_cast<unsigned char>(name[k + 1]);
          if (next >= 0x80 && next <= 0x9f) {  // U+0080 to U+009F in UTF-8
            control = next;
            ++k;
          }
        }
    }
    if (control == 0x100) {
      out += static_cast<char>(c);
    } else {
      char escape[12];
      // The control is at most 0x9f, two hex digits, so the escape needs at most eight bytes with
      // its NUL.
      std::snprintf(escape, sizeof escape, "\\u{%x}", control);
      out += escape;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string KernelError::message() const {
  switch (kind) {
    case Kind::Bandwidth:
      return "bandwidth must be positive and finite on every axis: it is a width in map units, "
             "and a zero one is a kernel of no width and infinite height";
    case Kind::UnknownName:
      return "unknown kernel " + quoted(name) +
             ": expected 'quartic', 'gaussian' or 'truncated_gaussian'";
    case Kind::Truncation:
      // Truncation leaves the switch for the message below, which shows the rejected value.
      break;
  }
  return "truncation must be a positive finite number of bandwidths, not " +
         support::format_number(truncation);
}

support::Expected<KernelShape, KernelError> KernelShape::truncated_gaussian(double truncation) {
  if (!positive_finite(truncation)) {
    // The rejected value travels in the error so that message() can print it.
    return support::unexpected(KernelError{KernelError::Kind::Truncation, {}, truncation});
  }
  return KernelShape{Kind::TruncatedGaussian, truncation};
}

support::Expected<KernelShape, KernelError> KernelShape::named(std::string_view name,
                                                               double truncation) {
  // Matching is exact and case-sensitive, and `truncation` is read only for "truncated_gaussian".
  if (name == "quartic") return quartic();
  if (name == "gaussian") return gaussian();
  if (name == "truncated_gaussian") return truncated_gaussian(truncation);
  // The name is copied because the view need not outlive the error.
  return support::unexpected(KernelError{KernelError::Kind::UnknownName, std::string(name), 0.0});
}

template <std::size_t D>
support::Expected<Kernel<D>, KernelError> Kernel<D>::make(const std::array<double, D>& bandwidth,
                                                          KernelShape shape) {
  for (std::size_t k = 0; k < D; ++k) {
    if (!positive_finite(bandwidth[k])) {
      return support::unexpected(KernelError{KernelError::Kind::Bandwidth, {}, 0.0});
    }
  }
  // For example, bandwidth {2, 3} in two dimensions gives the scale c / 6.
  double product = bandwidth[0];
  for (std::size_t k = 1; k < D; ++k) product = product * bandwidth[k];
  const double c =
      shape.kind() == KernelShape::Kind::Quartic ? kQuarticNorms[D - 1] : kGaussianNorms[D - 1];
  return Kernel(shape, bandwidth, c / product);
}

template <std::size_t D>
support::Expected<Kernel<D>, KernelError> Kernel<D>::make(const std::array<double, D>& bandwidth,
                                                          std::string_view name,
                                                          double truncation) {
  // Bandwidths are checked before the name, so a bad bandwidth is reported even alongside an
  // unknown name.
  for (std::size_t k = 0; k < D; ++k) {
    if (!positive_finite(bandwidth[k])) {
      return support::unexpected(KernelError{KernelError::Kind::Bandwidth, {}, 0.0});
    }
  }
  auto shape = KernelShape::named(name, truncation);
  if (!shape) return support::unexpected(std::move(shape).error());
  return make(bandwidth, *shape);
}

template <std::size_t D>
double Kernel<D>::retained_mass() const noexcept {
  if (shape_.kind() != KernelShape::Kind::TruncatedGaussian) return 1.0;
  const double c = shape_.truncation();
  const auto g = [](double x) { return std::exp((-0.5 * x) * x); };
  const auto f = [&g](double x) {
    if constexpr (D == 1) {
      return g(x);
    } else if constexpr (D == 2) {
      return g(x) * x;
    } else {
      return (x * x) * g(x);
    }
  };
  // Simpson's rule on [0, c], which needs an even number of intervals.
  const double h = 0.000244140625 * c;      // 2^-12 * c: 4096 intervals
  double sum = D == 1 ? g(c) + 1.0 : f(c);  // f(0) is 1 for D = 1 and 0 otherwise
  for (int i = 1; i < 4096; ++i) {
    // Odd interior points weigh 4 and even ones 2; the two endpoints weigh 1.
    const double w = i % 2 == 1 ? 4.0 : 2.0;
    const double term = w * f(static_cast<double>(i) * h);
    sum = sum + term;
  }
  const double integral = (h * sum) / 3.0;
  // sqrt(2/pi): 2 (2 pi)^(-1/2) for D = 1 and 4 pi (2 pi)^(-3/2) for D = 3.
  return D == 2 ? integral : integral * 0.7978845608028654;
}

template class Kernel<1>;
template class Kernel<2>;
template class Kernel<3>;

}  // namespace vorel::spatial
