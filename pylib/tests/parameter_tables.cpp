// Tables and reads of converted arguments that must not compile. The build's table checks
// compile this file once per VOREL_TABLE_CASE with -fsyntax-only: case 0 is a sound function and
// must compile; every other case breaks one rule and must fail, with the rule in the message.
#include "call.h"

namespace vorel::py {
namespace {

#if VOREL_TABLE_CASE == 1  // a duplicate name
constexpr Param kParams[] = {{"phi", Converter::F64}, {"phi", Converter::F64}};
#elif VOREL_TABLE_CASE == 2  // a required parameter after an optional one
constexpr Param kParams[] = {{"phi", Converter::F64, 0.5}, {"points", Converter::F64Array2}};
#elif VOREL_TABLE_CASE == 3  // a default that its converter cannot take
constexpr Param kParams[] = {{"phi", Converter::F64}, {"points", Converter::F64Array2, 1.0}};
#else
constexpr Param kParams[] = {{"phi", Converter::F64}, {"points", Converter::F64Array2}};
#endif
constexpr Signature kSignature{"sound", kParams};

[[maybe_unused]] PyObject* body(PyObject* args, PyObject* kwargs) {
  Args<kSignature> a;
  if (!a.convert(args, kwargs)) return nullptr;
#if VOREL_TABLE_CASE == 4  // a value read as another kind than its converter makes
  const double points = a.get<"points">();
#elif VOREL_TABLE_CASE == 5  // a name the table does not hold
  const ArrayF64& points = a.get<"point">();
#else
  const ArrayF64& points = a.get<"points">();
#endif
  const double phi = a.get<"phi">();
  return phi > 0.0 && points.hold ? nullptr : nullptr;
}

}  // namespace
}  // namespace vorel::py
