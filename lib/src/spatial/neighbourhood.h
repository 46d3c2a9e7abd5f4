// The neighbourhood search over located items: the items within a kernel's reach of a point.
//
// A Neighbourhood answers, for a query point, the items whose kernel weight there is greater
// than zero, with their weights, in an order fixed by the data alone: for the quartic and the
// truncated Gaussian the items are binned into cells whose side on each axis is the kernel's
// reach, and the cells around the query's cell are visited with the first axis's offset
// fastest ((-1, -1), (0, -1), (1, -1), (-1, 0), ... for D = 2), each cell's items in increasing
// index order. The Gaussian has no finite reach: every item is visited, in index order.
//
// Cell coordinates are floor(x_k / cell_extent_k), saturated to 64-bit signed integers. The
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
//
// The cells are held in a table that is only ever indexed, never hashed or iterated: when the
// occupied cells are compact (the box around them has at most about four cells per item), an
// entry for every cell of that box; otherwise the occupied cells sorted with the last axis most
// significant, found by binary search. Either way the cells of a row along the first axis are
// neighbours in the table and their items one contiguous run of indices and positions, so the
// cells of a row cost one look-up. Nothing depends on hashing or insertion order.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "geometry/point.h"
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

// An allocator that leaves the elements of a resized vector uninitialised, for the tables
// below: each is written in full by the build (by the workers, which so first touch its
// pages in parallel) before anything reads it.
template <class T>
struct Uninitialized : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Uninitialized<U>;
  };
  Uninitialized() = default;
  template <class U>
  Uninitialized(const Uninitialized<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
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
  std::span<const Point<D>> cell_positions() const noexcept { return member_points_; }

  // f(begin, end) for runs [begin, end) of cell_positions(), in search order, outside which no
  // item weighs anything at a query point in the box from `lower` to `upper` (on every axis
  // lower_k <= upper_k, lower_k finite, upper_k finite or +inf): the items of the cells that
  // run, on each axis, from the cell of the lowest position within the kernel's weight bound
  // of lower_k to that of the highest within it of upper_k. Cell coordinates never decrease
  // with the position, so no item of positive weight lies outside them. A run per row of
  // cells along the first axis, the rows in table order.
  template <class F>
  void for_each_run_reaching(const Point<D>& lower, const Point<D>& upper, F&& f) const {
    if (member_points_.empty()) return;
    CellKey first, last;
    for (std::size_t k = 0; k < D; ++k) {
      if (!std::isfinite(lower[k]) || !(lower[k] <= upper[k])) return;
      const double from = span_around(lower[k], reach_bound_[k]).lower;
      const double to = span_around(upper[k], reach_bound_[k]).upper;
      first[k] = std::max(cell_coordinate(from, k), lo_[k]);
      last[k] = std::min(cell_coordinate(to, k), hi_[k]);
      if (first[k] > last[k]) return;
    }
    visit_box(first, last, f);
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

  // floor(x / cell_extent_k), saturated. Below 2^52 in magnitude the quotient's truncation,
  // less one where that lies above it, is its floor; beyond, the quotient is a whole number
  // already (or not finite) and is saturated as it is.
  std::int64_t cell_coordinate(double x, std::size_t k) const noexcept {
    const double q = x / cell_extent_[k];
    if (std::fabs(q) < 0x1p52) {
      const auto t = static_cast<std::int64_t>(q);
      return static_cast<double>(t) > q ? t - 1 : t;
    }
    return support::saturating_i64(q);
  }

  CellKey cell_of(const Point<D>& x) const noexcept {
    CellKey key;
    for (std::size_t k = 0; k < D; ++k) key[k] = cell_coordinate(x[k], k);
    return key;
  }

  // f(c) for every c in [0, n): on the workers of `pool`, or in order on the caller without one.
  template <class F>
  static void for_parts(support::ThreadPool* pool, std::size_t n, F f) {
    if (pool == nullptr) {
      for (std::size_t c = 0; c < n; ++c) f(c);
      return;
    }
    support::for_each_index(
        *pool, n, 1, [] { return 0; }, [&f](int&, std::size_t c) { f(c); });
  }

  // The table of cells. The items are taken in parts of consecutive indices and the cells in
  // ranges of consecutive table positions, each part or range on a worker of `pool` when one
  // is given; every step either writes what belongs to one part or range alone, or combines
  // the parts in order (least and greatest cells, counts), so the table is the same for any
  // number of parts and ranges, and the same as the serial build's (one part, one range).
  void build_cells(const std::array<double, D>& extent, support::ThreadPool* pool) {
    cell_extent_ = extent;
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
    const std::size_t n = items_.size();
    const std::size_t parts =
        pool == nullptr ? 1 : std::clamp<std::size_t>(n / 4096, 1, 4 * pool->size());
    const auto part_begin = [n, parts](std::size_t c) {
      return n / parts * c + std::min(c, n % parts);
    };
    // The least and greatest coordinates of the items in cells, and their number, part by
    // part: the cell coordinate never decreases with the position, so the cells of those are
    // the least and greatest cells.
    struct PartBox {
      Point<D> lo{}, hi{};
      std::size_t binned = 0;
    };
    std::vector<PartBox> boxes(parts);
    for_parts(pool, parts, [&](std::size_t c) {
      PartBox box;  // written back once: the parts' boxes share cache lines
      for (std::size_t i = part_begin(c), end = part_begin(c + 1); i < end; ++i) {
        const Point<D>& x = position_of(items_[i]);
        if (!geometry::finite(x)) continue;
        for (std::size_t k = 0; k < D; ++k) {
          box.lo[k] = box.binned == 0 ? x[k] : std::min(box.lo[k], x[k]);
          box.hi[k] = box.binned == 0 ? x[k] : std::max(box.hi[k], x[k]);
        }
        ++box.binned;
      }
      boxes[c] = box;
    });
    std::size_t binned = 0;
    for (const PartBox& box : boxes) {
      if (box.binned == 0) continue;
      for (std::size_t k = 0; k < D; ++k) {
        const std::int64_t lo = cell_coordinate(box.lo[k], k), hi = cell_coordinate(box.hi[k], k);
        lo_[k] = binned == 0 ? lo : std::min(lo_[k], lo);
        hi_[k] = binned == 0 ? hi : std::max(hi_[k], hi);
      }
      binned += box.binned;
    }
    if (binned == 0) return;
    members_.resize(binned);
    member_points_.resize(binned);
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
    dense_ = dense_ && volume <= 4 * static_cast<std::uint64_t>(binned) + 1024;
    if (dense_) {
      build_dense(static_cast<std::size_t>(volume), pool, parts, part_begin);
    } else {
      build_sparse(binned, pool, parts, part_begin, boxes);
    }
  }

  // A counting sort in two levels: cell_begin_[c] ends as the first member of box cell c. The
  // box cells are split into ranges of consecutive cells; the items are first dealt to their
  // ranges (each part's items of a range after those of the parts before it, so in index order
  // within a range), then each range sorts its own items into its own cells and its own stretch
  // of the members, placing them from the last to the first so that each cell's stay in
  // increasing index order.
  template <class PartBegin>
  void build_dense(std::size_t volume, support::ThreadPool* pool, std::size_t parts,
                   const PartBegin& part_begin) {
    constexpr std::uint64_t kNoCell = ~std::uint64_t{0};
    const std::size_t n = items_.size();
    // Ranges of 2^shift cells (the last one shorter): some eight per worker, and enough that
    // a range's stretch of the members (some 8192 items on average) stays in the cache while
    // it is filled in no particular order.
    const std::uint64_t wanted =
        std::max<std::uint64_t>(pool == nullptr ? 1 : 8 * pool->size(), n / 8192);
    const auto shift = static_cast<unsigned>(std::bit_width((volume + wanted - 1) / wanted - 1));
    const std::size_t ranges = static_cast<std::size_t>(((volume - 1) >> shift) + 1);
    const auto range_begin = [volume, shift](std::size_t r) {
      return std::min<std::uint64_t>(std::uint64_t{r} << shift, volume);
    };
    const auto range_of = [shift](std::uint64_t c) { return static_cast<std::size_t>(c >> shift); };
    // The box cell of every item (kNoCell outside the table), and how many items of each part
    // fall in each range: a part's counts a whole number of cache lines after the previous
    // part's, as the parts count at once.
    std::unique_ptr<std::uint64_t[]> cell(new std::uint64_t[n]);
    const std::size_t stride = (ranges + 15) / 8 * 8;
    std::vector<std::size_t> count(parts * stride, 0);  // part-major
    for_parts(pool, parts, [&](std::size_t c) {
      std::size_t* counts = count.data() + c * stride;
      for (std::size_t i = part_begin(c), end = part_begin(c + 1); i < end; ++i) {
        const Point<D>& x = position_of(items_[i]);
        const bool inside = geometry::finite(x);
        cell[i] = inside ? box_index(cell_of(x)) : kNoCell;
        if (inside) ++counts[range_of(cell[i])];
      }
    });
    // Where each part's items of each range go among the dealt items (ranges in order, parts
    // in order within a range), and where each range's items begin.
    std::vector<std::size_t> range_start(ranges + 1, 0);
    {
      std::size_t at = 0;
      for (std::size_t r = 0; r < ranges; ++r) {
        range_start[r] = at;
        for (std::size_t c = 0; c < parts; ++c) {
          const std::size_t k = c * stride + r;
          const std::size_t here = count[k];
          count[k] = at;
          at += here;
        }
      }
      range_start[ranges] = at;
    }
    // Each dealt item with its cell and position, so that a range reads its own items in
    // order rather than the items' cells and positions all over.
    struct Dealt {
      std::uint64_t cell;
      std::size_t index;
      Point<D> position;
    };
    std::unique_ptr<Dealt[]> dealt(new Dealt[range_start[ranges]]);
    for_parts(pool, parts, [&](std::size_t c) {
      std::size_t* next = count.data() + c * stride;
      for (std::size_t i = part_begin(c), end = part_begin(c + 1); i < end; ++i) {
        if (cell[i] != kNoCell) {
          dealt[next[range_of(cell[i])]++] = {cell[i], i, position_of(items_[i])};
        }
      }
    });
    cell_begin_.resize(volume + 1);
    cell_begin_[volume] = range_start[ranges];
    for_parts(pool, ranges, [&](std::size_t r) {
      const std::uint64_t a = range_begin(r), b = range_begin(r + 1);
      const std::size_t first = range_start[r], end = range_start[r + 1];
      std::fill(cell_begin_.begin() + static_cast<std::ptrdiff_t>(a),
                cell_begin_.begin() + static_cast<std::ptrdiff_t>(b), std::size_t{0});
      for (std::size_t d = first; d < end; ++d) ++cell_begin_[dealt[d].cell];
      std::size_t sum = first;
      for (std::uint64_t c = a; c < b; ++c) cell_begin_[c] = sum += cell_begin_[c];
      for (std::size_t d = end; d-- > first;) {
        const std::size_t m = --cell_begin_[dealt[d].cell];
        members_[m] = dealt[d].index;
        member_points_[m] = dealt[d].position;
      }
    });
  }

  // The occupied cells sorted in table order: each part's items sorted by cell (stably, so in
  // index order within a cell), then the parts merged pairwise (a merge takes the earlier
  // part's item first among equal cells, so the order stays that of the indices).
  template <class PartBegin, class Boxes>
  void build_sparse(std::size_t binned, support::ThreadPool* pool, std::size_t parts,
                    const PartBegin& part_begin, const Boxes& boxes) {
    using Binned = std::pair<CellKey, std::size_t>;
    std::vector<std::size_t> start(parts + 1, 0);  // where each part's items go
    for (std::size_t c = 0; c < parts; ++c) start[c + 1] = start[c] + boxes[c].binned;
    std::vector<Binned> sorted(binned), merged;
    const auto by_cell = [](const Binned& a, const Binned& b) {
      return key_less(a.first, b.first);
    };
    for_parts(pool, parts, [&](std::size_t c) {
      std::size_t m = start[c];
      for (std::size_t i = part_begin(c), end = part_begin(c + 1); i < end; ++i) {
        const Point<D>& x = position_of(items_[i]);
        if (geometry::finite(x)) sorted[m++] = {cell_of(x), i};
      }
      std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(start[c]),
                       sorted.begin() + static_cast<std::ptrdiff_t>(start[c + 1]), by_cell);
    });
    if (parts > 1) merged.resize(binned);
    for (std::size_t width = 1; width < parts; width *= 2) {
      const std::size_t pairs = (parts + 2 * width - 1) / (2 * width);
      for_parts(pool, pairs, [&](std::size_t q) {
        const auto at = [&](std::size_t c) {
          return static_cast<std::ptrdiff_t>(start[std::min(c, parts)]);
        };
        const std::size_t first = 2 * width * q;
        std::merge(sorted.begin() + at(first), sorted.begin() + at(first + width),
                   sorted.begin() + at(first + width), sorted.begin() + at(first + 2 * width),
                   merged.begin() + at(first), by_cell);
      });
      sorted.swap(merged);
    }
    for (std::size_t m = 0; m < binned; ++m) {
      if (cells_.empty() || cells_.back() != sorted[m].first) {
        cells_.push_back(sorted[m].first);
        cell_begin_.push_back(m);
      }
    }
    cell_begin_.push_back(binned);
    for_parts(pool, parts, [&](std::size_t c) {
      for (std::size_t m = start[c], end = start[c + 1]; m < end; ++m) {
        members_[m] = sorted[m].second;
        member_points_[m] = position_of(items_[sorted[m].second]);
      }
    });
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

  // run(begin, end) for the members [begin, end) of the cells of one row whose first-axis
  // coordinates run from `first` to `last` (within the occupied box lo_ to hi_, first <= last),
  // in table order. The row's other coordinates are those of `key`, also within the box.
  template <class Run>
  void visit_row(CellKey key, std::int64_t first, std::int64_t last, Run& run) const {
    key[0] = first;
    if (dense_) {
      const std::size_t a = box_index(key);
      const std::size_t b = a + static_cast<std::size_t>(last - first) + 1;
      if (cell_begin_[a] < cell_begin_[b]) run(cell_begin_[a], cell_begin_[b]);
      return;
    }
    auto cell = std::lower_bound(cells_.begin(), cells_.end(), key, key_less);
    const auto a = static_cast<std::size_t>(cell - cells_.begin());
    for (; cell != cells_.end(); ++cell) {
      bool same_row = (*cell)[0] <= last;
      for (std::size_t k = 1; k < D && same_row; ++k) same_row = (*cell)[k] == key[k];
      if (!same_row) break;
    }
    const auto b = static_cast<std::size_t>(cell - cells_.begin());
    if (a < b) run(cell_begin_[a], cell_begin_[b]);
  }

  // run(begin, end) for the members of the cells from `first` to `last` (a box, both corners
  // included, within the occupied box), in table order: a run per row of cells.
  //
  // Usually three cells on each axis: the query's own and its two neighbours. Wherever the
  // rounding of the cell side, of the quotients or of the weight's distance lets an item of
  // positive weight lie two cells away, or the cells are narrower than the reach (subnormal
  // sides, squares that underflow), the box is as wide as that takes; the cells keep the same
  // order over it. A box of more rows than the table has cells (which only degenerate kernels
  // make) is read by walking the table from its first corner instead of row by row, a run per
  // cell.
  template <class Run>
  void visit_box(const CellKey& first, const CellKey& last, Run& run) const {
    std::uint64_t rows = 1;
    for (std::size_t k = 1; k < D; ++k) {
      const std::uint64_t side =
          static_cast<std::uint64_t>(last[k]) - static_cast<std::uint64_t>(first[k]) + 1;
      if (side == 0 || __builtin_mul_overflow(rows, side, &rows)) rows = ~std::uint64_t{0};
    }
    if (!dense_ && rows > cells_.size()) {
      const auto begin = std::lower_bound(cells_.begin(), cells_.end(), first, key_less);
      for (auto cell = begin; cell != cells_.end() && !key_less(last, *cell); ++cell) {
        bool inside = true;
        for (std::size_t k = 0; k < D; ++k) {
          inside &= (*cell)[k] >= first[k] && (*cell)[k] <= last[k];
        }
        if (!inside) continue;
        const auto c = static_cast<std::size_t>(cell - cells_.begin());
        run(cell_begin_[c], cell_begin_[c + 1]);
      }
      return;
    }
    CellKey key = first;
    if constexpr (D == 1) {
      visit_row(key, first[0], last[0], run);
    } else {
      // The last axis slowest: rows in table order. The loops stop at `last` before the
      // coordinate could step past the end of the range.
      for (key[D - 1] = first[D - 1];; ++key[D - 1]) {
        if constexpr (D == 3) {
          for (key[1] = first[1];; ++key[1]) {
            visit_row(key, first[0], last[0], run);
            if (key[1] == last[1]) break;
          }
        } else {
          visit_row(key, first[0], last[0], run);
        }
        if (key[D - 1] == last[D - 1]) break;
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
    if (!(cell_extent_[k] >= std::numeric_limits<double>::min() &&
          std::isfinite(cell_extent_[k])) ||
        c <= -(std::int64_t{1} << 52) || c >= (std::int64_t{1} << 52)) {
      return false;
    }
    const double v = static_cast<double>(low ? c + 1 : c) * cell_extent_[k];
    if (!std::isfinite(v)) return false;
    double e = v;
    if (low) {
      if (cell_coordinate(v, k) > c) e = next_below(v);
      if (!(e < query[k])) return false;
    } else {
      if (cell_coordinate(next_below(v), k) >= c || !(e > query[k])) return false;
    }
    return std::fabs(e - query[k]) >= zero_weight_from_[k];
  }

  // The cells that can hold an item of positive weight at `query`: on each axis, from the cell
  // of the lowest position within the kernel's weight bound of the query to the cell of the
  // highest (cell coordinates never decrease with the position, so no item of positive weight
  // lies outside), cut to the occupied box.
  //
  // Mostly that is the query's cell and its two neighbours, which the quotient t = x_k /
  // cell_extent_k shows at once: its fraction lies at least interior_k (plus the rounding of t)
  // from both ends. Nearer a boundary the bound can reach one cell further on that side (never
  // two, since interior_k is below a half), and that cell is visited unless it is sure to hold
  // nothing of positive weight; this is where items exactly at the truncation, two cells away,
  // are found. Where cells and bound are of unlike sizes (subnormal or underflowing products)
  // the ends are the cells of the bound itself.
  template <KernelShape::Kind kind, class F>
  void scan_cells(const Point<D>& query, F& f) const {
    if (!geometry::finite(query) || members_.empty()) return;
    CellKey first, last;
    for (std::size_t k = 0; k < D; ++k) {
      if (interior_[k] > 0.0) {
        const double t = query[k] / cell_extent_[k];
        const double b = std::floor(t);
        const double frac = t - b;
        const double m = interior_[k] + std::fabs(t) * 0x1p-50;  // 4 or more from |t| = 2^52
        if (m < 0.5) {
          const auto base = static_cast<std::int64_t>(b);
          first[k] = std::max(frac >= m ? base - 1 : base - 2, lo_[k]);
          last[k] = std::min(frac <= 1.0 - m ? base + 1 : base + 2, hi_[k]);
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
      first[k] = std::max(cell_coordinate(span.lower, k), lo_[k]);
      last[k] = std::min(cell_coordinate(span.upper, k), hi_[k]);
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
    visit_box(first, last, run);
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
  std::array<double, D> reach_bound_{};  // Kernel::weight_bound_per_axis
  std::array<double, D> interior_{};     // see build_cells
  std::array<double, D> zero_weight_from_{};
  std::array<double, D> screen_{};
  CellKey lo_{}, hi_{};
  bool dense_ = false;
  std::array<std::uint64_t, D> stride_{};
  std::vector<CellKey> cells_;
  std::vector<std::size_t, Uninitialized<std::size_t>> cell_begin_;
  std::vector<std::size_t, Uninitialized<std::size_t>> members_;
  std::vector<Point<D>, Uninitialized<Point<D>>> member_points_;
};

extern template class Neighbourhood<1>;
extern template class Neighbourhood<2>;
extern template class Neighbourhood<3>;

}  // namespace vorel::spatial
