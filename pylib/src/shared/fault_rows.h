// Conversions shared by every function that takes fault rows or search steps.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "structural/fault_plane.h"
#include "support/strided_view.h"

namespace vorel::py::kernels {

// (N, 4) rows of right-hand-rule strike, dip, slickenline trend and plunge (degrees), with an
// optional (N,) bool array of senses (true: the sense of movement is known), become N fault
// planes of one slickenline each. False with ValueError set: the wrong number of columns, senses
// of another length, or the first row whose slickenline lies off its plane ("fault {i}: ...").
// Throws MemoryShortage ("... {N} faults") when the planes cannot be held.
bool faults_from_rows(const support::StridedView<double>& rows,
                      const std::optional<support::StridedView<bool>>& senses,
                      std::vector<structural::FaultPlane>& out);

// Both search steps must be positive finite numbers (the angle step is tested first). False
// with ValueError set.
bool check_steps(double angle_step_degrees, double phi_step);

}  // namespace vorel::py::kernels
