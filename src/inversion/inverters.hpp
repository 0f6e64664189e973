// The three inverters: their parameter records and the two routines of each
// (one time, an array of times).  The records are plain values; the routines
// read them once, at the start of a call, and never write them.
#pragma once

#include <cstdint>

#include "module/pybind.hpp"

namespace vamo {

// Gaver-Stehfest: real-valued F(s) on the positive real axis.
struct Stehfest {
    std::int32_t N = 18;
};

// Fixed Talbot: complex-valued F(s), midpoint rule on a cotangent contour.
struct Talbot {
    std::int32_t N = 50;
    double SHIFT = 0.0;
};

// De Hoog et al.: complex-valued F(s), Fourier series on a damped line
// accelerated by a quotient-difference continued fraction.
struct DeHoog {
    std::int32_t M = 40;
    double T_FACTOR = 4.0;
    double TOL = 1e-16;
};

// The time argument of the array overload as pybind11 converts it.
using TimeArg = py::array_t<double, py::array::forcecast>;
using Result = py::array_t<double, py::array::forcecast>;

double invert(const Stehfest& inv, py::function Fs, double t);
Result invert_array(const Stehfest& inv, py::function Fs, TimeArg t);

double invert(const Talbot& inv, py::function Fs, double t);
Result invert_array(const Talbot& inv, py::function Fs, TimeArg t);

double invert(const DeHoog& inv, py::function Fs, double t);
Result invert_array(const DeHoog& inv, py::function Fs, TimeArg t);

}  // namespace vamo
