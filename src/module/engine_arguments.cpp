/*
 * Turns Python arguments into plain values that the kernels can index without further checks.
 * configure resolves the method name first and then bounds the order for that method; the Config
 * it returns gives the count per time from which callers work out the size they pass to
 * buffer_argument. Value and output arrays are borrowed in place, while read_times hands back a
 * copy of its own. Refusals are a Python TypeError for a wrong type or dtype and a ValueError for
 * the rest. Python objects are touched throughout, so the interpreter lock must be held.
 */
#include "module/engine_arguments.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "inversion/inverters.hpp"

namespace vamo::engine {

namespace {
// Known to call_method and call_name alone; method_of refuses it, and its message does not list
// it.
constexpr const char* kShared = "dehoog-window";
}  // namespace

Method method_of(const std::string& name) {
    if (name == "talbot") {
        return Method::talbot;
    }
    if (name == "dehoog") {
        return Method::dehoog;
    }
    if (name == "stehfest") {
        return Method::stehfest;
    }
    throw py::value_error("unknown method '" + name +
                          "': expected 'talbot', 'dehoog' or 'stehfest'");
}

const char* method_name(Method method) {
    switch (method) {
        case Method::talbot:
            return "talbot";
        case Method::dehoog:
            return "dehoog";
        case Method::stehfest:
            break;
    }
    return "stehfest";
}

// The order arrives in 64 bits so that an oversized value is refused here instead of wrapping in
// the narrowing cast at the end.
std::int32_t checked_order(Method method, std::int64_t order) {
    const std::string got = "; got " + std::to_string(order);
    switch (method) {
        case Method::talbot:
            if (order < 1 || order > std::numeric_limits<std::int32_t>::max()) {
                throw py::value_error("talbot: order must be between 1 and 2147483647" + got);
            }
            break;
        case Method::dehoog:
            if (order < 1 || order > dehoog::kMaxOrder) {
                throw py::value_error("dehoog: order must be between 1 and " +
                                      std::to_string(dehoog::kMaxOrder) + got);
            }
            break;
        case Method::stehfest:
            if (order < stehfest::kMinOrder || order > stehfest::kMaxOrder || order % 2 != 0) {
                throw py::value_error("stehfest: order must be even and between " +
                                      std::to_string(stehfest::kMinOrder) + " and " +
                                      std::to_string(stehfest::kMaxOrder) + got);
            }
            break;
    }
    return static_cast<std::int32_t>(order);
}

// Order 20 gives 41 values for De Hoog and 20 for the other two. The order is widened before it is
// doubled, so the count is formed in 64 bits.
std::int64_t values_per_time(Method method, std::int32_t order) {
    return method == Method::dehoog ? 2 * static_cast<std::int64_t>(order) + 1 : order;
}

const char* call_name(Method method, bool shared) { return shared ? kShared : method_name(method); }

Method call_method(const std::string& name, bool* shared) {
    *shared = name == kShared;
    return *shared ? Method::dehoog : method_of(name);
}

Config configure(const std::string& method, std::int64_t order, double param, double sigma,
                 double tol) {
    bool shared = false;
    // The order starts as 0 because its bounds depend on the method, which call_method settles
    // here while also filling in shared.
    Config c{call_method(method, &shared), 0, param, sigma, tol};
    c.shared = shared;
    c.order = checked_order(c.method, order);
    // NaN is the bindings' default for param and so means "not given"; Talbot and Stehfest never
    // read it and let it pass.
    if (c.method == Method::dehoog && std::isnan(param)) {
        throw py::value_error("dehoog: param, the period factor T_FACTOR, must be given");
    }
    return c;
}

std::string type_name(py::handle obj) {
    return py::str(py::type::handle_of(obj)).cast<std::string>();
}

std::string shape_of(const py::array& a) {
    return py::str(a.attr("shape")).cast<std::string>();
}

namespace {

bool has_flags(const py::array& a, int flags) {
    return py::detail::check_flags(a.ptr(), flags);
}

}  // namespace

// The result is a new reference to the caller's own object, so it must outlive every pointer taken
// from it.
template <class T>
py::array buffer_argument(py::handle obj, const char* name, std::int64_t size, bool written) {
    const char* dtype = std::is_same<T, double>::value ? "float64" : "complex128";
    if (!py::isinstance<py::array>(obj)) {
        throw py::type_error(std::string(name) + " must be a numpy.ndarray of " + dtype +
                             "; got " + type_name(obj));
    }
    auto a = py::reinterpret_borrow<py::array>(obj);
    if (!py::detail::npy_api::get().PyArray_EquivTypes_(a.dtype().ptr(),
                                                         py::dtype::of<T>().ptr())) {
        throw py::type_error(std::string(name) + " must have dtype " + dtype + "; got " +
                             py::str(a.dtype()).cast<std::string>());
    }
    // A slice such as a[::2] stops here: a plain pointer walk would read the elements it skips.
    if (!has_flags(a, py::array::c_style)) {
        throw py::value_error(std::string(name) + " must be C-contiguous");
    }
    if (!has_flags(a, py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
        throw py::value_error(std::string(name) + " must be aligned for its dtype");
    }
    if (written && !a.writeable()) {
        throw py::value_error(std::string(name) + " must be writeable");
    }
    // Only the element count matters, not the shape: for De Hoog of order 20 at 3 times, both
    // (123,) and (3, 41) pass.
    if (static_cast<std::int64_t>(a.size()) != size) {
        throw py::value_error(std::string(name) + " must hold " + std::to_string(size) +
                              " values; got " + std::to_string(a.size()) + " (shape " +
                              shape_of(a) + ")");
    }
    return a;
}

// The template's body is visible in this file only, so other files link against these two
// instantiations; a further element type needs its own line here.
template py::array buffer_argument<double>(py::handle, const char*, std::int64_t, bool);
template py::array buffer_argument<cplx>(py::handle, const char*, std::int64_t, bool);

Times read_times(py::handle obj) {
    if (!py::isinstance<py::array>(obj)) {
        throw py::type_error("t must be a numpy.ndarray of float64; got " + type_name(obj));
    }
    auto a = py::reinterpret_borrow<py::array>(obj);
    if (!py::detail::npy_api::get().PyArray_EquivTypes_(a.dtype().ptr(),
                                                         py::dtype::of<double>().ptr())) {
        throw py::type_error("t must have dtype float64; got " +
                             py::str(a.dtype()).cast<std::string>());
    }
    if (a.ndim() != 1) {
        throw py::value_error("t must be one-dimensional; got shape " + shape_of(a));
    }
    if (!has_flags(a, py::array::c_style)) {
        throw py::value_error("t must be contiguous");
    }
    // Must come before the cast below, since Times counts in 32 bits.
    if (a.size() > std::numeric_limits<std::int32_t>::max()) {
        throw py::value_error("too many times: " + std::to_string(a.size()) +
                              " exceeds the limit of 2147483647");
    }
    Times times;
    times.n = static_cast<std::int32_t>(a.size());
    times.t = work_buffer<double>(times.n);
    if (times.n != 0) {
        // memcpy: the data may be contiguous but not aligned for double.
        std::memcpy(times.t.get(), a.data(), sizeof(double) * static_cast<std::size_t>(times.n));
    }
    // The copy is checked, not the caller's array, so the values tested are the ones the kernels
    // use.
    for (std::int32_t i = 0; i < times.n; ++i) {
        // NaN compares false and passes, as does positive infinity; zero, negative zero and
        // negative infinity are refused.
        if (times.t[i] <= 0.0) {
            throw py::value_error("t must be positive; got t[" + std::to_string(i) +
                                  "] = " + py::str(py::float_(times.t[i])).cast<std::string>());
        }
    }
    return times;
}

}  // namespace vamo::engine
