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
//
// This file holds the module's functions and their bindings; the argument
// checks are in engine_arguments, the switch over the methods' kernels in
// engine_methods, and invert's rounds in engine_rounds.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inversion/estimate.hpp"
#include "inversion/inverters.hpp"
#include "inversion/probe.hpp"
#include "module/engine_arguments.hpp"
#include "module/engine_methods.hpp"
#include "module/engine_rounds.hpp"
#include "module/gil.hpp"
#include "module/guards.hpp"
#include "module/pybind.hpp"

namespace vamo::engine {
namespace {

std::int64_t per_time(const std::string& method, std::int64_t order) {
    // (a decade's shared De Hoog call has De Hoog's count, per decade)
    bool shared = false;
    const Method m = call_method(method, &shared);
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
    out["size"] = v->size;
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
}  // namespace vamo::engine

PYBIND11_MODULE(_engine, m) {
    m.doc() =
        "The inversion kernels for vamo.invert: abscissae, combination and rounding floors of\n"
        "configured calls (method, order, param, sigma) at many times, without the\n"
        "interpreter lock.";
    vamo::look_up_numpy_api();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    m.def("per_time", &vamo::engine::per_time, py::arg("method"), py::arg("order"),
          "Abscissae per time: order for 'talbot' and 'stehfest', 2 order + 1 for 'dehoog'\n"
          "(and for 'dehoog-window', whose times of a decade share them).");
    m.def("nodes", &vamo::engine::nodes, py::arg("method"), py::arg("order"), py::arg("t"), py::kw_only(),
          py::arg("param") = nan, py::arg("sigma") = 0.0, py::arg("tol") = vamo::dehoog::kDefaultTol,
          py::arg("out") = py::none(),
          "The abscissae of the configured call at the times t, time-major: complex128\n"
          "(float64 for 'stehfest'), written into out when it is given.");
    m.def("combine", &vamo::engine::combine, py::arg("method"), py::arg("order"), py::arg("t"),
          py::arg("F"), py::kw_only(), py::arg("param") = nan, py::arg("sigma") = 0.0,
          py::arg("tol") = vamo::dehoog::kDefaultTol, py::arg("out") = py::none(),
          "(f, floor) per time from the values F of the transform at the call's nodes.");
    m.def("decades", &vamo::engine::decades, py::arg("t"),
          "The probe's decades of the times t (positive float64, 1-D), in increasing order: g\n"
          "for (10^g, 10^(g + 1)], 0 for times that are not finite.");
    py::class_<vamo::engine::Plan> plan(m, "Plan",
                                "A schedule of invert, read once: rounds of (method, order, t_factor,\n"
                                "check) at the abscissa of convergence sigma.",
                                py::is_final());
    vamo::initialise_records(plan);
    plan.def(py::init([](const py::object& rounds, double sigma) {
                 return vamo::engine::Plan{vamo::engine::read_schedule(rounds, sigma), sigma};
             }),
             py::arg("rounds"), py::arg("sigma"));
    vamo::keep_records_with_their_class(
        plan, "Plan objects",
        [](const vamo::engine::Plan& self) {
            return py::make_tuple(py::type::of<vamo::engine::Plan>(),
                                  py::make_tuple(vamo::engine::rounds_of(self.schedule), self.sigma));
        },
        "Reduction for pickle and copy: Plan(rounds, sigma)");
    m.def("probes", &vamo::engine::make_probes, py::arg("sigma"),
          "The probes of one call of vamo.invert at the abscissa of convergence sigma, one per\n"
          "decade of t, kept from block to block of run_block (an opaque capsule).");
    m.def("probe_causes", &vamo::engine::probe_causes, py::arg("probes"), py::arg("output") = -1,
          "Why some of these probes found no evidence, sorted: the texts of invert's warning; of\n"
          "every output of F, or of the output given.");
    m.def("outputs", &vamo::engine::output_shape, py::arg("probes"),
          "The shape of F's outputs per abscissa that these probes learnt from its first values:\n"
          "() for one value per abscissa; None before any values.");
    m.def("run_block", &vamo::engine::run_block, py::arg("evaluate"), py::arg("t"), py::arg("plan"),
          py::arg("chunk"), py::arg("rtol"), py::arg("atol"), py::arg("digits"), py::arg("probes"),
          py::arg("tick"),
          "Runs a Plan of vamo.invert on the times t: evaluate(batch) returns F on each batch of\n"
          "abscissae, as invert's Fs does: one value per abscissa, or an array of shape\n"
          "(batch size,) + the outputs' shape, the same at every call of one probes (the probe's\n"
          "points of the decades of t not read yet by probes ride in the first; for Stehfest they\n"
          "are a call of their own).  Each output is inverted as if alone.  Returns\n"
          "(rounds, grows, missed, worst, best_f, best_err, best_call, converged, why): per output\n"
          "whether f grows beyond sigma, how many times did not converge and their largest\n"
          "estimate; per output and time (shape (outputs, times)) the best value, its estimate,\n"
          "the index of its call (-1: none) and whether it converged; per output, why times\n"
          "missed (shape (outputs, 5, 3)): for each reason (tiny f, singularities out of sight,\n"
          "orders that differ, no bound from the probe, values not finite) how many, their\n"
          "largest estimate and largest |f|.");
    m.def("probe_points", &vamo::engine::probe_points, py::arg("group"), py::arg("sigma"),
          "The points where the probe of decade group ((10^group, 10^(group + 1)] of t) samples F\n"
          "at the abscissa of convergence sigma (read only; empty where they cannot be formed).");
    m.def("probe_read", &vamo::engine::probe_read, py::arg("group"), py::arg("sigma"), py::arg("F"),
          "The verdict of the probe of decade group on the values F at its points, as a dict:\n"
          "evidence, cause, unfitted, highest, delay, margin, size, poles, weights, and the pole\n"
          "pairs a call may subtract: term_poles, term_residues, term_dp, term_dr, term_at (the\n"
          "indices of each pole and its mirror image among poles), and the clusters taken out as a\n"
          "whole: cluster_centres, cluster_radii.  Kept, like the engine's, by the bits of F.");
    // The probe's constants, read only: the documentation states what the
    // estimate sees in their terms, and the tests hold the two together.
    namespace pr = vamo::probe;
    py::dict constants;
    constants["kGamma"] = pr::kGamma;
    constants["kYMin"] = pr::kYMin;
    constants["kYMax"] = pr::kYMax;
    constants["kPerDecade"] = pr::kPerDecade;
    constants["kMinPoints"] = pr::kMinPoints;
    constants["kMaxPoints"] = pr::kMaxPoints;
    constants["kValidation"] = pr::kValidation;
    constants["kValidationPoints"] = pr::kValidationPoints;
    constants["kHighYMax"] = pr::kHighYMax;
    constants["kHighPerDecade"] = pr::kHighPerDecade;
    constants["kHighValidation"] = pr::kHighValidation;
    constants["kValidationTol"] = pr::kValidationTol;
    constants["kHighValidationTol"] = pr::kHighValidationTol;
    constants["kFitTol"] = pr::kFitTol;
    constants["kMaxSupport"] = pr::kMaxSupport;
    constants["kRightTol"] = pr::kRightTol;
    constants["kRightScaleTol"] = pr::kRightScaleTol;
    constants["kUnsettled"] = pr::kUnsettled;
    constants["kNearAxis"] = pr::kNearAxis;
    constants["kRightCut"] = pr::kRightCut;
    constants["kSignificant"] = pr::kSignificant;
    constants["kConfirm"] = pr::kConfirm;
    constants["kRefits"] = pr::kRefits;
    constants["kLowCut"] = pr::kLowCut;
    constants["kRise"] = pr::kRise;
    constants["kMargin"] = pr::kMargin;
    constants["kLowest"] = pr::kLowest;
    constants["kHighest"] = pr::kHighest;
    constants["kReadCache"] = pr::kReadCache;
    constants["kSpread"] = pr::kSpread;
    m.attr("probe_constants") = py::module_::import("types").attr("MappingProxyType")(constants);
    m.def("probe_fits", &vamo::probe::fits_run,
          "How many rational fits the probe has run in this process.");
    m.def("probe_clear", &vamo::probe::clear_cache,
          "Forgets the probe's kept verdicts: the next probe of any F fits it anew.");
}
