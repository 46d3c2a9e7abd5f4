#pragma once

#include <cstdint>
#include <string_view>

namespace vorel::algebra {

enum class AlgebraError : std::uint8_t {
  ZeroVector = 0,        // a vector too short to be made unit
  InvalidDimension = 1,  // declared for completeness; nothing produces it
};

// The variant's name, used in internal-failure texts.
constexpr std::string_view debug_name(AlgebraError error) noexcept {
  switch (error) {
    case AlgebraError::ZeroVector:
      return "ZeroVector";
    case AlgebraError::InvalidDimension:
      return "InvalidDimension";
  }
  return "AlgebraError";
}

}  // namespace vorel::algebra
