"""Geometric conversions of _vorel on a few planes and rakes."""
from _vorel import kernels as k

for strike, dip, rake in [(0, 45, -90), (30, 60, 0), (120, 30, 90)]:
    dip_dir = (strike + 90) % 360
    trend, plunge = k.rake_to_slickenline(strike, dip, rake)
    normal = k.plane_normal(dip_dir, dip)
    print(f"strike {strike:3d} dip {dip:2d} rake {rake:4d}: slickenline {trend:7.2f}/{plunge:6.2f}"
          f"  normal ({normal[0]:+.3f}, {normal[1]:+.3f}, {normal[2]:+.3f})")
