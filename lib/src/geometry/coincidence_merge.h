// The coincidence merge of a point cloud: the points in input order, each kept only when no
// point kept before it lies closer than a given distance.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "geometry/point.h"

namespace vorel::geometry {

// The points in input order, each dropped when its squared distance to a point already kept in
// one of the 27 voxels (of side d) around its own is below d * d, so that no two kept points lie
// closer than d. A point with a NaN or infinite coordinate is dropped without being compared (its
// squared distance to any point is NaN or infinite, so it could neither be merged nor make
// another point be merged). When d * d is 0 (or not a number) every finite point is kept. Time
// and memory follow the number of points, also where voxels cannot separate them (equal points,
// coordinates beyond 2^63 d). Only exhausted memory stops it (std::bad_alloc).
//
// A point with no other point in the 27 voxels around its own can neither be merged nor merge
// another, so it is kept without a probe: such points are found first, in a pass over the
// points grouped by region (see the source), and only the others are probed in input order.
std::vector<Point<3>> coincidence_merge(std::span<const Point<3>> points, double d);

// The same decisions as one flag a point, in input order: 1 for a point the merge keeps, 0 for
// one it drops. For callers that read the kept points where they are.
std::vector<std::uint8_t> coincidence_merge_flags(std::span<const Point<3>> points, double d);

// The same merge with every point probed in input order and nothing found beforehand: the same
// points, more slowly where most points stand alone. The reference the faster road is checked
// against.
std::vector<Point<3>> coincidence_merge_probing_every_point(std::span<const Point<3>> points,
                                                            double d);

}  // namespace vorel::geometry
