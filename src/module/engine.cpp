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
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "inversion/estimate.hpp"
#include "inversion/inverters.hpp"
#include "inversion/probe.hpp"
#include "inversion/subtract.hpp"
#include "module/gil.hpp"
#include "module/guards.hpp"
#include "module/pybind.hpp"

namespace vamo {
namespace {

using estimate::Method;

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
    // Whether its value is only compared with another order's and never
    // returned: Talbot then forms e^{st} once per node for all times.
    bool compare = false;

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
    const char* dtype = std::is_same<T, double>::value          ? "float64"
                        : std::is_same<T, std::int8_t>::value ? "int8"
                        : std::is_same<T, bool>::value        ? "bool"
                                                              : "complex128";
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

// --- the work, without the lock ------------------------------------------------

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
            const dehoog::Kernel kernel(c.order, c.param, c.tol);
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
                  double* floor) {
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

// The rounding floors alone of a call's values from F.
template <class T>
void make_floors(const Config& c, const double* t, std::int32_t n, const T* F, double* floor) {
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
        const dehoog::Kernel kernel(c.order, c.param, c.tol);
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
        Unlocked unlocked;
        make_nodes(c, times.t.get(), times.n, data);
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
        Unlocked unlocked;
        make_results(c, times.t.get(), times.n, data, f_data, floor_data);
    }
    return py::make_tuple(f, floor);
}

// --- the rounds of invert ------------------------------------------------------
//
// run_block runs invert's schedule on one block of times: per round, the
// abscissae of every call of the round at the pending times, in one call of
// the caller's evaluate per chunk (the probe's points ride in the first one),
// the combinations, what each call cannot see by the probe's verdicts, and
// the estimate and choice of each time's best value (estimate.hpp).  Python
// is entered only to evaluate F and to read the probe's samples.
//
// F may return several outputs per abscissa (the head at many wells, one
// transform at many parameter values).  Each output runs its own rounds, as
// if inverted alone: its own estimate, pending times and probe verdicts.  A
// round's abscissae are those of the times that some output still needs, and
// each output's values are combined at its own pending times only.  Every
// kernel's arithmetic for a time depends on that time alone, so an output
// gets the bits it would get alone, whatever the others need.

struct Scheduled {
    estimate::Call call;
    Config config;
};

using Schedule = std::vector<std::vector<Scheduled>>;

// The schedule: a sequence of rounds, each a sequence of (method, order,
// t_factor, check).  A call's index is its position in the flattened
// schedule, which is what a time records as the call of its value.
Schedule read_schedule(py::handle obj, double sigma) {
    Schedule schedule;
    std::int32_t index = 0;
    for (py::handle round : obj) {
        std::vector<Scheduled> calls;
        for (py::handle entry : round) {
            const auto item = py::reinterpret_borrow<py::tuple>(entry);
            if (item.size() != 4) {
                throw py::value_error("a scheduled call is (method, order, t_factor, check)");
            }
            const Config config = configure(item[0].cast<std::string>(), item[1].cast<std::int64_t>(),
                                            item[2].cast<double>(), sigma, dehoog::kDefaultTol);
            calls.push_back({{config.method, config.order, config.param, item[3].cast<bool>(), index},
                             config});
            if (index++ > std::numeric_limits<std::int8_t>::max()) {
                throw py::value_error("too many calls in a schedule");
            }
        }
        // A call whose family has a later call in the round is only the
        // comparison of that one: its value is never a time's best.
        for (std::size_t j = 0; j < calls.size(); ++j) {
            for (std::size_t later = j + 1; later < calls.size(); ++later) {
                if (calls[later].call.same_family(calls[j].call)) {
                    calls[j].config.compare = true;
                }
            }
        }
        if (calls.empty() ||
            (calls[0].config.method == Method::stehfest) !=
                std::all_of(calls.begin(), calls.end(),
                            [](const Scheduled& c) { return c.config.method == Method::stehfest; })) {
            throw py::value_error("a round holds calls of Stehfest only, or none of Stehfest");
        }
        schedule.push_back(std::move(calls));
    }
    if (schedule.empty()) {
        throw py::value_error("a schedule needs at least one round");
    }
    return schedule;
}

// The rounds a schedule was read from, as read_schedule takes them.
py::tuple rounds_of(const Schedule& schedule) {
    py::list rounds;
    for (const std::vector<Scheduled>& calls : schedule) {
        py::list round;
        for (const Scheduled& c : calls) {
            round.append(py::make_tuple(method_name(c.call.method), c.call.order, c.call.t_factor,
                                        c.call.check));
        }
        rounds.append(py::tuple(round));
    }
    return py::tuple(rounds);
}

// The probe's decade of each time, g for (t_hi / 10, t_hi] with
// t_hi = 10^(g + 1), closed at the top: a time at a round number (1, 10,
// 1000) is the highest of its decade, where the probe's line and heights are
// fitted to it most closely (0 for times that are not finite); and the
// decades that occur, in increasing order.
std::vector<std::int64_t> decades_of(const double* t, std::int32_t n, std::vector<std::int64_t>* group) {
    group->resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const double g = std::ceil(std::log10(t[i])) - 1.0;
        (*group)[static_cast<std::size_t>(i)] = std::isfinite(g) ? static_cast<std::int64_t>(g) : 0;
    }
    std::vector<std::int64_t> distinct(*group);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return distinct;
}

py::list as_list(const std::vector<std::int64_t>& values) {
    py::list out;
    for (const std::int64_t v : values) {
        out.append(v);
    }
    return out;
}

py::list decades(py::object t_obj) {
    const Times times = read_times(t_obj);
    std::vector<std::int64_t> group;
    return as_list(decades_of(times.t.get(), times.n, &group));
}

// The probes of one output of F, one per decade of t, each read once, from
// the first batch of the block of times that needs it; kept from block to
// block.  What each call of a round cannot see at each time is weighed from
// their verdicts (estimate::unseen).  A lock keeps them whole should two
// threads share one.
class Probes {
public:
    // Takes the decades of `fresh` as asked for: their verdicts come from
    // read() or fail(), except where no line could be formed, which gets its
    // verdict (no evidence) right here.
    void expect(const std::vector<probe::Layout>& fresh) {
        for (const probe::Layout& L : fresh) {
            note(L.group, L.formed ? nullptr : probe::read(L, nullptr, 0));
        }
    }

    // Reads this output's values at the points of `fresh` (call without the
    // interpreter lock: the fits take a while).
    void read(const std::vector<probe::Layout>& fresh, const cplx* F) {
        std::size_t pos = 0;
        for (const probe::Layout& L : fresh) {
            if (!L.formed) {
                continue;
            }
            note(L.group, probe::read(L, F + pos, L.points.size()));
            pos += L.points.size();
        }
    }

    void fail(const std::vector<probe::Layout>& fresh, const std::string& cause) {
        for (const probe::Layout& L : fresh) {
            if (L.formed) {
                note(L.group, probe::no_evidence(L, cause));
            }
        }
    }

    // The verdict of decade g; without evidence where it was never read.
    std::shared_ptr<const estimate::Verdict> verdict(std::int64_t g) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = verdicts_.find(g);
        if (it != verdicts_.end() && it->second) {
            return it->second;
        }
        auto none = std::make_shared<estimate::Verdict>();
        none->evidence = false;
        return none;
    }

    std::set<std::string> causes() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return causes_;
    }

private:
    void note(std::int64_t g, std::shared_ptr<const estimate::Verdict> v) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (v && !v->cause.empty()) {
            causes_.insert(v->cause);
        }
        verdicts_[g] = std::move(v);
    }

    std::mutex mutex_;
    // per decade, its verdict (null: its points are out, not read yet)
    std::map<std::int64_t, std::shared_ptr<const estimate::Verdict>> verdicts_;
    std::set<std::string> causes_;  // why some probes found no evidence
};

// The probes of one call of invert.  F may return several outputs per
// abscissa; each gets probes of its own, which read its own values at the
// shared points: an output's verdicts are those it would get inverted alone.
// How many outputs there are is learnt from the first values of Fs, so the
// points of a decade are laid out (once, for every output) before the
// per-output probes exist.  Python holds this as a capsule (nothing to
// construct, copy or pickle).
class ProbeSet {
public:
    explicit ProbeSet(double sigma) : sigma_(sigma) {}

    // Of these decades, those not asked for yet, their layouts and (where
    // they can be formed) their points, one decade after another.
    std::vector<probe::Layout> fresh(const std::vector<std::int64_t>& groups, std::vector<cplx>* points) {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<probe::Layout> out;
        for (const std::int64_t g : groups) {
            if (asked_.count(g) != 0) {
                continue;
            }
            const probe::Layout& L = asked_.emplace(g, probe::layout(g, sigma_)).first->second;
            out.push_back(L);
            points->insert(points->end(), L.points.begin(), L.points.end());
        }
        return out;
    }

    // How many outputs F has; -1 before its first values.
    std::int64_t outputs() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return outputs_;
    }

    // Values of Fs with k outputs came back: the first time, the probes of
    // each output are made and take every decade asked for so far; later, k
    // must not change.
    void learn(std::int64_t k) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (outputs_ >= 0) {
            if (k != outputs_) {
                throw py::value_error("the values of Fs hold " + std::to_string(k) +
                                      " outputs per abscissa; its first values held " +
                                      std::to_string(outputs_));
            }
            return;
        }
        outputs_ = k;
        std::vector<probe::Layout> all;
        for (const auto& asked : asked_) {
            all.push_back(asked.second);
        }
        for (std::int64_t j = 0; j < k; ++j) {
            probes_.push_back(std::make_unique<Probes>());
            probes_.back()->expect(all);
            if (!failed_.empty()) {
                probes_.back()->fail(all, failed_);
            }
        }
    }

    Probes& of(std::int64_t k) { return *probes_[static_cast<std::size_t>(k)]; }

    // Where F cannot be probed at all (Stehfest's probe, where Fs raised),
    // before its outputs are known: the probes made later start from it.
    void fail_before_outputs(const std::string& cause) { failed_ = cause; }

    std::set<std::string> causes() {
        std::set<std::string> all;
        for (const auto& p : probes_) {
            const std::set<std::string> some = p->causes();
            all.insert(some.begin(), some.end());
        }
        return all;
    }

    std::set<std::string> causes(std::int64_t k) { return of(k).causes(); }

private:
    double sigma_;
    std::mutex mutex_;
    std::map<std::int64_t, probe::Layout> asked_;  // the decades asked for, laid out once
    std::int64_t outputs_ = -1;
    std::vector<std::unique_ptr<Probes>> probes_;
    std::string failed_;
};

constexpr const char* kProbesName = "vamo._engine.probes";

py::capsule make_probes(double sigma) {
    return py::capsule(new ProbeSet(sigma), kProbesName,
                       [](void* p) { delete static_cast<ProbeSet*>(p); });
}

ProbeSet& probes_of(const py::handle& obj) {
    if (PyCapsule_IsValid(obj.ptr(), kProbesName) == 0) {
        throw py::type_error("probes must be what vamo._engine.probes(sigma) returns; got " +
                             type_name(obj));
    }
    return *static_cast<ProbeSet*>(PyCapsule_GetPointer(obj.ptr(), kProbesName));
}

py::list as_text_list(const std::set<std::string>& texts) {
    py::list out;
    for (const std::string& c : texts) {
        out.append(c);
    }
    return out;
}

// Why some probes found no evidence: of every output, or of output k.
py::list probe_causes(const py::object& probes, std::int64_t output) {
    ProbeSet& set = probes_of(probes);
    if (output < 0) {
        return as_text_list(set.causes());
    }
    if (output >= set.outputs()) {
        throw py::index_error("output " + std::to_string(output) + " out of range for " +
                              std::to_string(std::max<std::int64_t>(0, set.outputs())) + " outputs");
    }
    return as_text_list(set.causes(output));
}

// The values of Fs at a batch of `size` abscissae: one output (1-D, `size`
// values) or k outputs (2-D (k, size), each output's values contiguous).
template <class T>
struct Values {
    py::array array;  // keeps them alive
    const T* data = nullptr;
    std::int64_t size = 0;
    std::int64_t outputs = 1;

    const T* of(std::int64_t k) const { return data + k * size; }
};

template <class T>
Values<T> evaluated(const py::object& evaluate, py::array batch, std::int64_t size) {
    py::object returned = call_python(evaluate, std::move(batch));
    Values<T> v;
    v.size = size;
    if (py::isinstance<py::array>(returned) &&
        py::reinterpret_borrow<py::array>(returned).ndim() == 2) {
        const auto a = py::reinterpret_borrow<py::array>(returned);
        if (a.shape(1) != size) {
            throw py::value_error("the values of Fs must have shape (outputs, " + std::to_string(size) +
                                  "); got " + shape_of(a));
        }
        v.outputs = a.shape(0);
        v.array = buffer_argument<T>(returned, "the values of Fs", v.outputs * size, false);
    } else {
        v.array = buffer_argument<T>(returned, "the values of Fs", size, false);
    }
    v.data = static_cast<const T*>(v.array.data());
    return v;
}

// One round's results: per output, per call, values and floors at the
// output's pending times.
struct RoundResults {
    std::vector<std::vector<std::vector<double>>> values, floors;
    std::vector<cplx> extra;  // F at the probe's points, output after output
    bool has_extra = false;
};

// Before the first values of Fs, how many outputs it has is not known: the
// first call holds at most this fraction of the chunk's abscissae (beside
// the probe's points), so that up to as many outputs stay within the chunk.
constexpr std::int64_t kFirstShare = 16;

// The pole pairs taken out of F before a call combines its values
// (subtract.hpp): per output and time, those that subtract::choose picks
// from the output's verdict of the time's decade, for every call of the
// schedule alike.  A time's choice depends on its own verdict and time only.
class Taking {
public:
    Taking(ProbeSet& set, std::vector<estimate::Call> every, double sigma, double digits)
        : set_(set), every_(std::move(every)), sigma_(sigma), digits_(digits) {}

    // The choice at the n times t of output o; returns the positions of the
    // times with pairs to take out.
    const std::vector<std::size_t>& choose(std::size_t o, const double* t, std::int32_t n) {
        verdicts_.resize(static_cast<std::size_t>(n));
        chosen_.resize(static_cast<std::size_t>(n));
        some_.clear();
        for (std::int32_t i = 0; i < n; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const double g = std::ceil(std::log10(t[i])) - 1.0;  // as decades_of
            verdicts_[k] = set_.of(static_cast<std::int64_t>(o)).verdict(std::isfinite(g) ? static_cast<std::int64_t>(g) : 0);
            subtract::choose(*verdicts_[k], every_, sigma_, digits_, t[i], &chosen_[k]);
            if (!chosen_[k].empty()) {
                some_.push_back(k);
            }
        }
        return some_;
    }

    // One call's values F at its nodes s for those times, less the pairs,
    // into `rest` (F copied, then changed at the times chosen).
    template <class T>
    void subtract(std::int64_t per_time, const T* s, const T* F, std::int32_t n, std::vector<T>* rest) {
        const auto pt = static_cast<std::size_t>(per_time);
        rest->assign(F, F + pt * static_cast<std::size_t>(n));
        pairs_.resize(pt);
        for (const std::size_t k : some_) {
            subtract::at(*verdicts_[k], chosen_[k], s + k * pt, pt, pairs_as<T>());
            for (std::size_t i = 0; i < pt; ++i) {
                (*rest)[k * pt + i] -= pairs_as<T>()[i];
            }
        }
    }

    // Their exact inverse at time t of position k.
    double inverse(std::size_t k, double t) const {
        return subtract::inverse(*verdicts_[k], chosen_[k], t);
    }

private:
    template <class T>
    T* pairs_as() {
        if constexpr (std::is_same<T, cplx>::value) {
            return pairs_.data();
        } else {
            real_.resize(pairs_.size());
            return real_.data();
        }
    }

    ProbeSet& set_;
    std::vector<estimate::Call> every_;
    double sigma_, digits_;
    std::vector<std::shared_ptr<const estimate::Verdict>> verdicts_;
    std::vector<std::vector<std::size_t>> chosen_;
    std::vector<std::size_t> some_;
    std::vector<cplx> pairs_;
    std::vector<double> real_;
};

// Values and floors of each call at the times t (the union of the outputs'
// pending times), with one evaluation per chunk of times; the points
// `extra` ride along in the first evaluation (or in one of their own where
// they and one time do not fit in a chunk), and the probes of the decades
// `fresh` read them at once: the pairs that `taking` takes out of F before
// each call are chosen from their verdicts.  `members` lists, per output,
// the positions in t of its own pending times (null: all of t, for every
// output): each output's values are combined at its own times only, exactly
// as if it were inverted alone.
template <class T>
RoundResults run_round(const py::object& evaluate, const std::vector<double>& t,
                       const std::vector<std::vector<std::int32_t>>* members,
                       const std::vector<Scheduled>& calls, std::int64_t chunk, const cplx* extra,
                       std::int64_t extra_size, const py::object& tick, ProbeSet& set,
                       const std::vector<probe::Layout>& fresh, Taking& taking) {
    const auto m = static_cast<std::int64_t>(t.size());
    std::int64_t per_time = 0;
    for (const Scheduled& c : calls) {
        per_time += c.config.per_time();
    }
    RoundResults out;
    // per output: how many of its times, and of its times before the piece
    std::vector<std::size_t> done;
    auto allocate = [&](std::int64_t k) {
        if (!out.values.empty() || k == 0) {
            return;
        }
        out.values.resize(static_cast<std::size_t>(k));
        out.floors.resize(static_cast<std::size_t>(k));
        done.assign(static_cast<std::size_t>(k), 0);
        for (std::int64_t o = 0; o < k; ++o) {
            const std::size_t size = members != nullptr ? (*members)[static_cast<std::size_t>(o)].size() : t.size();
            out.values[static_cast<std::size_t>(o)].assign(calls.size(), std::vector<double>(size));
            out.floors[static_cast<std::size_t>(o)].assign(calls.size(), std::vector<double>(size));
        }
    };
    auto keep_extra = [&](const Values<cplx>& v, std::int64_t at) {
        out.extra.resize(static_cast<std::size_t>(v.outputs * extra_size));
        for (std::int64_t o = 0; o < v.outputs; ++o) {
            std::memcpy(out.extra.data() + o * extra_size, v.of(o) + at,
                        sizeof(cplx) * static_cast<std::size_t>(extra_size));
        }
        out.has_extra = true;
        Unlocked unlocked;
        for (std::int64_t o = 0; o < v.outputs; ++o) {
            set.of(o).read(fresh, out.extra.data() + o * extra_size);
        }
    };
    // abscissae per call: chunk / outputs once they are known
    auto limit = [&]() {
        const std::int64_t k = set.outputs();
        return k < 0 ? chunk : std::max<std::int64_t>(1, chunk / std::max<std::int64_t>(1, k));
    };
    const std::int64_t tail_size = extra != nullptr ? extra_size : 0;
    bool ride = extra != nullptr;
    if (ride && tail_size + per_time > limit()) {
        py::array_t<cplx> own(static_cast<py::ssize_t>(tail_size));
        std::memcpy(own.mutable_data(), extra, sizeof(cplx) * static_cast<std::size_t>(tail_size));
        const Values<cplx> v = evaluated<cplx>(evaluate, std::move(own), tail_size);
        set.learn(v.outputs);
        keep_extra(v, 0);
        ride = false;
    }
    std::vector<double> tk;
    std::vector<T> Fk, nodes, rest;
    std::vector<double> floor_F;
    for (std::int64_t lo = 0; lo < m;) {
        const std::int64_t tail = ride && lo == 0 ? tail_size : 0;
        std::int64_t room = limit() - tail;
        if (set.outputs() < 0) {
            room = std::min(room, std::max(per_time, chunk / kFirstShare));
        }
        const std::int64_t hi = std::min(m, lo + std::max<std::int64_t>(1, room / per_time));
        const auto count = static_cast<std::int32_t>(hi - lo);
        const double* tc = t.data() + lo;
        const std::int64_t total = per_time * count + tail;
        Values<T> values;
        {
            // The abscissae of every call, one after another, as each class
            // would hand them to Fs; then the probe's.
            py::array_t<T> batch(static_cast<py::ssize_t>(total));
            T* s = batch.mutable_data();
            {
                Unlocked unlocked;
                std::int64_t pos = 0;
                for (const Scheduled& c : calls) {
                    make_nodes(c.config, tc, count, s + pos);
                    pos += c.config.per_time() * count;
                }
            }
            if constexpr (std::is_same<T, cplx>::value) {
                if (tail != 0) {
                    std::memcpy(s + (total - tail), extra, sizeof(cplx) * static_cast<std::size_t>(tail));
                }
            }
            values = evaluated<T>(evaluate, std::move(batch), total);
        }
        set.learn(values.outputs);
        allocate(values.outputs);
        if constexpr (std::is_same<T, cplx>::value) {
            if (tail != 0) {
                keep_extra(values, total - tail);
            }
        }
        {
            Unlocked unlocked;
            for (std::int64_t o = 0; o < values.outputs; ++o) {
                const auto oi = static_cast<std::size_t>(o);
                const T* F = values.of(o);
                // this output's times in the piece: all of them, or a subset,
                // whose times and values are gathered
                std::size_t first = done[oi];
                std::size_t last = first;
                if (members == nullptr) {
                    last = first + static_cast<std::size_t>(count);
                } else {
                    const std::vector<std::int32_t>& mine = (*members)[oi];
                    while (last < mine.size() && mine[last] < hi) {
                        ++last;
                    }
                }
                const auto n_o = static_cast<std::int32_t>(last - first);
                done[oi] = last;
                if (n_o == 0) {
                    continue;
                }
                const bool whole = n_o == count;
                if (!whole) {
                    const std::vector<std::int32_t>& mine = (*members)[oi];
                    tk.resize(static_cast<std::size_t>(n_o));
                    for (std::int32_t i = 0; i < n_o; ++i) {
                        tk[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(mine[first + static_cast<std::size_t>(i)])];
                    }
                }
                const double* times_o = whole ? tc : tk.data();
                const std::vector<std::size_t>& some = taking.choose(oi, times_o, n_o);
                std::int64_t pos = 0;
                for (std::size_t j = 0; j < calls.size(); ++j) {
                    const std::int64_t pt = calls[j].config.per_time();
                    const T* Fj = F + pos;
                    if (!whole) {
                        const std::vector<std::int32_t>& mine = (*members)[oi];
                        Fk.resize(static_cast<std::size_t>(pt * n_o));
                        for (std::int32_t i = 0; i < n_o; ++i) {
                            const std::int64_t at = mine[first + static_cast<std::size_t>(i)] - lo;
                            std::memcpy(Fk.data() + i * pt, Fj + at * pt, sizeof(T) * static_cast<std::size_t>(pt));
                        }
                        Fj = Fk.data();
                    }
                    // Talbot's contour carries e^{sigma t} itself; the others
                    // invert G(s) = F(s + sigma) and are scaled by e^{sigma t}
                    double* f = out.values[oi][j].data() + first;
                    double* floor = out.floors[oi][j].data() + first;
                    if (some.empty()) {
                        make_results(calls[j].config, times_o, n_o, Fj, f, floor);
                    } else {
                        // F less the pairs taken out, put back exactly after;
                        // the rounding of F itself stays in the floor
                        nodes.resize(static_cast<std::size_t>(pt * n_o));
                        make_nodes(calls[j].config, times_o, n_o, nodes.data());
                        taking.subtract(pt, nodes.data(), Fj, n_o, &rest);
                        floor_F.resize(static_cast<std::size_t>(n_o));
                        make_floors(calls[j].config, times_o, n_o, Fj, floor_F.data());
                        make_results(calls[j].config, times_o, n_o, rest.data(), f, floor);
                        for (const std::size_t k : some) {
                            f[k] += taking.inverse(k, times_o[k]);
                            floor[k] += floor_F[k];
                        }
                    }
                    pos += pt * count;
                }
            }
        }
        if (!tick.is_none()) {
            call_python(tick, hi);
        }
        lo = hi;
    }
    return out;
}

// A schedule read once, for every block of every call of invert that runs it.
// A Plan made without __init__ holds no rounds, which run_block refuses.
struct Plan {
    Schedule schedule;
    double sigma = 0.0;
};

// Stehfest's batches are real: its probe is a call of Fs at complex abscissae
// of its own, and a transform that cannot be evaluated there (any Exception)
// leaves no evidence, for the reason Fs gave.
void probe_apart(const py::object& evaluate, ProbeSet& set, const std::vector<probe::Layout>& fresh,
                 const std::vector<cplx>& points) {
    const auto size = static_cast<std::int64_t>(points.size());
    py::array_t<cplx> batch(static_cast<py::ssize_t>(size));
    std::memcpy(batch.mutable_data(), points.data(), sizeof(cplx) * points.size());
    Values<cplx> values;
    try {
        values = evaluated<cplx>(evaluate, std::move(batch), size);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) {
            throw;
        }
        const std::string name = py::str(e.type().attr("__name__")).cast<std::string>();
        const py::object str = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyUnicode_Type));
        const std::string text = call_python(str, e.value()).cast<std::string>();
        const std::string cause = std::string(probe::kStehfestBlind) + " (" + name + ": " + text + ")";
        const std::int64_t k = set.outputs();
        if (k < 0) {
            set.fail_before_outputs(cause);
        }
        for (std::int64_t o = 0; o < k; ++o) {
            set.of(o).fail(fresh, cause);
        }
        return;
    }
    // outputs known before took these decades already; those made now, all
    set.learn(values.outputs);
    Unlocked unlocked;
    for (std::int64_t o = 0; o < values.outputs; ++o) {
        set.of(o).read(fresh, values.of(o));
    }
}

// One output's rounds in a block: its own estimate, pending times and
// verdicts, as if it were inverted alone.
struct Output {
    std::unique_ptr<estimate::Block> block;
    std::vector<std::shared_ptr<const estimate::Verdict>> verdicts;  // per decade of the block
    bool grows = false;
};

py::tuple run_block(const py::object& evaluate, py::object t_obj, const Plan& plan,
                    std::int64_t chunk, double rtol, double atol, double digits,
                    const py::object& probes_obj, const py::object& tick) {
    if (chunk < 1) {
        throw py::value_error("chunk must be >= 1");
    }
    if (plan.schedule.empty()) {
        throw py::value_error("the plan has no rounds: make it with Plan(rounds, sigma)");
    }
    ProbeSet& set = probes_of(probes_obj);
    const Times times = read_times(t_obj);
    const std::int32_t n = times.n;
    const Schedule& schedule = plan.schedule;
    const double sigma = plan.sigma;

    // the probe's decades of these times, and the points of those not asked for yet
    std::vector<std::int64_t> group;
    const std::vector<std::int64_t> distinct = decades_of(times.t.get(), n, &group);
    std::vector<cplx> points;
    const std::vector<probe::Layout> fresh = set.fresh(distinct, &points);
    // outputs made before this block take its fresh decades now; those made
    // by this block's first values take every decade asked for
    const std::int64_t known = set.outputs();
    for (std::int64_t o = 0; o < known; ++o) {
        set.of(o).expect(fresh);
    }
    const bool stehfest = schedule[0][0].config.method == Method::stehfest;
    if (stehfest && !points.empty()) {
        probe_apart(evaluate, set, fresh, points);
        points.clear();
    }
    std::vector<std::size_t> verdict_of(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        verdict_of[static_cast<std::size_t>(i)] = static_cast<std::size_t>(
            std::lower_bound(distinct.begin(), distinct.end(), group[static_cast<std::size_t>(i)]) -
            distinct.begin());
    }

    std::vector<Output> outputs;
    py::array_t<double> f_arr, err_arr;
    py::array_t<std::int8_t> call_arr;
    auto start = [&](std::int64_t k) {
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(n)};
        f_arr = py::array_t<double>(shape);
        err_arr = py::array_t<double>(shape);
        call_arr = py::array_t<std::int8_t>(shape);
        outputs.resize(static_cast<std::size_t>(k));
        for (std::int64_t o = 0; o < k; ++o) {
            outputs[static_cast<std::size_t>(o)].block = std::make_unique<estimate::Block>(
                n, rtol, atol, f_arr.mutable_data() + o * n, err_arr.mutable_data() + o * n,
                call_arr.mutable_data() + o * n);
        }
    };

    // every call of the schedule: a pole pair that one of them cannot see is
    // taken out of F before all of them
    std::vector<estimate::Call> every;
    for (const std::vector<Scheduled>& round : schedule) {
        for (const Scheduled& c : round) {
            every.push_back(c.call);
        }
    }

    Taking taking(set, every, sigma, digits);
    std::int32_t rounds = 0;
    std::vector<std::vector<std::int32_t>> members;  // per output: positions in the union
    std::vector<std::int32_t> at;                    // block index -> position in the union
    for (std::size_t r = 0; r < schedule.size(); ++r) {
        // the times some output still needs
        std::vector<std::int32_t> pending;
        if (r == 0) {
            pending.resize(static_cast<std::size_t>(n));
            for (std::int32_t i = 0; i < n; ++i) {
                pending[static_cast<std::size_t>(i)] = i;
            }
        } else {
            std::vector<char> needed(static_cast<std::size_t>(n), 0);
            for (const Output& o : outputs) {
                for (const std::int32_t i : o.block->pending()) {
                    needed[static_cast<std::size_t>(i)] = 1;
                }
            }
            for (std::int32_t i = 0; i < n; ++i) {
                if (needed[static_cast<std::size_t>(i)] != 0) {
                    pending.push_back(i);
                }
            }
        }
        if (pending.empty()) {
            break;
        }
        ++rounds;
        const std::vector<Scheduled>& round = schedule[r];
        std::vector<double> tp(pending.size());
        for (std::size_t k = 0; k < pending.size(); ++k) {
            tp[k] = times.t[pending[k]];
        }
        if (r > 0) {
            at.assign(static_cast<std::size_t>(n), -1);
            for (std::size_t k = 0; k < pending.size(); ++k) {
                at[static_cast<std::size_t>(pending[k])] = static_cast<std::int32_t>(k);
            }
            members.assign(outputs.size(), {});
            for (std::size_t o = 0; o < outputs.size(); ++o) {
                for (const std::int32_t i : outputs[o].block->pending()) {
                    members[o].push_back(at[static_cast<std::size_t>(i)]);
                }
            }
        }
        const bool first = r == 0 && !points.empty() && !stehfest;
        const py::object none = py::none();
        const py::object& ticks = r == 0 ? tick : none;
        const auto* who = r == 0 ? nullptr : &members;
        RoundResults results =
            stehfest ? run_round<double>(evaluate, tp, who, round, chunk, nullptr, 0, ticks, set, fresh, taking)
                     : run_round<cplx>(evaluate, tp, who, round, chunk, first ? points.data() : nullptr,
                                       static_cast<std::int64_t>(points.size()), ticks, set, fresh, taking);
        if (r == 0) {
            start(set.outputs());
        }
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            Output& out = outputs[o];
            if (out.verdicts.empty()) {
                for (const std::int64_t g : distinct) {
                    out.verdicts.push_back(set.of(static_cast<std::int64_t>(o)).verdict(g));
                }
            }
        }
        {
            Unlocked unlocked;
            std::vector<estimate::Call> calls;
            for (const Scheduled& c : round) {
                calls.push_back(c.call);
            }
            std::vector<estimate::Call> following;
            if (r + 1 < schedule.size()) {
                for (const Scheduled& c : schedule[r + 1]) {
                    following.push_back(c.call);
                }
            }
            for (std::size_t o = 0; o < outputs.size(); ++o) {
                Output& out = outputs[o];
                const std::vector<std::int32_t>& mine = out.block->pending();
                if (mine.empty()) {
                    continue;
                }
                std::vector<const double*> values, floors, unseen;
                std::vector<std::vector<double>> missing(round.size());  // what each call cannot see
                std::vector<const estimate::Verdict*> verdicts(mine.size());
                std::vector<std::vector<std::size_t>> chosen(mine.size());  // pairs taken out per time
                for (std::size_t k = 0; k < mine.size(); ++k) {
                    verdicts[k] = out.verdicts[verdict_of[static_cast<std::size_t>(mine[k])]].get();
                    subtract::choose(*verdicts[k], every, sigma, digits, times.t[mine[k]], &chosen[k]);
                }
                for (std::size_t j = 0; j < round.size(); ++j) {
                    const estimate::Call& c = round[j].call;
                    values.push_back(results.values[o][j].data());
                    floors.push_back(results.floors[o][j].data());
                    if (!c.check) {
                        // less the pairs taken out, with their uncertainty
                        missing[j].resize(mine.size());
                        for (std::size_t k = 0; k < mine.size(); ++k) {
                            missing[j][k] = subtract::unseen(*verdicts[k], c, sigma, digits, times.t[mine[k]],
                                                             chosen[k], &out.grows);
                        }
                    }
                    unseen.push_back(missing[j].data());
                }
                out.block->settle(calls, values, floors, unseen, r + 1 < schedule.size() ? &following : nullptr);
                // this round's results of the output are no longer needed
                results.values[o].clear();
                results.floors[o].clear();
            }
        }
    }
    if (outputs.empty()) {
        // no round ran (no times): each output known so far, with no time
        start(std::max<std::int64_t>(0, set.outputs()));
    }
    const auto k = static_cast<py::ssize_t>(outputs.size());
    const std::vector<py::ssize_t> shape{k, static_cast<py::ssize_t>(n)};
    py::array_t<bool> conv_arr(shape);
    py::array_t<bool> grows(k);
    py::array_t<std::int64_t> missed(k);
    py::array_t<double> worst(k);
    for (py::ssize_t o = 0; o < k; ++o) {
        const Output& out = outputs[static_cast<std::size_t>(o)];
        double w = 0.0;
        missed.mutable_data()[o] = out.block->converged(conv_arr.mutable_data() + o * n, &w);
        worst.mutable_data()[o] = w;
        grows.mutable_data()[o] = out.grows;
    }
    return py::make_tuple(rounds, grows, missed, worst, f_arr, err_arr, call_arr, conv_arr);
}

// --- the probe, for tests -------------------------------------------------------

py::array probe_points(std::int64_t group, double sigma) {
    const probe::Layout L = probe::layout(group, sigma);
    py::array_t<cplx> out(static_cast<py::ssize_t>(L.points.size()));
    if (!L.points.empty()) {
        std::memcpy(out.mutable_data(), L.points.data(), sizeof(cplx) * L.points.size());
    }
    py::detail::array_proxy(out.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return out;
}

py::dict probe_read(std::int64_t group, double sigma, py::object F_obj) {
    const probe::Layout L = probe::layout(group, sigma);
    const py::array values =
        buffer_argument<cplx>(F_obj, "F", static_cast<std::int64_t>(L.points.size()), false);
    const auto* F = static_cast<const cplx*>(values.data());
    std::shared_ptr<const estimate::Verdict> v;
    {
        Unlocked unlocked;
        v = probe::read(L, F, L.points.size());
    }
    py::array_t<cplx> poles(static_cast<py::ssize_t>(v->poles.size()));
    py::array_t<double> weights(static_cast<py::ssize_t>(v->weights.size()));
    std::copy(v->poles.begin(), v->poles.end(), poles.mutable_data());
    std::copy(v->weights.begin(), v->weights.end(), weights.mutable_data());
    py::dict out;
    out["evidence"] = v->evidence;
    out["cause"] = v->cause;
    out["unfitted"] = v->unfitted;
    out["highest"] = v->highest;
    out["delay"] = v->delay;
    out["margin"] = v->margin;
    out["poles"] = poles;
    out["weights"] = weights;
    // the pairs that a call may subtract: pole (above the axis), residue,
    // the fits' disagreements, and where the pole and its mirror image are
    const auto m = static_cast<py::ssize_t>(v->terms.size());
    py::array_t<cplx> term_poles(m), term_residues(m);
    py::array_t<double> term_dp(m), term_dr(m);
    py::array_t<std::int64_t> term_at(std::vector<py::ssize_t>{m, 2});
    for (py::ssize_t k = 0; k < m; ++k) {
        const estimate::Term& term = v->terms[static_cast<std::size_t>(k)];
        term_poles.mutable_data()[k] = term.pole;
        term_residues.mutable_data()[k] = term.residue;
        term_dp.mutable_data()[k] = term.dp;
        term_dr.mutable_data()[k] = term.dr;
        term_at.mutable_data()[2 * k] = static_cast<std::int64_t>(term.index);
        term_at.mutable_data()[2 * k + 1] = static_cast<std::int64_t>(term.mirror);
    }
    out["term_poles"] = term_poles;
    out["term_residues"] = term_residues;
    out["term_dp"] = term_dp;
    out["term_dr"] = term_dr;
    out["term_at"] = term_at;
    // the clusters taken out as a whole: centre and radius of each circle
    const auto nc = static_cast<py::ssize_t>(v->clusters.size());
    py::array_t<cplx> centres(nc);
    py::array_t<double> radii(nc);
    for (py::ssize_t k = 0; k < nc; ++k) {
        centres.mutable_data()[k] = v->clusters[static_cast<std::size_t>(k)].centre;
        radii.mutable_data()[k] = v->clusters[static_cast<std::size_t>(k)].radius;
    }
    out["cluster_centres"] = centres;
    out["cluster_radii"] = radii;
    return out;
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
          py::arg("param") = nan, py::arg("sigma") = 0.0, py::arg("tol") = vamo::dehoog::kDefaultTol,
          py::arg("out") = py::none(),
          "The abscissae of the configured call at the times t, time-major: complex128\n"
          "(float64 for 'stehfest'), written into out when it is given.");
    m.def("combine", &vamo::combine, py::arg("method"), py::arg("order"), py::arg("t"),
          py::arg("F"), py::kw_only(), py::arg("param") = nan, py::arg("sigma") = 0.0,
          py::arg("tol") = vamo::dehoog::kDefaultTol, py::arg("out") = py::none(),
          "(f, floor) per time from the values F of the transform at the call's nodes.");
    m.def("decades", &vamo::decades, py::arg("t"),
          "The probe's decades of the times t (positive float64, 1-D), in increasing order: g\n"
          "for (10^g, 10^(g + 1)], 0 for times that are not finite.");
    py::class_<vamo::Plan> plan(m, "Plan",
                                "A schedule of invert, read once: rounds of (method, order, t_factor,\n"
                                "check) at the abscissa of convergence sigma.",
                                py::is_final());
    vamo::initialise_records(plan);
    plan.def(py::init([](const py::object& rounds, double sigma) {
                 return vamo::Plan{vamo::read_schedule(rounds, sigma), sigma};
             }),
             py::arg("rounds"), py::arg("sigma"));
    vamo::keep_records_with_their_class(
        plan, "Plan objects",
        [](const vamo::Plan& self) {
            return py::make_tuple(py::type::of<vamo::Plan>(),
                                  py::make_tuple(vamo::rounds_of(self.schedule), self.sigma));
        },
        "Reduction for pickle and copy: Plan(rounds, sigma)");
    m.def("probes", &vamo::make_probes, py::arg("sigma"),
          "The probes of one call of vamo.invert at the abscissa of convergence sigma, one per\n"
          "decade of t, kept from block to block of run_block (an opaque capsule).");
    m.def("probe_causes", &vamo::probe_causes, py::arg("probes"), py::arg("output") = -1,
          "Why some of these probes found no evidence, sorted: the texts of invert's warning; of\n"
          "every output of F, or of the output given.");
    m.def("run_block", &vamo::run_block, py::arg("evaluate"), py::arg("t"), py::arg("plan"),
          py::arg("chunk"), py::arg("rtol"), py::arg("atol"), py::arg("digits"), py::arg("probes"),
          py::arg("tick"),
          "Runs a Plan of vamo.invert on the times t: evaluate(batch) returns F on each batch of\n"
          "abscissae, 1-D for one output, or (outputs, batch size), each output's values contiguous\n"
          "(the probe's points of the decades of t not read yet by probes ride in the first; for\n"
          "Stehfest they are a call of their own).  Each output is inverted as if alone.  Returns\n"
          "(rounds, grows, missed, worst, best_f, best_err, best_call, converged): per output\n"
          "whether f grows beyond sigma, how many times did not converge and their largest\n"
          "estimate; per output and time (shape (outputs, times)) the best value, its estimate,\n"
          "the index of its call (-1: none) and whether it converged.");
    m.def("probe_points", &vamo::probe_points, py::arg("group"), py::arg("sigma"),
          "The points where the probe of decade group ((10^group, 10^(group + 1)] of t) samples F\n"
          "at the abscissa of convergence sigma (read only; empty where they cannot be formed).");
    m.def("probe_read", &vamo::probe_read, py::arg("group"), py::arg("sigma"), py::arg("F"),
          "The verdict of the probe of decade group on the values F at its points, as a dict:\n"
          "evidence, cause, unfitted, highest, delay, margin, poles, weights, and the pole pairs a\n"
          "call may subtract: term_poles, term_residues, term_dp, term_dr, term_at (the indices\n"
          "of each pole and its mirror image among poles), and the clusters taken out as a whole:\n"
          "cluster_centres, cluster_radii.  Kept, like the engine's, by the bits of F.");
    m.def("probe_fits", &vamo::probe::fits_run,
          "How many rational fits the probe has run in this process.");
    m.def("probe_clear", &vamo::probe::clear_cache,
          "Forgets the probe's kept verdicts: the next probe of any F fits it anew.");
}
