// vamo._engine: the kernels of the three methods at the grain vamo.invert
// needs.  Where a class call is node generation, one call of Fs and
// combination in one go, the engine hands out the two halves separately, so
// that the caller can gather the abscissae of several configured calls (and
// of anything else it wants to know about F) into one evaluation of Fs:
//
//   per_time(method, order)           abscissae per time
//   nodes(method, order, t, ...)      the abscissae, time-major
//   combine(method, order, t, F, ...) f and its rounding floor per time
//
// A configured call is a method name and an order plus two numbers: param,
// De Hoog's period factor T_FACTOR, and sigma, the abscissa of convergence of
// F.  Talbot takes sigma as its SHIFT.  De Hoog and Stehfest invert
// G(s) = F(s + sigma) instead, whose inverse is e^{-sigma t} f(t): their
// nodes are the class's nodes moved right by sigma, and combine multiplies
// the class's result by e^{sigma t}.
//
// The same kernels as the classes', over the same per-time arithmetic: with
// sigma = 0 (or for Talbot), combine's f is the class's result bit for bit.
//
// The interpreter lock is released while the kernels run, so other Python
// threads (and other engine calls) go on meanwhile; it is taken back only to
// look for pending signals, so that Ctrl-C stops a long call.  The engine
// keeps no state between calls.  Its arguments are the caller's arrays, read
// (times: copied) or written within the call only; while the lock is released
// they are kept alive by the call's own references.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "inversion/inverters.hpp"
#include "module/pybind.hpp"

namespace vamo {
namespace {

enum class Method { talbot, dehoog, stehfest };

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

// The orders each class accepts, refused here with the method and the value
// in the message (the classes' own messages name their parameter instead).
std::int32_t checked_order(Method method, std::int64_t order) {
    const std::string got = "; got " + std::to_string(order);
    switch (method) {
        case Method::talbot:
            if (order < 1 || order > std::numeric_limits<std::int32_t>::max()) {
                throw py::value_error("talbot: order must be between 1 and 2147483647" + got);
            }
            break;
        case Method::dehoog:
            if (order < 1 || order > 32767) {
                throw py::value_error("dehoog: order must be between 1 and 32767" + got);
            }
            break;
        case Method::stehfest:
            if (order < 2 || order > 20 || order % 2 != 0) {
                throw py::value_error("stehfest: order must be even and between 2 and 20" + got);
            }
            break;
    }
    return static_cast<std::int32_t>(order);
}

std::int64_t values_per_time(Method method, std::int32_t order) {
    return method == Method::dehoog ? 2 * static_cast<std::int64_t>(order) + 1 : order;
}

// One configured call.
struct Config {
    Method method;
    std::int32_t order;
    double param;
    double sigma;
    double tol;

    std::int64_t per_time() const { return values_per_time(method, order); }
    // De Hoog and Stehfest move their abscissae by sigma and scale f by e^{sigma t}.
    bool moves() const { return method != Method::talbot && sigma != 0.0; }
};

// v e^x without the intermediate underflow or overflow of e^x alone:
// e^x = 2^k e^r with |r| <= ln(2)/2, the power of two applied last, exactly
// (a large negative sigma: 1e300 e^-750 is 1.9e-26, not 1e300 * 0).
double times_exp(double v, double x) {
    constexpr double kLn2 = 0.6931471805599453;
    const double k = std::fmin(std::fmax(std::nearbyint(x / kLn2), -2200.0), 2200.0);
    return std::ldexp(v * std::exp(x - k * kLn2), static_cast<int>(k));
}

Config configure(const std::string& method, std::int64_t order, double param, double sigma,
                 double tol) {
    Config c{method_of(method), 0, param, sigma, tol};
    c.order = checked_order(c.method, order);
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

bool has_flags(const py::array& a, int flags) {
    return py::detail::check_flags(a.ptr(), flags);
}

// An array argument the kernels read or write through a plain pointer: an
// ndarray of exactly the element type (native byte order), C-contiguous,
// aligned, of `size` elements, and writeable if it is written.  Nothing is
// converted or copied: a wrong array is the caller's mistake.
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
    if (!has_flags(a, py::array::c_style)) {
        throw py::value_error(std::string(name) + " must be C-contiguous");
    }
    if (!has_flags(a, py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
        throw py::value_error(std::string(name) + " must be aligned for its dtype");
    }
    if (written && !a.writeable()) {
        throw py::value_error(std::string(name) + " must be writeable");
    }
    if (static_cast<std::int64_t>(a.size()) != size) {
        throw py::value_error(std::string(name) + " must hold " + std::to_string(size) +
                              " values; got " + std::to_string(a.size()) + " (shape " +
                              shape_of(a) + ")");
    }
    return a;
}

// The times, copied once: the kernels read them again after the caller's
// array could have been written by another thread.
struct Times {
    std::unique_ptr<double[]> t;
    std::int32_t n = 0;
};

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
    for (std::int32_t i = 0; i < times.n; ++i) {
        if (times.t[i] <= 0.0) {
            throw py::value_error("t must be positive; got t[" + std::to_string(i) +
                                  "] = " + py::str(py::float_(times.t[i])).cast<std::string>());
        }
    }
    return times;
}

// The kernels' progress callback while the lock is released: take it back
// just long enough to run Python's signal handlers, and throw what they
// raise (KeyboardInterrupt), which ends the call and frees its buffers.
// Only the main thread runs handlers; elsewhere this finds nothing to do.
void check_signals_unlocked() {
    py::gil_scoped_acquire lock;
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// --- the work, without the lock ------------------------------------------------

void make_nodes(const Config& c, const Times& times, void* out) {
    if (times.n == 0) {
        return;
    }
    Progress progress(check_signals_unlocked);
    const std::int64_t total = times.n * c.per_time();
    switch (c.method) {
        case Method::talbot: {
            talbot::Kernel kernel(c.order, c.sigma);
            kernel.prepare(progress);
            kernel.nodes(times.t.get(), times.n, static_cast<cplx*>(out), progress);
            return;
        }
        case Method::dehoog: {
            const dehoog::Kernel kernel(c.order, c.param, c.tol);
            auto* s = static_cast<cplx*>(out);
            kernel.nodes(times.t.get(), times.n, s, progress);
            if (c.moves()) {
                for (std::int64_t k = 0; k < total; ++k) {
                    s[k] = cplx(s[k].real() + c.sigma, s[k].imag());
                }
            }
            return;
        }
        case Method::stehfest: {
            const stehfest::Kernel kernel(c.order);
            auto* s = static_cast<double*>(out);
            kernel.nodes(times.t.get(), times.n, s, progress);
            if (c.moves()) {
                for (std::int64_t k = 0; k < total; ++k) {
                    s[k] = s[k] + c.sigma;
                }
            }
            return;
        }
    }
}

void make_results(const Config& c, const Times& times, const void* F, double* f, double* floor) {
    if (times.n == 0) {
        return;
    }
    Progress progress(check_signals_unlocked);
    const double* t = times.t.get();
    const std::int32_t n = times.n;
    switch (c.method) {
        case Method::talbot: {
            talbot::Kernel kernel(c.order, c.sigma);
            kernel.prepare(progress);
            kernel.combine(t, n, static_cast<const cplx*>(F), f, progress);
            kernel.floors(t, n, static_cast<const cplx*>(F), floor, progress);
            return;  // the contour's e^{st} carries e^{sigma t} itself
        }
        case Method::dehoog: {
            const dehoog::Kernel kernel(c.order, c.param, c.tol);
            dehoog::Workspace work(c.order);
            kernel.combine(t, n, static_cast<const cplx*>(F), f, work, progress);
            kernel.floors(t, n, static_cast<const cplx*>(F), floor, progress);
            break;
        }
        case Method::stehfest: {
            const stehfest::Kernel kernel(c.order);
            kernel.combine(t, n, static_cast<const double*>(F), f, progress);
            kernel.floors(t, n, static_cast<const double*>(F), floor, progress);
            break;
        }
    }
    if (c.moves()) {
        for (std::int32_t i = 0; i < n; ++i) {
            f[i] = times_exp(f[i], c.sigma * t[i]);
            floor[i] = times_exp(floor[i], c.sigma * t[i]);
        }
    }
}

// --- the functions -------------------------------------------------------------

std::int64_t per_time(const std::string& method, std::int64_t order) {
    const Method m = method_of(method);
    return values_per_time(m, checked_order(m, order));
}

template <class T>
py::array nodes_of(const Config& c, const Times& times, py::object out) {
    const std::int64_t total = times.n * c.per_time();
    py::array result;
    if (out.is_none()) {
        result = py::array_t<T>(static_cast<py::ssize_t>(total));
    } else {
        result = buffer_argument<T>(out, "out", total, true);
    }
    void* data = result.mutable_data();
    {
        py::gil_scoped_release unlocked;
        make_nodes(c, times, data);
    }
    return result;
}

py::array nodes(const std::string& method, std::int64_t order, py::object t, double param,
                double sigma, double tol, py::object out) {
    const Config c = configure(method, order, param, sigma, tol);
    const Times times = read_times(t);
    if (c.method == Method::stehfest) {
        return nodes_of<double>(c, times, std::move(out));
    }
    return nodes_of<cplx>(c, times, std::move(out));
}

// Whether two contiguous arrays share bytes: an output that overlaps an input,
// or the other output, would be read after being written.
bool overlap(const py::array& a, const py::array& b) {
    const auto* a0 = static_cast<const char*>(a.data());
    const auto* b0 = static_cast<const char*>(b.data());
    return a.nbytes() != 0 && b.nbytes() != 0 && a0 < b0 + b.nbytes() && b0 < a0 + a.nbytes();
}

// combine's outputs: fresh arrays, or the pair the caller hands in as out.
std::pair<py::array, py::array> results_of(py::object out, std::int32_t n) {
    if (out.is_none()) {
        const auto size = static_cast<py::ssize_t>(n);
        return {py::array_t<double>(size), py::array_t<double>(size)};
    }
    if (!py::isinstance<py::tuple>(out) || py::len(out) != 2) {
        throw py::type_error("out must be a tuple of two float64 arrays (f, floor); got " +
                             type_name(out));
    }
    auto pair = py::reinterpret_borrow<py::tuple>(out);
    py::array f = buffer_argument<double>(pair[0], "out[0]", n, true);
    py::array floor = buffer_argument<double>(pair[1], "out[1]", n, true);
    if (overlap(f, floor)) {
        throw py::value_error("out[0] and out[1] must not overlap");
    }
    return {f, floor};
}

py::tuple combine(const std::string& method, std::int64_t order, py::object t, py::object F,
                  double param, double sigma, double tol, py::object out) {
    const Config c = configure(method, order, param, sigma, tol);
    const Times times = read_times(t);
    const std::int64_t total = times.n * c.per_time();
    const py::array values = c.method == Method::stehfest
                                 ? buffer_argument<double>(F, "F", total, false)
                                 : buffer_argument<cplx>(F, "F", total, false);
    auto [f, floor] = results_of(std::move(out), times.n);
    if (overlap(f, values) || overlap(floor, values)) {
        throw py::value_error("out must not overlap F");
    }
    const void* data = values.data();
    auto* f_data = static_cast<double*>(f.mutable_data());
    auto* floor_data = static_cast<double*>(floor.mutable_data());
    {
        py::gil_scoped_release unlocked;
        make_results(c, times, data, f_data, floor_data);
    }
    return py::make_tuple(f, floor);
}

}  // namespace
}  // namespace vamo

PYBIND11_MODULE(_engine, m) {
    m.doc() =
        "The inversion kernels for vamo.invert: abscissae, combination and rounding floors of\n"
        "configured calls (method, order, param, sigma) at many times, without the\n"
        "interpreter lock.";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m.def("per_time", &vamo::per_time, py::arg("method"), py::arg("order"),
          "Abscissae per time: order for 'talbot' and 'stehfest', 2 order + 1 for 'dehoog'.");
    m.def("nodes", &vamo::nodes, py::arg("method"), py::arg("order"), py::arg("t"), py::kw_only(),
          py::arg("param") = nan, py::arg("sigma") = 0.0, py::arg("tol") = 1e-16,
          py::arg("out") = py::none(),
          "The abscissae of the configured call at the times t, time-major: complex128\n"
          "(float64 for 'stehfest'), written into out when it is given.");
    m.def("combine", &vamo::combine, py::arg("method"), py::arg("order"), py::arg("t"),
          py::arg("F"), py::kw_only(), py::arg("param") = nan, py::arg("sigma") = 0.0,
          py::arg("tol") = 1e-16, py::arg("out") = py::none(),
          "(f, floor) per time from the values F of the transform at the call's nodes.");
}
