// The grid-search inversion at the default steps (71 280 candidates): forward solutions per
// second for 10, 100 and 1 000 faults, with and without the skipping of candidates that can no
// longer rank among the best six, against the cost of the libm calls every exact misfit needs
// (two acos, one sin and cos, three sqrt), all measured in the same run. Three kinds of fault
// set: coherent (the slip of one tensor with 10 degrees of noise), random (any rake) and mixed
// (the two interleaved), since how much the skipping saves depends on how well the best
// tensors fit.
//
// "Forward solutions" counts every candidate-and-fault pair of the grid, 71 280 x N, whether
// the search computed it or showed it unnecessary; the exhaustive search computes them all.
//
//   inversion_bench [--quick]    --quick: one repetition of 10 and 40 faults at steps 20 and 0.2
//
// Exits non-zero unless the pruned and the exhaustive search report the same bits.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "bench_util.h"
#include "structural/fault_plane.h"
#include "structural/geological_plane.h"
#include "structural/inversion.h"
#include "structural/slickenline.h"
#include "structural/stress.h"

namespace {

using vorel::bench::median;
using vorel::bench::same_bits;
using vorel::bench::seconds;
using vorel::bench::seconds_since;

using vorel::structural::FaultPlane;
using vorel::structural::GeologicalPlane;
using vorel::structural::ReducedStressTensor;
using vorel::structural::Slickenline;
namespace inversion = vorel::structural::inversion;

// Faults whose slickenlines are the slip of one tensor with 10 degrees of noise on the rake,
// the shape of a field data set that an inversion explains well.
std::vector<FaultPlane> synthetic_faults(std::size_t n, std::uint64_t seed) {
  const ReducedStressTensor truth = *ReducedStressTensor::normalized(75, 20, 165, 0, 0.35);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dip_dir(0.0, 360.0), dip(10.0, 80.0);
  std::normal_distribution<double> noise(0.0, 10.0);
  std::vector<FaultPlane> faults;
  while (faults.size() < n) {
    const GeologicalPlane plane{dip_dir(gen), dip(gen)};
    const auto solution = truth.solve_with_threshold(plane, 1e-3);
    if (!solution.is_valid) continue;
    const auto line = plane.rake_to_versor(*solution.theoretical_rake + noise(gen));
    faults.push_back(*FaultPlane::make({Slickenline{line, 1}}, plane.dip_dir, plane.dip_angle));
  }
  return faults;
}

// Faults of random attitude and random rake: nothing fits them well.
std::vector<FaultPlane> random_faults(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dip_dir(0.0, 360.0), dip(10.0, 80.0), rake(-180.0, 180.0);
  std::vector<FaultPlane> faults;
  while (faults.size() < n) {
    const GeologicalPlane plane{dip_dir(gen), dip(gen)};
    const auto line = plane.rake_to_versor(rake(gen));
    faults.push_back(*FaultPlane::make({Slickenline{line, 1}}, plane.dip_dir, plane.dip_angle));
  }
  return faults;
}

enum class FaultSet { Coherent, Random, Mixed };

std::vector<FaultPlane> fault_set(FaultSet kind, std::size_t n, std::uint64_t seed) {
  switch (kind) {
    case FaultSet::Coherent:
      return synthetic_faults(n, seed);
    case FaultSet::Random:
      return random_faults(n, seed);
    case FaultSet::Mixed:
      break;
  }
  const auto coherent = synthetic_faults(n - n / 2, seed);
  const auto random = random_faults(n / 2, seed + 1);
  std::vector<FaultPlane> faults;
  for (std::size_t i = 0; i < n; ++i)
    faults.push_back(i % 2 == 0 ? coherent[i / 2] : random[i / 2]);
  return faults;
}

const char* fault_set_name(FaultSet kind) {
  switch (kind) {
    case FaultSet::Coherent:
      return "coherent";
    case FaultSet::Random:
      return "random";
    case FaultSet::Mixed:
      break;
  }
  return "mixed";
}

bool same_number(double a, double b) { return same_bits(&a, &b, 1); }

bool same_vector(const vorel::algebra::Vector3& a, const vorel::algebra::Vector3& b) {
  return same_number(a.x, b.x) && same_number(a.y, b.y) && same_number(a.z, b.z);
}

// Every field of two scored tensors, bit for bit.
bool same_tensor(const inversion::ScoredTensor& x, const inversion::ScoredTensor& y) {
  const ReducedStressTensor& a = x.tensor;
  const ReducedStressTensor& b = y.tensor;
  return same_vector(a.s1(), b.s1()) && same_vector(a.s2(), b.s2()) &&
         same_vector(a.s3(), b.s3()) && same_number(a.sigma1(), b.sigma1()) &&
         same_number(a.sigma3(), b.sigma3()) && same_number(a.phi(), b.phi()) &&
         x.faults_scored == y.faults_scored &&
         same_number(x.mean_misfit_degrees, y.mean_misfit_degrees) &&
         same_number(x.effective_sample_size, y.effective_sample_size);
}

// The pruned and the exhaustive search agree on everything they report, bit for bit.
bool same_result(const std::optional<inversion::InversionResult>& a,
                 const std::optional<inversion::InversionResult>& b) {
  if (!a || !b) return !a && !b;
  if (a->candidates_tried != b->candidates_tried || a->candidates_scored != b->candidates_scored ||
      a->runners_up.size() != b->runners_up.size() || !same_tensor(a->best, b->best)) {
    return false;
  }
  for (std::size_t i = 0; i < a->runners_up.size(); ++i) {
    if (!same_tensor(a->runners_up[i], b->runners_up[i])) return false;
  }
  return true;
}

double time_search(const std::vector<FaultPlane>& faults, double angle_step, double phi_step,
                   inversion::Pruning pruning, std::optional<inversion::InversionResult>& out) {
  return seconds(
      [&] { out = inversion::search(faults, std::nullopt, angle_step, phi_step, pruning); });
}

// Nanoseconds per pair of the libm calls alone, on arguments of the ranges the search meets:
// cosines in [-1, 1], rakes in [-pi, pi], and norms near 1.
double libm_ns_per_pair(int repetitions, bool quick) {
  const std::size_t kPairs = quick ? 1 << 10 : 1 << 14;
  std::mt19937_64 gen(1);
  std::uniform_real_distribution<double> cosine(-1.0, 1.0), angle(-3.14159, 3.14159),
      square(0.2, 2.0);
  std::vector<double> c1(kPairs), c2(kPairs), r(kPairs), q1(kPairs), q2(kPairs), q3(kPairs);
  for (std::size_t i = 0; i < kPairs; ++i) {
    c1[i] = cosine(gen);
    c2[i] = cosine(gen);
    r[i] = angle(gen);
    q1[i] = square(gen);
    q2[i] = square(gen);
    q3[i] = square(gen);
  }
  constexpr int kSweeps = 200;
  std::vector<double> times;
  volatile double sink = 0.0;
  for (int rep = 0; rep < repetitions; ++rep) {
    const auto start = std::chrono::steady_clock::now();
    double acc = 0.0;
    for (int s = 0; s < kSweeps; ++s) {
      for (std::size_t i = 0; i < kPairs; ++i) {
        acc += ((std::acos(c1[i]) + std::acos(c2[i])) + (std::sin(r[i]) + std::cos(r[i]))) +
               ((std::sqrt(q1[i]) + std::sqrt(q2[i])) + std::sqrt(q3[i]));
      }
    }
    times.push_back(seconds_since(start));
    sink = sink + acc;
  }
  return median(times) * 1e9 / (static_cast<double>(kPairs) * kSweeps);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = vorel::bench::parse_options(argc, argv);
  const bool quick = options.quick;
  const int repetitions = quick ? 1 : 5;
  vorel::bench::Checks checks;
  const double angle_step = quick ? 20.0 : 10.0;
  const double phi_step = quick ? 0.2 : 0.1;
  const std::uint64_t candidates = inversion::candidate_count(angle_step, phi_step);

  const double libm_ns = libm_ns_per_pair(repetitions, quick);
  std::printf("libm floor: %.1f ns per pair (2 acos, sin, cos, 3 sqrt), median of %d\n\n", libm_ns,
              repetitions);

  std::printf("invert at angle step %.0f, phi step %.1f (%llu candidates), medians\n", angle_step,
              phi_step, static_cast<unsigned long long>(candidates));
  std::printf("%8s %7s | %12s %14s %8s | %12s %14s %8s | %7s | %s\n", "faults", "n", "pruned s",
              "solutions/s", "ns/pair", "exhaustive s", "solutions/s", "ns/pair", "speedup",
              "ns/pair over the libm floor: pruned, exhaustive");
  const std::vector<std::size_t> sizes =
      quick ? std::vector<std::size_t>{10, 40} : std::vector<std::size_t>{10, 100, 1000};
  for (const FaultSet kind : {FaultSet::Coherent, FaultSet::Random, FaultSet::Mixed}) {
    for (const std::size_t n : sizes) {
      const auto faults = fault_set(kind, n, 2024 + n);
      const double pairs = static_cast<double>(candidates) * static_cast<double>(n);
      const int reps = n == 1000 ? std::max(3, repetitions - 2) : repetitions;
      std::vector<double> pruned_t, exhaustive_t;
      std::optional<inversion::InversionResult> a, b;
      for (int r = 0; r < reps; ++r) {  // alternated, so that drift hits both alike
        pruned_t.push_back(time_search(faults, angle_step, phi_step, inversion::Pruning::On, a));
        exhaustive_t.push_back(
            time_search(faults, angle_step, phi_step, inversion::Pruning::Off, b));
      }
      const double tp = median(pruned_t);
      std::printf("%8s %7zu | %12.4f %14.3e %8.1f |", fault_set_name(kind), n, tp, pairs / tp,
                  tp * 1e9 / pairs);
      const double te = median(exhaustive_t);
      std::printf(" %12.4f %14.3e %8.1f | %6.2fx | %.2f, %.2f\n", te, pairs / te, te * 1e9 / pairs,
                  te / tp, tp * 1e9 / pairs / libm_ns, te * 1e9 / pairs / libm_ns);
      checks.expect(same_result(a, b), "the pruned search against the exhaustive one");
    }
  }
  return checks.exit_status();
}
