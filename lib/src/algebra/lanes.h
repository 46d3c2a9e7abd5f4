// Lanes: several doubles side by side, for loops whose iterations are independent.
//
// Every operation on a lane vector (+, -, *, /, sqrt, comparisons, the selects and clamps
// below) is the IEEE-754 operation of each lane, so a lane gets exactly the bits that the same
// expression gives on a plain double; lanes only let the processor do several at once. There
// is no fused multiply-add: the four-lane target is AVX2 without FMA, and contraction is off.
//
// Two widths: `two` (SSE2, part of every x86-64 processor; one double at a time elsewhere) and,
// on x86-64 with GCC, `four`, compiled for AVX2 alone and to be used only where width() says
// the processor has it. Code that runs on lanes is written once, in a file included inside a
// namespace of each width (see structural/kagan_lanes.inc); the four-lane copy goes between
// VOREL_LANES_FOUR_BEGIN and VOREL_LANES_FOUR_END, so that it is built for AVX2.
//
// In each width's namespace: V (kWidth doubles), M (its mask: a lane of all ones is true,
// made by comparing two V), and
//   splat(x)            x in every lane
//   load(p), store(p)   kWidth doubles from or to p, any alignment
//   select(m, a, b)     a where m, else b
//   both(a, b)          a and b (as a & b, which GCC does not always keep in vector registers)
//   abs_of(v)           |v| (the sign bit cleared, as std::fabs)
//   sqrt_of(v)          the correctly rounded square root
//   clamp_of(c)         algebra::clamp_cosine: -1 > c ? -1 : c, then 1 < c ? 1 : c (NaN passes)
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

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

namespace two {

using V = double __attribute__((vector_size(16)));
using M = decltype(V{} < V{});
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

}  // namespace two

#if VOREL_LANES_FOUR
VOREL_LANES_FOUR_BEGIN
namespace four {

using V = double __attribute__((vector_size(32)));
using M = decltype(V{} < V{});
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
inline V abs_of(V v) noexcept {
  constexpr auto kMagnitude = static_cast<std::int64_t>(0x7fffffffffffffffULL);
  return __builtin_bit_cast(
      V, __builtin_bit_cast(M, v) & M{kMagnitude, kMagnitude, kMagnitude, kMagnitude});
}
inline M both(M a, M b) noexcept {
  return __builtin_bit_cast(M, _mm256_and_pd(__builtin_bit_cast(V, a), __builtin_bit_cast(V, b)));
}
inline V sqrt_of(V v) noexcept { return _mm256_sqrt_pd(v); }
inline V clamp_of(V c) noexcept {  // as two::clamp_of
  return _mm256_min_pd(splat(1.0), _mm256_max_pd(splat(-1.0), c));
}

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
