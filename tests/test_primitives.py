"""plane_normal and rake_to_slickenline."""
import math

import pytest


def test_plane_normal(k):
    assert k.plane_normal(0, 0) == [0.0, 0.0, 1.0]
    east, north, up = k.plane_normal(90, 30)
    assert east == pytest.approx(0.5, abs=1e-15)
    assert abs(north) < 1e-16
    assert up == 0.8660254037844387
    assert k.plane_normal(90, 120)[2] < 0  # a dip beyond 90 points down, no error
    assert all(math.isnan(v) for v in k.plane_normal(float("nan"), float("nan")))


@pytest.mark.parametrize("strike, dip, rake, trend, plunge", [
    (0, 90, 0, 0.0, 0.0),
    (0, 45, 90, 270.0, -45.0),   # up-dip: the hanging wall rises
    (0, 45, -90, 90.0, 45.0),
    (270, 30, 0, 270.0, 0.0),
    (0, 30, 180, 180.0, 0.0),
])
def test_rake_to_slickenline(k, strike, dip, rake, trend, plunge):
    got = k.rake_to_slickenline(strike, dip, rake)
    assert isinstance(got, tuple)
    assert got == pytest.approx((trend, plunge), abs=1e-12)


def test_rake_along_strike_of_a_vertical_plane_is_exact(k):
    trend, plunge = k.rake_to_slickenline(0, 90, 0)
    assert trend == 0.0 and plunge == 0.0 and math.copysign(1, plunge) == -1
