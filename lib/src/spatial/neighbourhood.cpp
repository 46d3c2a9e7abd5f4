/*
 * Compiles Neighbourhood once for one, two and three dimensions, matching the header's extern
 * template declarations.
 */
#include "spatial/neighbourhood.h"

namespace vorel::spatial {

template class Neighbourhood<1>;
template class Neighbourhood<2>;
template class Neighbourhood<3>;

}  // namespace vorel::spatial
