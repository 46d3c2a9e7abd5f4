#include "geometry/coincidence_merge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "support/hash_table.h"
#include "support/numeric.h"
#include "support/occupancy_bits.h"

namespace vorel::geometry {
namespace {

// The end of a voxel list: what a table's exchange returns for a key it did not hold.
constexpr std::uint64_t kEnd = support::HashTable<3>::kNone;
static_assert(kEnd == support::HashTable<6>::kNone);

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

}  // namespace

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
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept),
                 [](const Point<3>& p) { return finite(p); });
    return kept;
  }
  support::HashTable<3> voxels(points.size());     // voxel key -> first kept point listed in it
  support::OccupancyBits occupied(points.size());  // of voxels
  support::HashTable<6> far_voxels;  // voxel key and saturated coordinates -> first kept point
  std::vector<std::uint64_t> next;   // the next kept point of the same voxel list, or kEnd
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
    const support::HashTable<3>::Key own = {key[0], key[1], key[2]};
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
            const support::HashTable<3>::Key voxel = {around[0], around[1], around[2]};
            const std::uint64_t hash = voxels.hash(voxel);
            if (occupied.maybe(hash)) head = voxels.find(voxel, hash);
          }
          for (std::uint64_t q = head ? *head : kEnd; q != kEnd; q = next[q]) {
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

}  // namespace vorel::geometry
