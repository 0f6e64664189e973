// The one place that includes pybind11, so that every translation unit of the
// module sees the same configuration, including the conversion of time
// arguments below.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace vamo {

// `obj` converted to a float64 array with the force-cast flag the way
// pybind11's ensure() converts it, except for what a failure means.
// ensure() clears every error and returns a null array, which turned a
// KeyboardInterrupt raised inside __array__, a SystemExit or NumPy's own
// MemoryError into "this is not an array".  Here only an ordinary failure
// (an Exception other than MemoryError: wrong type, unconvertible value)
// comes back as a null array; everything else propagates unchanged.
py::array_t<double, py::array::forcecast> convert_times(py::handle obj);

}  // namespace vamo

namespace pybind11::detail {

// The time argument of the array overloads, a float64 array_t with the
// force-cast flag: loaded like pybind11's own caster for it (a non-array is
// tried only in the converting pass of overload resolution), but through
// convert_times(), so that an interrupt raised while NumPy converts `t`
// reaches the caller instead of "incompatible function arguments".  Results
// of the same type are returned as they are.
template <>
struct pyobject_caster<array_t<double, array::forcecast>> {
    using type = array_t<double, array::forcecast>;

    bool load(handle src, bool convert) {
        if (!convert && !type::check_(src)) {
            return false;
        }
        value = vamo::convert_times(src);
        return static_cast<bool>(value);
    }

    static handle cast(const handle& src, return_value_policy /* policy */, handle /* parent */) {
        return src.inc_ref();
    }
    PYBIND11_TYPE_CASTER(type, handle_type_name<type>::name);
};

}  // namespace pybind11::detail
