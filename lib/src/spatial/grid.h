// Regular sampling grids of one to three dimensions and the parallel walk over their nodes.
//
// A grid is its first node (`origin`, a sample point itself, not the corner of a cell), the
// distance between neighbouring nodes along each axis (`spacing`) and the number of nodes along
// each axis (`counts`). Nodes are numbered first axis fastest: node (i0, i1, i2) has the flat
// index i0 + c0 * (i1 + c1 * i2). Every per-node result is stored in that order, which in NumPy
// terms is a reshape to `counts` in Fortran order.
//
// Node positions are never stored: each is derived from its flat index when it is visited, so
// a walk over a grid of any size needs memory only for its results.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "geometry/point.h"
#include "support/check.h"
#include "support/extent.h"
#include "support/numeric.h"
#include "support/thread_pool.h"

namespace vorel::spatial {

using geometry::Point;

using support::positive_finite;

template <std::size_t D>
struct SamplingGrid {
  static_assert(D >= 1 && D <= 3, "fields have one to three dimensions");

  Point<D> origin;
  std::array<double, D> spacing;
  std::array<std::uint64_t, D> counts;

  // The grid of these values when they keep the invariants every consumer relies on: a finite
  // origin, a positive finite spacing and at least one node on every axis, and a node count
  // that fits in 64 bits. Nothing otherwise.
  static std::optional<SamplingGrid> make(const Point<D>& origin,
                                          const std::array<double, D>& spacing,
                                          const std::array<std::uint64_t, D>& counts) noexcept {
    for (std::size_t k = 0; k < D; ++k) {
      if (!positive_finite(spacing[k]) || counts[k] < 1 || !std::isfinite(origin[k])) {
        return std::nullopt;
      }
    }
    if (!checked_node_count(counts)) return std::nullopt;
    return SamplingGrid{origin, spacing, counts};
  }

  // The grid that covers `points`: the first node at the least coordinates less `margin`, and
  // floor(((max + margin) - origin) / spacing) + 1 nodes per axis, so that the last node lies at
  // or before max + margin (short of it by less than one spacing; no tolerance is applied, so a
  // quotient just below a whole number loses that node). Nothing when there are no points, the
  // margin is negative or not finite (-0.0 passes), a spacing is not positive and finite, a
  // coordinate is not finite, or a count, the origin or the node count overflows.
  static std::optional<SamplingGrid> covering(std::span<const Point<D>> points,
                                              const std::array<double, D>& spacing,
                                              double margin) noexcept {
    if (points.empty() || !std::isfinite(margin) || margin < 0.0) return std::nullopt;
    for (std::size_t k = 0; k < D; ++k) {
      if (!positive_finite(spacing[k])) return std::nullopt;
    }
    std::array<support::Extent, D> extent{};
    for (const Point<D>& p : points) {
      for (std::size_t k = 0; k < D; ++k) {
        if (!std::isfinite(p[k])) return std::nullopt;
        extent[k].add(p[k]);
      }
    }
    SamplingGrid grid{{}, spacing, {}};
    for (std::size_t k = 0; k < D; ++k) {
      grid.origin[k] = extent[k].least - margin;
      if (!std::isfinite(grid.origin[k])) return std::nullopt;
      const double q = ((extent[k].greatest + margin) - grid.origin[k]) / spacing[k];
      const std::uint64_t n = support::saturating_u64(std::floor(q));
      if (__builtin_add_overflow(n, std::uint64_t{1}, &grid.counts[k])) return std::nullopt;
    }
    if (!checked_node_count(grid.counts)) return std::nullopt;
    return grid;
  }

  // The product of the counts (it fits in 64 bits on a grid that keeps the invariants).
  std::uint64_t node_count() const noexcept {
    std::uint64_t n = 1;
    for (std::size_t k = 0; k < D; ++k) n *= counts[k];
    return n;
  }

  // The position of the node of flat index i: coordinate k is i_k (as the nearest double)
  // times spacing[k], plus origin[k]. Nothing at or past the node count.
  std::optional<Point<D>> node(std::uint64_t i) const noexcept {
    if (i >= node_count()) return std::nullopt;
    return node_unchecked(i);
  }

  // Coordinate k of the nodes whose index on axis k is ik: the one node() gives them.
  double coordinate(std::size_t k, std::uint64_t ik) const noexcept {
    const double x = static_cast<double>(ik) * spacing[k];
    return x + origin[k];
  }

  // The position of the node of per-axis indices `index` (each below its count), the same as
  // node() of its flat index.
  Point<D> node_at(const std::array<std::uint64_t, D>& index) const noexcept {
    Point<D> x;
    for (std::size_t k = 0; k < D; ++k) x[k] = coordinate(k, index[k]);
    return x;
  }

  // The indices on axis k of the nodes whose coordinate lies in [lower, upper], as the first
  // and last one; nothing when there is none. The coordinate never decreases with the index
  // (each step of its computation is monotone), so they are one run, found by a search from the
  // index the quotients suggest: a few evaluations, and a few hundred at most where coordinates
  // repeat or round far from the quotient.
  std::optional<std::array<std::uint64_t, 2>> nodes_between(std::size_t k, double lower,
                                                            double upper) const noexcept {
    const std::uint64_t first = first_index_where(k, (lower - origin[k]) / spacing[k],
                                                  [&](double x) { return x >= lower; });
    const std::uint64_t end =
        first_index_where(k, (upper - origin[k]) / spacing[k], [&](double x) { return x > upper; });
    if (first >= end) return std::nullopt;
    return std::array<std::uint64_t, 2>{first, end - 1};
  }

  // body(scratch, i, position) for every flat index i, on the worker pool. The pool splits the
  // index range into runs of consecutive nodes, at most `max_run` long (shorter runs balance
  // nodes of very uneven cost better); `init()` makes one scratch state per worker, reused for
  // every node it is given. The body writes index i's result to slot i only, so the output is
  // in flat order however the range was split and whatever the number of threads.
  template <class Init, class Body>
  void par_nodes(Init init, Body body, support::ThreadPool& pool = support::ThreadPool::global(),
                 std::size_t max_run = kDefaultMaxRun) const {
    const auto n = static_cast<std::size_t>(node_count());
    support::for_each_index(
        pool, n, grain(n, pool, max_run), [&init] { return OwnLines<decltype(init())>{init()}; },
        [&](auto& scratch, std::size_t i) {
          const std::optional<Point<D>> x = node(i);
          VOREL_CHECK(x, "flat index is within the grid");
          body(scratch.value, i, *x);
        });
  }

  // The sum over every flat index i of term(scratch, i, position), an unsigned integer (or a
  // struct of them with +=), on the worker pool with per-worker scratch as in par_nodes.
  // Unsigned addition is associative, so the sum does not depend on the split.
  template <class U, class Init, class Term>
  U par_node_sum(Init init, Term term,
                 support::ThreadPool& pool = support::ThreadPool::global()) const {
    const auto n = static_cast<std::size_t>(node_count());
    return support::parallel_sum<U>(
        pool, n, grain(n, pool, kDefaultMaxRun),
        [&init] { return OwnLines<decltype(init())>{init()}; },
        [&](auto& scratch, std::size_t i) -> U {
          const std::optional<Point<D>> x = node(i);
          VOREL_CHECK(x, "flat index is within the grid");
          return term(scratch.value, i, *x);
        });
  }

  static constexpr std::size_t kDefaultMaxRun = 1024;

  // The runs of n nodes the walks above give the workers: short (at most max_run nodes, and
  // some 64 per worker on smaller grids), so that nodes of uneven cost (clustered data) still
  // balance across the workers.
  static std::size_t grain(std::size_t n, const support::ThreadPool& pool,
                           std::size_t max_run = kDefaultMaxRun) noexcept {
    return std::clamp<std::size_t>(n / (pool.size() * 64), 1, std::max<std::size_t>(max_run, 1));
  }

 private:
  // A worker's scratch on cache lines of its own: the pool keeps the workers' scratch states
  // side by side, and a neighbour list that grows and shrinks at every node would otherwise
  // make its neighbours' lines bounce between cores.
  template <class S>
  struct alignas(128) OwnLines {
    S value;
  };

  static std::optional<std::uint64_t> checked_node_count(
      const std::array<std::uint64_t, D>& counts) noexcept {
    std::uint64_t n = 1;
    for (std::size_t k = 0; k < D; ++k) {
      if (__builtin_mul_overflow(n, counts[k], &n)) return std::nullopt;
    }
    return n;
  }

  Point<D> node_unchecked(std::uint64_t i) const noexcept {
    Point<D> x;
    for (std::size_t k = 0; k < D; ++k) {
      const std::uint64_t ik = i % counts[k];
      i /= counts[k];
      x[k] = coordinate(k, ik);
    }
    return x;
  }

  // The least index i on axis k (up to counts[k], meaning none) from which on at(coordinate
  // of i) holds, at() being false and then true as the index grows; `guess` (any double, NaN
  // included) is where to start looking.
  template <class At>
  std::uint64_t first_index_where(std::size_t k, double guess, At at) const noexcept {
    const std::uint64_t n = counts[k];
    const auto holds = [&](std::uint64_t i) { return i >= n || at(coordinate(k, i)); };
    const std::uint64_t g = std::min(support::saturating_u64(std::ceil(guess)), n - 1);
    const auto twice = [n](std::uint64_t step) { return step > (n >> 1) ? n : 2 * step; };
    // Bracket the answer in [lo, hi] with steps that double, then halve the bracket.
    std::uint64_t lo = 0, hi = n;
    if (holds(g)) {
      hi = g;
      for (std::uint64_t step = 1; hi > 0; step = twice(step)) {
        const std::uint64_t c = hi > step ? hi - step : 0;
        if (!holds(c)) {
          lo = c + 1;
          break;
        }
        hi = c;
      }
    } else {
      lo = g + 1;
      for (std::uint64_t step = 1; lo < n; step = twice(step)) {
        const std::uint64_t c = n - lo > step ? lo + step - 1 : n - 1;
        if (holds(c)) {
          hi = c;
          break;
        }
        lo = c + 1;
      }
    }
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (holds(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }
};

}  // namespace vorel::spatial
