// The cell table of the neighbourhood search (spatial/neighbourhood.h): located items binned
// into cells whose side on each axis is given, in a table that is only ever indexed, never
// hashed or iterated.
//
// Cell coordinates are floor(x_k / extent_k), saturated to 64-bit signed integers; they never
// decrease with the position. Items with a non-finite coordinate go into no cell. When the
// occupied cells are compact (the box around them has at most about four cells per item), the
// table holds an entry for every cell of that box; otherwise the occupied cells sorted with the
// last axis most significant, found by binary search. Either way the cells of a row along the
// first axis are neighbours in the table and their items one contiguous run of indices and
// positions, so the cells of a row cost one look-up. The items of a cell keep their index
// order. Nothing depends on hashing or insertion order, nor on the number of workers that built
// the table.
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
#include "support/numeric.h"
#include "support/thread_pool.h"
#include "support/uninitialized.h"

namespace vorel::spatial {

using geometry::Point;

// Where an item was observed: a bare point is its own position.
template <std::size_t D>
const Point<D>& position_of(const Point<D>& point) noexcept {
  return point;
}
template <class T, std::size_t D>
const Point<D>& position_of(const geometry::Located<T, D>& located) noexcept {
  return located.point;
}

template <std::size_t D>
class CellTable {
 public:
  using CellKey = std::array<std::int64_t, D>;

  // Bins the items of `items` whose position is finite (the others go into no cell) into cells
  // of side extent_k on axis k, replacing what the table held. The items are taken in parts of
  // consecutive indices and the cells in ranges of consecutive table positions, each part or
  // range on a worker of `pool` when one is given; every step either writes what belongs to one
  // part or range alone, or combines the parts in order (least and greatest cells, counts), so
  // the table is the same for any number of parts and ranges, and the same as the serial
  // build's (one part, one range).
  template <class Item>
  void build(std::span<const Item> items, const std::array<double, D>& extent,
             support::ThreadPool* pool) {
    *this = CellTable();
    cell_extent_ = extent;
    const std::size_t n = items.size();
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
        const Point<D>& x = position_of(items[i]);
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
      build_dense(items, static_cast<std::size_t>(volume), pool, parts, part_begin);
    } else {
      build_sparse(items, binned, pool, parts, part_begin, boxes);
    }
  }

  // Whether no item lies in a cell.
  bool empty() const noexcept { return members_.empty(); }
  // The indices (in increasing order within a cell) and the positions of the items in cells,
  // cell by cell in table order.
  std::span<const std::size_t> members() const noexcept { return members_; }
  std::span<const Point<D>> positions() const noexcept { return member_points_; }
  // The side of the cells on axis k, and the least and greatest coordinates of an occupied
  // cell on it.
  double extent(std::size_t k) const noexcept { return cell_extent_[k]; }
  std::int64_t lo(std::size_t k) const noexcept { return lo_[k]; }
  std::int64_t hi(std::size_t k) const noexcept { return hi_[k]; }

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

 private:
  // Table order: the last axis most significant, so that the cells of a row along the first
  // axis are adjacent.
  static bool key_less(const CellKey& a, const CellKey& b) noexcept {
    for (std::size_t k = D; k-- > 0;) {
      if (a[k] != b[k]) return a[k] < b[k];
    }
    return false;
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

  // A counting sort in two levels: cell_begin_[c] ends as the first member of box cell c. The
  // box cells are split into ranges of consecutive cells; the items are first dealt to their
  // ranges (each part's items of a range after those of the parts before it, so in index order
  // within a range), then each range sorts its own items into its own cells and its own stretch
  // of the members, placing them from the last to the first so that each cell's stay in
  // increasing index order.
  template <class Item, class PartBegin>
  void build_dense(std::span<const Item> items, std::size_t volume, support::ThreadPool* pool,
                   std::size_t parts, const PartBegin& part_begin) {
    constexpr std::uint64_t kNoCell = ~std::uint64_t{0};
    const std::size_t n = items.size();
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
        const Point<D>& x = position_of(items[i]);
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
          dealt[next[range_of(cell[i])]++] = {cell[i], i, position_of(items[i])};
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
  template <class Item, class PartBegin, class Boxes>
  void build_sparse(std::span<const Item> items, std::size_t binned, support::ThreadPool* pool,
                    std::size_t parts, const PartBegin& part_begin, const Boxes& boxes) {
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
        const Point<D>& x = position_of(items[i]);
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
        member_points_[m] = position_of(items[sorted[m].second]);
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

  // Dense: an entry for every cell of the box lo_ to hi_, numbered first axis fastest (strides
  // stride_); the members of box cell c are cell_begin_[c] to cell_begin_[c + 1] - 1.
  // Sparse: the occupied cells only, sorted in table order in cells_; the members of cells_[c]
  // are cell_begin_[c] to cell_begin_[c + 1] - 1.
  std::array<double, D> cell_extent_{};
  CellKey lo_{}, hi_{};
  bool dense_ = false;
  std::array<std::uint64_t, D> stride_{};
  std::vector<CellKey> cells_;
  std::vector<std::size_t, support::Uninitialized<std::size_t>> cell_begin_;
  std::vector<std::size_t, support::Uninitialized<std::size_t>> members_;
  std::vector<Point<D>, support::Uninitialized<Point<D>>> member_points_;
};

}  // namespace vorel::spatial
