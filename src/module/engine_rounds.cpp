#include "module/engine_rounds.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "inversion/inverters.hpp"
#include "inversion/probe.hpp"
#include "inversion/subtract.hpp"
#include "module/engine_methods.hpp"
#include "module/fs_values.hpp"
#include "module/gil.hpp"

namespace vamo::engine {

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
            calls.push_back({{config.method, config.order, config.param, item[3].cast<bool>(), index, config.shared},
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
            round.append(py::make_tuple(call_name(c.call.method, c.call.shared), c.call.order, c.call.t_factor,
                                        c.call.check));
        }
        rounds.append(py::tuple(round));
    }
    return py::tuple(rounds);
}

std::vector<std::int64_t> decades_of(const double* t, std::int32_t n, std::vector<std::int64_t>* group) {
    group->resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        (*group)[static_cast<std::size_t>(i)] = dehoog::decade_of(t[i]);
    }
    std::vector<std::int64_t> distinct(*group);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return distinct;
}

namespace {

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

    // The shape of F's outputs per abscissa; not known before its first values.
    OutputShape shape() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return shape_;
    }

    // Values of Fs with outputs of this shape came back: the first time, the
    // probes of each output are made and take every decade asked for so far;
    // later, their number must not change.
    void learn(const OutputShape& shape) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t k = shape.count();
        if (outputs_ >= 0) {
            if (k != outputs_) {
                throw py::value_error("the values of Fs hold " + std::to_string(k) +
                                      " outputs per abscissa; its first values held " +
                                      std::to_string(outputs_));
            }
            return;
        }
        outputs_ = k;
        shape_ = shape;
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
    OutputShape shape_;
    std::vector<std::unique_ptr<Probes>> probes_;
    std::string failed_;
};

constexpr const char* kProbesName = "vamo._engine.probes";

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

}  // namespace

py::capsule make_probes(double sigma) {
    return py::capsule(new ProbeSet(sigma), kProbesName,
                       [](void* p) { delete static_cast<ProbeSet*>(p); });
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

py::object output_shape(const py::object& probes) {
    const OutputShape shape = probes_of(probes).shape();
    if (!shape.known) {
        return py::none();
    }
    py::tuple dims(shape.dims.size());
    for (std::size_t i = 0; i < shape.dims.size(); ++i) {
        dims[i] = py::int_(shape.dims[i]);
    }
    return std::move(dims);
}

namespace {

// The values of Fs at a batch of `size` abscissae, read by invert's rules
// (fs_values.hpp): one output, or k outputs, each output's values contiguous.
template <class T>
using Values = FsValues<T>;

// Fs called on a batch of `size` abscissae, and what it returned read with the
// shape of the outputs known so far, which *shape is left holding.  A refusal
// of the values is raised as Python's own error, as an error of Fs is (the
// Stehfest probe takes either as the reason it saw nothing).
template <class T>
Values<T> evaluated(const py::object& evaluate, py::array batch, std::int64_t size, ProbeSet& set,
                    OutputShape* shape) {
    py::object returned = call_python(evaluate, std::move(batch));
    *shape = set.shape();
    try {
        return read_values<T>(std::move(returned), size, ValueRules::invert(shape));
    } catch (py::builtin_exception& refused) {
        refused.set_error();
        throw py::error_already_set();
    }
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
            verdicts_[k] = set_.of(static_cast<std::int64_t>(o)).verdict(dehoog::decade_of(t[i]));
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
        for (const std::size_t k : some_) {
            subtract_one(k, per_time, s + k * pt, F + k * pt, rest->data() + k * pt);
        }
    }

    // The same for the one time of position k: F at its nodes s, less its
    // pairs, into rest.
    template <class T>
    void subtract_one(std::size_t k, std::int64_t per_time, const T* s, const T* F, T* rest) {
        const auto pt = static_cast<std::size_t>(per_time);
        pairs_.resize(pt);
        subtract::at(*verdicts_[k], chosen_[k], s, pt, pairs_as<T>());
        for (std::size_t i = 0; i < pt; ++i) {
            rest[i] = F[i] - pairs_as<T>()[i];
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
    // Calls whose times of a decade share their abscissae (De Hoog with the
    // decade's period) have them evaluated once per decade of the piece, and
    // the values handed to each of its times.  A shared call's abscissae are
    // the first of those of a higher order of its family (the same line and
    // spacing): the highest order's, its host's, are evaluated, and the
    // others read the start of them.
    std::vector<std::size_t> host(calls.size());
    for (std::size_t j = 0; j < calls.size(); ++j) {
        host[j] = j;
        const Config& c = calls[j].config;
        for (std::size_t k = 0; c.shared && k < calls.size(); ++k) {
            const Config& h = calls[k].config;
            if (h.shared && h.param == c.param && h.tol == c.tol && h.sigma == c.sigma &&
                h.per_time() > calls[host[j]].config.per_time()) {
                host[j] = k;
            }
        }
    }
    // The first lower order of each host, combined with it (-1: none).  It
    // comes first in the schedule, so the pair is formed at its turn.
    std::vector<std::int64_t> partner(calls.size(), -1);
    for (std::size_t j = 0; j < calls.size(); ++j) {
        if (host[j] != j && partner[host[j]] < 0 && host[j] > j) {
            partner[host[j]] = static_cast<std::int64_t>(j);
        }
    }
    // abscissae per time of the calls that have their own, and per decade
    // of the shared hosts; one time of a new decade costs both
    std::int64_t plain = 0;
    std::int64_t per_decade = 0;
    for (std::size_t j = 0; j < calls.size(); ++j) {
        const Config& c = calls[j].config;
        plain += c.shared ? 0 : c.per_time();
        per_decade += c.shared && host[j] == j ? c.per_time() : 0;
    }
    const std::int64_t per_time = plain + per_decade;
    // the decade of every time, where some call shares abscissae by decade
    std::vector<std::int64_t> decade(per_decade > 0 ? t.size() : 0);
    for (std::size_t i = 0; i < decade.size(); ++i) {
        decade[i] = dehoog::decade_of(t[i]);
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
        OutputShape shape;
        const Values<cplx> v = evaluated<cplx>(evaluate, std::move(own), tail_size, set, &shape);
        set.learn(shape);
        keep_extra(v, 0);
        ride = false;
    }
    std::vector<std::int32_t> slot_of, first_of;  // per time its decade's slot; per slot its first time
    std::vector<std::vector<std::int32_t>> groups;  // per slot, the positions of an output's times
    std::vector<double> tg, fg, flg, hg, hflg;
    std::vector<double> tk;
    std::vector<T> Fk, nodes, rest;
    std::vector<double> floor_F;
    for (std::int64_t lo = 0; lo < m;) {
        const std::int64_t tail = ride && lo == 0 ? tail_size : 0;
        std::int64_t room = limit() - tail;
        if (set.outputs() < 0) {
            room = std::min(room, std::max(per_time, chunk / kFirstShare));
        }
        // as many times as fit in the room, at least one
        std::int64_t hi = lo;
        {
            std::vector<std::int64_t> seen;
            std::int64_t size = 0;
            while (hi < m) {
                std::int64_t add = plain;
                const std::int64_t g = per_decade > 0 ? decade[static_cast<std::size_t>(hi)] : 0;
                const bool fresh = per_decade > 0 && std::find(seen.begin(), seen.end(), g) == seen.end();
                add += fresh ? per_decade : 0;
                if (hi > lo && size + add > room) {
                    break;
                }
                size += add;
                if (fresh) {
                    seen.push_back(g);
                }
                ++hi;
            }
        }
        const auto count = static_cast<std::int32_t>(hi - lo);
        const double* tc = t.data() + lo;
        std::int64_t slots = 0;
        if (per_decade > 0) {
            const std::int64_t* dc = decade.data() + lo;
            slot_of.resize(static_cast<std::size_t>(count));
            first_of.clear();
            for (std::int32_t i = 0; i < count; ++i) {
                std::int32_t slot = -1;
                if (i > 0 && dc[i] == dc[i - 1]) {
                    slot = slot_of[static_cast<std::size_t>(i - 1)];
                } else {
                    for (std::size_t k = 0; k < first_of.size() && slot < 0; ++k) {
                        if (dc[first_of[k]] == dc[i]) {
                            slot = static_cast<std::int32_t>(k);
                        }
                    }
                }
                if (slot < 0) {
                    slot = static_cast<std::int32_t>(first_of.size());
                    first_of.push_back(i);
                }
                slot_of[static_cast<std::size_t>(i)] = slot;
            }
            slots = static_cast<std::int64_t>(first_of.size());
        }
        // abscissae per call in the batch: per time, or per decade
        std::vector<std::int64_t> offset(calls.size());
        std::int64_t total = 0;
        for (std::size_t j = 0; j < calls.size(); ++j) {
            const Config& c = calls[j].config;
            offset[j] = total;
            total += !c.shared ? c.per_time() * count : host[j] == j ? c.per_time() * slots : 0;
        }
        total += tail;
        Values<T> values;
        OutputShape shape;
        {
            // The abscissae of every call, one after another, as each class
            // would hand them to Fs (once per decade for shared ones); then
            // the probe's.
            py::array_t<T> batch(static_cast<py::ssize_t>(total));
            T* s = batch.mutable_data();
            {
                Unlocked unlocked;
                for (std::size_t j = 0; j < calls.size(); ++j) {
                    const Config& c = calls[j].config;
                    if (!c.shared) {
                        make_nodes(c, tc, count, s + offset[j]);
                    } else if (host[j] == j) {
                        for (std::int64_t k = 0; k < slots; ++k) {
                            make_nodes(c, tc + first_of[static_cast<std::size_t>(k)], 1,
                                       s + offset[j] + k * c.per_time());
                        }
                    }
                }
            }
            if constexpr (std::is_same<T, cplx>::value) {
                if (tail != 0) {
                    std::memcpy(s + (total - tail), extra, sizeof(cplx) * static_cast<std::size_t>(tail));
                }
            }
            values = evaluated<T>(evaluate, std::move(batch), total, set, &shape);
        }
        set.learn(shape);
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
                for (std::size_t j = 0; j < calls.size(); ++j) {
                    const std::int64_t pt = calls[j].config.per_time();
                    const bool shared = calls[j].config.shared;
                    const T* Fj = F + offset[host[j]];
                    const std::int64_t stride = calls[host[j]].config.per_time();  // per slot
                    // a shared call's values per decade of the piece (slot);
                    // spread over the times only where pairs are taken out
                    auto slot = [&](std::int32_t i) {
                        const std::int64_t at = whole ? i : (*members)[oi][first + static_cast<std::size_t>(i)] - lo;
                        return static_cast<std::int64_t>(slot_of[static_cast<std::size_t>(at)]);
                    };
                    if (!whole && !shared) {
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
                    if (shared) {
                        // one set of values per decade: each decade's times
                        // from its coefficients, formed once.  A lower order
                        // reads the start of its host's values, and is
                        // combined with it, from one table and one recurrence
                        // per time (the host's group is then done here).
                        const std::size_t h = host[j];
                        const bool pair = h != j && partner[h] == static_cast<std::int64_t>(j);
                        if (!(h == j && partner[j] >= 0)) {
                            double* f_h = out.values[oi][h].data() + first;
                            double* floor_h = out.floors[oi][h].data() + first;
                            groups.assign(static_cast<std::size_t>(slots), {});
                            for (std::int32_t i = 0; i < n_o; ++i) {
                                groups[static_cast<std::size_t>(slot(i))].push_back(i);
                            }
                            for (const std::vector<std::int32_t>& g : groups) {
                                if (g.empty()) {
                                    continue;
                                }
                                const auto ng = static_cast<std::int32_t>(g.size());
                                tg.resize(g.size());
                                fg.resize(g.size());
                                flg.resize(g.size());
                                hg.resize(g.size());
                                hflg.resize(g.size());
                                for (std::size_t q = 0; q < g.size(); ++q) {
                                    tg[q] = times_o[g[q]];
                                }
                                const T* values = Fj + slot(g[0]) * stride;
                                if (pair) {
                                    make_results_with_lower(calls[h].config, calls[j].config, tg.data(), ng, values,
                                                            fg.data(), flg.data(), hg.data(), hflg.data());
                                } else {
                                    make_results(calls[j].config, tg.data(), ng, values, fg.data(), flg.data(), true);
                                }
                                for (std::size_t q = 0; q < g.size(); ++q) {
                                    f[g[q]] = fg[q];
                                    floor[g[q]] = flg[q];
                                    if (pair) {
                                        f_h[g[q]] = hg[q];
                                        floor_h[g[q]] = hflg[q];
                                    }
                                }
                            }
                        }
                        // the times with pairs taken out: their own values,
                        // a bounded batch at a time
                        const std::size_t batch = static_cast<std::size_t>(std::max<std::int64_t>(1, limit() / pt));
                        for (std::size_t b = 0; b < some.size(); b += batch) {
                            const std::size_t nb = std::min(batch, some.size() - b);
                            tg.resize(nb);
                            Fk.resize(static_cast<std::size_t>(pt) * nb);
                            for (std::size_t q = 0; q < nb; ++q) {
                                const auto i = static_cast<std::int32_t>(some[b + q]);
                                tg[q] = times_o[i];
                                std::memcpy(Fk.data() + q * static_cast<std::size_t>(pt), Fj + slot(i) * stride,
                                            sizeof(T) * static_cast<std::size_t>(pt));
                            }
                            const auto count_b = static_cast<std::int32_t>(nb);
                            nodes.resize(static_cast<std::size_t>(pt) * nb);
                            make_nodes(calls[j].config, tg.data(), count_b, nodes.data());
                            rest.resize(static_cast<std::size_t>(pt) * nb);
                            for (std::size_t q = 0; q < nb; ++q) {
                                taking.subtract_one(some[b + q], pt, nodes.data() + q * static_cast<std::size_t>(pt),
                                                    Fk.data() + q * static_cast<std::size_t>(pt),
                                                    rest.data() + q * static_cast<std::size_t>(pt));
                            }
                            floor_F.resize(nb);
                            make_floors(calls[j].config, tg.data(), count_b, Fk.data(), floor_F.data());
                            fg.resize(nb);
                            flg.resize(nb);
                            make_results(calls[j].config, tg.data(), count_b, rest.data(), fg.data(), flg.data());
                            for (std::size_t q = 0; q < nb; ++q) {
                                const std::size_t k = some[b + q];
                                f[k] = fg[q] + taking.inverse(k, times_o[k]);
                                floor[k] = flg[q] + floor_F[q];
                            }
                        }
                    } else if (some.empty()) {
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

// Stehfest's batches are real: its probe is a call of Fs at complex abscissae
// of its own, and a transform that cannot be evaluated there (any Exception)
// leaves no evidence, for the reason Fs gave.
void probe_apart(const py::object& evaluate, ProbeSet& set, const std::vector<probe::Layout>& fresh,
                 const std::vector<cplx>& points) {
    const auto size = static_cast<std::int64_t>(points.size());
    py::array_t<cplx> batch(static_cast<py::ssize_t>(size));
    std::memcpy(batch.mutable_data(), points.data(), sizeof(cplx) * points.size());
    Values<cplx> values;
    OutputShape shape;
    try {
        values = evaluated<cplx>(evaluate, std::move(batch), size, set, &shape);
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
    set.learn(shape);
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

}  // namespace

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
            // (a call with a decade's period sees less at the decade's low
            // times: what it cannot see is weighed, and those times go on
            // to the per-time calls, which decide what is taken out)
            if (!c.call.shared) {
                every.push_back(c.call);
            }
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
    // per output, why its times missed: per reason, how many, their largest
    // estimate and largest |f|
    py::array_t<double> why({k, static_cast<py::ssize_t>(estimate::kReasons), static_cast<py::ssize_t>(3)});
    std::fill(why.mutable_data(), why.mutable_data() + why.size(), 0.0);
    std::vector<double> size(static_cast<std::size_t>(n));
    for (py::ssize_t o = 0; o < k; ++o) {
        const Output& out = outputs[static_cast<std::size_t>(o)];
        double w = 0.0;
        missed.mutable_data()[o] = out.block->converged(conv_arr.mutable_data() + o * n, &w);
        worst.mutable_data()[o] = w;
        grows.mutable_data()[o] = out.grows;
        if (missed.mutable_data()[o] != 0) {
            // F's scale: the largest size of f that the samples of the
            // block's decades speak for (e^-t at t = 100 is tiny next to the
            // e^-t of its earlier decades, not next to F's own samples,
            // which have fallen with it)
            double largest = 0.0;
            for (const auto& v : out.verdicts) {
                largest = std::fmax(largest, v->size);
            }
            for (std::int32_t i = 0; i < n; ++i) {
                const double grown = largest * std::exp(sigma * times.t[i]);
                size[static_cast<std::size_t>(i)] = std::isfinite(grown) ? grown : 0.0;
            }
            out.block->reasons(size.data(), why.mutable_data() + o * 3 * estimate::kReasons);
        }
    }
    return py::make_tuple(rounds, grows, missed, worst, f_arr, err_arr, call_arr, conv_arr, why);
}

}  // namespace vamo::engine
