/*
 * Turns an axis, or the axis of a unit vector, into its (trend, plunge) pair of floats.
 */
#include "shared/axes.h"

#include "results.h"

namespace vorel::py::shared {

PyRef axis_pair(const structural::GeologicalAxis& axis) {
  return float_pair(axis.trend, axis.plunge);
}

PyRef axis_pair(const algebra::Vector3& versor) {
  return axis_pair(structural::GeologicalAxis::from_versor(versor));
}

}  // namespace vorel::py::shared
