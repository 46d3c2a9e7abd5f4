// A slip lineation: its unit vector and whether the sense of movement is known.
#pragma once

#include <cstdint>

#include "algebra/vector3.h"
#include "structural/geological_axis.h"

namespace vorel::structural {

struct Slickenline {
  algebra::Vector3 versor;  // the hanging wall's movement when the sense is determined
  std::int8_t sense = 1;    // -1: undetermined (a line only); any other value: determined

  bool determined() const noexcept { return sense != -1; }

  static Slickenline from_axis(std::int8_t sense, GeologicalAxis axis) {
    return {axis.as_versor(), sense};
  }
};

}  // namespace vorel::structural
