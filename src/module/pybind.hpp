// The one place that includes pybind11, so that every translation unit of the
// module sees the same configuration.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;
