#include "inversion/estimate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vamo {
namespace estimate {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

// -ln(TOL) / 2 of the engine's De Hoog calls (the default TOL): their line
// lies this far right of sigma, over T.
const double kHalfLogTol = std::log(dehoog::kDefaultTol) * (-0.5);

// A rise of y |F| seen at a sample stands for a feature up to this factor
// higher up: the samples are a window of heights apart.
constexpr double kRiseMargin = 1.5;

// f is tiny, for invert's warning, at this fraction of F's scale or below.
constexpr double kTiny = 1e-3;

// The larger and the smaller of two values, NaN where either is NaN.
double max_nan(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return a >= b ? a : b;
}

double min_nan(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return a <= b ? a : b;
}

}  // namespace

bool Call::same_family(const Call& other) const {
    return method == other.method && shared == other.shared &&
           (t_factor == other.t_factor || (std::isnan(t_factor) && std::isnan(other.t_factor)));
}

double Call::period(double t) const { return shared ? t_factor * dehoog::decade_top(t) / t : t_factor; }

// Talbot's contour crosses the imaginary axis at Im s = 0.32 N/t (its ends
// flare to 0.83 N/t further left).  De Hoog's 2M + 1 nodes are spaced pi/T
// apart up to 2M pi/T, and its continued fraction resolves about a quarter of
// that range, but no more than w t = 39 - 2.2 digits at any M (sin t at
// T = 2t and 2.5t, measured: to 1e-2 up to t = 38, 1e-6 to 29, 1e-8 to 22,
// 1e-10 to 18, for every M from 32 to 96; nearer that edge two orders can
// agree on a wrong value).  Stehfest's real samples see an oscillation only
// over a fraction of its period.
double reach(Method method, std::int32_t order, double t_factor, double digits) {
    switch (method) {
        case Method::talbot:
            return 0.3 * order;
        case Method::dehoog: {
            const double cap = digits != 0.0 ? 39.0 - 2.2 * digits : kInf;
            return std::min(0.5 * order * kPi / t_factor, cap);
        }
        case Method::stehfest:
            break;
    }
    return 1.0;
}

namespace {

// hidden() with De Hoog's T / t at t given, as call.period(t): the same for
// every pole at that time (a decade's shared period costs a logarithm).
bool hidden_at(const Call& call, double factor, double sigma, cplx p, double t, double digits) {
    switch (call.method) {
        case Method::talbot: {
            const double mu = static_cast<double>(call.order) / t;
            const double theta = std::fabs(p.imag()) / (talbot::kImSlope * mu);
            if (!(theta < kPi)) {
                return true;
            }
            const double a = talbot::kCotArg * theta;
            const double edge = (theta > 1e-12 ? talbot::kCotCoef * theta * std::cos(a) / std::sin(a)
                                               : talbot::kCotCoef / talbot::kCotArg) +
                                talbot::kOffset;
            return p.real() >= sigma + mu * edge;
        }
        case Method::dehoog: {
            const double gamma = sigma + kHalfLogTol / (factor * t);
            // the bound the tolerance sets on the reach holds for modes
            // undamped over the time; one damped by e^-1 or more by then is
            // resolved further (0.05-damped ringing at w t = 28, to 2e-11)
            const double height = std::fabs(p.imag()) * t;
            const bool undamped = (sigma - p.real()) * t < 1.0;
            return height > reach(call.method, call.order, factor, 0.0) ||
                   (undamped && height > reach(call.method, call.order, factor, digits)) ||
                   p.real() >= gamma;
        }
        case Method::stehfest:
            break;
    }
    return std::fabs(p.imag()) * t > reach(call.method, call.order, call.t_factor, 0.0) ||
           p.real() > sigma;
}

}  // namespace

// Talbot's unit contour (inverters.hpp), scaled by N/t and shifted by sigma: a singularity is out
// of sight above its ends or right of it.  De Hoog's line Re s = gamma and
// the heights its series resolves; Stehfest's real samples right of sigma.
bool hidden(const Call& call, double sigma, cplx p, double t, double digits) {
    return hidden_at(call, call.period(t), sigma, p, t, digits);
}

double unseen(const Verdict& verdict, const Call& call, double sigma, double digits, double t,
              bool* grows, const char* skip) {
    if (!verdict.evidence || (verdict.unfitted && call.method == Method::stehfest)) {
        // Stehfest's real samples see nothing off the real axis: where a
        // band could not be fitted, nothing rules out what they miss
        return kInf;
    }
    if (verdict.poles.empty() && verdict.highest == 0.0) {
        return 0.0;
    }
    // where a band could not be fitted: a sharp rise beyond the call's reach
    // makes its value unreliable, by how much we cannot say
    const double factor = call.period(t);
    const double rises =
        kRiseMargin * verdict.highest * t <= reach(call.method, call.order, factor, digits)
            ? 0.0
            : kInf;
    if (verdict.poles.empty()) {
        return rises;
    }
    // poles of G = F e^{tau s}, behind a delay tau, act from t = tau on
    const double late = t - verdict.delay;
    double sum = 0.0;
    for (std::size_t k = 0; k < verdict.poles.size(); ++k) {
        const cplx p = verdict.poles[k];
        if ((skip != nullptr && skip[k] != 0) || !hidden_at(call, factor, sigma, p, t, digits)) {
            continue;
        }
        if (p.real() > sigma + verdict.margin) {
            *grows = true;
        }
        if (late > 0.0) {
            sum += verdict.weights[k] * std::exp(p.real() * late);
        }
    }
    return (std::isnan(sum) ? kInf : sum) + rises;
}

// --- the rounds ------------------------------------------------------------------

Block::Block(std::int32_t n, double rtol, double atol, double* best_f, double* best_err,
             std::int8_t* best_call)
    : n_(n),
      rtol_(rtol),
      atol_(atol),
      best_f_(best_f),
      best_err_(best_err),
      best_call_(best_call),
      best_known_(static_cast<std::size_t>(n), kInf),
      pending_(static_cast<std::size_t>(n)) {
    for (std::int32_t i = 0; i < n; ++i) {
        pending_[static_cast<std::size_t>(i)] = i;
        best_f_[i] = std::numeric_limits<double>::quiet_NaN();
        best_err_[i] = kInf;
        best_call_[i] = -1;
    }
}

std::int32_t Block::converged(bool* out, double* worst) const {
    std::int32_t missed = 0;
    *worst = 0.0;
    for (std::int32_t i = 0; i < n_; ++i) {
        out[i] = best_err_[i] <= tolerance(best_f_[i]);
        if (!out[i]) {
            ++missed;
            *worst = max_nan(*worst, best_err_[i]);
        }
    }
    return missed;
}

void Block::reasons(const double* size, double* out) const {
    for (std::int32_t i = 0; i < n_; ++i) {
        const double e = best_err_[i];
        const double f = best_f_[i];
        if (e <= tolerance(f)) {
            continue;
        }
        const double known = best_known_[i];
        Reason why = Reason::orders;
        if (!std::isfinite(e)) {
            why = std::isfinite(known) && std::isfinite(f) ? Reason::blind : Reason::not_finite;
        } else if (e <= rtol_ * size[i] && std::fabs(f) <= kTiny * size[i]) {
            why = Reason::tiny;
        } else if (e - known >= known) {
            why = Reason::unseen;
        }
        double* at = out + 3 * static_cast<int>(why);
        at[0] += 1.0;
        at[1] = std::fmax(at[1], e);
        at[2] = std::fmax(at[2], std::fabs(f));
    }
}

// A time has converged where err <= max(rtol |f|, atol).
double Block::tolerance(double f) const { return max_nan(rtol_ * std::fabs(f), atol_); }

Block::Family& Block::family_of(const Call& call) {
    for (Family& fam : families_) {
        if (fam.call.same_family(call)) {
            return fam;
        }
    }
    families_.push_back(
        Family{call, std::vector<double>(static_cast<std::size_t>(n_),
                                         std::numeric_limits<double>::quiet_NaN()),
               false});
    return families_.back();
}

// Whether a time (of this round) is one that no later round can certify,
// where rounding alone exceeds the tolerance: every value of the round agrees
// to within ten times the largest of their floors (so the tolerance means
// something, and nothing unseen counts), and the floor of each method of the
// next round, at this round's order, is above five times the tolerance.
// Floors grow with the order, and De Hoog's second period factor, whose
// e^{gamma t} is 6.3 times smaller, comes with twice the order.  e^-t at
// t = 15 with atol = 0 asks for 3e-15, where De Hoog's rounding leaves 1e-12.
bool Block::out_of_reach(const std::vector<Call>& calls, const std::vector<const double*>& floors,
                         const std::vector<Call>& following, std::size_t k, double err,
                         double tol) const {
    double largest = floors[0][k];
    for (std::size_t j = 1; j < calls.size(); ++j) {
        largest = max_nan(largest, floors[j][k]);
    }
    if (!(err <= 10.0 * largest)) {
        return false;
    }
    for (const Call& next : following) {
        bool found = false;
        double smallest = 0.0;
        for (std::size_t j = 0; j < calls.size(); ++j) {
            if (calls[j].method == next.method) {
                smallest = found ? min_nan(smallest, floors[j][k]) : floors[j][k];
                found = true;
            }
        }
        if (!found || !(smallest > 5.0 * tol)) {
            return false;
        }
    }
    return true;
}

void Block::settle(const std::vector<Call>& calls, const std::vector<const double*>& values,
                   const std::vector<const double*>& floors,
                   const std::vector<const double*>& unseen,
                   const std::vector<Call>* following) {
    const std::size_t np = pending_.size();
    // each family's difference from its previous order; with three orders of
    // a family in a round, the larger of the two
    std::vector<std::vector<double>> diffs(families_.size() + calls.size());
    // per family: its last call in this round (-1: none); the families of
    // the round in the order they first appear in it
    std::vector<std::int32_t> in_round(families_.size() + calls.size(), -1);
    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < calls.size(); ++j) {
        const std::size_t before = families_.size();
        Family* fam = &family_of(calls[j]);
        const auto idx = static_cast<std::size_t>(fam - families_.data());
        const double* v = values[j];
        if (idx < before) {
            std::vector<double>& d = diffs[idx];
            const bool had = !d.empty();
            d.resize(np);
            for (std::size_t k = 0; k < np; ++k) {
                const double dk = std::fabs(v[k] - fam->last[static_cast<std::size_t>(pending_[k])]);
                d[k] = had ? max_nan(dk, d[k]) : dk;
            }
        }
        if (in_round[idx] < 0) {
            order.push_back(idx);
        }
        in_round[idx] = static_cast<std::int32_t>(j);
        fam->call = calls[j];
        fam->check = fam->check || calls[j].check;
        for (std::size_t k = 0; k < np; ++k) {
            fam->last[static_cast<std::size_t>(pending_[k])] = v[k];
        }
    }

    // The families of a round check each other, and the check calls of
    // earlier rounds check them too: De Hoog at two period factors differ in
    // their aliased copies f(t + 2kT); Talbot against De Hoog reveals
    // singularities that Talbot's contour, which shrinks like N/t, leaves
    // outside, where its orders agree on a wrong value.
    std::vector<std::size_t> others;
    for (const std::size_t idx : order) {
        const auto j = static_cast<std::size_t>(in_round[idx]);
        const Call& c = calls[j];
        if (c.check) {
            continue;
        }
        others.clear();
        for (std::size_t o = 0; o < families_.size(); ++o) {
            if (o != idx && (in_round[o] >= 0 || families_[o].check)) {
                others.push_back(o);
            }
        }
        const double* v = values[j];
        const double* fl = floors[j];
        const double* un = unseen[j];
        const std::vector<double>& d = diffs[idx];
        for (std::size_t k = 0; k < np; ++k) {
            const auto i = static_cast<std::size_t>(pending_[k]);
            double est = d.empty() ? kInf : d[k];
            for (const std::size_t o : others) {
                double cross = std::fabs(v[k] - families_[o].last[i]);
                if (families_[o].call.method != c.method && !(cross > tolerance(v[k]))) {
                    // a check by a cheap order of another method, whose own
                    // error may exceed this one's: it only vetoes, where the
                    // two disagree beyond the tolerance
                    cross = 0.0;
                }
                est = max_nan(est, cross);
            }
            double known = est + fl[k];
            double e = known + un[k];
            const bool finite = std::isfinite(v[k]);
            if (!(std::isfinite(e) && finite)) {
                e = kInf;
            }
            if (!(std::isfinite(known) && finite)) {
                known = kInf;
            }
            // a finite value without an estimate still beats no value, and of
            // two such, the one whose orders and checks agree better
            const bool better = e < best_err_[i] || (best_call_[i] < 0 && finite) ||
                                (e == kInf && best_err_[i] == kInf && known < best_known_[i]);
            if (better) {
                best_f_[i] = v[k];
                best_err_[i] = e;
                best_known_[i] = known;
                best_call_[i] = static_cast<std::int8_t>(c.index);
            }
        }
    }

    std::vector<std::int32_t> left;
    for (std::size_t k = 0; k < np; ++k) {
        const auto i = static_cast<std::size_t>(pending_[k]);
        const double tol = tolerance(best_f_[i]);
        if (best_err_[i] <= tol) {
            continue;
        }
        if (following != nullptr && out_of_reach(calls, floors, *following, k, best_err_[i], tol)) {
            continue;
        }
        left.push_back(pending_[k]);
    }
    pending_.swap(left);
}

}  // namespace estimate
}  // namespace vamo
