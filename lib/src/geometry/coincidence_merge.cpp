#include "geometry/coincidence_merge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "support/extent.h"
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

// ---------------------------------------------------------------------------------------------
// Points that stand alone.
//
// A finite point with no other finite point in the 27 voxels around its own is kept by the
// merge (nothing can be listed near it) and never makes another point be dropped (a point that
// could be compared with it would lie in those voxels, and it in the point's). Finding such
// points needs no input order, only each point's neighbourhood, so they are found region by
// region with tables small enough to stay in cache; the points left over are probed in input
// order, as coincidence_merge_probing_every_point probes every point, against the kept points
// among them alone. Finding too few is never wrong: a point not found alone is probed.
//
// The voxel keys of one call are offsets from the least key, plus one so that the neighbours of
// every key are offsets too, packed into one word: x in the high field, z in the low one. Voxels
// are grouped 4 x 4 x 4 into bricks, each with a 64-bit mask of its voxels (bit x + 4 y + 16 z of
// the voxel within the brick), so that the 27 voxels around a point are read from the masks of 1
// to 8 bricks. Bricks are grouped into cubic tiles of 2^t voxels a side, and tiles, hashed, into
// buckets of a few thousand points: a point whose 27 voxels lie in its own tile (an interior
// point) has every point of its neighbourhood in its own bucket. Points whose neighbourhood
// crosses a tile's side are left to the probes.
//
// Each point enters one brick table once and reads at most 8 bricks of it, so the screen's time
// and memory follow the points, however they crowd (equal points share a voxel and a slot).
// No screen is made when a key component saturates or the offsets need more than one word; then
// every point is probed.

struct Packing {
  std::array<std::int64_t, 3> least;  // least voxel key component
  int shift_x = 0, shift_y = 0;       // of the x and y fields

  std::uint64_t pack(std::uint64_t x, std::uint64_t y, std::uint64_t z) const noexcept {
    return (x << shift_x) | (y << shift_y) | z;
  }
};

// floor(q) as an integer, for a q whose floor is a key between the least and the greatest (so
// neither saturated): the truncation, less one where it rounded up. The same value as
// voxel_component, which also has to saturate.
std::int64_t floor_within_range(double q) noexcept {
  const auto k = static_cast<std::int64_t>(q);
  return k - static_cast<std::int64_t>(q < static_cast<double>(k));
}

// Mask of the voxels of a brick whose coordinate along `axis` lies in [first, last].
constexpr std::uint64_t brick_slab(int axis, int first, int last) {
  std::uint64_t mask = 0;
  for (int bit = 0; bit < 64; ++bit) {
    const int at = (bit >> (2 * axis)) & 3;
    if (at >= first && at <= last) mask |= std::uint64_t{1} << bit;
  }
  return mask;
}

// The 27 voxels around a voxel at position `at` of its brick (x + 4 y + 16 z): which of them are
// in its own brick (itself left out), the sides through which they run into the next brick
// along an axis (bit 0 for x, 1 for y, 2 for z) and in which direction, and, for every non-empty
// choice s of those sides, which voxels of the brick reached through them.
struct Reach {
  std::uint64_t own = 0;
  std::array<int, 3> step{};  // -1, 0 or +1: the neighbouring brick along each axis, if any
  unsigned choices = 0;       // bit s set for every non-empty choice s of sides
  std::array<std::uint64_t, 8> near{};
};

constexpr std::array<Reach, 64> make_reach() {
  std::array<Reach, 64> table{};
  for (int at = 0; at < 64; ++at) {
    Reach& r = table[at];
    std::array<std::uint64_t, 3> own{}, other{};
    unsigned sides = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const int l = (at >> (2 * axis)) & 3;
      own[axis] = brick_slab(axis, l == 0 ? 0 : l - 1, l == 3 ? 3 : l + 1);
      if (l == 0 || l == 3) {
        sides |= 1u << axis;
        r.step[axis] = l == 0 ? -1 : 1;
        other[axis] = brick_slab(axis, 3 - l, 3 - l);
      }
    }
    r.own = own[0] & own[1] & own[2] & ~(std::uint64_t{1} << at);
    for (unsigned s = 1; s < 8; ++s) {
      if ((s & sides) != s) continue;
      r.near[s] =
          (s & 1 ? other[0] : own[0]) & (s & 2 ? other[1] : own[1]) & (s & 4 ? other[2] : own[2]);
      r.choices |= 1u << s;
    }
  }
  return table;
}
constexpr std::array<Reach, 64> kReach = make_reach();

// The bricks of one bucket: which voxels hold a point, and which hold more than one. Open
// addressing with linear probing over 2^bits slots, at most half of them used; a slot without
// an occupied voxel is free. Beside it, a filter of 2^(bits + 4) bits, one set for every brick
// entered, answers "certainly not entered" for most bricks that were not, without a probe.
// Bricks are hashed by multiplication with a random odd number (the caller's `hash`): the slot
// and the filter's bit come from the high bits of the product. After a bucket, the slots and
// filter words it entered are freed again, one by one.
class BrickTable {
 public:
  struct Slot {
    std::uint64_t brick;
    std::uint64_t occupied;  // 0: a free slot
    std::uint64_t repeated;
  };

  explicit BrickTable(std::size_t most_bricks) {
    const int bits = bits_for(most_bricks);
    slots_.resize(std::size_t{1} << bits);
    filter_.resize(std::size_t{1} << (bits + kFilterBits - 6));
  }

  // Readies the table for up to `bricks` bricks; every slot is free.
  void size_for(std::size_t bricks) noexcept {
    bits_ = bits_for(bricks);
    mask_ = (std::uint64_t{1} << bits_) - 1;
  }

  // Marks the voxel `bit` of `brick` occupied; the brick's slot.
  std::uint64_t enter(std::uint64_t brick, std::uint64_t hash, std::uint64_t bit) noexcept {
    const std::uint64_t f = filter_bit(hash);
    filter_[f >> 6] |= std::uint64_t{1} << (f & 63);
    std::uint64_t at = hash >> (64 - bits_);
    while (slots_[at].occupied != 0 && slots_[at].brick != brick) at = (at + 1) & mask_;
    Slot& slot = slots_[at];
    if (slot.occupied == 0) {
      slot = {brick, bit, 0};
    } else {
      slot.repeated |= slot.occupied & bit;
      slot.occupied |= bit;
    }
    return at;
  }

  // 0 when no brick of this hash was entered, else 1.
  std::uint64_t maybe(std::uint64_t hash) const noexcept {
    const std::uint64_t f = filter_bit(hash);
    return filter_[f >> 6] >> (f & 63) & 1;
  }

  // The slot of `brick`, or a free slot (no voxel occupied) when it was never entered.
  const Slot& probe(std::uint64_t brick, std::uint64_t hash) const noexcept {
    std::uint64_t at = hash >> (64 - bits_);
    while (slots_[at].occupied != 0 && slots_[at].brick != brick) at = (at + 1) & mask_;
    return slots_[at];
  }

  const Slot& slot(std::uint64_t at) const noexcept { return slots_[at]; }

  // Frees the slot `at` and the filter word of `hash`, both of a brick entered.
  void free(std::uint64_t at, std::uint64_t hash) noexcept {
    slots_[at].occupied = 0;
    filter_[filter_bit(hash) >> 6] = 0;
  }

 private:
  static constexpr int kFilterBits = 4;  // sixteen bits to a slot

  static int bits_for(std::size_t bricks) noexcept {
    int bits = 4;
    while ((std::size_t{1} << bits) < 2 * bricks) ++bits;
    return bits;
  }
  std::uint64_t filter_bit(std::uint64_t hash) const noexcept {
    return hash >> (64 - bits_ - kFilterBits);
  }

  int bits_ = 4;
  std::uint64_t mask_ = 15;
  std::vector<Slot> slots_;
  std::vector<std::uint64_t> filter_;
};

// About this many points to a bucket: a brick table of twice as many slots stays in a core's
// cache.
constexpr std::size_t kBucketPoints = 4096;

// The side of a tile, as a power of two of voxels: the widest tiles, up to 2^10 voxels, of which
// the keys' range holds at least 8 to a bucket, and at least 2^3 voxels, two bricks. Wide tiles
// leave few points near their sides; many tiles spread the points evenly over the buckets.
int tile_bits(const std::array<std::uint64_t, 3>& range, std::size_t buckets) {
  for (int t = 10; t > 3; --t) {
    support::u128 tiles = 1;
    for (int c = 0; c < 3; ++c) {
      tiles *= ((support::u128{range[c]} + 2) >> t) + 1;  // at most 2^55 each: no overflow
      tiles = std::min(tiles, support::u128{1} << 64);
    }
    if (tiles >= support::u128{8} * buckets) return t;
  }
  return 3;
}

// What the screen found: a flag for every point, 1 where the point stands alone (empty when no
// screen was made), and how many finite points are left to probe.
struct Screen {
  std::vector<std::uint8_t> alone;
  std::size_t left = 0;
};

Screen find_lone_points(std::span<const Point<3>> points, double d) {
  // The extent of the finite points. floor(v / d) does not decrease as v grows (a correctly
  // rounded division by a positive number and floor are both monotone), so the keys of the
  // extreme coordinates bound every key.
  std::array<support::Extent, 3> extent;
  std::size_t finite_count = 0;
  for (const Point<3>& p : points) {
    if (!finite(p)) continue;
    ++finite_count;
    for (int c = 0; c < 3; ++c) extent[c].add(p[c]);
  }
  // A point's index shares a word with 7 bits of its voxel (below).
  if (finite_count == 0 || points.size() >= std::size_t{1} << 57) return {};

  Packing packing;
  std::array<std::uint64_t, 3> range{};
  std::array<int, 3> width{};
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t lo = voxel_component(extent[c].least, d),
                        hi = voxel_component(extent[c].greatest, d);
    if (saturated(lo) || saturated(hi)) return {};
    packing.least[c] = static_cast<std::int64_t>(lo);
    range[c] = hi - lo;  // below 2^64 - 2: neither end saturates
    // Offsets run from 1 to range + 1; their neighbours from 0 to range + 2.
    width[c] = static_cast<int>(std::bit_width(range[c] + 2));
  }
  if (width[0] + width[1] + width[2] > 64) return {};
  packing.shift_y = width[2];
  packing.shift_x = width[1] + width[2];

  const std::size_t buckets = (finite_count + kBucketPoints - 1) / kBucketPoints;
  const int t = tile_bits(range, buckets);
  // A brick key with the bricks' offsets within their tile cleared: the tile's own key.
  std::uint64_t within_tile = 0;
  for (int c = 0; c < 3; ++c) {
    const std::uint64_t low = (std::uint64_t{1} << std::min(t - 2, width[c])) - 1;
    within_tile |= low << (c == 0 ? packing.shift_x : c == 1 ? packing.shift_y : 0);
  }
  const std::uint64_t multiplier = support::seeded_hash<1>(support::hash_seed(), {1}) | 1;
  const auto bucket_of = [&](std::uint64_t brick) {
    const std::uint64_t h = (brick & ~within_tile) * multiplier;
    return static_cast<std::size_t>((support::u128{h} * buckets) >> 64);
  };

  // Every finite point as its brick and a tag: its index (bits 7 and up), whether its
  // neighbourhood crosses into another tile (bit 6) and its voxel's position in the brick (bits
  // 0 to 5), appended to its bucket's chain of chunks. Chunks are handed out from one pool in
  // turn; a bucket leaves at most its last chunk part full.
  constexpr std::uint64_t kCrosses = 64;
  constexpr std::size_t kChunk = 512;  // entries
  struct Entry {
    std::uint64_t brick;
    std::uint64_t tag;
  };
  struct Chain {
    std::size_t first = 0, last = 0;  // chunks
    std::size_t size = 0;             // entries
  };
  const std::size_t chunk_count = finite_count / kChunk + buckets;
  const auto pool = std::make_unique_for_overwrite<Entry[]>(chunk_count * kChunk);
  std::vector<std::size_t> next_chunk(chunk_count);
  std::vector<Chain> chains(buckets);
  std::size_t chunks_used = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point<3>& p = points[i];
    if (!finite(p)) continue;
    std::array<std::uint64_t, 3> o;
    std::uint64_t crossing = 0;
    for (int c = 0; c < 3; ++c) {
      o[c] = static_cast<std::uint64_t>(floor_within_range(p[c] / d) - packing.least[c]) + 1;
      crossing |= (o[c] - 1) ^ (o[c] + 1);
    }
    const std::uint64_t brick = packing.pack(o[0] >> 2, o[1] >> 2, o[2] >> 2);
    Chain& chain = chains[bucket_of(brick)];
    const std::size_t offset = chain.size % kChunk;
    if (offset == 0) {
      const std::size_t fresh = chunks_used++;
      (chain.size == 0 ? chain.first : next_chunk[chain.last]) = fresh;
      chain.last = fresh;
    }
    pool[chain.last * kChunk + offset] = {brick,
                                          i << 7 | ((crossing >> t) != 0 ? kCrosses : 0) |
                                              ((o[0] & 3) | (o[1] & 3) << 2 | (o[2] & 3) << 4)};
    ++chain.size;
  }

  // For every position in a brick and choice of sides, the step from a brick's key to the key
  // of the brick reached through them, and from its hash to that brick's hash (the hash is a
  // product, so it steps by the step's product).
  std::array<std::array<std::uint64_t, 8>, 64> step{}, hash_step{};
  const std::array<std::uint64_t, 3> unit = {std::uint64_t{1} << packing.shift_x,
                                             std::uint64_t{1} << packing.shift_y, 1};
  const std::uint64_t brick_multiplier = support::seeded_hash<1>(support::hash_seed(), {2}) | 1;
  for (int at = 0; at < 64; ++at) {
    for (unsigned s = 1; s < 8; ++s) {
      for (int c = 0; c < 3; ++c) {
        if ((s >> c & 1) != 0) {
          step[at][s] +=
              static_cast<std::uint64_t>(static_cast<std::int64_t>(kReach[at].step[c])) * unit[c];
        }
      }
      hash_step[at][s] = step[at][s] * brick_multiplier;
    }
  }

  std::size_t largest = 0;
  for (const Chain& chain : chains) largest = std::max(largest, chain.size);
  BrickTable table(largest);
  std::vector<Entry> entries(largest);  // of one bucket, gathered from its chain
  std::vector<std::uint64_t> own_slot(largest);
  Screen screen;
  screen.alone.assign(points.size(), 0);
  std::size_t screened = 0, alone = 0;
  for (const Chain& chain : chains) {
    for (std::size_t k = chain.first, j = 0; j < chain.size; k = next_chunk[k], j += kChunk) {
      std::copy_n(&pool[k * kChunk], std::min(kChunk, chain.size - j), &entries[j]);
    }
    const std::span<const Entry> bucket(entries.data(), chain.size);
    table.size_for(bucket.size());
    for (std::size_t j = 0; j < bucket.size(); ++j) {
      const Entry& e = bucket[j];
      own_slot[j] =
          table.enter(e.brick, e.brick * brick_multiplier, std::uint64_t{1} << (e.tag & 63));
    }
    for (std::size_t j = 0; j < bucket.size(); ++j) {
      const Entry& e = bucket[j];
      if ((e.tag & kCrosses) != 0) continue;  // left to the probes
      const std::uint64_t at = e.tag & 63;
      const Reach& reach = kReach[at];
      // In its own voxel, the point itself is not company; a second point is.
      const BrickTable::Slot& own = table.slot(own_slot[j]);
      std::uint64_t company = (own.occupied & reach.own) | (own.repeated >> at & 1);
      // The bricks beside its own that its neighbourhood reaches, one for every non-empty choice
      // of the sides it runs into: most are certainly empty by the filter alone.
      const std::uint64_t hash = e.brick * brick_multiplier;
      std::uint64_t maybe = 0;
      for (unsigned s = 1; s < 8; ++s) {
        maybe |= table.maybe(hash + hash_step[at][s]) & (reach.choices >> s);
      }
      if ((maybe & 1) != 0) {
        for (unsigned s = 1; s < 8; ++s) {
          if ((reach.choices >> s & 1) == 0) continue;
          const BrickTable::Slot& next =
              table.probe(e.brick + step[at][s], hash + hash_step[at][s]);
          company |= next.occupied & reach.near[s];
        }
      }
      if (company == 0) {
        screen.alone[e.tag >> 7] = 1;
        ++alone;
      }
    }
    for (std::size_t j = 0; j < bucket.size(); ++j) {
      table.free(own_slot[j], bucket[j].brick * brick_multiplier);
    }
    // Where few points stand alone (a dense cloud), the rest of the screen would not repay
    // itself: the remaining points are all probed.
    screened += bucket.size();
    if (8 * screened >= finite_count && 8 * alone < screened) break;
  }
  screen.left = finite_count - alone;
  return screen;
}

// ---------------------------------------------------------------------------------------------
// The probes, in input order.
//
// Voxel lists hold indices into the listed points (the kept points that were probed), linked
// through `next`; the order in which a list is walked does not matter, only whether some listed
// point is close enough. A point the screen found alone is kept without a probe and is not
// listed: no probed point has it among its 27 voxels. The decisions come as one flag a point, 1
// for a kept point: the screen's flags, completed.
//
// A voxel key component of +-2^63 (saturated: a coordinate beyond 2^63 d in size) would gather
// far-apart points in one voxel. There, distinct coordinates differ by at least 2^10 d, so two
// points can be close only where that coordinate is the same: such points are listed by their
// voxel key and their saturated coordinates, and their neighbourhood does not extend along a
// saturated component, whose neighbouring keys are never produced (doubles that large are 1024
// apart) or, wrapped, lie at the opposite end.
std::vector<std::uint8_t> probe_in_input_order(std::span<const Point<3>> points, double d,
                                               Screen screen) {
  const std::size_t probed = screen.alone.empty() ? points.size() : screen.left;
  std::vector<std::uint8_t> kept = std::move(screen.alone);
  kept.resize(points.size(), 0);
  const double d2 = d * d;
  support::HashTable<3> voxels(probed);     // voxel key -> first listed point in it
  support::OccupancyBits occupied(probed);  // of voxels
  support::HashTable<6> far_voxels;  // voxel key and saturated coordinates -> first listed point
  std::vector<Point<3>> listed;      // the kept points that were probed
  std::vector<std::uint64_t> next;   // the next listed point of the same voxel list, or kEnd
  listed.reserve(probed);
  next.reserve(probed);

  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point<3>& p = points[i];
    if (kept[i] != 0 || !finite(p)) continue;  // alone, or dropped uncompared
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
            const Point<3>& o = listed[q];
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
    const std::uint64_t index = listed.size();
    if (far) {
      next.push_back(far_voxels.exchange(key, far_voxels.hash(key), index));
    } else {
      occupied.set(own_hash);
      next.push_back(voxels.exchange(own, own_hash, index));
    }
    listed.push_back(p);
    kept[i] = 1;
  }
  return kept;
}

// The flags of the finite points: when d * d is 0 every finite point is kept without entering a
// voxel list (a squared distance is never below 0), so that equal points cannot make a list
// long.
std::vector<std::uint8_t> finite_flags(std::span<const Point<3>> points) {
  std::vector<std::uint8_t> kept(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) kept[i] = finite(points[i]) ? 1 : 0;
  return kept;
}

std::vector<Point<3>> gather(std::span<const Point<3>> points,
                             const std::vector<std::uint8_t>& kept) {
  std::vector<Point<3>> chosen;
  chosen.reserve(static_cast<std::size_t>(std::count(kept.begin(), kept.end(), 1)));
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (kept[i] != 0) chosen.push_back(points[i]);
  }
  return chosen;
}

}  // namespace

std::vector<std::uint8_t> coincidence_merge_flags(std::span<const Point<3>> points, double d) {
  if (!(d * d > 0.0)) return finite_flags(points);
  return probe_in_input_order(points, d, find_lone_points(points, d));
}

std::vector<Point<3>> coincidence_merge(std::span<const Point<3>> points, double d) {
  return gather(points, coincidence_merge_flags(points, d));
}

std::vector<Point<3>> coincidence_merge_probing_every_point(std::span<const Point<3>> points,
                                                            double d) {
  if (!(d * d > 0.0)) return gather(points, finite_flags(points));
  return gather(points, probe_in_input_order(points, d, Screen{}));
}

}  // namespace vorel::geometry
