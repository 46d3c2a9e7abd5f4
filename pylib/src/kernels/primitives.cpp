// plane_normal and rake_to_slickenline: the geometric conversions, exposed directly.
#include "call.h"
#include "kernels/kernels.h"
#include "results.h"
#include "shared/axes.h"
#include "structural/geological_plane.h"

namespace vorel::py::kernels {
namespace {

using structural::GeologicalPlane;

// Neither parameter has a default, so both must be given; their order is the positional order of
// the Python signature.
constexpr Param kPlaneNormalParams[] = {
    {"dip_dir_degr", Converter::F64},
    {"dip_angle_degr", Converter::F64},
};
constexpr Signature kPlaneNormal{"plane_normal", kPlaneNormalParams};
constexpr const char* kPlaneNormalDoc =
    "The upward unit normal of a plane given by its dip direction and dip.\n\n"
    "Arguments are floats in degrees: the dip direction clockwise from North and the dip\n"
    "below the horizontal. Returns the list [East, North, Up] =\n"
    "[sin(dip) sin(dip_dir), sin(dip) cos(dip_dir), cos(dip)], unit up to rounding and not\n"
    "normalised again. Nothing is refused: a dip beyond 90 gives a normal pointing down, and\n"
    "NaN gives NaN.";

// Worked example from the formula: dip direction 90 and dip 30 give about [0.5, 0, 0.866], since
// sin 30 = 0.5, cos 90 = 0 and cos 30 ≈ 0.866.
PyObject* plane_normal(PyObject* args, PyObject* kwargs) {
  Args<kPlaneNormal> a;
  // A failed conversion leaves the Python exception set, so returning null passes it on.
  if (!a.convert(args, kwargs)) return nullptr;
  // No range check is applied, so a dip beyond 90 or a NaN flows straight into the normal.
  const algebra::Vector3 n =
      GeologicalPlane{a.get<"dip_dir_degr">(), a.get<"dip_angle_degr">()}.normal();
  // Copied in East, North, Up order so that float_list can build the three-element list.
  const double components[3] = {n.x, n.y, n.z};
  return float_list(components, 3).release();
}

constexpr Param kRakeParams[] = {
    {"strike_rhr_degr", Converter::F64},
    {"dip_angle_degr", Converter::F64},
    {"rake_degr", Converter::F64},
};
constexpr Signature kRake{"rake_to_slickenline", kRakeParams};
constexpr const char* kRakeDoc =
    "The slickenline (trend, plunge) of a rake on a plane, in the Aki and Richards\n"
    "convention.\n\n"
    "Arguments are floats in degrees: the strike by the right-hand rule (the plane dips to\n"
    "the right of it), the dip, and the rake measured in the plane from the strike (0 along\n"
    "strike, 90 up-dip, -90 down-dip, +-180 against the strike). Returns the tuple\n"
    "(trend, plunge) in degrees of the hanging wall's slip vector. The axis is not folded\n"
    "into the lower hemisphere: an up-dip rake (between 0 and 180) gives a negative plunge.";

// Converts the strike to a dip direction before using the rake.
PyObject* rake_to_slickenline(PyObject* args, PyObject* kwargs) {
  Args<kRake> a;
  if (!a.convert(args, kwargs)) return nullptr;
  // GeologicalPlane takes a dip direction, as in plane_normal, so the right-hand-rule strike is
  // converted first.
  const GeologicalPlane plane{structural::strike_to_dip_direction(a.get<"strike_rhr_degr">()),
                              a.get<"dip_angle_degr">()};
  // The rake becomes a slip versor on the plane, and axis_pair turns it into the (trend, plunge)
  // tuple that the docstring describes.
  return shared::axis_pair(plane.rake_to_versor(a.get<"rake_degr">())).release();
}

// This array's order is the order in which the file's functions are registered.
Method g_methods[] = {
    method<plane_normal>(kPlaneNormal, kPlaneNormalDoc),
    method<rake_to_slickenline>(kRake, kRakeDoc),
};

}  // namespace

// Returns a view of the file-scope array, which lives for the whole program.
std::span<Method> primitive_methods() { return g_methods; }

}  // namespace vorel::py::kernels
