// Axes in results: the (trend, plunge) tuple of a geological axis.
#pragma once

#include "algebra/vector3.h"
#include "py_ref.h"
#include "structural/geological_axis.h"

namespace vorel::py::shared {

// The tuple (trend, plunge) of an axis, in degrees.
PyRef axis_pair(const structural::GeologicalAxis& axis);

// The same of the axis of a unit vector, as it is (not folded to the lower hemisphere).
PyRef axis_pair(const algebra::Vector3& versor);

}  // namespace vorel::py::shared
