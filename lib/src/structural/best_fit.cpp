#include "structural/best_fit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "algebra/symmetric_eigen.h"
#include "algebra/vector3.h"
#include "structural/attitude.h"
#include "support/check.h"
#include "support/numeric.h"

namespace vorel::structural::best_fit {
namespace {

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// The seed of every table's hash, drawn once per process so that no input can be prepared to
// make the keys collide. Nothing that is returned depends on it.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    auto s =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      std::random_device device;
      s ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (const std::exception&) {
      // no entropy source: the clock alone
    }
    return s;
  }();
  return seed;
}

// A hash table from a key of N 64-bit words to a 64-bit value, for the voxel and cell tables of
// one call: open addressing with linear probing over a power-of-two number of slots, at most
// half of them used. Only looked up and filled, never iterated, so no result depends on where
// a key lands.
template <std::size_t N>
class FlatMap {
 public:
  using Key = std::array<std::uint64_t, N>;

  // Room for `expected` keys before the table first grows.
  explicit FlatMap(std::size_t expected = 8) : seed_(process_seed()) {
    std::size_t slots = 16;
    while (slots < 2 * expected) slots *= 2;
    slots_.resize(slots);
  }

  // The value of `key`, or null.
  std::uint64_t* find(const Key& key) { return find(key, hash(key)); }
  std::uint64_t* find(const Key& key, std::uint64_t hash) {
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      Slot& slot = slots_[at];
      if (slot.value == kNone) return nullptr;
      if (same(slot.key, key)) return &slot.value;
    }
  }

  // The value of `key`, entered as `value` when the key is new.
  std::uint64_t& find_or_insert(const Key& key, std::uint64_t value) {
    return find_or_insert(key, hash(key), value);
  }
  std::uint64_t& find_or_insert(const Key& key, std::uint64_t hash, std::uint64_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
      Slot& slot = slots_[at];
      if (slot.value == kNone) {
        slot = {key, value};
        ++size_;
        return slot.value;
      }
      if (same(slot.key, key)) return slot.value;
    }
  }

  // Enters `value` for `key`; the value it replaces, or kNone for a new key.
  std::uint64_t exchange(const Key& key, std::uint64_t hash, std::uint64_t value) {
    std::uint64_t& slot = find_or_insert(key, hash, value);
    return slot == value ? kNone : std::exchange(slot, value);
  }

  // Starts loading the slot where a key of this hash would be entered.
  void prefetch(std::uint64_t hash) const noexcept {
    __builtin_prefetch(&slots_[hash & mask()], 1);
  }

  // The seeded hash of a key; its low bits choose the slot.
  std::uint64_t hash(const Key& key) const noexcept {
    std::uint64_t h = seed_;
    for (const std::uint64_t word : key) {
      h = (h ^ word) * 0x9e3779b97f4a7c15ull;
      h ^= h >> 29;
    }
    h ^= h >> 33;  // the finaliser of MurmurHash3
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
  }

  // Values are never kNone, which marks a free slot.
 private:
  struct Slot {
    Key key{};
    std::uint64_t value = kNone;  // kNone marks a free slot
  };

  std::size_t mask() const noexcept { return slots_.size() - 1; }

  static bool same(const Key& a, const Key& b) noexcept {
    bool equal = true;
    for (std::size_t w = 0; w < N; ++w) equal &= a[w] == b[w];
    return equal;
  }

  void grow() {
    std::vector<Slot> old(2 * slots_.size());
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.value == kNone) continue;
      std::size_t at = hash(slot.key) & mask();
      while (slots_[at].value != kNone) at = (at + 1) & mask();
      slots_[at] = slot;
    }
  }

  std::uint64_t seed_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// Two bits per key among about sixteen bits per point: a table small enough to stay in cache,
// which answers most lookups of empty voxels (most neighbours of a point are empty) without
// reaching into the voxel table. A key whose bits are not both set was never entered.
class OccupancyBits {
 public:
  explicit OccupancyBits(std::size_t points) {
    std::size_t words = 1;
    while (words * 4 < points && words < (std::size_t{1} << 40)) words *= 2;
    words_.assign(words, 0);
  }
  void set(std::uint64_t hash) noexcept { words_[index(hash)] |= bits(hash); }
  bool maybe(std::uint64_t hash) const noexcept {
    const std::uint64_t b = bits(hash);
    return (words_[index(hash)] & b) == b;
  }

 private:
  // The word from the low bits of the hash, the two bits within it from the top twelve.
  std::size_t index(std::uint64_t hash) const noexcept {
    return static_cast<std::size_t>(hash) & (words_.size() - 1);
  }
  static std::uint64_t bits(std::uint64_t hash) noexcept {
    return (std::uint64_t{1} << ((hash >> 52) & 63)) | (std::uint64_t{1} << (hash >> 58));
  }

  std::vector<std::uint64_t> words_;
};

bool finite(const Point<3>& p) noexcept {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The voxel key component floor(v / d) as a signed 64-bit integer (saturating), kept in the
// bits of an unsigned word so that neighbouring keys are reached by wrapping additions.
std::uint64_t voxel_component(double v, double d) noexcept {
  return static_cast<std::uint64_t>(support::saturating_i64(std::floor(v / d)));
}

bool saturated(std::uint64_t component) noexcept {
  const auto k = static_cast<std::int64_t>(component);
  return k == std::numeric_limits<std::int64_t>::max() ||
         k == std::numeric_limits<std::int64_t>::min();
}

// The coincidence merge: the points in input order, each dropped when its squared distance to
// a point already kept in one of the 27 voxels (of side d) around its own is below d * d. A point
// with a NaN or infinite coordinate is dropped without being compared: it has no place on a
// plane, so it must enter no fit (and its squared distance to any point is NaN or infinite, so
// it could neither be merged nor make another point be merged).
//
// Voxel lists hold indices into the kept points, linked through `next`; the order in which a
// list is walked does not matter, only whether some listed point is close enough.
//
// When d * d is 0 every finite point is kept without entering a voxel list (a squared distance
// is never below 0), so that equal points cannot make a list long.
//
// A voxel key component of +-2^63 (saturated: a coordinate beyond 2^63 d in size) would gather
// far-apart points in one voxel. There, distinct coordinates differ by at least 2^10 d, so two
// points can be close only where that coordinate is the same: such points are listed by their
// voxel key and their saturated coordinates, and their neighbourhood does not extend along a
// saturated component, whose neighbouring keys are never produced (doubles that large are 1024
// apart) or, wrapped, lie at the opposite end.
std::vector<Point<3>> coincidence_merge(std::span<const Point<3>> points, double d) {
  std::vector<Point<3>> kept;
  kept.reserve(points.size());
  const double d2 = d * d;
  if (!(d2 > 0.0)) {
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept), finite);
    return kept;
  }
  FlatMap<3> voxels(points.size());       // voxel key -> first kept point listed in it
  OccupancyBits occupied(points.size());  // of voxels
  FlatMap<6> far_voxels;                  // voxel key and saturated coordinates -> first kept point
  std::vector<std::uint64_t> next;        // the next kept point of the same voxel list
  next.reserve(points.size());

  for (const Point<3>& p : points) {
    if (!finite(p)) continue;
    std::array<std::uint64_t, 6> key{};
    bool far = false;
    std::array<int, 3> reach{};  // how far the neighbourhood spans along each component
    for (int c = 0; c < 3; ++c) {
      key[c] = voxel_component(p[c], d);
      if (saturated(key[c])) {
        far = true;
        key[3 + c] = std::bit_cast<std::uint64_t>(p[c]);
      } else {
        reach[c] = 1;
      }
    }

    // The voxel's slot is needed at the end, when the point is kept: start loading it now.
    const FlatMap<3>::Key own = {key[0], key[1], key[2]};
    const std::uint64_t own_hash = voxels.hash(own);
    if (!far) voxels.prefetch(own_hash);

    bool close = false;
    for (int ox = -reach[0]; ox <= reach[0] && !close; ++ox) {
      for (int oy = -reach[1]; oy <= reach[1] && !close; ++oy) {
        for (int oz = -reach[2]; oz <= reach[2] && !close; ++oz) {
          std::array<std::uint64_t, 6> around = key;
          around[0] += static_cast<std::uint64_t>(static_cast<std::int64_t>(ox));
          around[1] += static_cast<std::uint64_t>(static_cast<std::int64_t>(oy));
          around[2] += static_cast<std::uint64_t>(static_cast<std::int64_t>(oz));
          const std::uint64_t* head = nullptr;
          if (far) {
            head = far_voxels.find(around);
          } else {
            const FlatMap<3>::Key voxel = {around[0], around[1], around[2]};
            const std::uint64_t hash = voxels.hash(voxel);
            if (occupied.maybe(hash)) head = voxels.find(voxel, hash);
          }
          for (std::uint64_t q = head ? *head : kNone; q != kNone; q = next[q]) {
            const Point<3>& o = kept[q];
            const double dx = p[0] - o[0], dy = p[1] - o[1], dz = p[2] - o[2];
            if ((dx * dx + dy * dy) + dz * dz < d2) {
              close = true;
              break;
            }
          }
        }
      }
    }
    if (close) continue;

    // Kept: it becomes the head of its voxel's list.
    const std::uint64_t index = kept.size();
    if (far) {
      next.push_back(far_voxels.exchange(key, far_voxels.hash(key), index));
    } else {
      occupied.set(own_hash);
      next.push_back(voxels.exchange(own, own_hash, index));
    }
    kept.push_back(p);
  }
  return kept;
}

// Least and greatest, NaN passed over: a NaN never replaces a number, and the result is NaN
// only when every value is. Among equal values the first is kept.
struct Extent {
  double least = std::numeric_limits<double>::quiet_NaN();
  double greatest = std::numeric_limits<double>::quiet_NaN();
  void add(double v) noexcept {
    if (std::isnan(least) || v < least) least = v;
    if (std::isnan(greatest) || v > greatest) greatest = v;
  }
};

// The number of cells along an axis spanning `span`: U(span / cell_size) + 1, or kNone when that
// exceeds kMaxGridDimension. A quotient below 2^63 truncates to at most 2^63 - 1024, the last
// index; a NaN quotient is refused as well.
std::uint64_t cells_along(double span, double cell_size) noexcept {
  const double quotient = span / cell_size;
  if (!(quotient < static_cast<double>(kMaxGridDimension))) return kNone;
  return support::saturating_u64(quotient) + 1;
}

}  // namespace

std::string GridTooLarge::message() const {
  if (infinite_extent) {
    return "the points span an infinite extent in x or y: no grid of cells can cover them";
  }
  return "cell_size is too small for the extent of the points: the grid would have more than " +
         std::to_string(kMaxGridDimension) + " rows or columns";
}

bool valid_parameters(double cell_size, double coincidence_distance) noexcept {
  return support::positive_finite(cell_size) && support::positive_finite(coincidence_distance);
}

double collinearity(double s1, double s2) noexcept {
  if (s2 <= s1 * 1e-6) return std::numeric_limits<double>::infinity();
  return -std::log10(s2 / s1);
}

std::optional<PlaneFit> fit_plane(std::span<const Point<3>> points) {
  const std::size_t n = points.size();
  if (n < 3) return std::nullopt;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  bool all_finite = true;
  for (const Point<3>& p : points) {
    sx += p[0];
    sy += p[1];
    sz += p[2];
    all_finite = all_finite && finite(p);
  }
  // A NaN or infinite coordinate leaves no plane to speak of; left in, it would reach only
  // some of the sums and the eigen-decomposition would report a plane of the others.
  if (!all_finite) return std::nullopt;
  const auto count = static_cast<double>(n);
  const std::array<double, 3> centroid = {sx / count, sy / count, sz / count};

  double sxx = 0.0, sxy = 0.0, sxz = 0.0, syy = 0.0, syz = 0.0, szz = 0.0;
  for (const Point<3>& p : points) {
    const double dx = p[0] - centroid[0], dy = p[1] - centroid[1], dz = p[2] - centroid[2];
    sxx += dx * dx;
    sxy += dx * dy;
    sxz += dx * dz;
    syy += dy * dy;
    syz += dy * dz;
    szz += dz * dz;
  }
  const algebra::Eigen eigen =
      algebra::symmetric_eigen({sxx, sxy, sxz, 0.0, syy, syz, 0.0, 0.0, szz});

  std::array<double, 3> values;
  for (int k = 0; k < 3; ++k) {
    // Clamped at zero; NaN, negatives and -0.0 become +0.0.
    values[k] = eigen.values[k] > 0.0 ? eigen.values[k] : 0.0;
  }
  if (values[0] == 0.0) return std::nullopt;  // one place, or a scatter that is not a number

  // The normal is the direction of least scatter: the third eigenvector.
  const algebra::Vector3 normal = {eigen.vectors[2], eigen.vectors[5], eigen.vectors[8]};
  const double length = algebra::norm(normal);
  if (length < algebra::kZeroVectorNorm) return std::nullopt;
  const Attitude attitude = attitude_of_normal(normal / length);
  return PlaneFit{attitude.dip_dir,
                  attitude.dip_angle,
                  centroid,
                  {std::sqrt(values[0]), std::sqrt(values[1]), std::sqrt(values[2])},
                  static_cast<std::uint64_t>(n)};
}

support::Expected<std::optional<GeoplaneField>, GridTooLarge> best_fit_geoplanes(
    std::span<const Point<3>> points, double cell_size, double coincidence_distance,
    double max_collinearity) {
  using Result = std::optional<GeoplaneField>;
  if (!valid_parameters(cell_size, coincidence_distance)) return Result{};
  std::vector<Point<3>> distinct = coincidence_merge(points, coincidence_distance);
  if (distinct.empty()) return Result{};

  Extent x, y;
  for (const Point<3>& p : distinct) {
    x.add(p[0]);
    y.add(p[1]);
  }
  const double x_span = x.greatest - x.least, y_span = y.greatest - y.least;
  if (x_span == std::numeric_limits<double>::infinity() ||
      y_span == std::numeric_limits<double>::infinity()) {
    return support::unexpected(GridTooLarge{true});
  }
  const std::uint64_t columns = cells_along(x_span, cell_size);
  const std::uint64_t rows = cells_along(y_span, cell_size);
  if (columns == kNone || rows == kNone) return support::unexpected(GridTooLarge{false});

  GeoplaneField field{};
  field.grid_x_min = x.least;
  field.grid_y_max = y.greatest;
  field.cell_size = cell_size;
  field.grid_rows = rows;
  field.grid_columns = columns;
  field.input_points = points.size();
  field.distinct_points = distinct.size();

  // The cell map: every occupied cell gets a number in order of first occupation.
  FlatMap<2> cell_numbers;
  std::vector<std::array<std::uint64_t, 2>> cell_keys;  // by cell number
  std::vector<std::uint64_t> cell_of(distinct.size());  // by distinct point
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    const std::uint64_t row = support::saturating_u64((y.greatest - distinct[k][1]) / cell_size);
    const std::uint64_t column = support::saturating_u64((distinct[k][0] - x.least) / cell_size);
    VOREL_CHECK(row < rows && column < columns, "every distinct point falls within the grid");
    const std::uint64_t number = cell_numbers.find_or_insert({row, column}, cell_keys.size());
    if (number == cell_keys.size()) cell_keys.push_back({row, column});
    cell_of[k] = number;
  }
  const std::size_t occupied = cell_keys.size();
  field.non_empty_cells = occupied;

  // Each cell's points, contiguous and in input order: start[n] is where cell n's run begins.
  std::vector<std::uint64_t> start(occupied + 1, 0);
  for (const std::uint64_t number : cell_of) ++start[number + 1];
  for (std::size_t n = 0; n < occupied; ++n) start[n + 1] += start[n];
  std::vector<Point<3>> grouped(distinct.size());
  {
    std::vector<std::uint64_t> cursor(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < distinct.size(); ++k) grouped[cursor[cell_of[k]]++] = distinct[k];
  }
  distinct = {};
  cell_of = {};

  // Cells are counted and fitted in (row, column) order, so the counts and the kept fits come
  // out sorted whatever order the cell map numbered them in; each fit depends on its own points
  // alone.
  std::vector<std::uint64_t> order(occupied);
  for (std::size_t n = 0; n < occupied; ++n) order[n] = n;
  std::sort(order.begin(), order.end(),
            [&](std::uint64_t a, std::uint64_t b) { return cell_keys[a] < cell_keys[b]; });

  field.cell_counts.reserve(occupied);
  for (const std::uint64_t n : order) {
    field.cell_counts.push_back({cell_keys[n], start[n + 1] - start[n]});
    const std::span<const Point<3>> cell_points(grouped.data() + start[n], start[n + 1] - start[n]);
    const std::optional<PlaneFit> fit = fit_plane(cell_points);
    if (!fit) {
      ++field.cells_too_few_points;
      continue;
    }
    if (!(collinearity(fit->singular_values[0], fit->singular_values[1]) <= max_collinearity)) {
      ++field.cells_collinear;
      continue;
    }
    const auto [row, column] = cell_keys[n];
    field.cells.push_back(CellFit{{x.least + (static_cast<double>(column) + 0.5) * cell_size,
                                   y.greatest - (static_cast<double>(row) + 0.5) * cell_size},
                                  {row, column},
                                  fit->dip_dir,
                                  fit->dip_angle,
                                  fit->centroid,
                                  fit->singular_values,
                                  fit->point_count});
    ++field.cells_fitted;
  }
  return Result{std::move(field)};
}

}  // namespace vorel::structural::best_fit
