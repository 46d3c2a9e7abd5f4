/*
 * Formats every row refusal's ValueError; row 3 of family "fault" reads "fault 3: {reason}".
 */
#include "shared/refusals.h"

#include "errors.h"

namespace vorel::py::shared {

PyObject* row_refusal(const char* family, std::size_t i, const std::string& reason) {
  return value_error(std::string(family) + " " + std::to_string(i) + ": " + reason);
}

}  // namespace vorel::py::shared
