// The mathematical constants the libraries, the renderer and the plot
// commands share, as the doubles nearest to them.
#pragma once

#include <numbers>

namespace qel {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kHalfPi = std::numbers::pi / 2;
inline constexpr double kTwoPi = 2 * std::numbers::pi;

}  // namespace qel
