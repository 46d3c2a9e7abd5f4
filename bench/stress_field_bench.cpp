// Stress fields over clustered faults: a 2-D field of 2 000 nodes over 2 000 faults, on one
// worker and on all of them. Prints nodes per second, forward solutions per second (the exact
// figure of field_cost: faults within reach times candidates, summed over the inverted nodes),
// the speed-up and the parallel efficiency measured in the same run, and the peak heap of a call
// (counted by replacing operator new). Then the cost of field_cost itself on a grid 5 000 times
// larger, whose heap does not grow with the node count.
//
//   stress_field_bench [--quick] [runs [workers [angle_step phi_step]]]
//   (default 3 runs, every CPU, steps 10 and 0.1; medians are printed). --quick: 300 faults on
//   400 nodes at steps 30 and 0.25, one run. Exits non-zero unless 1 and N workers give the
//   same bits and field_cost counts the nodes whose search the field runs.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "spatial/grid.h"
#include "spatial/kernel.h"
#include "structural/geological_plane.h"
#include "structural/slickenline.h"
#include "structural/stress.h"
#include "structural/stress_field.h"
#include "support/thread_pool.h"

namespace {

using vorel::bench::median;
using vorel::bench::peak_heap_of;
using vorel::bench::seconds;

using namespace vorel;
using spatial::Kernel;
using spatial::SamplingGrid;
using structural::FaultPlane;
using structural::GeologicalPlane;
using structural::ReducedStressTensor;
using structural::Slickenline;
namespace sf = structural::stress_field;

// Faults around 16 centres (a spread of a twentieth of the extent), a tenth of them scattered
// uniformly. Each cluster slipped under its own tensor, with 10 degrees of noise on the rake.
std::vector<sf::LocatedFault<2>> clustered_faults(std::size_t n, double extent) {
  // A fixed seed, so every run and both pools see the same faults.
  std::mt19937_64 gen(20240611);
  std::uniform_real_distribution<double> uniform(0.0, extent), dip_dir(0.0, 360.0), dip(10.0, 80.0),
      trend(0.0, 360.0), phi(0.1, 0.9);
  std::normal_distribution<double> spread(0.0, extent / 20.0), noise(0.0, 10.0);
  struct Cluster {
    sf::Point<2> centre;
    ReducedStressTensor tensor;
  };
  std::vector<Cluster> clusters;
  // Each cluster's tensor has its two axis arguments 90 degrees apart in trend. Only the trend and
  // phi are drawn at random.
  while (clusters.size() < 16) {
    const double t = trend(gen);
    clusters.push_back({{uniform(gen), uniform(gen)},
                        *ReducedStressTensor::normalized(t, 10.0, t + 90.0, 0.0, phi(gen))});
  }
  std::vector<sf::LocatedFault<2>> faults;
  // The cluster is chosen from faults.size(). A plane whose solution is rejected therefore draws
  // again for the same cluster, and each cluster gets every 16th fault.
  while (faults.size() < n) {
    const Cluster& c = clusters[faults.size() % clusters.size()];
    const GeologicalPlane plane{dip_dir(gen), dip(gen)};
    const auto solution = c.tensor.solve_with_threshold(plane, 1e-3);
    if (!solution.is_valid) continue;
    const auto line = plane.rake_to_versor(*solution.theoretical_rake + noise(gen));
    sf::Point<2> x = c.centre;
    // Faults 0, 10, 20 and so on are placed uniformly but still slip under their cluster's tensor.
    // For example, fault 10 uses cluster 10 and is placed anywhere.
    if (faults.size() % 10 == 0) {
      x = {uniform(gen), uniform(gen)};
    } else {
      // Nothing clamps the normal spread, so a fault can lie outside [0, extent].
      x[0] += spread(gen);
      x[1] += spread(gen);
    }
    faults.push_back(
        {*FaultPlane::make({Slickenline{line, 1}}, plane.dip_dir, plane.dip_angle), x});
  }
  return faults;
}

// Printed before and after the timings, so that other load on the machine shows up beside the
// figures.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Compares only what the field reports per node: density, support, whether a solution exists, and,
// where one does, the best misfit and phi and every runner-up's misfit. The node counts are
// compared first so that indexing b stays in bounds.
bool same_bits(const sf::StressField<2>& a, const sf::StressField<2>& b) {
  const auto same = [](double x, double y) {
    return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
  };
  if (a.nodes.size() != b.nodes.size()) return false;
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    const auto &x = a.nodes[i], &y = b.nodes[i];
    if (!same(x.density, y.density) || !same(x.support, y.support) ||
        x.solution.has_value() != y.solution.has_value()) {
      return false;
    }
    if (!x.solution) continue;
    const auto &p = *x.solution, &q = *y.solution;
    if (!same(p.best.mean_misfit_degrees, q.best.mean_misfit_degrees) ||
        !same(p.best.tensor.phi(), q.best.tensor.phi()) ||
        p.runners_up.size() != q.runners_up.size()) {
      return false;
    }
    for (std::size_t r = 0; r < p.runners_up.size(); ++r) {
      if (!same(p.runners_up[r].mean_misfit_degrees, q.runners_up[r].mean_misfit_degrees)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = vorel::bench::parse_options(argc, argv);
  const bool quick = options.quick;
  const int runs = static_cast<int>(options.count(0, quick ? 1 : 3));
  support::ThreadPool one(1);
  support::ThreadPool all(options.count(1, support::default_thread_count()));
  // The steps are read only when runs and workers are also given, since they are the third and
  // fourth positional arguments. atof gives 0 for text that is not a number.
  const bool steps_given = options.rest.size() >= 4;
  const double angle_step = steps_given ? std::atof(options.rest[2].c_str()) : quick ? 30.0 : 10.0;
  const double phi_step = steps_given ? std::atof(options.rest[3].c_str()) : quick ? 0.25 : 0.1;
  vorel::bench::Checks checks;
  // The same threshold goes to field_cost and to stress_field. The check on nodes_to_invert
  // depends on the two calls agreeing.
  constexpr double kMinSupport = 10.0;

  const double extent = 100.0;
  const auto faults = clustered_faults(quick ? 300 : 2000, extent);
  // Full size: 40 x 50 = 2 000 nodes at spacings 2.5 and 2.0, spanning 97.5 by 98 of the 100-wide
  // extent. With --quick: 20 x 20 = 400 nodes at spacing 5.
  const auto grid = quick ? *SamplingGrid<2>::make({0.0, 0.0}, {5.0, 5.0}, {20, 20})
                          : *SamplingGrid<2>::make({0.0, 0.0}, {2.5, 2.0}, {40, 50});
  const auto kernel = *Kernel<2>::make({8.0, 8.0}, "quartic", 4.0);

  std::printf(
      "stress field, 2-D, %zu clustered faults, %llu nodes, quartic bandwidth 8 (%.0f%% "
      "of the extent), min_support %g, steps %g and %g (%llu candidates)\n",
      faults.size(), static_cast<unsigned long long>(grid.node_count()), 8.0 / extent * 100.0,
      kMinSupport, angle_step, phi_step,
      static_cast<unsigned long long>(
          structural::inversion::candidate_count(angle_step, phi_step)));
  std::printf("medians of %d runs, %zu workers for \"all\"; load average before: %s\n\n", runs,
              all.size(), load_average().c_str());

  // Computed once, before any timing. Its forward_solutions is the numerator of every
  // forward-solutions-per-second figure below.
  const sf::FieldCost cost =
      sf::field_cost<2>(faults, grid, kernel, angle_step, phi_step, kMinSupport, all);
  const double forward = static_cast<double>(cost.forward_solutions);
  // Faults per inverted node is forward solutions divided by inverted nodes and by candidates. For
  // example, 1.14e10 solutions over 2 000 nodes at 71 280 candidates gives 80.0.
  std::printf(
      "  field_cost: %llu nodes to invert, %.4g forward solutions (%.1f faults per "
      "inverted node)\n",
      static_cast<unsigned long long>(cost.nodes_to_invert), forward,
      forward / static_cast<double>(cost.nodes_to_invert) /
          static_cast<double>(structural::inversion::candidate_count(angle_step, phi_step)));

  std::vector<double> t1, tn;
  std::int64_t peak1 = 0, peakn = 0;
  bool identical = true;
  // One worker and then all in each run, so that drift over the runs affects both alike.
  for (int r = 0; r < runs; ++r) {
    // Declared inside the loop, so each run's results are new. Each measured peak includes the
    // allocation of the field the call returns.
    sf::StressField<2> a, b;
    peak1 = std::max(peak1, peak_heap_of([&] {
                       t1.push_back(seconds([&] {
                         a = sf::stress_field<2>(faults, grid, kernel, angle_step, phi_step,
                                                 kMinSupport, one);
                       }));
                     }));
    peakn = std::max(peakn, peak_heap_of([&] {
                       tn.push_back(seconds([&] {
                         b = sf::stress_field<2>(faults, grid, kernel, angle_step, phi_step,
                                                 kMinSupport, all);
                       }));
                     }));
    // Accumulates over every run and is checked once after the loop. The field_cost check below is
    // made in every run.
    identical = identical && same_bits(a, b);
    // For example, 2 000 nodes with 300 below threshold and 100 without data must give
    // nodes_to_invert 1 600.
    checks.expect(
        cost.nodes_to_invert == grid.node_count() - a.nodes_below_threshold - a.nodes_without_data,
        "field_cost counts the nodes whose search the field runs");
    // Outcome counts come from the first run only. The identity check covers whether later runs
    // differ.
    if (r == 0) {
      std::printf("  outcomes: %zu inverted, %zu below threshold, %zu without data\n",
                  a.nodes_inverted, a.nodes_below_threshold, a.nodes_without_data);
    }
    std::printf("  run %d: 1 worker %.2f s, %zu workers %.2f s\n", r + 1, t1.back(), all.size(),
                tn.back());
  }
  // The rates use the grid's full node count, including nodes that were not inverted.
  const double m1 = median(t1), mn = median(tn);
  const double nodes = static_cast<double>(grid.node_count());
  std::printf("  1 worker:   %8.2f s  %8.1f nodes/s  %7.1f M forward solutions/s\n", m1, nodes / m1,
              forward / m1 / 1e6);
  std::printf("  %zu workers: %8.2f s  %8.1f nodes/s  %7.1f M forward solutions/s\n", all.size(),
              mn, nodes / mn, forward / mn / 1e6);
  std::printf("  speed-up %.2f of %zu: efficiency %.2f of linear\n", m1 / mn, all.size(),
              m1 / mn / static_cast<double>(all.size()));
  std::printf("  1 and %zu workers give the same bits: %s\n", all.size(), identical ? "yes" : "NO");
  checks.expect(identical, "the field on 1 worker and on all of them");
  // The result estimate counts five runner-up tensors for each inverted node. For example, 2 000
  // nodes of 100 bytes plus 1 600 x 5 tensors of 200 bytes gives 1 800 000 bytes, or 1.72 MiB.
  std::printf(
      "  peak heap of a call (the result included): 1 worker %.2f MiB, %zu workers "
      "%.2f MiB; the result alone %.2f MiB (%zu bytes a node plus runners-up)\n",
      static_cast<double>(peak1) / 1048576.0, all.size(), static_cast<double>(peakn) / 1048576.0,
      (nodes * static_cast<double>(sizeof(sf::FieldNode<2>)) +
       static_cast<double>(cost.nodes_to_invert) * 5.0 *
           static_cast<double>(sizeof(structural::inversion::ScoredTensor))) /
          1048576.0,
      sizeof(sf::FieldNode<2>));

  // field_cost on the same faults over a grid of 10 million nodes, 5 000 times as many (a
  // million with --quick).
  const auto fine = quick ? *SamplingGrid<2>::make({0.0, 0.0}, {0.1, 0.1}, {1000, 1000})
                          : *SamplingGrid<2>::make({0.0, 0.0}, {0.025, 0.04}, {4000, 2500});
  std::vector<double> tc;
  std::int64_t cost_peak = 0;
  sf::FieldCost fine_cost;
  // Repeated `runs` times with the largest peak kept. fine_cost holds the last run's figures.
  for (int r = 0; r < runs; ++r) {
    cost_peak = std::max(cost_peak, peak_heap_of([&] {
                           tc.push_back(seconds([&] {
                             fine_cost = sf::field_cost<2>(faults, fine, kernel, angle_step,
                                                           phi_step, kMinSupport, all);
                           }));
                         }));
  }
  std::printf(
      "\n  field_cost on %llu nodes, %zu workers: %.2f s (%.1f M nodes/s), %llu nodes to "
      "invert, %.4g forward solutions; peak heap %.1f KiB\n",
      static_cast<unsigned long long>(fine_cost.nodes), all.size(), median(tc),
      static_cast<double>(fine_cost.nodes) / median(tc) / 1e6,
      static_cast<unsigned long long>(fine_cost.nodes_to_invert),
      static_cast<double>(fine_cost.forward_solutions), static_cast<double>(cost_peak) / 1024.0);
  // Compared with the reading before, this shows whether the load changed while the benchmark ran.
  std::printf("\nload average after: %s\n", load_average().c_str());
  return checks.exit_status();
}
