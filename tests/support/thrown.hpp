// The library's Error as a value, for tests that make many calls each of
// which should be refused.
#pragma once

#include <functional>
#include <optional>

#include "tovrik/error.hpp"

namespace tovrik::testing {

// The Error that `call` throws, or nothing when it returns.
inline std::optional<Error> thrown_by(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& thrown) {
    return thrown;
  }
  return std::nullopt;
}

}  // namespace tovrik::testing
