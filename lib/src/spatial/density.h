// The neighbourhood search over located items, and the kernel density of points on a grid.
//
// A Neighbourhood answers, for a query point, the items whose kernel weight there is greater
// than zero, with their weights, in an order fixed by the data alone: for the quartic and the
// truncated Gaussian the items are binned into cells whose side on each axis is the kernel's
// reach, and the 3^D cells around the query's cell are visited with the first axis's offset
// fastest ((-1, -1), (0, -1), (1, -1), (-1, 0), ... for D = 2), each cell's items in increasing
// index order. The Gaussian has no finite reach: every item is visited, in index order.
//
// Because a cell is as long as the reach on every axis, every item within reach lies in one of
// the 3^D cells; an item lies in one cell only, so none is returned twice. Cell coordinates are
// floor(x_k / cell_extent_k), saturated to 64-bit signed integers, and the neighbouring cells
// are found with two's-complement wrap-around, so the 3^D cells are distinct even at the ends
// of the range. Items with a non-finite coordinate go into no cell (and under the Gaussian
// weigh NaN or zero), so they are never returned; a query with a non-finite coordinate gets
// nothing.
//
// The cells are held in a table that is only ever indexed, never hashed or iterated: when the
// occupied cells are compact (the box around them has at most about four cells per item), an
// entry for every cell of that box; otherwise the occupied cells sorted with the last axis most
// significant, found by binary search. Either way the cells of a row along the first axis are
// neighbours in the table and their items one contiguous run of indices and positions, so the
// three cells of a row cost one look-up. Nothing depends on hashing or insertion order.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "geometry/point.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "support/numeric.h"
#include "support/thread_pool.h"

namespace vorel::spatial {

// One answer of a search: the item's index among the neighbourhood's items and its weight.
struct Neighbour {
  std::size_t index;
  double weight;
};

// Where an item was observed: a bare point is its own position.
template <std::size_t D>
const Point<D>& position_of(const Point<D>& point) noexcept {
  return point;
}
template <class T, std::size_t D>
const Point<D>& position_of(const geometry::Located<T, D>& located) noexcept {
  return located.point;
}

template <std::size_t D, class Item = Point<D>>
class Neighbourhood {
 public:
  // Indexes `items`, which must outlive the neighbourhood (they are borrowed, not copied; only
  // the positions of the items in cells are copied, next to their indices). Never fails.
  static Neighbourhood make(std::span<const Item> items, const Kernel<D>& kernel) {
    Neighbourhood n(items, kernel);
    if (const auto reach = kernel.reach_per_axis()) n.build_cells(*reach);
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

 private:
  using CellKey = std::array<std::int64_t, D>;

  Neighbourhood(std::span<const Item> items, const Kernel<D>& kernel)
      : kernel_(kernel), items_(items) {}

  // Table order: the last axis most significant, so that the cells of a row along the first
  // axis are adjacent.
  static bool key_less(const CellKey& a, const CellKey& b) noexcept {
    for (std::size_t k = D; k-- > 0;) {
      if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
  }

  static std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
  }

  CellKey cell_of(const Point<D>& x) const noexcept {
    CellKey key;
    for (std::size_t k = 0; k < D; ++k) {
      key[k] = support::saturating_i64(std::floor(x[k] / cell_extent_[k]));
    }
    return key;
  }

  static bool finite(const Point<D>& x) noexcept {
    for (std::size_t k = 0; k < D; ++k) {
      if (!std::isfinite(x[k])) return false;
    }
    return true;
  }

  void build_cells(const std::array<double, D>& extent) {
    cell_extent_ = extent;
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
    std::vector<std::pair<CellKey, std::size_t>> binned;  // in index order
    binned.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const Point<D>& x = position_of(items_[i]);
      if (finite(x)) binned.push_back({cell_of(x), i});
    }
    if (binned.empty()) return;
    lo_ = hi_ = binned.front().first;
    for (const auto& [key, index] : binned) {
      for (std::size_t k = 0; k < D; ++k) {
        lo_[k] = std::min(lo_[k], key[k]);
        hi_[k] = std::max(hi_[k], key[k]);
      }
    }
    members_.resize(binned.size());
    member_points_.resize(binned.size());
    // Dense when every cell of the box around the occupied ones can have an entry at a cost
    // comparable to the items' own.
    std::uint64_t volume = 1;
    dense_ = true;
    for (std::size_t k = 0; k < D && dense_; ++k) {
      stride_[k] = volume;
      const std::uint64_t side =
          static_cast<std::uint64_t>(hi_[k]) - static_cast<std::uint64_t>(lo_[k]) + 1;
      dense_ = side != 0 && !__builtin_mul_overflow(volume, side, &volume);
    }
    dense_ = dense_ && volume <= 4 * static_cast<std::uint64_t>(binned.size()) + 1024;
    if (dense_) {
      // A counting sort: cell_begin_[c] ends as the first member of box cell c. The items are
      // placed from the last to the first, so each cell's stay in increasing index order.
      cell_begin_.assign(static_cast<std::size_t>(volume) + 1, 0);
      for (const auto& b : binned) ++cell_begin_[box_index(b.first)];
      for (std::size_t c = 1; c < cell_begin_.size(); ++c) cell_begin_[c] += cell_begin_[c - 1];
      for (std::size_t j = binned.size(); j-- > 0;) {
        const std::size_t m = --cell_begin_[box_index(binned[j].first)];
        members_[m] = binned[j].second;
        member_points_[m] = position_of(items_[binned[j].second]);
      }
      return;
    }
    std::stable_sort(binned.begin(), binned.end(),
                     [](const auto& a, const auto& b) { return key_less(a.first, b.first); });
    for (std::size_t m = 0; m < binned.size(); ++m) {
      if (cells_.empty() || cells_.back() != binned[m].first) {
        cells_.push_back(binned[m].first);
        cell_begin_.push_back(m);
      }
      members_[m] = binned[m].second;
      member_points_[m] = position_of(items_[binned[m].second]);
    }
    cell_begin_.push_back(binned.size());
  }

  // The number of a cell inside the box lo_ to hi_, the first axis fastest.
  std::size_t box_index(const CellKey& key) const noexcept {
    std::uint64_t c = 0;
    for (std::size_t k = 0; k < D; ++k) {
      c += (static_cast<std::uint64_t>(key[k]) - static_cast<std::uint64_t>(lo_[k])) * stride_[k];
    }
    return static_cast<std::size_t>(c);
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
    std::size_t member[kBlock];
    double distance[kBlock];
    for (std::size_t block = begin; block < end; block += kBlock) {
      const std::size_t block_end = std::min(end, block + kBlock);
      std::size_t near = 0;
      for (std::size_t j = block; j < block_end; ++j) {
        bool inside = true;
        for (std::size_t k = 0; k < D; ++k) {
          inside &= !(std::fabs(member_points_[j][k] - query[k]) > screen_[k]);
        }
        member[near] = j;
        near += inside;
      }
      std::size_t kept = 0;
      for (std::size_t t = 0; t < near; ++t) {
        const double u = kernel_.scaled_distance(member_points_[member[t]], query);
        distance[kept] = u;
        member[kept] = member[t];
        kept += !(u > cutoff);
      }
      for (std::size_t t = 0; t < kept; ++t) {
        const double w = kernel_.template weight_at<kind>(distance[t]);
        if (w > 0.0) f(members_[member[t]], w);
      }
    }
  }

  // The members of the cells of one row whose first-axis coordinates run from `first` to
  // `last` (first <= last, at most three cells), in table order. The row's other coordinates
  // are those of `key`.
  template <KernelShape::Kind kind, class F>
  void visit_row(CellKey key, std::int64_t first, std::int64_t last, const Point<D>& query,
                 F& f) const {
    if (dense_) {
      for (std::size_t k = 1; k < D; ++k) {
        if (key[k] < lo_[k] || key[k] > hi_[k]) return;
      }
      key[0] = std::max(first, lo_[0]);
      last = std::min(last, hi_[0]);
      if (key[0] > last) return;
      const std::size_t a = box_index(key);
      const std::size_t b = a + static_cast<std::size_t>(last - key[0]) + 1;
      visit_members<kind>(cell_begin_[a], cell_begin_[b], query, f);
      return;
    }
    key[0] = first;
    auto cell = std::lower_bound(cells_.begin(), cells_.end(), key, key_less);
    const auto a = static_cast<std::size_t>(cell - cells_.begin());
    for (; cell != cells_.end(); ++cell) {
      bool same_row = (*cell)[0] <= last;
      for (std::size_t k = 1; k < D && same_row; ++k) same_row = (*cell)[k] == key[k];
      if (!same_row) break;
    }
    const auto b = static_cast<std::size_t>(cell - cells_.begin());
    if (a < b) visit_members<kind>(cell_begin_[a], cell_begin_[b], query, f);
  }

  template <KernelShape::Kind kind, class F>
  void scan_cells(const Point<D>& query, F& f) const {
    if (!finite(query) || members_.empty()) return;
    const CellKey base = cell_of(query);
    // The first axis's three cells base - 1, base, base + 1 are one run of the table unless
    // one of them wrapped around, which only happens at the ends of the range.
    const bool contiguous = base[0] != std::numeric_limits<std::int64_t>::min() &&
                            base[0] != std::numeric_limits<std::int64_t>::max();
    constexpr std::size_t kRows = D == 1 ? 1 : D == 2 ? 3 : 9;
    for (std::size_t row = 0; row < kRows; ++row) {
      CellKey key = base;
      if constexpr (D >= 2) key[1] = wrapping_add(base[1], static_cast<std::int64_t>(row % 3) - 1);
      if constexpr (D == 3) key[2] = wrapping_add(base[2], static_cast<std::int64_t>(row / 3) - 1);
      if (contiguous) {
        visit_row<kind>(key, base[0] - 1, base[0] + 1, query, f);
      } else {
        for (std::int64_t offset = -1; offset <= 1; ++offset) {
          const std::int64_t c = wrapping_add(base[0], offset);
          visit_row<kind>(key, c, c, query, f);
        }
      }
    }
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
  // The cell table, empty for the Gaussian. members_ and member_points_ are the indices (in
  // increasing order within a cell) and the positions of the items in cells, cell by cell in
  // table order. lo_ and hi_ bound the occupied cells' coordinates.
  //
  // Dense: an entry for every cell of the box lo_ to hi_, numbered first axis fastest (strides
  // stride_); the members of box cell c are cell_begin_[c] to cell_begin_[c + 1] - 1.
  // Sparse: the occupied cells only, sorted in table order in cells_; the members of cells_[c]
  // are cell_begin_[c] to cell_begin_[c + 1] - 1.
  std::array<double, D> cell_extent_{};
  std::array<double, D> screen_{};
  CellKey lo_{}, hi_{};
  bool dense_ = false;
  std::array<std::uint64_t, D> stride_{};
  std::vector<CellKey> cells_;
  std::vector<std::size_t> cell_begin_;
  std::vector<std::size_t> members_;
  std::vector<Point<D>> member_points_;
};

extern template class Neighbourhood<1>;
extern template class Neighbourhood<2>;
extern template class Neighbourhood<3>;

// The kernel density of `points` at every node of `grid`, written to `out` (node_count values)
// in flat order: at each node the sum -0.0 + w_1 + ... + w_m of the weights of the points
// around it, added one at a time in the neighbourhood's order, so that a node no point reaches
// holds -0.0 and every value is the same bit for bit for any number of threads. Not divided by
// the number of points: the kernel's norm makes it a number of points per unit length, area or
// volume. Runs on `pool`; `out` need not be initialised (each worker writes its own nodes).
template <std::size_t D>
void density_field_into(std::span<double> out, std::span<const Point<D>> points,
                        const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                        support::ThreadPool& pool = support::ThreadPool::global());

// The same in a new vector. Throws std::bad_alloc, before any other work, when the result
// cannot be allocated.
template <std::size_t D>
std::vector<double> density_field(std::span<const Point<D>> points, const SamplingGrid<D>& grid,
                                  const Kernel<D>& kernel,
                                  support::ThreadPool& pool = support::ThreadPool::global());

#define VOREL_DENSITY_FIELD(D)                                                                 \
  extern template void density_field_into(std::span<double>, std::span<const Point<D>>,        \
                                          const SamplingGrid<D>&, const Kernel<D>&,            \
                                          support::ThreadPool&);                               \
  extern template std::vector<double> density_field(                                          \
      std::span<const Point<D>>, const SamplingGrid<D>&, const Kernel<D>&, support::ThreadPool&);
VOREL_DENSITY_FIELD(1)
VOREL_DENSITY_FIELD(2)
VOREL_DENSITY_FIELD(3)
#undef VOREL_DENSITY_FIELD

}  // namespace vorel::spatial
