#include "module/engine_methods.hpp"

#include <cmath>

#include "inversion/inverters.hpp"
#include "module/gil.hpp"

namespace vamo::engine {
namespace {

// v e^x without the intermediate underflow or overflow of e^x alone:
// e^x = 2^k e^r with |r| <= ln(2)/2, the power of two applied last, exactly
// (a large negative sigma: 1e300 e^-750 is 1.9e-26, not 1e300 * 0).
double times_exp(double v, double x) {
    constexpr double kLn2 = 0.6931471805599453;
    const double k = std::fmin(std::fmax(std::nearbyint(x / kLn2), -2200.0), 2200.0);
    return std::ldexp(v * std::exp(x - k * kLn2), static_cast<int>(k));
}

// De Hoog and Stehfest invert G(s) = F(s + sigma): their f and floor at
// the n times t are scaled back by e^{sigma t}.
void moved_back(const Config& c, const double* t, std::int32_t n, double* f, double* floor) {
    if (c.moves()) {
        for (std::int32_t i = 0; i < n; ++i) {
            f[i] = times_exp(f[i], c.sigma * t[i]);
            floor[i] = times_exp(floor[i], c.sigma * t[i]);
        }
    }
}

// The kernels' progress callback while the lock is released: take it back
// just long enough to run Python's signal handlers, and throw what they
// raise (KeyboardInterrupt), which ends the call and frees its buffers.
// Only the main thread runs handlers; elsewhere this finds nothing to do.
// The lock is taken and given back by hand (gil.hpp): a thread ended here
// by a finalizing interpreter parks.
void check_signals_unlocked() {
    PyThreadState* ts = PyGILState_GetThisThreadState();
    relock(ts);
    if (survive_exit([] { return PyErr_CheckSignals(); }) != 0) {
        py::error_already_set raised;  // fetched while the lock is held
        PyEval_SaveThread();
        throw raised;
    }
    PyEval_SaveThread();
}

}  // namespace

void make_nodes(const Config& c, const double* t, std::int32_t n, void* out) {
    if (n == 0) {
        return;
    }
    Progress progress(check_signals_unlocked);
    const std::int64_t total = n * c.per_time();
    switch (c.method) {
        case Method::talbot: {
            talbot::Kernel kernel(c.order, c.sigma);
            kernel.prepare(progress);
            kernel.nodes(t, n, static_cast<cplx*>(out), progress);
            return;
        }
        case Method::dehoog: {
            const dehoog::Kernel kernel(c.order, c.param, c.tol, c.shared);
            auto* s = static_cast<cplx*>(out);
            kernel.nodes(t, n, s, progress);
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
            kernel.nodes(t, n, s, progress);
            if (c.moves()) {
                for (std::int64_t k = 0; k < total; ++k) {
                    s[k] = s[k] + c.sigma;
                }
            }
            return;
        }
    }
}

void make_results(const Config& c, const double* t, std::int32_t n, const void* F, double* f,
                  double* floor, bool one_set) {
    if (n == 0) {
        return;
    }
    Progress progress(check_signals_unlocked);
    switch (c.method) {
        case Method::talbot: {
            talbot::Kernel kernel(c.order, c.sigma);
            kernel.prepare(progress);
            kernel.combine_with_floors(t, n, static_cast<const cplx*>(F), f, floor, !c.compare,
                                       progress);
            return;  // the contour's e^{st} carries e^{sigma t} itself
        }
        case Method::dehoog: {
            const dehoog::Kernel kernel(c.order, c.param, c.tol, c.shared);
            dehoog::Workspace work(c.order);
            kernel.combine(t, n, static_cast<const cplx*>(F), f, work, progress, one_set);
            kernel.floors(t, n, static_cast<const cplx*>(F), floor, progress, one_set);
            break;
        }
        case Method::stehfest: {
            const stehfest::Kernel kernel(c.order);
            kernel.combine(t, n, static_cast<const double*>(F), f, progress);
            kernel.floors(t, n, static_cast<const double*>(F), floor, progress);
            break;
        }
    }
    moved_back(c, t, n, f, floor);
}

void make_results_with_lower(const Config& c, const Config& lower, const double* t, std::int32_t n,
                             const void* F, double* f_lower, double* floor_lower, double* f, double* floor) {
    if (n == 0) {
        return;
    }
    Progress progress(check_signals_unlocked);
    const dehoog::Kernel kernel(c.order, c.param, c.tol, c.shared);
    const dehoog::Kernel low(lower.order, lower.param, lower.tol, lower.shared);
    dehoog::Workspace work(c.order);
    const auto* values = static_cast<const cplx*>(F);
    kernel.combine_with_lower(t, n, values, lower.order, f_lower, f, work, progress);
    kernel.floors(t, n, values, floor, progress, true);
    low.floors(t, n, values, floor_lower, progress, true);
    moved_back(c, t, n, f, floor);
    moved_back(lower, t, n, f_lower, floor_lower);
}

namespace {

template <class T>
void floors_of(const Config& c, const double* t, std::int32_t n, const T* F, double* floor) {
    if (n == 0) {
        return;
    }
    Progress progress(check_signals_unlocked);
    if constexpr (std::is_same<T, cplx>::value) {
        if (c.method == Method::talbot) {
            talbot::Kernel kernel(c.order, c.sigma);
            kernel.prepare(progress);
            kernel.floors(t, n, F, floor, progress);
            return;
        }
        const dehoog::Kernel kernel(c.order, c.param, c.tol, c.shared);
        kernel.floors(t, n, F, floor, progress);
    } else {
        const stehfest::Kernel kernel(c.order);
        kernel.floors(t, n, F, floor, progress);
    }
    if (c.moves()) {
        for (std::int32_t i = 0; i < n; ++i) {
            floor[i] = times_exp(floor[i], c.sigma * t[i]);
        }
    }
}

}  // namespace

void make_floors(const Config& c, const double* t, std::int32_t n, const cplx* F, double* floor) {
    floors_of(c, t, n, F, floor);
}

void make_floors(const Config& c, const double* t, std::int32_t n, const double* F, double* floor) {
    floors_of(c, t, n, F, floor);
}

}  // namespace vamo::engine
