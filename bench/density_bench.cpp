// Density fields over clustered points: the field as density_field sums it (tiles of nodes,
// point by point, in vector lanes) on one worker and on all, beside the same sums formed node by
// node from the neighbour lists (the search's near_into, then the list added up), measured in
// the same run. Prints neighbour weights per second, the speed-up over the neighbour lists, the
// widest vector lanes against the baseline ones, the parallel efficiency (speed-up divided by
// the number of workers) and the peak heap of a call beyond what it returns (counted by
// replacing operator new).
//
//   density_bench [--quick] [runs [workers]]
//   (default 5 runs and every CPU; medians of each way's runs, made one after the other after a
//   first call, are printed). --quick: small grids and one run.
//   Exits non-zero unless the field, in both lane widths and on 1 and N workers, has the bits
//   of the neighbour-list sums.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algebra/lanes.h"
#include "bench_util.h"
#include "spatial/density.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "spatial/neighbourhood.h"
#include "support/thread_pool.h"

namespace {

using vorel::bench::median;
using vorel::bench::same_bits;
using vorel::bench::seconds;

using namespace vorel;
using spatial::Kernel;
using spatial::Neighbour;
using spatial::Neighbourhood;
using spatial::Point;
using spatial::SamplingGrid;

// Points around a few dozen centres with a spread of about a twentieth of the extent, and a
// tenth of them scattered uniformly.
template <std::size_t D>
std::vector<Point<D>> clustered(std::size_t n, double extent) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> uniform(0.0, extent);
  std::normal_distribution<double> spread(0.0, extent / 20.0);
  std::vector<Point<D>> centres(24);
  for (auto& c : centres) {
    for (auto& x : c) x = uniform(rng);
  }
  std::vector<Point<D>> points(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < D; ++k) {
      points[i][k] = i % 10 == 0 ? uniform(rng) : centres[i % centres.size()][k] + spread(rng);
    }
  }
  return points;
}

// The field node by node from the neighbour lists, on `pool`: -0.0 plus the weights near_into
// returns, in its order. Also counts the neighbours.
template <std::size_t D>
std::vector<double> by_neighbour_lists(const std::vector<Point<D>>& points,
                                       const SamplingGrid<D>& grid, const Kernel<D>& kernel,
                                       support::ThreadPool& pool, std::uint64_t& neighbours) {
  std::vector<double> out(grid.node_count());
  std::atomic<std::uint64_t> count{0};
  const auto n = Neighbourhood<D>::make(points, kernel);
  grid.par_nodes([] { return std::vector<Neighbour>(); },
                 [&](std::vector<Neighbour>& near, std::size_t i, const Point<D>& x) {
                   n.near_into(x, near);
                   double sum = -0.0;
                   for (const Neighbour& neighbour : near) sum += neighbour.weight;
                   out[i] = sum;
                   count.fetch_add(near.size(), std::memory_order_relaxed);
                 },
                 pool);
  neighbours = count.load();
  return out;
}

template <std::size_t D>
void run_case(const std::string& title, const std::vector<Point<D>>& points,
              const SamplingGrid<D>& grid, const Kernel<D>& kernel, support::ThreadPool& one,
              support::ThreadPool& all, int runs, vorel::bench::Checks& checks) {
  const std::size_t nodes = static_cast<std::size_t>(grid.node_count());
  std::uint64_t neighbours = 0;
  std::vector<double> lists;
  const double t_lists =
      seconds([&] { lists = by_neighbour_lists<D>(points, grid, kernel, one, neighbours); });
  // One call as the binding makes it: a new buffer left uninitialised, then the field.
  std::unique_ptr<double[]> v1, vn, vb;
  const auto call = [&](std::unique_ptr<double[]>& values, support::ThreadPool& pool,
                        std::size_t width) {
    values.reset(new double[nodes]);
    algebra::lanes::set_width_for_testing(width);
    spatial::density_field_into<D>({values.get(), nodes}, points, grid, kernel, pool);
    algebra::lanes::set_width_for_testing(0);
  };
  // Each way's runs one after the other, after a call that warms its workers up (idle cores
  // of a virtual machine take a while to come back to speed).
  std::vector<double> t1, tn, tb;
  const auto time_runs = [&](std::vector<double>& times, std::unique_ptr<double[]>& values,
                             support::ThreadPool& pool, std::size_t width) {
    call(values, pool, width);
    for (int r = 0; r < runs; ++r) times.push_back(seconds([&] { call(values, pool, width); }));
  };
  time_runs(t1, v1, one, 0);
  time_runs(tb, vb, one, 2);
  time_runs(tn, vn, all, 0);
  vn.reset();
  const std::int64_t extra_peak = vorel::bench::peak_heap_of([&] { call(vn, all, 0); });
  const bool same_as_lists = same_bits(v1.get(), lists.data(), nodes);
  const bool same_lanes = same_bits(v1.get(), vb.get(), nodes);
  const bool same_workers = same_bits(v1.get(), vn.get(), nodes);
  checks.expect(same_as_lists, (title + ": the field against the neighbour-list sums").c_str());
  checks.expect(same_lanes, (title + ": the widest lanes against the baseline ones").c_str());
  checks.expect(same_workers, (title + ": 1 worker against all").c_str());

  const double m1 = median(t1), mn = median(tn), mb = median(tb);
  const double weights = static_cast<double>(neighbours);
  const double result_mib = static_cast<double>(nodes) * 8.0 / 1048576.0;
  std::printf("%s\n", title.c_str());
  std::printf("  nodes %zu, points %zu, neighbours summed %llu (%.1f per node)\n", nodes,
              points.size(), static_cast<unsigned long long>(neighbours),
              weights / static_cast<double>(nodes));
  std::printf("  neighbour lists, 1 worker: %8.3f s  %7.1f M neighbour weights/s (one run)\n",
              t_lists, weights / t_lists / 1e6);
  std::printf(
      "  field, 1 worker:           %8.3f s  %7.1f M neighbour weights/s, %.2f times "
      "the lists' speed\n",
      m1, weights / m1 / 1e6, t_lists / m1);
  std::printf("  field, baseline lanes:     %8.3f s  (the widest lanes are %.2f times as fast%s)\n",
              mb, mb / m1, algebra::lanes::widest_width() > 2 ? "" : "; none wider here");
  std::printf("  field, %zu workers:         %8.3f s  %7.1f M neighbour weights/s\n", all.size(),
              mn, weights / mn / 1e6);
  std::printf("  speed-up %.2f of %zu: efficiency %.2f of linear\n", m1 / mn, all.size(),
              m1 / mn / static_cast<double>(all.size()));
  std::printf("  peak heap of a call: result %.1f MiB + %.1f MiB for the index and the scratch\n",
              result_mib, static_cast<double>(extra_peak) / 1048576.0 - result_mib);
  std::printf("  same bits as the lists: %s; baseline lanes: %s; %zu workers: %s\n",
              same_as_lists ? "yes" : "NO", same_lanes ? "yes" : "NO", all.size(),
              same_workers ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = vorel::bench::parse_options(argc, argv);
  const bool quick = options.quick;
  const int runs = static_cast<int>(options.count(0, quick ? 1 : 5));
  support::ThreadPool one(1);
  support::ThreadPool all(options.count(1, support::default_thread_count()));
  vorel::bench::Checks checks;
  std::printf("density fields, medians of %d runs, %zu workers for \"all\"\n\n", runs, all.size());

  // 2-D: 100 000 points on 1 000 x 1 000 nodes of unit spacing (--quick: 4 000 on 120 x 120).
  const std::size_t side2 = quick ? 120 : 1000;
  const auto points2 = clustered<2>(quick ? 4000 : 100000, static_cast<double>(side2));
  const auto grid2 = *SamplingGrid<2>::make({0.0, 0.0}, {1.0, 1.0}, {side2, side2});
  for (const double width : {5.0, 20.0}) {
    run_case<2>("2-D quartic, bandwidth " + std::to_string(static_cast<int>(width)) + " spacings",
                points2, grid2, *Kernel<2>::make({width, width}, "quartic", 4.0), one, all, runs,
                checks);
  }
  // The same reach of 5 spacings: bandwidth 1.25 cut at 4 bandwidths.
  run_case<2>("2-D truncated Gaussian, bandwidth 1.25 spacings, truncation 4 (reach 5)", points2,
              grid2, *Kernel<2>::make({1.25, 1.25}, "truncated_gaussian", 4.0), one, all, runs,
              checks);
  // The Gaussian weighs every point at every node: 2 000 points on 200 x 200 nodes of spacing 5
  // (--quick: 300 on 40 x 40).
  const std::size_t side_g = quick ? 40 : 200;
  const auto points_g = clustered<2>(quick ? 300 : 2000, 5.0 * static_cast<double>(side_g));
  run_case<2>("2-D Gaussian, bandwidth 8 spacings", points_g,
              *SamplingGrid<2>::make({0.0, 0.0}, {5.0, 5.0}, {side_g, side_g}),
              *Kernel<2>::make({40.0, 40.0}, "gaussian", 4.0), one, all, runs, checks);

  // 3-D: 100 000 points on 100^3 nodes (--quick: 4 000 on 30^3).
  const std::size_t side3 = quick ? 30 : 100;
  const auto points3 = clustered<3>(quick ? 4000 : 100000, static_cast<double>(side3));
  const auto grid3 =
      *SamplingGrid<3>::make({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {side3, side3, side3});
  run_case<3>("3-D quartic, bandwidth 5 spacings", points3, grid3,
              *Kernel<3>::make({5.0, 5.0, 5.0}, "quartic", 4.0), one, all, runs, checks);
  run_case<3>("3-D truncated Gaussian, bandwidth 1.25 spacings, truncation 4 (reach 5)", points3,
              grid3, *Kernel<3>::make({1.25, 1.25, 1.25}, "truncated_gaussian", 4.0), one, all,
              runs, checks);
  return checks.exit_status();
}
