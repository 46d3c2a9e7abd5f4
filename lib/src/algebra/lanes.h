// Lanes: several doubles side by side, for loops whose iterations are independent.
//
// Every operation on a lane vector (+, -, *, /, sqrt, comparisons, the selects and clamps
// below) is the IEEE-754 operation of each lane, so a lane gets exactly the bits that the same
// expression gives on a plain double; lanes only let the processor do several at once. There
// is no fused multiply-add: the four-lane target is AVX2 without FMA, and contraction is off.
//
// Three widths, each a namespace: `one`, a plain double (the scalar code), `two` (SSE2, part of
// every x86-64 processor; one double at a time elsewhere) and, on x86-64 with GCC or Clang,
// `four`, compiled for AVX2 alone and run only where width() says the processor has it.
//
// Code is written once for every width, in a file that algebra/each_width.inc includes once per
// width, each time inside a namespace named after the width (the four-lane copy in the AVX2
// region). The formulas of the value types are such files, included for all three widths
// (algebra/vector3_lanes.inc, algebra/quaternion_lanes.inc, structural/axis_lanes.inc,
// spatial/kernel_lanes.inc), so that the scalar code and the lanes run one text: the same
// operations in the same order, lane by lane. The loops over lanes (structural/kagan_lanes.inc,
// structural/ptb_lanes.inc, spatial/density_lanes.inc) are included for two and four, and
// dispatch() below is the one place that picks the width they run on.
//
// In each width's namespace: V (kWidth doubles), M (its mask: on one lane a bool; on several, a
// lane of all ones is true, made by comparing two V), Width (its tag: One, Two or Four), and
//   splat(x)            x in every lane
//   load(p), store(p)   kWidth doubles from or to p, any alignment
//   select(m, a, b)     a where m, else b: the one primitive whose working differs between a
//                       double and lanes (a choice of one value, a blend of the lanes' bits)
//   both(a, b)          a and b (on lanes as a & b, which GCC does not always keep in vector
//                       registers), either(a, b) a or b, not_of(m) not m
//   abs_of(v)           |v| (the sign bit cleared, as std::fabs)
//   sqrt_of(v)          the correctly rounded square root
//   clamp_of(c)         algebra::clamp_cosine: -1 > c ? -1 : c, then 1 < c ? 1 : c (NaN passes)
//   at_most(v, bound)   bound where v > bound, else v (NaN passes)
// Arithmetic and comparisons take a double on either side of a V as that double in every lane.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "algebra/angles.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Four lanes: x86-64 with GCC or Clang, each of which builds every function declared between
// these macros for AVX2 alone (GCC by its target pragma, Clang by applying the target attribute
// to each function of the region).
#if defined(__x86_64__) && defined(__clang__)
#include <immintrin.h>
#define VOREL_LANES_FOUR 1
#define VOREL_LANES_FOUR_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VOREL_LANES_FOUR_END _Pragma("clang attribute pop")
#elif defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VOREL_LANES_FOUR 1
#define VOREL_LANES_FOUR_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VOREL_LANES_FOUR_END _Pragma("GCC pop_options")
#else
#define VOREL_LANES_FOUR 0
#endif

namespace vorel::algebra::lanes {

// The widths as types, for overloads that the width picks (see dispatch).
struct One {
  static constexpr std::size_t kWidth = 1;
};
struct Two {
  static constexpr std::size_t kWidth = 2;
};
struct Four {
  static constexpr std::size_t kWidth = 4;
};

namespace one {

using V = double;
using M = bool;
using Width = One;
inline constexpr std::size_t kWidth = 1;

constexpr V splat(double x) noexcept { return x; }
inline V load(const double* p) noexcept { return *p; }
inline void store(double* p, V v) noexcept { *p = v; }
constexpr V select(M m, V a, V b) noexcept { return m ? a : b; }
constexpr M both(M a, M b) noexcept { return a && b; }
constexpr M either(M a, M b) noexcept { return a || b; }
constexpr M not_of(M m) noexcept { return !m; }
inline V abs_of(V v) noexcept { return std::fabs(v); }
inline V sqrt_of(V v) noexcept { return std::sqrt(v); }
constexpr V clamp_of(V c) noexcept { return clamp_cosine(c); }
constexpr V at_most(V v, double bound) noexcept { return v > bound ? bound : v; }

}  // namespace one

namespace two {

using V = double __attribute__((vector_size(16)));
using M = decltype(V{} < V{});
using Width = Two;
inline constexpr std::size_t kWidth = 2;

inline V splat(double x) noexcept { return V{x, x}; }
inline V load(const double* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
// With SSE2 in the bitwise instructions: written on the vector types, GCC would make it a
// conditional move per lane.
inline V select(M m, V a, V b) noexcept {
#if defined(__SSE2__)
  const V mask = __builtin_bit_cast(V, m);
  return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
#else
  return __builtin_bit_cast(V, (__builtin_bit_cast(M, a) & m) | (__builtin_bit_cast(M, b) & ~m));
#endif
}
inline M both(M a, M b) noexcept {
#if defined(__SSE2__)
  return __builtin_bit_cast(M, _mm_and_pd(__builtin_bit_cast(V, a), __builtin_bit_cast(V, b)));
#else
  return a & b;
#endif
}
inline M either(M a, M b) noexcept { return a | b; }
inline M not_of(M m) noexcept { return ~m; }
inline V abs_of(V v) noexcept {
  constexpr auto kMagnitude = static_cast<std::int64_t>(0x7fffffffffffffffULL);
  return __builtin_bit_cast(V, __builtin_bit_cast(M, v) & M{kMagnitude, kMagnitude});
}
inline V sqrt_of(V v) noexcept {
#if defined(__SSE2__)
  return _mm_sqrt_pd(v);
#else
  return V{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}
// maxpd and minpd return their first operand where it compares greater (smaller), else the
// second, NaN included: with the bound first, that is the clamp.
inline V clamp_of(V c) noexcept {
#if defined(__SSE2__)
  return _mm_min_pd(splat(1.0), _mm_max_pd(splat(-1.0), c));
#else
  c = select(splat(-1.0) > c, splat(-1.0), c);
  return select(splat(1.0) < c, splat(1.0), c);
#endif
}
inline V at_most(V v, double bound) noexcept { return select(v > bound, splat(bound), v); }

}  // namespace two

#if VOREL_LANES_FOUR
VOREL_LANES_FOUR_BEGIN
namespace four {

using V = double __attribute__((vector_size(32)));
using M = decltype(V{} < V{});
using Width = Four;
inline constexpr std::size_t kWidth = 4;

inline V splat(double x) noexcept { return V{x, x, x, x}; }
inline V load(const double* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, V v) noexcept { std::memcpy(p, &v, sizeof v); }
inline V select(M m, V a, V b) noexcept {
  return _mm256_blendv_pd(b, a, __builtin_bit_cast(V, m));  // by the sign bit of each lane
}
inline M both(M a, M b) noexcept {
  return __builtin_bit_cast(M, _mm256_and_pd(__builtin_bit_cast(V, a), __builtin_bit_cast(V, b)));
}
inline M either(M a, M b) noexcept { return a | b; }
inline M not_of(M m) noexcept { return ~m; }
inline V abs_of(V v) noexcept {
  constexpr auto kMagnitude = static_cast<std::int64_t>(0x7fffffffffffffffULL);
  return __builtin_bit_cast(
      V, __builtin_bit_cast(M, v) & M{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}
inline V sqrt_of(V v) noexcept { return _mm256_sqrt_pd(v); }
inline V clamp_of(V c) noexcept {  // as two::clamp_of
  return _mm256_min_pd(splat(1.0), _mm256_max_pd(splat(-1.0), c));
}
inline V at_most(V v, double bound) noexcept { return select(v > bound, splat(bound), v); }

}  // namespace four
VOREL_LANES_FOUR_END
#endif

// The widest width this processor runs.
inline std::size_t widest_width() noexcept {
#if VOREL_LANES_FOUR
  static const std::size_t widest = __builtin_cpu_supports("avx2") ? 4 : 2;
  return widest;
#else
  return 2;
#endif
}

// Test support: a width forced by set_width_for_testing, or 0.
inline std::atomic<std::size_t> forced_width{0};

// The width to run: the widest, unless a test forced another.
inline std::size_t width() noexcept {
  const std::size_t forced = forced_width.load(std::memory_order_relaxed);
  return forced != 0 ? forced : widest_width();
}

// body(Two{}) or body(Four{}), as width() says: the one place where code chooses the lanes it
// runs on. The code for each width is one text included for every width (algebra/each_width.inc)
// whose entry points take the width's tag first, so that the tag's type picks the copy. body
// returns the same type for both. Read on the calling thread, so that every worker of a job
// started in body uses the one width (a width forced for testing included).
template <class Body>
decltype(auto) dispatch(Body&& body) {
#if VOREL_LANES_FOUR
  if (width() == 4) return body(Four{});
#endif
  return body(Two{});
}

// Test support: the widths this processor runs (2, then 4 where it can), and a way to make
// every later call run one of them (0 restores the widest). Not while other threads compute.
inline std::span<const std::size_t> widths() noexcept {
  static constexpr std::size_t kWidths[] = {2, 4};
  return {kWidths, widest_width() == 4 ? 2u : 1u};
}
inline void set_width_for_testing(std::size_t w) noexcept {
  forced_width.store(w > widest_width() ? widest_width() : w, std::memory_order_relaxed);
}

// Test support: body(width) with each of widths() forced in turn, then the widest restored,
// also when the body returns early (a failed ASSERT in a lambda) or throws.
template <class Body>
void for_each_width_for_testing(Body body) {
  struct RestoreWidest {
    ~RestoreWidest() { set_width_for_testing(0); }
  } restore;
  for (const std::size_t w : widths()) {
    set_width_for_testing(w);
    body(w);
  }
}

}  // namespace vorel::algebra::lanes
