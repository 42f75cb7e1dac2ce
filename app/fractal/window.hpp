// The fractal program's fixed window of the complex plane and its sampling.
#pragma once

namespace fractal {

inline constexpr int grid_points = 1000;  // points per axis
inline constexpr int max_iterations = 100;
inline constexpr double escape_radius = 10.0;
inline constexpr double x_min = -2.68;  // real axis
inline constexpr double x_max = 1.32;
inline constexpr double y_min = -1.5;  // imaginary axis
inline constexpr double y_max = 1.5;

}  // namespace fractal
