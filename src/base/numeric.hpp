// Sums of sizes that must never wrap: a server can announce any size.
#pragma once

#include <cstdint>
#include <optional>

namespace zev {

// a + b, or UINT64_MAX when the sum does not fit.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// a + b, or nothing when the sum does not fit.
constexpr std::optional<uint64_t> checked_add(uint64_t a, uint64_t b) {
  if (a > UINT64_MAX - b) return std::nullopt;
  return a + b;
}

}  // namespace zev
