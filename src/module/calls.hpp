// The two call routines of each inverter class: one time, or an array of
// times.  Each checks its arguments, lays out the abscissae with the method's
// kernel, evaluates Fs on them in one call through the bridge and combines
// the values with the same kernel.
#pragma once

#include "inversion/inverters.hpp"
#include "module/pybind.hpp"

namespace vamo {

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
