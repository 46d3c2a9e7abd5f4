#include "structural/inversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>

#include "algebra/angles.h"
#include "algebra/vector3.h"
#include "structural/geological_axis.h"
#include "structural/misfit.h"
#include "structural/search_grid.h"
#include "support/check.h"
#include "support/numeric.h"

namespace vorel::structural::inversion {
namespace {

using algebra::Vector3;

// The best and five runners-up.
constexpr std::size_t kKept = 6;

// Weights whose largest finite value lies outside [2^-256, 2^256] are scaled by 2^k to bring it
// into [1, 2): inside that range no square, product or sum of a search over- or underflows.
constexpr double kLargestUnscaledWeight = 0x1p256;
constexpr double kSmallestUnscaledWeight = 0x1p-256;

// A pruning bound below this is not used: the rounding argument behind the bound needs normal
// numbers.
constexpr double kSmallestPruningBound = 0x1p-1000;

// How much the angle bound of a misfit (PreparedFault::misfit_floor) is lowered, in radians, to
// cover every rounding between it and the misfit itself (below 1e-6 radians at worst).
constexpr double kFloorSlackRad = 1e-5;

// -1, 0 or 1 as x ranks before, with or after y on one key in ascending order: numbers in their
// numeric order (0.0 equals -0.0, +inf equals +inf), NaN after every number and equal to NaN.
int compare_ascending(double x, double y) noexcept {
  const bool nx = std::isnan(x);
  const bool ny = std::isnan(y);
  if (nx != ny) return nx ? 1 : -1;
  if (nx || x == y) return 0;
  return x < y ? -1 : 1;
}

// The same in descending order of the numbers, NaN still last: the ascending order of their
// negations (a negated NaN is NaN, and -x == -y, -x < -y exactly when x == y, x > y).
int compare_descending(double x, double y) noexcept { return compare_ascending(-x, -y); }

// A fault as the candidate loop reads it: its plane's geometry, its slickenlines (borrowed from
// the caller's fault; the first one also kept here, close to the rest) and its weight.
struct PreparedFault {
  detail::PlaneFrame frame;
  Slickenline first;
  std::span<const Slickenline> slickenlines;  // never empty
  double weight;
  bool has_floor;  // every slickenline a finite unit vector (to 1e-14 in its squared norm)

  double misfit(const Vector3& slip) const noexcept {
    return slickenlines.size() == 1 ? detail::line_misfit(slip, first)
                                    : detail::slickenline_misfit(slip, slickenlines);
  }

  // A number, in degrees, that is never above misfit(slip) for the slip the search rebuilds
  // through its rake from a shear stress of this magnitude (above the threshold), and costs a
  // square root a slickenline: the floor of the angle between the shear's direction u and
  // the slickenline, or the mean of those floors over several (detail::line_angle_floor,
  // detail::slickenline_angle_floor), lowered by kFloorSlackRad.
  //
  // The rebuilt slip vector lies within 1e-7 radians of u (the rake's arc cosine loses at most
  // that near 0 and 180), and the roundings of the two dot products, of the misfit's arc cosine
  // and of the chord stay below 3e-7 radians together for vectors unit to 1e-14; the bounds of
  // an angle from its chord grow them at most 2.2 times: the slack covers them many times over.
  // A slickenline that is not such a vector gets the floor 0. The floor is never NaN (a NaN
  // slickenline has no floor), and it is computed for exactly the faults whose misfit is
  // computed.
  //
  // The shear is taken by value: taken by reference, GCC stored it to the stack and read it
  // back whole in the floor loop, a stalled store that cost the loop 40 %.
  double misfit_floor(Vector3 shear, double magnitude) const noexcept {
    if (!has_floor) return 0.0;
    const double angle_rad =
        slickenlines.size() == 1
            ? detail::line_angle_floor(algebra::dot(first.versor, shear) / magnitude, first)
            : detail::slickenline_angle_floor(shear, magnitude, slickenlines);
    const double floor_rad = angle_rad - kFloorSlackRad;
    return floor_rad > 0.0 ? floor_rad * algebra::kRadToDeg : 0.0;
  }
};

bool unit_and_finite(const Vector3& v) noexcept {
  const double n2 = algebra::dot(v, v);
  return algebra::finite(v) && std::fabs(n2 - 1.0) <= 1e-14;
}

// Before the search proper, a pruning search scores every kSeedStride-th orientation of the
// grid. The sixth smallest mean misfit among those is a bound the final sixth best cannot
// exceed (six candidates at least as good exist), so candidates worse than it are ruled out
// from the start instead of only once six good ones have been met in enumeration order.
constexpr std::uint64_t kSeedStride = 47;

// Faults are resolved in blocks of this many, each step across the block before the next, so
// that the processor overlaps the libm calls of neighbouring faults.
constexpr std::size_t kBlock = 4;

// The exponent k by which the weights are scaled (0 when their largest finite value needs no
// scaling, or when there is none).
int weight_scale_exponent(std::span<const double> weights) noexcept {
  double largest = 0.0;
  for (const double w : weights) {
    if (std::isfinite(w) && w > largest) largest = w;
  }
  return detail::scale_exponent(largest, kSmallestUnscaledWeight, kLargestUnscaledWeight);
}

class Search {
 public:
  Search(double angle_step, double phi_step, bool weighted, bool prune)
      : angle_step_(angle_step), phi_step_(phi_step), weighted_(weighted), prune_(prune) {}

  // Prepares the faults that can score: weight non-zero and at least one slickenline. False
  // when the weights do not fit the faults (nothing can score then).
  bool prepare(std::span<const FaultPlane> faults, std::optional<std::span<const double>> weights);
  bool nothing_to_score() const noexcept { return n_ == 0; }

  void run();
  std::optional<InversionResult> result() &&;

 private:
  // Calls visit(tensor) for every phi value of an orientation (for_each_phi), in order; the
  // tensor is null where ReducedStressTensor refuses the candidate.
  template <class Visit>
  void for_each_tensor(const GeologicalAxis& s1, const GeologicalAxis& s3, Visit&& visit) const;
  // Sets prune_mean_ from a sample of the grid before the search proper (see kSeedStride).
  void seed();
  // What scoring one candidate gave: nothing (no fault scored), a summary, or the knowledge
  // that its summary exists but cannot rank among the best six.
  struct Score {
    enum class Kind : std::uint8_t { None, Summary, Abandoned } kind;
    MisfitSummary summary;
  };
  Score score_candidate(const ReducedStressTensor& tensor) const;
  template <bool kWeighted, bool kPrune>
  Score score(const StressMatrix& t) const;
  template <bool kWeighted>
  bool floors_rule_out(const StressMatrix& t) const;
  double sum_bound(double possible_weight) const noexcept;
  void block_misfits(const StressMatrix& t, std::size_t first, double* misfits) const;
  void keep(ScoredTensor candidate);

  double angle_step_;
  double phi_step_;
  bool weighted_;
  bool prune_;

  // The faults that can score, then copies of the last up to a whole number of blocks.
  std::vector<PreparedFault> faults_;
  std::size_t n_ = 0;  // the faults that can score
  // remaining_[i]: the weights of faults i onward; remaining_[n_] = 0.
  std::vector<double> remaining_;
  // The bound's allowance for the rounding of the sums (see sum_bound()).
  double margin_ = 1.0;
  // The mean misfit a candidate must be shown to exceed to be skipped: the smaller of the
  // sixth best kept and the seed's bound where they can serve, +inf before (never prunes).
  double prune_mean_ = std::numeric_limits<double>::infinity();

  std::vector<ScoredTensor> kept_;  // ranked, at most kKept
  std::uint64_t tried_ = 0;
  std::uint64_t scored_ = 0;
};

bool Search::prepare(std::span<const FaultPlane> faults,
                     std::optional<std::span<const double>> weights) {
  int scale = 0;
  if (weights) {
    if (weights->size() != faults.size()) return false;
    for (const double w : *weights) {
      if (!(w >= 0.0)) return false;  // negative or NaN
    }
    scale = weight_scale_exponent(*weights);
  }
  faults_.reserve(faults.size() + kBlock - 1);
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const double w = weights ? std::ldexp((*weights)[i], scale) : 1.0;
    // A fault weighted zero is never solved, and one without slickenline never scores.
    const std::span<const Slickenline> lines = faults[i].slickenlines();
    if (w == 0.0 || lines.empty()) continue;
    bool has_floor = true;
    for (const Slickenline& line : lines) has_floor = has_floor && unit_and_finite(line.versor);
    faults_.push_back(
        {detail::PlaneFrame::of(faults[i].plane()), lines.front(), lines, w, has_floor});
  }
  const std::size_t n = n_ = faults_.size();
  while (n > 0 && faults_.size() % kBlock != 0) faults_.push_back(faults_.back());
  remaining_.assign(n + 1, 0.0);
  for (std::size_t i = n; i-- > 0;) remaining_[i] = remaining_[i + 1] + faults_[i].weight;
  // Covers every rounding between the partial sums and the final mean; see sum_bound().
  margin_ = 1.0 + (16.0 * static_cast<double>(n) + 64.0) * 0x1p-53;
  kept_.reserve(kKept + 1);
  return true;
}

// The weighted sum of misfits that a candidate's partial sum P_wm must exceed to be sure to end
// with a mean above prune_mean_, so that it cannot rank among the best six; +inf where no such
// sum can be shown. `possible_weight` is P_w + R, the weight its faults can still reach: the
// partial weight sum P_w of the faults scored so far plus the computed suffix sum R of the
// weights of those to come.
//
// Why this is sure. Misfits are never negative, so the final weighted sum of misfits S_wm is at
// least the partial one P_wm (adding non-negative terms never rounds below the sum so far; when
// P_wm sums the misfits' floors, see floors_rule_out, its terms are no larger than the misfits'
// terms, in the same order, and rounding is monotonic), and the final weight sum S_w is at most
// P_w + R, to rounding: S_w <= (P_w + R) (1 + (2r + 1) u) with r the faults left and
// u = 2^-53. So the final mean fl(S_wm / S_w) exceeds prune_mean_ strictly once
// P_wm > prune_mean_ (P_w + R) K, where K = 1 + (16n + 64) u covers those roundings and the
// three of the test itself, provided the numbers are normal (prune_mean_ and the bound at least
// 2^-1000). A candidate so ruled out has P_wm > 0, so it scored a fault of positive weight: its
// summary would have been present, and it counts as scored.
//
// Since S_w's bound holds from whatever point P_w + R was taken, a bound stays valid for the
// rest of a candidate's faults. It only falls as faults go unscored, so the loops compute it
// once per candidate and again after each fault that scores nothing, and the test after each
// fault is one comparison.
double Search::sum_bound(double possible_weight) const noexcept {
  const double bound = (prune_mean_ * possible_weight) * margin_;
  return bound >= kSmallestPruningBound ? bound : std::numeric_limits<double>::infinity();
}

// The first pass of a pruning search: the faults' misfit floors (PreparedFault::misfit_floor)
// summed in fault order like misfits, over the same faults (the same traction and shear test;
// a fault without floor counts with 0), until they rule the candidate out. A floor of one
// slickenline costs two square roots and a division, against the misfit's two arc cosines,
// sine and cosine.
template <bool kWeighted>
bool Search::floors_rule_out(const StressMatrix& t) const {
  detail::MisfitSums sums;
  double bound = sum_bound(remaining_[0]);
  for (std::size_t i = 0; i < n_; ++i) {
    const PreparedFault& f = faults_[i];
    const detail::ResolvedTraction r = detail::resolve(t, f.frame.normal);
    if (r.shear_magnitude > kMisfitShearThreshold) {
      const double floor = f.misfit_floor(r.shear_stress, r.shear_magnitude);
      if constexpr (kWeighted) {
        sums.add(floor, f.weight);
      } else {
        sums.add(floor);
      }
    } else {
      bound = sum_bound(sums.sum_w + remaining_[i + 1]);
    }
    if (sums.sum_wm > bound) return true;
  }
  return false;
}

// The summary of one candidate over the prepared faults, in fault order: misfit_summary's sums,
// term for term. With kPrune, the candidate is abandoned (it still counts as scored) as soon as
// its sums pass sum_bound, which shows that it cannot rank among the best six, first from the
// misfit floors, then from the misfits themselves.
template <bool kWeighted, bool kPrune>
Search::Score Search::score(const StressMatrix& t) const {
  if constexpr (kPrune) {
    if (prune_mean_ < std::numeric_limits<double>::infinity() && floors_rule_out<kWeighted>(t)) {
      return {Score::Kind::Abandoned, {}};
    }
  }
  detail::MisfitSums sums;
  double bound = kPrune ? sum_bound(remaining_[0]) : 0.0;
  double misfits[kBlock];
  for (std::size_t first = 0; first < n_; first += kBlock) {
    block_misfits(t, first, misfits);
    const std::size_t end = std::min(n_, first + kBlock);
    for (std::size_t i = first; i < end; ++i) {
      const double m = misfits[i - first];
      if (!std::isnan(m)) {
        if constexpr (kWeighted) {
          sums.add(m, faults_[i].weight);
        } else {
          sums.add(m);
        }
      } else if constexpr (kPrune) {
        bound = sum_bound(sums.sum_w + remaining_[i + 1]);
      }
      if constexpr (kPrune) {
        if (sums.sum_wm > bound) return {Score::Kind::Abandoned, {}};
      }
    }
  }
  const std::optional<MisfitSummary> summary = sums.summary();
  if (!summary) return {Score::Kind::None, {}};
  return {Score::Kind::Summary, *summary};
}

// fault_misfit for the block of faults from `first`, step by step across the block. The rake
// and slip of a fault whose shear is below the threshold are computed and dropped (they are
// finite or NaN, never a failure).
void Search::block_misfits(const StressMatrix& t, std::size_t first, double* misfits) const {
  const PreparedFault* f = faults_.data() + first;
  Vector3 shear[kBlock];
  double magnitude[kBlock];
  double rake[kBlock];
  Vector3 slip[kBlock];
  for (std::size_t j = 0; j < kBlock; ++j) {
    const detail::ResolvedTraction r = detail::resolve(t, f[j].frame.normal);
    shear[j] = r.shear_stress;
    magnitude[j] = r.shear_magnitude;
  }
  for (std::size_t j = 0; j < kBlock; ++j) {
    rake[j] = detail::rake_of_shear(f[j].frame, shear[j], magnitude[j]);
  }
  for (std::size_t j = 0; j < kBlock; ++j) slip[j] = detail::slip_of_rake(f[j].frame, rake[j]);
  for (std::size_t j = 0; j < kBlock; ++j) {
    misfits[j] = magnitude[j] > kMisfitShearThreshold ? f[j].misfit(slip[j])
                                                      : std::numeric_limits<double>::quiet_NaN();
  }
}

void Search::keep(ScoredTensor candidate) {
  // Candidates arrive in enumeration order, so one that ties with a kept candidate goes after
  // it: the kept list is always the head of a stable sort of everything scored so far.
  std::size_t at = kept_.size();
  while (at > 0 && ranks_before(candidate, kept_[at - 1])) --at;
  if (at >= kKept) return;
  kept_.insert(kept_.begin() + static_cast<std::ptrdiff_t>(at), std::move(candidate));
  if (kept_.size() > kKept) kept_.pop_back();
  if (kept_.size() == kKept) {
    const double sixth = kept_.back().mean_misfit_degrees;
    // A non-finite or tiny sixth mean cannot serve as a bound (see sum_bound()).
    if (std::isfinite(sixth) && sixth >= kSmallestPruningBound && sixth < prune_mean_) {
      prune_mean_ = sixth;
    }
  }
}

template <class Visit>
void Search::for_each_tensor(const GeologicalAxis& s1, const GeologicalAxis& s3,
                             Visit&& visit) const {
  // The axes do not depend on phi: they are built and checked once for all phi values.
  const auto base =
      ReducedStressTensor::make(s1.trend, s1.plunge, s3.trend, s3.plunge, 0.0, 1.0, 0.0);
  for_each_phi(phi_step_, [&](double phi) {
    if (!base) {
      visit(nullptr);
    } else if (const auto tensor = base->with_phi(phi)) {
      visit(&*tensor);
    } else {
      visit(nullptr);
    }
  });
}

Search::Score Search::score_candidate(const ReducedStressTensor& tensor) const {
  const StressMatrix t = tensor.tensor();
  if (weighted_) return prune_ ? score<true, true>(t) : score<true, false>(t);
  return prune_ ? score<false, true>(t) : score<false, false>(t);
}

void Search::seed() {
  // The six smallest means met, ascending.
  double means[kKept];
  std::size_t count = 0;
  std::uint64_t ordinal = 0;
  for_each_orientation(angle_step_, [&](const GeologicalAxis& s1, const GeologicalAxis& s3) {
    if (ordinal++ % kSeedStride != 0) return;
    for_each_tensor(s1, s3, [&](const ReducedStressTensor* tensor) {
      if (!tensor) return;
      const Score result = score_candidate(*tensor);
      if (result.kind != Score::Kind::Summary) return;
      const double mean = result.summary.mean_misfit_degrees;
      if (!std::isfinite(mean)) return;
      if (count == kKept && !(mean < means[kKept - 1])) return;
      std::size_t at = count < kKept ? count++ : kKept - 1;  // the last is dropped when full
      while (at > 0 && mean < means[at - 1]) {
        means[at] = means[at - 1];
        --at;
      }
      means[at] = mean;
      if (count == kKept && means[kKept - 1] >= kSmallestPruningBound) {
        prune_mean_ = means[kKept - 1];
      }
    });
  });
}

void Search::run() {
  if (prune_) seed();
  for_each_orientation(angle_step_, [&](const GeologicalAxis& s1, const GeologicalAxis& s3) {
    for_each_tensor(s1, s3, [&](const ReducedStressTensor* tensor) {
      ++tried_;
      if (!tensor) return;  // never, for the orientations enumerated
      const Score result = score_candidate(*tensor);
      if (result.kind != Score::Kind::None) ++scored_;
      if (result.kind == Score::Kind::Summary) {
        keep({*tensor, result.summary.mean_misfit_degrees, result.summary.faults_scored,
              result.summary.effective_sample_size});
      }
    });
  });
}

std::optional<InversionResult> Search::result() && {
  if (kept_.empty()) return std::nullopt;
  InversionResult result{kept_.front(), {}, tried_, scored_};
  result.runners_up.assign(kept_.begin() + 1, kept_.end());
  return result;
}

}  // namespace

bool ranks_before(const ScoredTensor& x, const ScoredTensor& y) noexcept {
  const int by_mean = compare_ascending(x.mean_misfit_degrees, y.mean_misfit_degrees);
  if (by_mean != 0) return by_mean < 0;
  return compare_descending(x.effective_sample_size, y.effective_sample_size) < 0;
}

std::optional<InversionResult> search(std::span<const FaultPlane> faults,
                                      std::optional<std::span<const double>> weights,
                                      double angle_step_degrees, double phi_step, Pruning pruning) {
  VOREL_CHECK(support::positive_finite(angle_step_degrees) && support::positive_finite(phi_step),
              "every caller of the search checks that its steps are positive finite numbers");
  Search s(angle_step_degrees, phi_step, weights.has_value(), pruning == Pruning::On);
  // Without a fault that can score, every candidate's summary is absent.
  if (!s.prepare(faults, weights) || s.nothing_to_score()) return std::nullopt;
  s.run();
  return std::move(s).result();
}

std::optional<InversionResult> invert(std::span<const FaultPlane> faults, double angle_step_degrees,
                                      double phi_step) {
  return search(faults, std::nullopt, angle_step_degrees, phi_step);
}

std::optional<InversionResult> invert_weighted(std::span<const FaultPlane> faults,
                                               std::span<const double> weights,
                                               double angle_step_degrees, double phi_step) {
  return search(faults, weights, angle_step_degrees, phi_step);
}

}  // namespace vorel::structural::inversion
