// The rounds of vamo.invert, run on one block of times at a time: per
// round, the abscissae of every call at the pending times in one evaluation
// of Fs per chunk (the probe's points ride in the first), the combinations,
// what each call cannot see by the probe's verdicts, and the estimate and
// choice of each time's best value (estimate.hpp).  Python is entered only
// to evaluate F.
#pragma once

#include <cstdint>
#include <vector>

#include "inversion/estimate.hpp"
#include "module/engine_arguments.hpp"
#include "module/pybind.hpp"

namespace vamo::engine {

struct Scheduled {
    estimate::Call call;
    Config config;
};

using Schedule = std::vector<std::vector<Scheduled>>;

// The schedule: a sequence of rounds, each a sequence of (method, order,
// t_factor, check).  A call's index is its position in the flattened
// schedule, which is what a time records as the call of its value.
Schedule read_schedule(py::handle obj, double sigma);

// The rounds a schedule was read from, as read_schedule takes them.
py::tuple rounds_of(const Schedule& schedule);

// A schedule read once, for every block of every call of invert that runs it.
// A Plan made without __init__ holds no rounds, which run_block refuses.
struct Plan {
    Schedule schedule;
    double sigma = 0.0;
};

// The decade of each time (dehoog::decade_of), and the decades that occur, in
// increasing order.
std::vector<std::int64_t> decades_of(const double* t, std::int32_t n, std::vector<std::int64_t>* group);

// The probes of one call of invert, one per decade of t and output of F,
// kept from block to block (a capsule: nothing to construct, copy or pickle).
py::capsule make_probes(double sigma);

// Why some probes found no evidence: of every output (output < 0), or of one.
py::list probe_causes(const py::object& probes, std::int64_t output);

// The shape of F's outputs per abscissa that these probes learnt from its
// first values (a tuple, () for one value per abscissa); None before them.
py::object output_shape(const py::object& probes);

py::tuple run_block(const py::object& evaluate, py::object t_obj, const Plan& plan,
                    std::int64_t chunk, double rtol, double atol, double digits,
                    const py::object& probes_obj, const py::object& tick);

}  // namespace vamo::engine
