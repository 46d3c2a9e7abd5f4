// Fault rows, the input of every function that takes faults (score_stress, invert_stress,
// stress_field, field_cost, ptb_axes).
#pragma once

#include <optional>
#include <vector>

#include "call.h"
#include "structural/fault_plane.h"

namespace vorel::py::shared {

// (N, 4) rows of right-hand-rule strike, dip, slickenline trend and plunge (degrees), with the
// optional (N,) bool array of senses (true: the sense of movement is known; no array: every
// sense known), become N fault planes of one slickenline each. False with ValueError set: the
// wrong number of columns, senses of another length, or the first row whose slickenline lies
// off its plane ("fault {i}: ..."). Throws MemoryShortage ("... {N} faults") when the planes
// cannot be held.
bool faults_from_rows(const ArrayF64& faults, const std::optional<ArrayBool>& senses,
                      std::vector<structural::FaultPlane>& out);

}  // namespace vorel::py::shared
