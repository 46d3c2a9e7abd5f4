#include <gtest/gtest.h>

#include "structural/fault_plane.h"
#include "structural/geological_axis.h"
#include "structural/geological_plane.h"

namespace vorel::structural {
namespace {

TEST(FaultPlane, RefusesSlickenlineMoreThanOneDegreeOffPlane) {
  auto fault = FaultPlane::make({Slickenline::from_axis(1, {90.0, 31.5})}, 90.0, 30.0);
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().message(),
            "slickenline 0 lies 1.500 degrees off the fault plane, more than the 1.000 allowed");
}

}  // namespace
}  // namespace vorel::structural
