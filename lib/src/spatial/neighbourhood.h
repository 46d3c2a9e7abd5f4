// The neighbourhood search over located items: the items within a kernel's reach of a point.
//
// A Neighbourhood answers, for a query point, the items whose kernel weight there is greater
// than zero, with their weights, in an order fixed by the data alone: for the quartic and the
// truncated Gaussian the items are binned into cells whose side on each axis is the kernel's
// reach, and the cells around the query's cell are visited with the first axis's offset
// fastest ((-1, -1), (0, -1), (1, -1), (-1, 0), ... for D = 2), each cell's items in increasing
// index order. The Gaussian has no finite reach: every item is visited, in index order.
//
// The cells are those of a CellTable (spatial/cell_table.h), of side the reach on each axis. The
// cells visited on axis k run from the cell of the lowest position to the cell of the highest
// position that the kernel's weight bound (Kernel::weight_bound_per_axis) reaches from the
// query: as the cell coordinate never decreases with the position, every item of positive
// weight lies in one of them. That is the query's cell and its two neighbours, except where
// the roundings of the cell side (the product truncation * bandwidth), of the quotient and of
// the weight's distance put an item of positive weight two cells away (an item exactly at the
// truncation, say), or where the cells are narrower than the reach; the range is then wider,
// in the same order, so that results elsewhere do not change. An item lies in one cell only,
// so none is returned twice. Items with a non-finite coordinate go into no cell (and under the
// Gaussian weigh NaN or zero), so they are never returned; a query with a non-finite coordinate
// gets nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "spatial/cell_table.h"
#include "spatial/kernel.h"
#include "support/numeric.h"
#include "support/thread_pool.h"

namespace vorel::spatial {

// One answer of a search: the item's index among the neighbourhood's items and its weight.
struct Neighbour {
  std::size_t index;
  double weight;
};

template <std::size_t D, class Item = Point<D>>
class Neighbourhood {
 public:
  // Indexes `items`, which must outlive the neighbourhood (they are borrowed, not copied; only
  // the positions of the items in cells are copied, next to their indices). Never fails
  // (beyond memory).
  static Neighbourhood make(std::span<const Item> items, const Kernel<D>& kernel) {
    Neighbourhood n(items, kernel);
    if (const auto reach = kernel.reach_per_axis()) n.build_cells(*reach, nullptr);
    return n;
  }

  // The same, the table built on the workers of `pool`: the same table, whatever their number.
  static Neighbourhood make(std::span<const Item> items, const Kernel<D>& kernel,
                            support::ThreadPool& pool) {
    Neighbourhood n(items, kernel);
    if (const auto reach = kernel.reach_per_axis()) n.build_cells(*reach, &pool);
    return n;
  }

  const Kernel<D>& kernel() const noexcept { return kernel_; }
  std::span<const Item> items() const noexcept { return items_; }

  // Empties `out` (keeping its capacity) and appends (index, weight) for every item whose
  // weight at `query` is greater than zero, in the search order.
  void near_into(const Point<D>& query, std::vector<Neighbour>& out) const {
    out.clear();
    for_each_near(query, [&out](std::size_t index, double weight) {
      out.push_back({index, weight});
    });
  }

  // f(index, weight) for every item whose weight at `query` is greater than zero, in the
  // search order. What near_into appends, without a list.
  template <class F>
  void for_each_near(const Point<D>& query, F&& f) const {
    switch (kernel_.shape().kind()) {
      case KernelShape::Kind::Gaussian:
        return scan_all<KernelShape::Kind::Gaussian>(query, f);
      case KernelShape::Kind::TruncatedGaussian:
        return scan_cells<KernelShape::Kind::TruncatedGaussian>(query, f);
      case KernelShape::Kind::Quartic:
        break;
    }
    return scan_cells<KernelShape::Kind::Quartic>(query, f);
  }

  // The search order. Every answer of a search is a subsequence of one order of the items,
  // fixed by the data alone: for the quartic and the truncated Gaussian the items in cells,
  // ordered by cell in table order (the last axis most significant, the order in which the
  // cells around a query are visited) and within a cell by index; for the Gaussian every item,
  // in index order. Whoever walks the items in that order and adds each one's weight to the
  // sums of many query points at once therefore adds, at every point, the terms of that point's
  // own answer in the answer's order.
  //
  // The positions of the items in cells, in the search order; empty for the Gaussian, whose
  // order is that of items().
  std::span<const Point<D>> cell_positions() const noexcept { return table_.positions(); }

  // f(begin, end) for runs [begin, end) of cell_positions(), in search order, outside which no
  // item weighs anything at a query point in the box from `lower` to `upper` (on every axis
  // lower_k <= upper_k, lower_k finite, upper_k finite or +inf): the items of the cells that
  // run, on each axis, from the cell of the lowest position within the kernel's weight bound
  // of lower_k to that of the highest within it of upper_k. Cell coordinates never decrease
  // with the position, so no item of positive weight lies outside them. A run per row of
  // cells along the first axis, the rows in table order.
  template <class F>
  void for_each_run_reaching(const Point<D>& lower, const Point<D>& upper, F&& f) const {
    if (table_.empty()) return;
    CellKey first, last;
    for (std::size_t k = 0; k < D; ++k) {
      if (!std::isfinite(lower[k]) || !(lower[k] <= upper[k])) return;
      const double from = span_around(lower[k], reach_bound_[k]).lower;
      const double to = span_around(upper[k], reach_bound_[k]).upper;
      first[k] = std::max(table_.cell_coordinate(from, k), table_.lo(k));
      last[k] = std::min(table_.cell_coordinate(to, k), table_.hi(k));
      if (first[k] > last[k]) return;
    }
    table_.visit_box(first, last, f);
  }

 private:
  using CellKey = typename CellTable<D>::CellKey;

  Neighbourhood(std::span<const Item> items, const Kernel<D>& kernel)
      : kernel_(kernel), items_(items) {}

  // The search's bounds for cells of side `extent` on each axis, then the table of cells (on
  // the workers of `pool` when one is given).
  void build_cells(const std::array<double, D>& extent, support::ThreadPool* pool) {
    reach_bound_ = *kernel_.weight_bound_per_axis();
    // The screen of visit_members: the reach times 1 + 2^-40, far more than the few rounding
    // errors between it and the weight's own cut-off. Where that bound would not hold (a reach
    // in bandwidths whose square underflows, or a reach on an axis below the normal range) the
    // axis is not screened.
    const double cutoff = *kernel_.shape().reach();
    for (std::size_t k = 0; k < D; ++k) {
      const double screen = extent[k] * (1.0 + 0x1p-40);
      screen_[k] = cutoff >= 1e-150 && extent[k] >= std::numeric_limits<double>::min()
                       ? screen
                       : std::numeric_limits<double>::infinity();
    }
    // zero_weight_from_k: the least difference d on axis k alone (the other axes equal) at which
    // the kernel's own arithmetic gives no weight: u = sqrt(0.0 + z * z) with z = d / bandwidth_k
    // beyond the cut-off (for the quartic, a weight that is not above zero). u never decreases
    // with d, so a search over the doubles finds it; +inf where no double reaches it.
    for (std::size_t k = 0; k < D; ++k) {
      zero_weight_from_[k] = support::least_nonnegative_double_where([&](double d) {
        const double z = d / kernel_.bandwidth()[k];
        const double u = std::sqrt(0.0 + z * z);
        return kernel_.shape().kind() == KernelShape::Kind::Quartic
                   ? !(kernel_.template weight_at<KernelShape::Kind::Quartic>(u) > 0.0)
                   : u > cutoff;
      });
    }
    // interior_k: how far, in cells, the bound reaches past one cell (reach_bound_k / extent_k - 1,
    // rounded up), plus room for the roundings of the quotient of a query and of its fraction;
    // zero (never used) where the cells are subnormal or much shorter than the bound.
    for (std::size_t k = 0; k < D; ++k) {
      const double excess = (reach_bound_[k] / extent[k] - 1.0) * (1.0 + 0x1p-40) + 0x1p-50;
      const bool normal =
          extent[k] >= std::numeric_limits<double>::min() && std::isfinite(extent[k]);
      interior_[k] = normal && excess > 0.0 && excess < 0.25 ? excess : 0.0;
    }
    table_.build(items_, extent, pool);
  }

  // Visits the members [begin, end) of the table, in order.
  //
  // Most members of the 3^D cells lie beyond the reach, in no predictable pattern, so a block of
  // them is screened without branching before any weight is formed, in two steps that each
  // drop only members whose weight is zero. First the plain coordinate differences d_k (the
  // very values the weight divides) against screen_: |d_k| > screen_[k], a hair above the reach
  // on axis k, means |d_k / bandwidth_k| exceeds the cut-off even after rounding, and so does
  // u, which is at least every |z_k| up to a few units in the last place. Then the scaled
  // distance u against the cut-off itself, NaN passing as it does in the weight. The survivors
  // get their weights by Kernel::weight_at, in member order.
  template <KernelShape::Kind kind, class F>
  void visit_members(std::size_t begin, std::size_t end, const Point<D>& query, F& f) const {
    constexpr std::size_t kBlock = 64;
    const double cutoff = kind == KernelShape::Kind::Quartic ? 1.0 : kernel_.shape().truncation();
    const std::span<const Point<D>> positions = table_.positions();
    const std::span<const std::size_t> members = table_.members();
    std::size_t member[kBlock];
    double distance[kBlock];
    for (std::size_t block = begin; block < end; block += kBlock) {
      const std::size_t block_end = std::min(end, block + kBlock);
      std::size_t near = 0;
      for (std::size_t j = block; j < block_end; ++j) {
        bool inside = true;
        for (std::size_t k = 0; k < D; ++k) {
          inside &= !(std::fabs(positions[j][k] - query[k]) > screen_[k]);
        }
        member[near] = j;
        near += inside;
      }
      std::size_t kept = 0;
      for (std::size_t t = 0; t < near; ++t) {
        const double u = kernel_.scaled_distance(positions[member[t]], query);
        distance[kept] = u;
        member[kept] = member[t];
        kept += !(u > cutoff);
      }
      for (std::size_t t = 0; t < kept; ++t) {
        const double w = kernel_.template weight_at<kind>(distance[t]);
        if (w > 0.0) f(members[member[t]], w);
      }
    }
  }

  // Whether the cells first to last (first <= last) are more than three; the ends of the range
  // are as far apart as 2^64 - 1 cells.
  static bool more_than_three(std::int64_t first, std::int64_t last) noexcept {
    return static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) > 2;
  }

  // Whether every item of cell c and beyond it, away from the query, is sure to weigh nothing at
  // `query`, c being the first (`low`) or the last cell of the range on axis k.
  //
  // Such items lie at or beyond an edge position e. Low: with v = fl((c + 1) * extent), the
  // double after v lies beyond (c + 1) * extent, so in cell c + 1 or later, and every item of
  // cell c or before lies at or below v; or below the double before v, if v is in cell c + 1 or
  // later itself. High: v = fl(c * extent) when the double before it lies in a cell before c,
  // which leaves every item of cell c or later at or above v. An item's difference from the
  // query on axis k is then at least that of e, and its weight's distance u no less than that
  // of the difference on axis k alone; so when that difference is at or beyond
  // zero_weight_from_k, none of the items weighs anything.
  bool end_cell_is_out_of_reach(std::int64_t c, bool low, std::size_t k,
                                const Point<D>& query) const noexcept {
    const double extent = table_.extent(k);
    if (!(extent >= std::numeric_limits<double>::min() && std::isfinite(extent)) ||
        c <= -(std::int64_t{1} << 52) || c >= (std::int64_t{1} << 52)) {
      return false;
    }
    const double v = static_cast<double>(low ? c + 1 : c) * extent;
    if (!std::isfinite(v)) return false;
    double e = v;
    if (low) {
      if (table_.cell_coordinate(v, k) > c) e = next_below(v);
      if (!(e < query[k])) return false;
    } else {
      if (table_.cell_coordinate(next_below(v), k) >= c || !(e > query[k])) return false;
    }
    return std::fabs(e - query[k]) >= zero_weight_from_[k];
  }

  // The cells that can hold an item of positive weight at `query`: on each axis, from the cell
  // of the lowest position within the kernel's weight bound of the query to the cell of the
  // highest (cell coordinates never decrease with the position, so no item of positive weight
  // lies outside), cut to the occupied box.
  //
  // Mostly that is the query's cell and its two neighbours, which the quotient t = x_k /
  // extent_k shows at once: its fraction lies at least interior_k (plus the rounding of t)
  // from both ends. Nearer a boundary the bound can reach one cell further on that side (never
  // two, since interior_k is below a half), and that cell is visited unless it is sure to hold
  // nothing of positive weight; this is where items exactly at the truncation, two cells away,
  // are found. Where cells and bound are of unlike sizes (subnormal or underflowing products)
  // the ends are the cells of the bound itself.
  template <KernelShape::Kind kind, class F>
  void scan_cells(const Point<D>& query, F& f) const {
    if (!geometry::finite(query) || table_.empty()) return;
    CellKey first, last;
    for (std::size_t k = 0; k < D; ++k) {
      if (interior_[k] > 0.0) {
        const double t = query[k] / table_.extent(k);
        const double b = std::floor(t);
        const double frac = t - b;
        const double m = interior_[k] + std::fabs(t) * 0x1p-50;  // 4 or more from |t| = 2^52
        if (m < 0.5) {
          const auto base = static_cast<std::int64_t>(b);
          first[k] = std::max(frac >= m ? base - 1 : base - 2, table_.lo(k));
          last[k] = std::min(frac <= 1.0 - m ? base + 1 : base + 2, table_.hi(k));
          if (first[k] == base - 2 && end_cell_is_out_of_reach(first[k], true, k, query)) {
            ++first[k];
          }
          if (last[k] == base + 2 && end_cell_is_out_of_reach(last[k], false, k, query)) {
            --last[k];
          }
          if (first[k] > last[k]) return;
          continue;
        }
      }
      const Span span = span_around(query[k], reach_bound_[k]);
      first[k] = std::max(table_.cell_coordinate(span.lower, k), table_.lo(k));
      last[k] = std::min(table_.cell_coordinate(span.upper, k), table_.hi(k));
      if (first[k] > last[k]) return;
      // A couple of cells at most: enough for cells as long as the reach, and no long walk over
      // the empty cells of a degenerate kernel.
      for (int n = 0; n < 2 && more_than_three(first[k], last[k]) &&
                      end_cell_is_out_of_reach(first[k], true, k, query);
           ++n) {
        ++first[k];
      }
      for (int n = 0; n < 2 && more_than_three(first[k], last[k]) &&
                      end_cell_is_out_of_reach(last[k], false, k, query);
           ++n) {
        --last[k];
      }
    }
    const auto run = [&](std::size_t begin, std::size_t end) {
      visit_members<kind>(begin, end, query, f);
    };
    table_.visit_box(first, last, run);
  }

  template <KernelShape::Kind kind, class F>
  void scan_all(const Point<D>& query, F& f) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const double w =
          kernel_.template weight_at<kind>(kernel_.scaled_distance(position_of(items_[i]), query));
      if (w > 0.0) f(i, w);
    }
  }

  Kernel<D> kernel_;
  std::span<const Item> items_;
  CellTable<D> table_;                   // empty for the Gaussian
  std::array<double, D> reach_bound_{};  // Kernel::weight_bound_per_axis
  std::array<double, D> interior_{};     // see build_cells
  std::array<double, D> zero_weight_from_{};
  std::array<double, D> screen_{};
};

extern template class Neighbourhood<1>;
extern template class Neighbourhood<2>;
extern template class Neighbourhood<3>;

}  // namespace vorel::spatial
