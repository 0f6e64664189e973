// Per-class description of the parameters: one table serves the properties
// and the keyword-options constructor, so the two can never disagree.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "inversion/inverters.hpp"
#include "module/pybind.hpp"

namespace vamo {

template <class X>
struct Field {
    const char* name;
    std::int32_t X::*as_int;  // exactly one of the two member pointers is set
    double X::*as_double;
    const char* doc;
};

template <class X>
struct ClassInfo;

template <>
struct ClassInfo<Stehfest> {
    static constexpr const char* name = "Stehfest";
    static constexpr const char* doc = "Gaver-Stehfest algorithm (real-valued F(s)).";
    static constexpr Field<Stehfest> fields[] = {
        {"N", &Stehfest::N, nullptr, "Number of terms (must be even, 2-20, default 18)"},
    };
};

template <>
struct ClassInfo<Talbot> {
    static constexpr const char* name = "Talbot";
    static constexpr const char* doc = "Fixed Talbot algorithm (complex-valued F(s)).";
    static constexpr Field<Talbot> fields[] = {
        {"N", &Talbot::N, nullptr,
         "Number of quadrature points (default 50, table-accelerated 8-64)"},
        {"SHIFT", nullptr, &Talbot::SHIFT, "Real-axis contour shift (default 0.0)"},
    };
};

template <>
struct ClassInfo<DeHoog> {
    static constexpr const char* name = "DeHoog";
    static constexpr const char* doc = "De Hoog et al. algorithm (complex-valued F(s)).";
    static constexpr Field<DeHoog> fields[] = {
        {"M", &DeHoog::M, nullptr, "Order of approximation (default 40)"},
        {"T_FACTOR", nullptr, &DeHoog::T_FACTOR, "Period factor T = T_FACTOR * t (default 4.0)"},
        {"TOL", nullptr, &DeHoog::TOL, "Contour damping tolerance (default 1e-16)"},
    };
};

// An option value for an integer field: truncated toward zero; NaN, the
// infinities and anything whose truncation leaves the 32-bit range become
// INT32_MIN, which every routine then refuses as an order.
inline std::int32_t truncate_option(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) {  // false for NaN
        return static_cast<std::int32_t>(v);
    }
    return std::numeric_limits<std::int32_t>::min();
}

// The keyword-options constructor: start from the defaults and apply the
// keywords in the order the caller wrote them.  Each value goes through the
// float conversion before its key is looked at, so the first failing item,
// whichever way it fails, decides the error.  Nothing is range-checked here.
template <class X>
X from_options(py::kwargs options) {
    X record;
    for (auto item : options) {
        const auto key = py::cast<std::string>(item.first);
        const auto value = py::cast<double>(item.second);
        bool known = false;
        for (const auto& field : ClassInfo<X>::fields) {
            if (key == field.name) {
                if (field.as_int != nullptr) {
                    record.*field.as_int = truncate_option(value);
                } else {
                    record.*field.as_double = value;
                }
                known = true;
                break;
            }
        }
        if (!known) {
            // Raised as a Python str rather than thrown as py::type_error: the
            // translation of a C++ exception goes through what(), a C string,
            // and would cut the text at a NUL inside the key.
            py::set_error(PyExc_TypeError,
                          py::str("Unknown option '{}' for {}").format(item.first, ClassInfo<X>::name));
            throw py::error_already_set();
        }
    }
    return record;
}

}  // namespace vamo
