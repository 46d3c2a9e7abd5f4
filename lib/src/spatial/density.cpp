#include "spatial/density.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>

#include "algebra/lanes.h"
#include "spatial/kernel.h"
#include "spatial/neighbourhood.h"
#include "support/check.h"
#include "support/numeric.h"

#define VOREL_LANES_FILE "spatial/density_lanes.inc"
#include "algebra/each_width.inc"

// The field is formed point by point rather than node by node. The nodes are split into tiles
// (blocks of consecutive nodes on every axis, each summed by one worker in a buffer of its own
// and then stored); a tile starts at -0.0 on every node and takes the points that can reach
// it in the neighbourhood's search order, each point adding its weight to the tile's nodes
// around it (under the Gaussian, which has no cells, every point in index order at every
// node). A node is so given the weights of the points in search order, and its value is
// -0.0 + w_1 + ... + w_m over its own neighbour list, term by term in the list's order: the
// search order holds every list as a subsequence, and a point that would not be on a node's
// list adds -0.0 there or nothing at all, which leaves every sum as it was (-0.0 + -0.0 is
// -0.0, and x + -0.0 is x). Which nodes a point is tried at comes from the kernel's weight
// bound (a real bound on each coordinate difference of a pair of positive weight), so no point
// of a node's list is missed. The tiles do not share a node, so the split decides nothing.
//
// Along the first axis the nodes of a row are consecutive and differ only in their first
// coordinate: the square of a point's scaled difference is formed once per node of the first
// axis and once per row for each other axis, and the rest of the weight is computed for two
// nodes at a time in vector lanes (four for the quartic where AVX2 runs), each lane doing
// exactly the scalar operations of Kernel::weight_at in their order (the formulas of
// spatial/kernel_lanes.inc, which both run).

namespace vorel::spatial {
namespace {

using Kind = KernelShape::Kind;

// The most nodes a tile holds on one axis (also the size of the per-axis buffers below).
constexpr std::size_t kAxisBuffer = 512;

// The shape of the tiles, per dimension: long along the first axis, where a point's run of
// nodes is one vector loop; thin along the last, so that there are enough tiles to balance the
// workers over clustered points, but not so thin that a point is taken up by many tiles. The
// Gaussian, which takes every point at every node, wants tiles that stay in the first cache.
template <std::size_t D>
constexpr std::array<std::uint64_t, D> kCellTile = [] {
  if constexpr (D == 1) {
    return std::array<std::uint64_t, 1>{512};
  } else if constexpr (D == 2) {
    return std::array<std::uint64_t, 2>{512, 32};
  } else {
    return std::array<std::uint64_t, 3>{128, 16, 8};
  }
}();
template <std::size_t D>
constexpr std::array<std::uint64_t, D> kGaussianTile = [] {
  if constexpr (D == 1) {
    return std::array<std::uint64_t, 1>{512};
  } else if constexpr (D == 2) {
    return std::array<std::uint64_t, 2>{64, 16};
  } else {
    return std::array<std::uint64_t, 3>{32, 8, 4};
  }
}();

// The tiles of a grid, numbered first axis fastest; the tiles of an axis are of equal length
// but for the last one. At most `longest` nodes on each axis, and shorter tiles on the last
// axes (down to four nodes, then on the first down to 64) while there are fewer than `wanted`
// tiles, for the workers to balance.
template <std::size_t D>
struct Tiling {
  std::array<std::uint64_t, D> side{};
  std::array<std::uint64_t, D> tiles{};
  std::uint64_t count = 1;

  Tiling(const SamplingGrid<D>& grid, std::array<std::uint64_t, D> longest, std::uint64_t wanted) {
    split(grid, longest);
    for (std::size_t k = D; k-- > 0;) {
      const std::uint64_t shortest = k == 0 ? 64 : 4;
      while (count < wanted && longest[k] / 2 >= shortest && side[k] > shortest) {
        longest[k] /= 2;
        split(grid, longest);
      }
    }
  }

 private:
  void split(const SamplingGrid<D>& grid, const std::array<std::uint64_t, D>& longest) {
    count = 1;
    for (std::size_t k = 0; k < D; ++k) {
      const std::uint64_t c = grid.counts[k];
      const std::uint64_t n = (c - 1) / longest[k] + 1;
      side[k] = (c - 1) / n + 1;
      tiles[k] = (c - 1) / side[k] + 1;
      count *= tiles[k];
    }
  }
};

// One tile: its first node and node count on each axis, the coordinates of its nodes on each
// axis (grid.coordinate, the very values node() gives), and its values while they are summed,
// in a buffer of the worker's own (rows of the tile one after the other) rather than in the
// field, so that no cache line is written by two workers at once where tiles meet.
template <std::size_t D>
class Tile {
 public:
  Tile(const SamplingGrid<D>& grid, const Tiling<D>& tiling, std::uint64_t t, double* values)
      : grid_(grid), values_(values) {
    for (std::size_t k = 0; k < D; ++k) {
      const std::uint64_t index = t % tiling.tiles[k];
      t /= tiling.tiles[k];
      first_[k] = index * tiling.side[k];
      size_[k] = static_cast<std::size_t>(std::min(tiling.side[k], grid.counts[k] - first_[k]));
      for (std::size_t i = 0; i < size_[k]; ++i) x_[k][i] = grid.coordinate(k, first_[k] + i);
      inverse_spacing_[k] = 1.0 / grid.spacing[k];
    }
    std::size_t nodes = 1;
    for (std::size_t k = 0; k < D; ++k) nodes *= size_[k];
    std::fill(values_, values_ + nodes, -0.0);
  }

  std::size_t size(std::size_t k) const noexcept { return size_[k]; }
  // The tile's rows along the second axis and its planes along the third (1 where there is no
  // such axis).
  std::size_t rows() const noexcept {
    if constexpr (D >= 2) return size_[1];
    return 1;
  }
  std::size_t planes() const noexcept {
    if constexpr (D == 3) return size_[2];
    return 1;
  }
  const double* coordinates(std::size_t k) const noexcept { return x_[k].data(); }

  // The values of the tile's row at j on the second axis and l on the third.
  double* row(std::size_t j, std::size_t l) const noexcept {
    std::size_t r = 0;
    if constexpr (D == 3) r = l * size_[1];
    if constexpr (D >= 2) r += j;
    return values_ + r * size_[0];
  }

  // Copies the tile's values to their nodes in the field.
  void store(std::span<double> out) const {
    for (std::size_t l = 0; l < planes(); ++l) {
      for (std::size_t j = 0; j < rows(); ++j) {
        std::uint64_t start = 0;
        if constexpr (D == 3) start = (first_[2] + l) * grid_.counts[1];
        if constexpr (D >= 2) start += first_[1] + j;
        start = first_[0] + grid_.counts[0] * start;
        const double* r = row(j, l);
        std::copy(r, r + size_[0], out.data() + start);
      }
    }
  }

  // The nodes [first, end) of the tile on axis k whose coordinates lie in [lower, upper]. The
  // coordinates never decrease along an axis, so they are one run. Each end is looked for where
  // the quotient by the spacing puts it, and a node past that (the quotient is truncated, where
  // the end is its ceiling unless it is whole), and found by bisection if neither is it.
  std::array<std::size_t, 2> within(std::size_t k, double lower, double upper) const noexcept {
    const double* x = x_[k].data();
    const std::size_t n = size_[k];
    // The first t in [0, n] with holds(x[t]) (n when none), holds being false and then true
    // along the coordinates.
    const auto first_where = [&](double q, auto holds) {
      const std::size_t g = !(q > 0.0)                   ? 0
                            : q < static_cast<double>(n) ? static_cast<std::size_t>(q)
                                                         : n;
      const auto first = [&](std::size_t t) {
        return (t == n || holds(x[t])) && (t == 0 || !holds(x[t - 1]));
      };
      if (first(g)) return g;
      if (g < n && first(g + 1)) return g + 1;
      return static_cast<std::size_t>(
          std::partition_point(x, x + n, [&](double v) { return !holds(v); }) - x);
    };
    const double q_lower = (lower - x[0]) * inverse_spacing_[k];
    const double q_upper = (upper - x[0]) * inverse_spacing_[k] + 1.0;
    const std::size_t a = first_where(q_lower, [lower](double v) { return v >= lower; });
    const std::size_t b = first_where(q_upper, [upper](double v) { return v > upper; });
    return {a, std::max(a, b)};
  }

 private:
  const SamplingGrid<D>& grid_;
  double* values_;
  std::array<std::uint64_t, D> first_{};
  std::array<std::size_t, D> size_{};
  std::array<double, D> inverse_spacing_{};
  std::array<std::array<double, kAxisBuffer>, D> x_;
};

// Adds to out[t], for t < n, the weight of a point at the node whose squares are q0[t] on the
// first axis and q1, q2 on the others (as far as D goes), when that weight is above zero.
template <std::size_t D, Kind kind>
void add_row_scalar(double* out, const double* q0, std::size_t n, double q1, double q2,
                    const Kernel<D>& kernel) noexcept {
  for (std::size_t t = 0; t < n; ++t) {
    const double w = kernel.template weight_at<kind>(
        std::sqrt(kernel_lanes::one::sum_of_squares<D>(q0[t], q1, q2)));
    if (w > 0.0) out[t] += w;
  }
}

// Adds to out[t], for t < n, the weight of a point at the node whose squares are q0[t] on the
// first axis and q1, q2 on the others, as add_row_scalar does: the quartic on the lanes of
// `width`, its widest groups first and then pairs; the Gaussians, whose time goes to exp, two
// at a time (`width` is not read); the rest one by one.
template <std::size_t D, Kind kind, class Width>
void add_row([[maybe_unused]] Width width, double* out, const double* q0, std::size_t n, double q1,
             double q2, const Kernel<D>& kernel) noexcept {
  using algebra::lanes::Two;
  std::size_t t = 0;
  if constexpr (kind == Kind::Quartic) {
    t = density_lanes::add_quartic_row<D>(width, out, q0, n, q1, q2, kernel);
    if constexpr (Width::kWidth > Two::kWidth) {
      t += density_lanes::add_quartic_row<D>(Two{}, out + t, q0 + t, n - t, q1, q2, kernel);
    }
  } else {
    t = density_lanes::add_gaussian_row<D, kind>(Two{}, out, q0, n, q1, q2, kernel);
  }
  add_row_scalar<D, kind>(out + t, q0 + t, n - t, q1, q2, kernel);
}

// The largest s whose root does not exceed `cutoff`: a pair weighs nothing where its s is
// greater (the root is monotone), so such nodes need not be tried.
double largest_square_within(double cutoff) noexcept {
  const double beyond =  // the first s whose root exceeds the cut-off
      support::least_nonnegative_double_where([cutoff](double s) { return std::sqrt(s) > cutoff; });
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(beyond) - 1);
}

// The quartic and the truncated Gaussian: the points of the cells that can reach the tile, in
// search order, each at the nodes of the tile within the weight bound of it. Rows (and planes)
// where the scaled distance on the other axes alone already exceeds the cut-off are passed
// over: s only grows with the square of the first axis added (every step is a rounded sum of
// non-negative numbers, monotone in each), so no node of such a row has a weight: where s
// exceeds `s_max`, the root exceeds the cut-off. `width` as in add_row.
template <std::size_t D, Kind kind, class Width>
void sum_tile_over_cells(const Tile<D>& tile, const Neighbourhood<D>& neighbourhood,
                         const std::array<double, D>& bound, double s_max, Width width) {
  constexpr std::size_t kLast = D - 1;
  const std::span<const Point<D>> positions = neighbourhood.cell_positions();
  const Kernel<D>& kernel = neighbourhood.kernel();
  // The squares on the first axis of a point's run of nodes, and on the second axis of its
  // rows (indexed by the row, formed once for all the planes).
  std::array<double, kAxisBuffer> q0, q1_at;
  // Adds the weights to the row whose squares on the other axes are q1 and q2.
  const auto add = [&](double* row, std::size_t n0, double q1, double q2) {
    add_row<D, kind>(width, row, q0.data(), n0, q1, q2, kernel);
  };
  const auto point = [&](const Point<D>& p) {
    std::array<std::array<std::size_t, 2>, D> run;
    bool reaches = true;
    for (std::size_t k = D; k-- > 0 && reaches;) {
      const Span span = span_around(p[k], bound[k]);
      run[k] = tile.within(k, span.lower, span.upper);
      reaches = run[k][0] < run[k][1];
    }
    if (!reaches) return;
    const double* x0 = tile.coordinates(0);
    const std::size_t n0 = run[0][1] - run[0][0];
    for (std::size_t t = 0; t < n0; ++t) q0[t] = kernel.scaled_square(0, p[0], x0[run[0][0] + t]);
    if constexpr (D == 1) {
      add(tile.row(0, 0) + run[0][0], n0, 0.0, 0.0);
    } else {
      const double* x1 = tile.coordinates(1);
      for (std::size_t j = run[1][0]; j < run[1][1]; ++j) {
        q1_at[j] = kernel.scaled_square(1, p[1], x1[j]);
      }
      const std::size_t planes = D == 3 ? run[kLast][1] : 1;
      for (std::size_t l = D == 3 ? run[kLast][0] : 0; l < planes; ++l) {
        double q2 = 0.0;
        if constexpr (D == 3) {
          q2 = kernel.scaled_square(2, p[2], tile.coordinates(2)[l]);
          if (q2 > s_max) continue;
        }
        for (std::size_t j = run[1][0]; j < run[1][1]; ++j) {
          if (kernel_lanes::one::sum_of_squares<D - 1>(q1_at[j], q2, 0.0) > s_max) continue;
          add(tile.row(j, l) + run[0][0], n0, q1_at[j], q2);
        }
      }
    }
  };
  Point<D> lower, upper;
  for (std::size_t k = 0; k < D; ++k) {
    lower[k] = tile.coordinates(k)[0];
    upper[k] = tile.coordinates(k)[tile.size(k) - 1];
  }
  neighbourhood.for_each_run_reaching(lower, upper, [&](std::size_t begin, std::size_t end) {
    for (std::size_t m = begin; m < end; ++m) point(positions[m]);
  });
}

// The Gaussian: every point, in index order, at every node of the tile. A point with a
// non-finite coordinate is passed over: its weight is NaN or 0 * norm, never above zero.
template <std::size_t D>
void sum_tile_over_all(const Tile<D>& tile, std::span<const Point<D>> points,
                       const Kernel<D>& kernel) {
  std::array<std::array<double, kAxisBuffer>, D> q;
  for (const Point<D>& p : points) {
    if (!geometry::finite(p)) continue;
    for (std::size_t k = 0; k < D; ++k) {
      const double* x = tile.coordinates(k);
      for (std::size_t t = 0; t < tile.size(k); ++t) q[k][t] = kernel.scaled_square(k, p[k], x[t]);
    }
    for (std::size_t l = 0; l < tile.planes(); ++l) {
      for (std::size_t j = 0; j < tile.rows(); ++j) {
        add_row<D, Kind::Gaussian>(algebra::lanes::Two{}, tile.row(j, l), q[0].data(), tile.size(0),
                                   D >= 2 ? q[D >= 2 ? 1 : 0][j] : 0.0, D == 3 ? q[D - 1][l] : 0.0,
                                   kernel);
      }
    }
  }
}

// body(tile) for every tile of the grid, on the pool; each tile's values are then stored in
// `out`.
template <std::size_t D, class Body>
void for_each_tile(std::span<double> out, const SamplingGrid<D>& grid,
                   const std::array<std::uint64_t, D>& longest, support::ThreadPool& pool,
                   Body body) {
  const Tiling<D> tiling(grid, longest, 8 * std::uint64_t{pool.size()});
  std::size_t nodes = 1;
  for (std::size_t k = 0; k < D; ++k) nodes *= static_cast<std::size_t>(tiling.side[k]);
  support::for_each_index(
      pool, static_cast<std::size_t>(tiling.count), 1,
      [nodes] { return std::vector<double>(nodes); },
      [&](std::vector<double>& values, std::size_t t) {
        const Tile<D> tile(grid, tiling, t, values.data());
        body(tile);
        tile.store(out);
      });
}

// The quartic and the truncated Gaussian. The lane width of the quartic is chosen once, here on
// the calling thread, so that every worker uses the same one (a width forced for testing
// included); the truncated Gaussian runs on two lanes whatever the width.
template <std::size_t D, Kind kind>
void sum_over_cells(std::span<double> out, std::span<const Point<D>> points,
                    const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                    support::ThreadPool& pool) {
  const auto neighbourhood = Neighbourhood<D>::make(points, kernel, pool);
  const std::array<double, D> bound = *kernel.weight_bound_per_axis();
  const double s_max = largest_square_within(*kernel.shape().reach());
  const auto sum = [&](auto width) {
    for_each_tile<D>(out, grid, kCellTile<D>, pool, [&](const Tile<D>& tile) {
      sum_tile_over_cells<D, kind>(tile, neighbourhood, bound, s_max, width);
    });
  };
  if constexpr (kind == Kind::Quartic) {
    algebra::lanes::dispatch(sum);
  } else {
    sum(algebra::lanes::Two{});
  }
}

}  // namespace

template <std::size_t D>
void density_field_into(std::span<double> out, std::span<const Point<D>> points,
                        const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                        support::ThreadPool& pool) {
  VOREL_CHECK(out.size() == grid.node_count(), "the density buffer has one value per node");
  switch (kernel.shape().kind()) {
    case Kind::Gaussian:
      for_each_tile<D>(out, grid, kGaussianTile<D>, pool,
                       [&](const Tile<D>& tile) { sum_tile_over_all<D>(tile, points, kernel); });
      return;
    case Kind::TruncatedGaussian:
      return sum_over_cells<D, Kind::TruncatedGaussian>(out, points, grid, kernel, pool);
    case Kind::Quartic:
      break;
  }
  sum_over_cells<D, Kind::Quartic>(out, points, grid, kernel, pool);
}

template <std::size_t D>
std::vector<double> density_field(std::span<const Point<D>> points, const SamplingGrid<D>& grid,
                                  const Kernel<D>& kernel, support::ThreadPool& pool) {
  const std::uint64_t n = grid.node_count();
  std::vector<double> values;
  if (n > values.max_size()) throw std::bad_alloc();  // not a length_error: it is memory
  values.resize(static_cast<std::size_t>(n));
  density_field_into<D>(values, points, grid, kernel, pool);
  return values;
}

#define VOREL_DENSITY_FIELD(D)                                                                  \
  template void density_field_into(std::span<double>, std::span<const Point<D>>,                \
                                   const SamplingGrid<D>&, const Kernel<D>&,                    \
                                   support::ThreadPool&);                                       \
  template std::vector<double> density_field(std::span<const Point<D>>, const SamplingGrid<D>&, \
                                             const Kernel<D>&, support::ThreadPool&);
VOREL_DENSITY_FIELD(1)
VOREL_DENSITY_FIELD(2)
VOREL_DENSITY_FIELD(3)
#undef VOREL_DENSITY_FIELD

}  // namespace vorel::spatial
