#include "inversion/probe.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <Eigen/Dense>

#include "inversion/rational.hpp"

namespace vamo {
namespace probe {

const char* const kNotFinite =
    "Fs returned values that are not finite on a line right of all singularities";
const char* const kRealValues =
    "Fs returned real values at complex abscissae (np.real of F, or a cast to float?); F must be "
    "evaluated in complex arithmetic";
const char* const kUnsampled =
    "some times lie outside [1e-300, 1e300], where F cannot be sampled to look for its "
    "singularities";
const char* const kStehfestBlind =
    "Stehfest's real samples cannot see oscillations of f, and Fs could not be evaluated at "
    "complex abscissae to look for them";

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::atomic<std::uint64_t> fits{0};

// The larger of a and b, NaN if either is (as NumPy's maximum).
double nan_max(double a, double b) { return std::isnan(a) || std::isnan(b) ? kNaN : std::max(a, b); }

bool finite(cplx v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

// n heights from lo to hi in geometric progression, the ends exact (NumPy's
// geomspace: 10 to the power of equally spaced logarithms).
std::vector<double> geometric(double lo, double hi, int n) {
    std::vector<double> out(static_cast<std::size_t>(n));
    const double start = std::log10(lo);
    const double step = (std::log10(hi) - start) / (n - 1);
    for (int k = 0; k < n; ++k) {
        out[static_cast<std::size_t>(k)] = std::pow(10.0, k * step + start);
    }
    out.front() = lo;
    out.back() = hi;
    return out;
}

struct Heights {
    std::vector<double> y, check;
    double tol;
    bool main;
};

// Per band, heights times t_hi of the samples and of the validation points,
// for times spread over t_hi / t_lo = kSpread: the same for every decade.
// Never destroyed: a thread may still be reading a probe while the process
// exits.
const std::vector<Heights>& relative_heights() {
    static const std::vector<Heights>* heights = [] {
        auto band = [](double lo, double hi, int per_decade, int checks, double tol, bool main) {
            int count = std::max(8, static_cast<int>(std::ceil(per_decade * std::log10(hi / lo))));
            if (main) {
                count = std::min(std::max(count, kMinPoints), kMaxPoints);
            }
            std::vector<double> check = geometric(lo, hi, checks + 2);
            check = std::vector<double>(check.begin() + 1, check.end() - 1);
            return Heights{geometric(lo, hi, count), check, tol, main};
        };
        const double top = kYMax * kSpread;
        return new std::vector<Heights>{
            band(kYMin, top, kPerDecade, kValidationPoints, kValidationTol, true),
            band(0.5 * top, kHighYMax * kSpread, kHighPerDecade, kHighValidation, kHighValidationTol,
                 false)};
    }();
    return *heights;
}

// --- the fallback: sharp rises ----------------------------------------------------

// --- a delay ----------------------------------------------------------------------

// NumPy's interp at one abscissa inside [xp[0], xp[n-1]].
double interp(double x, const std::vector<double>& xp, const std::vector<double>& fp) {
    const std::size_t n = xp.size();
    if (!(x >= xp[0])) {
        return std::isnan(x) ? kNaN : fp[0];
    }
    if (x >= xp[n - 1]) {
        return fp[n - 1];
    }
    const std::size_t j =
        static_cast<std::size_t>(std::upper_bound(xp.begin(), xp.end(), x) - xp.begin()) - 1;
    const double slope = (fp[j + 1] - fp[j]) / (xp[j + 1] - xp[j]);
    double r = slope * (x - xp[j]) + fp[j];
    if (std::isnan(r)) {
        r = slope * (x - xp[j + 1]) + fp[j + 1];
        if (std::isnan(r) && fp[j] == fp[j + 1]) {
            r = fp[j];
        }
    }
    return r;
}

// NumPy's mod: the remainder with the sign of the divisor.
double mod(double a, double b) {
    double m = std::fmod(a, b);
    if (m != 0.0) {
        if ((b < 0.0) != (m < 0.0)) {
            m += b;
        }
    } else {
        m = std::copysign(0.0, b);
    }
    return m;
}

// NumPy's unwrap of phases, in place.
void unwrap(std::vector<double>* p) {
    double correction = 0.0;
    double previous = (*p)[0];
    for (std::size_t k = 1; k < p->size(); ++k) {
        const double dd = (*p)[k] - previous;
        previous = (*p)[k];
        double ddmod = mod(dd + M_PI, 2.0 * M_PI) - M_PI;
        if (ddmod == -M_PI && dd > 0.0) {
            ddmod = M_PI;
        }
        double fix = ddmod - dd;
        if (std::fabs(dd) < M_PI) {
            fix = 0.0;
        }
        correction += fix;
        (*p)[k] += correction;
    }
}

// The median of three, NaN if any is.
double median3(double a, double b, double c) {
    if (std::isnan(a) || std::isnan(b) || std::isnan(c)) {
        return kNaN;
    }
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// --- reading the samples ----------------------------------------------------------

using Poles = std::vector<cplx>;
using Weights = std::vector<double>;

// What one fit of a band found: poles and |residues|, and the pairs among
// them that a second fit bears out.
struct Found {
    Poles poles;
    Weights weights;
    std::vector<estimate::Term> terms;
    std::vector<estimate::Cluster> clusters;

    // Appends what another fit found.
    void add(Found&& other) {
        clusters.insert(clusters.end(), other.clusters.begin(), other.clusters.end());
        for (estimate::Term& term : other.terms) {
            term.index += poles.size();
            term.mirror += poles.size();
            terms.push_back(term);
        }
        poles.insert(poles.end(), other.poles.begin(), other.poles.end());
        weights.insert(weights.end(), other.weights.begin(), other.weights.end());
    }
};

// Another fit of a fit's samples (with their mirror images): of every
// `step`-th sample, to the tolerance `tol`, run at most once per fit and only
// where asked for:
// a pole of F itself it finds again, where the first fit put it and with the
// residue it gave it; an artefact of which support points the greedy steps
// of the first fit picked it does not.
class Second {
public:
    // (`carry_on`: the steps of a fit of these very samples, every one of
    // them (step 1), to a looser tolerance, which this fit continues)
    Second(const std::vector<cplx>& z, const std::vector<cplx>& values, std::size_t step, double tol,
           rational::Fitter* carry_on = nullptr)
        : z_(z), values_(values), step_(step), tol_(tol), carry_on_(step == 1 ? carry_on : nullptr) {}

    // Whether the fit reached the tolerance (false: it says nothing).
    bool fitted() {
        run();
        return fitted_;
    }
    // Its finite poles, and their residues (none where it failed).
    const std::vector<cplx>& poles() {
        run();
        return poles_;
    }
    const std::vector<cplx>& residues() {
        run();
        return residues_;
    }
    // The fit itself (to evaluate where fitted() holds).
    const rational::Barycentric& fit() {
        run();
        return fit_;
    }

private:
    void run();

    const std::vector<cplx>& z_;
    const std::vector<cplx>& values_;
    std::size_t step_;
    double tol_;
    rational::Fitter* carry_on_;
    bool run_ = false;
    bool fitted_ = false;
    rational::Barycentric fit_;
    std::vector<cplx> poles_, residues_;
};

void Second::run() {
    if (run_) {
        return;
    }
    run_ = true;
    // (the samples above the axis: the fit implies their images)
    const std::size_t half = z_.size() / 2;
    std::vector<cplx> zs;
    std::vector<cplx> vs;
    for (std::size_t k = 0; k < half; k += step_) {
        zs.push_back(z_[k]);
        vs.push_back(values_[k]);
    }
    std::vector<cplx> poles;
    std::vector<cplx> residues;
    if (zs.size() >= 1) {
        ++fits;
        const bool fit = carry_on_ != nullptr
                             ? carry_on_->fit(tol_, &fit_)
                             : rational::aaa(zs.data(), vs.data(), zs.size(), tol_, kMaxSupport, &fit_);
        fitted_ = fit && rational::poles_residues(fit_, &poles, &residues);
    }
    if (!fitted_) {
        return;
    }
    for (std::size_t k = 0; k < poles.size(); ++k) {
        if (finite(poles[k])) {
            poles_.push_back(poles[k]);
            residues_.push_back(residues[k]);
        }
    }
}

// The heights of a fit's checks and its misses there.
struct Missed {
    std::vector<double> heights, misses;
    bool any = false;
};

class Reader {
public:
    Reader(const Layout& layout, const cplx* F) : L_(layout), F_(F) {}

    estimate::Verdict read() {
        estimate::Verdict v;
        v.margin = L_.margin;
        const std::size_t n = L_.points.size();
        bool complex = false;
        bool zero = true;
        for (std::size_t k = 0; k < n; ++k) {
            if (!finite(F_[k])) {
                v.evidence = false;
                v.cause = kNotFinite;
                return v;
            }
            complex = complex || F_[k].imag() != 0.0;
            zero = zero && F_[k].real() == 0.0;
        }
        if (!complex && zero) {
            // F underflows all along the line (K0(30 sqrt(s))/s at t = 1e-4,
            // e^-643 at the lowest height): no singularity near it is larger
            // than the smallest double, and f is 0 to the doubles' range
            return v;
        }
        if (!complex) {
            v.evidence = false;
            v.cause = kRealValues;
            return v;
        }
        // Whether a pole is evidence is judged against F's scale over the
        // whole line: F may have decayed by 1e-20 in the high band, where a
        // fit shapes its tail with poles of residue 1e-18 anywhere.  The
        // size of f that the samples speak for is that of (s - sigma) F:
        // |f(t)| e^{-sigma t} is of the order of its largest value on the
        // line (f's final value, where sF has a limit at 0; f(0+), where it
        // has one far up).
        const Band& first = L_.bands[0];
        for (std::size_t k = 0; k < first.y.size(); ++k) {
            scale_ = std::max(scale_, std::abs(F_[first.on + k]));
            v.size = std::max(v.size, std::abs(L_.points[first.on + k] - L_.sigma) *
                                          std::abs(F_[first.on + k]));
        }
        fit_bands(F_, false);
        double delay_found = 0.0;
        if (blind_all_) {
            // A delay e^{-tau s} turns F's phase along the line, and no
            // rational function fits it; G = F e^{tau s} may be rational.
            // Its poles p then contribute r e^{p (t - tau)} from t = tau on.
            const double tau = delay(L_, F_);
            if (tau > 0.0) {
                std::vector<cplx> G(n);
                bool ok = true;
                for (std::size_t k = 0; k < n; ++k) {
                    const cplx d = L_.points[k] - L_.sigma;
                    G[k] = F_[k] * std::exp(cplx(tau * d.real(), tau * d.imag()));
                    ok = ok && finite(G[k]);
                }
                if (ok) {
                    Found found = found_;
                    const double highest = highest_;
                    const bool unfitted = unfitted_;
                    fit_bands(G.data(), true);
                    if (blind_all_) {
                        found_ = std::move(found);
                        highest_ = highest;
                        unfitted_ = unfitted;
                    } else {
                        delay_found = tau;
                    }
                }
            }
        }
        if (blind_all_) {
            // Where the first band cannot be fitted (a delay beside another
            // term, a train of poles up the imaginary axis as in tanh(s/2)/s,
            // F computed with noise above 1e-12), nothing rules out a small
            // component there: e^{-s}/(s + 1) + 0.01 sin 5t hides its sine
            // from every order and from the rises, which see only features
            // of F that stand out.  Samples of size |F| bound what a
            // singularity near them could be, and each stands for one on
            // sigma (undamped), which a call that cannot reach its height
            // leaves out: an F whose size there is negligible
            // (e^{-239 sqrt s} at t = 60) still lets the orders decide, one
            // of the size of f does not.
            std::vector<double> size(first.y.size());
            for (std::size_t k = 0; k < size.size(); ++k) {
                size[k] = std::abs(F_[first.on + k]);
            }
            stand_ins(first.y, size, &found_.poles, &found_.weights);
        }
        if (blind_all_) {
            // the first band could not be fitted: no pole is borne out
            found_.terms.clear();
            found_.clusters.clear();
        }
        merge_copies(&found_.terms);
        absorb(found_.poles, found_.weights, &found_.terms);
        own(found_.poles, found_.terms, &found_.clusters);
        v.unfitted = unfitted_;
        v.highest = highest_;
        v.delay = delay_found;
        v.poles = std::move(found_.poles);
        v.weights = std::move(found_.weights);
        v.terms = std::move(found_.terms);
        v.clusters = std::move(found_.clusters);
        return v;
    }

private:
    // A singularity on sigma at each height y (undamped, and its conjugate),
    // standing for what could hide near it: one of residue r changes F at the
    // nearest sample, a fraction (ratio - 1) of y away at most, by about
    // |r| / ((ratio - 1) y), so a change of `size` there bounds |r| by
    // size y (ratio - 1).
    void stand_ins(const std::vector<double>& y, const std::vector<double>& size, Poles* poles,
                   Weights* weights) const {
        const double spacing = y[1] / y[0] - 1.0;
        const std::size_t n = y.size();
        for (std::size_t k = 0; k < n; ++k) {
            poles->emplace_back(L_.sigma, y[k]);
        }
        for (std::size_t k = 0; k < n; ++k) {
            poles->emplace_back(L_.sigma, -y[k]);
        }
        for (int twice = 0; twice < 2; ++twice) {
            for (std::size_t k = 0; k < n; ++k) {
                weights->push_back(size[k] * y[k] * spacing);
            }
        }
    }

    void fit_bands(const cplx* F, bool delayed) {
        highest_ = 0.0;
        unfitted_ = false;
        blind_all_ = false;
        found_ = Found();
        for (const Band& b : L_.bands) {
            if (delayed && !b.main) {
                // tau is known to about 1 / (the first band's top)^2: far
                // higher up, the rest of the delay turns the phase again,
                // and a fit would shape it with poles anywhere
                highest_ = std::max(highest_, rises(b.y.data(), F + b.on, b.y.size()));
                unfitted_ = true;
                continue;
            }
            Found found;
            if (band(b, F, &found)) {
                found_.add(std::move(found));
            } else if (b.main) {
                blind_all_ = true;
            }
        }
    }

    // The poles (and |residues|) that a fit of one band of heights finds;
    // where it cannot be fitted, the band's highest sharp rise noted, and
    // false, or for the second band, stand-ins for what its fit missed at
    // the checks.
    bool band(const Band& b, const cplx* F, Found* found) {
        const std::size_t n = b.y.size();
        Missed missed;
        std::vector<char> rows(n, 1);
        bool ok = fit(b, F, rows, b.main ? 0.0 : b.y[0] / 2, kInf, &missed, found);
        if (!ok && b.main) {
            // A fit of all heights fails where F is hard to approximate near
            // the real axis (e^{-2 sqrt(s)}, whose branch point at 0 needs
            // ever more poles as the line nears it).  The singularities that
            // orders cannot see lie high up the line, at w t > 2 for every
            // method but Stehfest: a fit of the heights above 2 / t_max
            // alone still finds them.
            const double cut = L_.low_cut;
            for (std::size_t k = 0; k < n; ++k) {
                rows[k] = b.y[k] >= cut;
            }
            ok = fit(b, F, rows, cut / 2, kInf, nullptr, found);
        }
        if (!ok && b.main) {
            // Then each half of the heights (overlapping), where a cut needs
            // fewer poles: -(gamma + ln s)/s over five decades of heights
            // fits to 1e-12 but misses the checks by 2e-10.
            const double mid = std::sqrt(b.y[0] * b.y[n - 1]);
            for (std::size_t k = 0; k < n; ++k) {
                rows[k] = b.y[k] <= 2.0 * mid;
            }
            Found lower;
            Found upper;
            if (fit(b, F, rows, 0.0, mid, nullptr, &lower)) {
                for (std::size_t k = 0; k < n; ++k) {
                    rows[k] = b.y[k] >= 0.5 * mid;
                }
                if (fit(b, F, rows, mid / 2, kInf, nullptr, &upper)) {
                    *found = std::move(lower);
                    found->add(std::move(upper));
                    ok = true;
                }
            }
        }
        if (ok) {
            return true;
        }
        bool stood_in = false;
        if (!b.main && missed.any) {
            // A fit of the samples that misses the checks between them: what
            // it cannot explain there is a feature narrower than the samples'
            // spacing, near the axis (a branch point of 1e-3/sqrt(s^2 + w^2)
            // beside 1/(s + 1.5), whose cut needs more poles than 28 samples
            // allow).  Each sample stands for a singularity on sigma, of the
            // size of the miss of the nearest check.
            std::vector<double> size(n);
            for (std::size_t k = 0; k < n; ++k) {
                std::size_t nearest = 0;
                double best = kInf;
                for (std::size_t j = 0; j < missed.heights.size(); ++j) {
                    const double d = std::fabs(std::log(b.y[k] / missed.heights[j]));
                    if (d < best) {
                        best = d;
                        nearest = j;
                    }
                }
                size[k] = missed.misses.empty() ? kNaN : missed.misses[nearest];
            }
            *found = Found();
            if (!missed.misses.empty()) {
                stand_ins(b.y, size, &found->poles, &found->weights);
                stood_in = true;
            }
        }
        // the rises of the second band are judged with the first band's
        // samples below it: a feature just above the first band's top (the
        // branch points +-3i of sqrt(s^2 + 9) at t = 1000) has no window of
        // heights below it within its own band
        if (b.main) {
            highest_ = std::max(highest_, rises(b.y.data(), F + b.on, n));
        } else {
            const Band& first = L_.bands[0];
            std::vector<double> heights;
            std::vector<cplx> values;
            for (std::size_t k = 0; k < first.y.size(); ++k) {
                if (first.y[k] < b.y[0]) {
                    heights.push_back(first.y[k]);
                    values.push_back(F[first.on + k]);
                }
            }
            heights.insert(heights.end(), b.y.begin(), b.y.end());
            values.insert(values.end(), F + b.on, F + b.on + n);
            highest_ = std::max(highest_, rises(heights.data(), values.data(), heights.size()));
        }
        unfitted_ = true;
        return stood_in;
    }

    // Fits F at the heights of the band where `rows` is set (and their
    // conjugates), checks it on the band's validation points between `low`
    // and `high`, and finds the poles that are evidence, with the moduli of
    // their residues, between `low` and the top of the heights fitted; false
    // where the fit fails.  Where it got as far as the checks, their heights
    // and misses go to `missed`.
    bool fit(const Band& b, const cplx* F, const std::vector<char>& rows, double low, double high,
             Missed* missed, Found* found) {
        std::vector<cplx> z;
        std::vector<cplx> values;
        double top = 0.0;
        for (std::size_t k = 0; k < b.y.size(); ++k) {
            if (rows[k] != 0) {
                z.emplace_back(L_.x, b.y[k]);
                values.push_back(F[b.on + k]);
                top = b.y[k];
            }
        }
        const std::size_t half = z.size();
        for (std::size_t k = 0; k < half; ++k) {
            z.push_back(std::conj(z[k]));
            values.push_back(std::conj(values[k]));
        }
        if (z.size() < 8) {
            return false;
        }
        double scale = 0.0;
        for (const cplx& v : values) {
            scale = std::max(scale, std::abs(v));
        }
        Missed local_missed;
        Missed& m = missed != nullptr ? *missed : local_missed;
        rational::Barycentric r;
        bool checked = false;
        // kFitTol first, then tighter (kRefits): a fit that meets it at the
        // samples but misses the validation line holds too few support
        // points for the singularities between them
        // (each refit, and the tighter fit that confirms small poles, carries
        // on from the steps of the last: the same fits, without the steps
        // taken again)
        double tol = kFitTol;
        double used = tol;
        // (the fit takes the samples above the axis, their images implied)
        rational::Fitter fitter(z.data(), values.data(), half, kMaxSupport);
        for (int attempt = 0; !checked && attempt <= kRefits; ++attempt, tol *= 0.1) {
            used = tol;
            ++fits;
            if (!fitter.fit(tol, &r)) {
                return false;
            }
            m.heights.clear();
            m.misses.clear();
            double miss = 0.0;
            for (std::size_t j = 0; j < b.checks; ++j) {
                const cplx where = L_.points[b.check + j];
                if (where.imag() >= low && where.imag() <= high) {
                    cplx value;
                    rational::evaluate(r, &where, 1, &value);
                    const double e = std::abs(value - F[b.check + j]);
                    m.heights.push_back(where.imag());
                    m.misses.push_back(e);
                    miss = nan_max(miss, e);
                }
            }
            m.any = true;
            checked = miss <= b.tol * scale;
        }
        if (!checked) {
            return false;
        }
        std::vector<cplx> poles;
        std::vector<cplx> residues;
        if (!rational::poles_residues(r, &poles, &residues)) {
            return false;
        }
        // A pole is evidence only where it shapes the samples beyond the
        // fit's tolerance; the rest are artefacts of the fit (pairs of a pole
        // and a zero, poles out beyond the ends of the line), which may sit
        // anywhere, right of it too.  Heights beyond the sampled range are
        // not evidence either, nor, in a fit of the upper heights, those
        // below them.
        //
        // Right of sigma, where the caller says F has no singularities, a
        // pole must shape the samples strongly (1/(s - 2) does, by its whole
        // size), measured against F where the pole is felt most and against
        // F's scale: a fit of 1/sqrt(s) puts poles of residue 1e-6 right of
        // the line near the top of its heights, to shape a tail of size 1e-2
        // there, and one of Theis's K0(sqrt(s))/s, residues of 1e-7 where F
        // is 1e-16.
        const double overall = std::max(scale, scale_);
        Poles kept;
        Weights weights;
        std::vector<char> large;
        std::vector<cplx> kept_residues;
        std::vector<double> distances;  // from the nearest sample
        for (std::size_t k = 0; k < poles.size(); ++k) {
            const cplx p = poles[k];
            if (!finite(p) || !finite(residues[k])) {
                continue;
            }
            const double weight = std::abs(residues[k]);
            std::size_t nearest = 0;
            double closest = kInf;
            for (std::size_t j = 0; j < z.size(); ++j) {
                const double d = std::norm(p - z[j]);  // squared: the same nearest sample
                if (d < closest) {
                    closest = d;
                    nearest = j;
                }
            }
            const double influence = weight / std::abs(p - z[nearest]);
            const bool right = right_of_sigma(p);
            const double local = influence / std::abs(values[nearest]);
            // (one right of sigma but near the axis, within kNearAxis of its
            // height, may be a singularity on the axis placed a little off
            // by the fit: it is weighed as the poles left of it are, and
            // confirm() decides whether it is growth: just_right())
            const bool felt = influence > kFitTol * overall && std::abs(p - L_.x) <= 1.5 * top &&
                              std::fabs(p.imag()) >= low &&
                              (!right || just_right(p) ||
                               (local > kRightTol && influence > kRightScaleTol * overall));
            const bool significant = influence > kSignificant * overall;
            if (felt) {
                kept.push_back(p);
                weights.push_back(weight);
                large.push_back(significant);
                kept_residues.push_back(residues[k]);
                distances.push_back(std::sqrt(closest));
            }
        }
        Second second(z, values, 2, kFitTol);
        Second tighter(z, values, 1, 0.1 * used, &fitter);
        confirm(&second, &tighter, &kept, &weights, &large, &kept_residues, &distances);
        const Poles fitted = kept;  // where the fit put them
        if (!kept.empty()) {
            unsettled(&second, &kept, large);
        }
        found->terms = terms(fitted, kept_residues, distances, overall, &second, &tighter);
        found->clusters = clusters(fitted, found->terms, overall, r, z, &second);
        found->poles = std::move(kept);
        found->weights = std::move(weights);
        return true;
    }

    // Poles right of sigma that the second fit does not confirm, and poles
    // below kSignificant that a fit to a tenth of the tolerance does not,
    // dropped.  A pole right of sigma says that f grows faster than the
    // caller allows, and a hidden one makes every estimate of its times
    // infinite: so much rests on it that one fit is not enough.  A small
    // pole is weighed into the estimate of every time that cannot see it,
    // and a fit that meets its tolerance with few support points shapes the
    // last of its error with poles of small residue placed by chance; a
    // fit held to a tighter tolerance places them elsewhere, but finds a
    // pole of F again, however small its residue, even one too close to the
    // line for every other sample to resolve.  A pole of F itself shapes the
    // samples wherever they are taken, and the second fit, of every other
    // sample, finds it again within kConfirm of its distance from the
    // nearest sample, with a residue within kConfirm of the first.  The
    // fits of a smooth, fast-decaying F far up the line (Theis's
    // K0(sqrt(0.018 s))/s in the second band, where F has fallen to 1e-7
    // of its scale) shape its tail with lone poles far right of the line,
    // 1921 + 5011i of residue 2e-5, which the second fit places elsewhere or
    // not at all.  Where the second fit fails, it says nothing, and the pole
    // is kept.
    // Whether p, right of sigma, lies within kNearAxis of its height from it.
    bool just_right(cplx p) const { return p.real() - L_.sigma < kNearAxis * std::fabs(p.imag()); }

    // Whether p lies right of sigma, beyond the margin of the fits' accuracy.
    bool right_of_sigma(cplx p) const { return p.real() > L_.sigma + L_.margin; }

    // Whether p lies within kApart of q's modulus: the same pole, or one of
    // a repeated pole as a fit returns it.
    static bool beside(cplx p, cplx q) { return std::abs(p - q) <= kApart * std::abs(q); }

    // Whether another of the poles lies beside poles[k]: a repeated pole.
    static bool repeated(const Poles& poles, std::size_t k) {
        for (std::size_t j = 0; j < poles.size(); ++j) {
            if (j != k && beside(poles[j], poles[k])) {
                return true;
            }
        }
        return false;
    }

    void confirm(Second* second, Second* tighter, Poles* poles, Weights* weights, std::vector<char>* large,
                 std::vector<cplx>* residues, std::vector<double>* distances) const {
        std::size_t keep = 0;
        for (std::size_t k = 0; k < poles->size(); ++k) {
            const cplx p = (*poles)[k];
            const bool right = right_of_sigma(p);
            Second* other = right ? second : tighter;
            // (a small pole low on the line, below low_cut, is one that every
            // method sees, and one so far left that e^{(Re p - sigma) t} is
            // below kFitTol at the decade's lowest time is felt by none:
            // neither needs a second opinion)
            const bool plain = (*large)[k] != 0 || std::fabs(p.imag()) < L_.low_cut || felt_by_none(p);
            const double d = (*distances)[k];
            // whether the other fit holds a pole within `radius` of p (right
            // of sigma too, where asked), and with a residue within kConfirm
            // of p's (where asked)
            const auto found_again = [&](double radius, bool right_too, bool residue_too) {
                for (std::size_t j = 0; j < other->poles().size(); ++j) {
                    const cplx q = other->poles()[j];
                    if (std::abs(q - p) <= radius && (!right_too || right_of_sigma(q)) &&
                        (!residue_too ||
                         std::abs(other->residues()[j] - (*residues)[k]) <= kConfirm * std::abs((*residues)[k]))) {
                        return true;
                    }
                }
                return false;
            };
            bool held = (!right && plain) || !other->fitted() || found_again(kConfirm * d, false, true);
            // A repeated pole right of sigma (t e^{0.2 t}, from 1/(s - 0.2)^2)
            // comes out of a fit as poles within kApart of each other, with
            // residues of 5e6 and opposite signs that a fit of other samples
            // splits differently, its poles in the same place: there the
            // place is the evidence.  (Dropped, it left the growth of f
            // unseen by every line left of it, whose orders agree on 0.)
            held = held || (right && repeated(*poles, k) && found_again(kConfirm * d, false, false));
            // An unconfirmed pole right of sigma but near the axis is a
            // singularity on or near it that the fit placed a little off:
            // its damping is not borne out (as in unsettled()), so it counts
            // as undamped, on sigma, not as growth and not as nothing.  A
            // sine of 5.8e-8 at 18.8i beside e^(-3.69 sqrt s)/s, at the top
            // of a decade's heights, came out at 0.084 + 19.3i; dropping it
            // passed times 5e-8 wrong at rtol 1e-11.  Only poles far right
            // of the line (Theis's 1921 + 5011i) are dropped unconfirmed.
            cplx at = p;
            if (!held && right && just_right(p)) {
                at = cplx(L_.sigma, p.imag());
                held = true;
            }
            // A singularity right of sigma that is no pole (the cut of
            // 1/sqrt((s - 0.1)^2 + 1), f = e^{0.1 t} J0(t)) comes out of
            // every fit as poles strung along the cut, which another fit
            // strings elsewhere: their places are not borne out, but that
            // something is there is, where the other fit also holds a pole
            // right of sigma within half the distance to the samples.  Such
            // a pole, of significant weight and within kRightCut of its
            // height from sigma, counts where the fit put it: as growth.
            // (Dropped, it left e^{0.1 t} J0(t) at t = 50 and 200 converged
            // on the 0 that every line left of it gives.)
            held = held || (right && (*large)[k] != 0 && p.real() - L_.sigma <= kRightCut * std::fabs(p.imag()) &&
                            found_again(0.5 * d, true, false));
            if (held) {
                (*poles)[keep] = at;
                (*weights)[keep] = (*weights)[k];
                (*large)[keep] = (*large)[k];
                (*residues)[keep] = (*residues)[k];
                (*distances)[keep] = (*distances)[k];
                ++keep;
            }
        }
        poles->resize(keep);
        weights->resize(keep);
        large->resize(keep);
        residues->resize(keep);
        distances->resize(keep);
    }

    // Whether a pole may be taken out of F: above the real axis, higher than
    // kLowCut / t_hi (lower down every call but Stehfest's sees it), and no
    // further left of sigma than it is high, nor felt by no time of the
    // decade.  Poles further left are damped by more than e^{-w t} where w t
    // is beyond reach: the estimate weighs them as before, and the second
    // fit that would bear them out is not run for them (the poles a fit lays
    // along the cut of Theis's K0(sqrt s)/s, -8.1 + 0.03i and the like, in
    // every decade).
    bool near_axis(cplx p) const {
        return p.imag() >= L_.low_cut && L_.sigma - p.real() <= p.imag() && !felt_by_none(p);
    }

    // Whether a pole lies so far left that e^{(Re p - sigma) t} is below
    // kFitTol at the decade's lowest time: no time of the decade feels it,
    // so it needs no second opinion and is not worth taking out of F (the
    // poles a fit of Theis's K0(sqrt s)/s lays far out along its cut,
    // -242 + 270i in the decade up to t = 2: e^-48 there).
    bool felt_by_none(cplx p) const {
        return (p.real() - L_.sigma) * (L_.t_hi / kSpread) < std::log(kFitTol);
    }

    // The clusters among the poles near the axis that are not terms:
    // poles within kApart of each other's modulus, together.  Its circle
    // reaches half way to the nearest other pole of the fit, and holds the
    // cluster, and the second fit's poles near it, within a quarter of its
    // radius, with none of the second fit's poles between a quarter of it
    // and twice it: then the trapezoid rule converges like 4^-M on the part
    // inside, and the part outside stays out of it.
    std::vector<estimate::Cluster> clusters(const Poles& kept, const std::vector<estimate::Term>& terms,
                                            double overall, const rational::Barycentric& fit,
                                            const std::vector<cplx>& z, Second* again) {
        std::vector<estimate::Cluster> out;
        std::vector<char> used(kept.size(), 0);
        for (const estimate::Term& term : terms) {
            used[term.index] = 1;
            used[term.mirror] = 1;
        }
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (used[k] != 0 || !near_axis(kept[k])) {
                continue;
            }
            // single linkage from pole k
            std::vector<std::size_t> members{k};
            used[k] = 1;
            for (std::size_t m = 0; m < members.size(); ++m) {
                for (std::size_t j = 0; j < kept.size(); ++j) {
                    if (used[j] == 0 && near_axis(kept[j]) &&
                        beside(kept[j], kept[members[m]])) {
                        used[j] = 1;
                        members.push_back(j);
                    }
                }
            }
            if (members.size() < 2) {
                continue;
            }
            cplx centre(0.0, 0.0);
            for (const std::size_t j : members) {
                centre += kept[j];
            }
            centre /= static_cast<double>(members.size());
            double spread = 0.0;
            for (const std::size_t j : members) {
                spread = std::max(spread, std::abs(kept[j] - centre));
            }
            double room = kInf;  // to the nearest other pole of the fit
            for (std::size_t j = 0; j < kept.size(); ++j) {
                if (std::find(members.begin(), members.end(), j) == members.end()) {
                    room = std::min(room, std::abs(kept[j] - centre));
                }
            }
            double nearest = kInf;  // and to the nearest sample
            for (const cplx& zj : z) {
                nearest = std::min(nearest, std::abs(zj - centre));
            }
            // and at most 1 / t_hi: e^{zt} then changes by at most e on the
            // circle at the times of the decade, and the rule's sum loses no
            // digits to its terms' spread
            const double radius = std::min({0.5 * room, 0.5 * nearest, L_.low_cut / kLowCut});
            if (!(spread <= 0.25 * radius)) {
                continue;
            }
            if (!again->fitted()) {
                continue;
            }
            bool clean = true;
            for (const cplx& q : again->poles()) {
                const double d = std::abs(q - centre);
                clean = clean && !(d > 0.25 * radius && d < 2.0 * radius);
            }
            if (!clean) {
                continue;
            }
            estimate::Cluster c;
            c.centre = centre;
            c.radius = radius;
            c.floor = kFitTol * overall * radius;
            c.nodes.resize(kClusterNodes);
            for (int j = 0; j < kClusterNodes; ++j) {
                const double angle = 2.0 * M_PI * j / kClusterNodes;
                c.nodes[static_cast<std::size_t>(j)] = centre + radius * cplx(std::cos(angle), std::sin(angle));
            }
            c.first.resize(c.nodes.size());
            c.second.resize(c.nodes.size());
            rational::evaluate(fit, c.nodes.data(), c.nodes.size(), c.first.data());
            rational::evaluate(again->fit(), c.nodes.data(), c.nodes.size(), c.second.data());
            bool finite_values = true;
            for (std::size_t j = 0; j < c.nodes.size(); ++j) {
                const cplx scale = (c.nodes[j] - centre) / static_cast<double>(kClusterNodes);
                c.first[j] *= scale;
                c.second[j] *= scale;
                finite_values = finite_values && finite(c.first[j]) && finite(c.second[j]);
            }
            if (finite_values) {
                out.push_back(std::move(c));
            }
        }
        return out;
    }

    // The verdict's poles inside each cluster's circle or its mirror image
    // (found by any fit) are its own; two clusters whose circles meet, or a
    // cluster that holds a term's pole, are the same feature found twice
    // without agreement, and are not subtracted.
    static void own(const Poles& poles, const std::vector<estimate::Term>& terms,
                    std::vector<estimate::Cluster>* clusters) {
        std::vector<char> drop(clusters->size(), 0);
        for (std::size_t a = 0; a < clusters->size(); ++a) {
            estimate::Cluster& c = (*clusters)[a];
            for (std::size_t b = a + 1; b < clusters->size(); ++b) {
                const estimate::Cluster& d = (*clusters)[b];
                if (std::abs(c.centre - d.centre) <= c.radius + d.radius) {
                    drop[a] = 1;
                    drop[b] = 1;
                }
            }
            for (const estimate::Term& term : terms) {
                if (std::abs(term.pole - c.centre) <= c.radius) {
                    drop[a] = 1;
                }
            }
            c.poles.clear();
            for (std::size_t k = 0; k < poles.size(); ++k) {
                if (std::abs(poles[k] - c.centre) <= c.radius ||
                    std::abs(poles[k] - std::conj(c.centre)) <= c.radius) {
                    c.poles.push_back(k);
                }
            }
        }
        std::vector<estimate::Cluster> kept;
        for (std::size_t a = 0; a < clusters->size(); ++a) {
            if (drop[a] == 0) {
                kept.push_back(std::move((*clusters)[a]));
            }
        }
        clusters->swap(kept);
    }

    // One pole pair found by fits of overlapping heights (the two bands
    // overlap, and so do the halves of the first) is one term: the one
    // borne out best, with the poles of the others as its copies, which
    // are not counted as unseen either where it is subtracted.  Two fits find
    // the same pole to within their disagreements.
    //
    // A term that only the tighter fit of its own samples bore out says how
    // precisely those samples place it, not how far another set of samples
    // would move it.  Beside a term that a fit of other samples bore out,
    // within kApart, it is that term's copy, and how far it lies widens the
    // term's dp and dr (as absorb() does): an undamped 0.02 cos 53.2t found
    // by both bands, to 1e-11 by the first band's tighter fit and to 2e-8 by
    // the second band's fit of every other sample, 5e-6 apart.
    static void merge_copies(std::vector<estimate::Term>* terms) {
        std::stable_partition(terms->begin(), terms->end(),
                              [](const estimate::Term& term) { return term.resampled; });
        std::vector<estimate::Term> out;
        for (estimate::Term& term : *terms) {
            bool merged = false;
            if (!term.resampled) {
                for (estimate::Term& kept : out) {
                    if (kept.resampled && beside(term.pole, kept.pole)) {
                        const double apart = std::abs(kept.pole - term.pole);
                        kept.copies.push_back(term.index);
                        kept.copies.push_back(term.mirror);
                        kept.dp = std::max(kept.dp, apart);
                        kept.dr = std::max(kept.dr, std::abs(kept.residue - term.residue));
                        merged = true;
                        break;
                    }
                }
            }
            for (estimate::Term& kept : out) {
                if (merged) {
                    break;
                }
                const double within = 100.0 * (kept.dp + term.dp);
                if (std::abs(kept.pole - term.pole) <= within &&
                    std::abs(kept.residue - term.residue) <= 100.0 * (kept.dr + term.dr)) {
                    if (term.dp < kept.dp) {
                        std::swap(kept.pole, term.pole);
                        std::swap(kept.residue, term.residue);
                        std::swap(kept.dp, term.dp);
                        std::swap(kept.dr, term.dr);
                        std::swap(kept.index, term.index);
                        std::swap(kept.mirror, term.mirror);
                    }
                    kept.copies.push_back(term.index);
                    kept.copies.push_back(term.mirror);
                    merged = true;
                    break;
                }
            }
            if (!merged) {
                out.push_back(std::move(term));
            }
        }
        // Two terms this close that are not one pole found twice are not
        // borne out: the fits disagree beyond what they say, or F holds a
        // cluster there, which its poles one by one do not describe.
        std::vector<char> drop(out.size(), 0);
        for (std::size_t a = 0; a < out.size(); ++a) {
            for (std::size_t b = a + 1; b < out.size(); ++b) {
                if (beside(out[b].pole, out[a].pole)) {
                    drop[a] = 1;
                    drop[b] = 1;
                }
            }
        }
        terms->clear();
        for (std::size_t a = 0; a < out.size(); ++a) {
            if (drop[a] == 0) {
                terms->push_back(std::move(out[a]));
            }
        }
    }

    // A pole of the verdict beside a term's pole or its mirror image, within
    // kApart of its modulus, that is neither: the same pole found by a fit
    // of overlapping heights that did not bear it out (a fit of half the
    // heights holding it without its mirror image), or a neighbour of a
    // cluster.  Either way it is not counted apart from the term: it becomes
    // a copy, and how far it lies from the term, in place and in the size
    // of its residue, widens the term's dp and dr.  A neighbour that does
    // matter makes the term's uncertainty large, and the term then is not
    // subtracted where that counts (subtract::choose).
    static void absorb(const Poles& poles, const Weights& weights, std::vector<estimate::Term>* terms) {
        for (estimate::Term& term : *terms) {
            for (std::size_t k = 0; k < poles.size(); ++k) {
                if (k == term.index || k == term.mirror ||
                    std::find(term.copies.begin(), term.copies.end(), k) != term.copies.end()) {
                    continue;
                }
                const cplx p = poles[k].imag() >= 0.0 ? term.pole : std::conj(term.pole);
                if (beside(poles[k], p)) {
                    const double apart = std::abs(poles[k] - p);
                    term.copies.push_back(k);
                    term.dp = std::max(term.dp, apart);
                    term.dr = std::max(term.dr, std::fabs(weights[k] - std::abs(term.residue)));
                }
            }
        }
    }


    // The pole pairs that may be subtracted from F, where the fit put them
    // (`kept`, before unsettled() moves any onto sigma: an undamped sine's
    // pair, of damping 1e-13, moves there by a shift of 1e-12 that bears
    // it out all the same): a pole above the real
    // axis near it (near_axis()), whose
    // mirror image the fit holds too, and which the second fit finds again
    // (pole and residue) to within kBorneOut of its distance from the
    // samples and of its residue.  A pole of F is found again to the fits'
    // accuracy; the poles along a cut and the artefacts of a fit are laid out
    // by the samples' spacing and move with it.  dp and dr are the larger of
    // the two fits' disagreement and the mirror's, and at least what the
    // fit's tolerance leaves open: a residue that changes F by kFitTol of its
    // scale at the nearest sample, at distance d, is d kFitTol scale; a shift
    // of the pole that does so, d^2 kFitTol scale / |r|.
    //
    // The second fit has half the samples, and places a pole only as well as
    // they resolve it: one of small residue close to the line, between
    // samples that every other one leaves twice as far apart, it finds again
    // only to within kConfirm (the rule that keeps a small pole at all),
    // where the fits of all the samples agree far closer (1e-5 cos 50t beside
    // the diffusion front e^(-2 sqrt s)/s, t up to 10: 4e-3 off at d = 1.5,
    // against 2.5e-7).  There the half fit vouches that the pole is F's, and
    // the tighter fit of all the samples, which places it anew with more
    // support points, how precisely: it is a term where that one finds it
    // again to within kBorneOut, with dp and dr from it.
    std::vector<estimate::Term> terms(const Poles& kept, const std::vector<cplx>& residues,
                                      const std::vector<double>& distance, double overall,
                                      Second* again, Second* tighter) {
        std::vector<estimate::Term> out;
        for (std::size_t k = 0; k < kept.size(); ++k) {
            const cplx p = kept[k];
            if (!near_axis(p)) {
                continue;
            }
            std::size_t mirror = kept.size();
            double off = kInf;
            for (std::size_t m = 0; m < kept.size(); ++m) {
                const double d = std::abs(kept[m] - std::conj(p));
                if (kept[m].imag() < 0.0 && d < off) {
                    off = d;
                    mirror = m;
                }
            }
            if (mirror == kept.size()) {
                continue;
            }
            const cplx r = residues[k];
            const double d = distance[k];
            // how far a fit puts the pole and its residue from the first's,
            // with the mirror's disagreement and the tolerance's floor
            const auto disagreement = [&](Second* other, double* dp, double* dr) {
                *dp = kInf;
                *dr = kInf;
                for (std::size_t j = 0; j < other->poles().size(); ++j) {
                    const double dj = std::abs(other->poles()[j] - p);
                    if (dj < *dp) {
                        *dp = dj;
                        *dr = std::abs(other->residues()[j] - r);
                    }
                }
                *dp = std::max({*dp, off, d * d * kFitTol * overall / std::abs(r)});
                *dr = std::max({*dr, std::abs(residues[mirror] - std::conj(r)), d * kFitTol * overall});
            };
            const auto borne_out = [&](double dp, double dr, double within) {
                return dp <= within * d && dr <= within * std::abs(r);
            };
            double dp = kInf;
            double dr = kInf;
            disagreement(again, &dp, &dr);
            bool resampled = true;
            if (!borne_out(dp, dr, kBorneOut) && borne_out(dp, dr, kConfirm) && tighter->fitted()) {
                disagreement(tighter, &dp, &dr);
                resampled = false;
            }
            if (borne_out(dp, dr, kBorneOut)) {
                out.push_back(estimate::Term{p, r, dp, dr, k, mirror, {}, resampled});
            }
        }
        return out;
    }


    // The poles, those whose damping the samples do not bear out moved onto
    // sigma.  A second fit, of every other sample, finds a pole of F itself
    // again to the fit's accuracy.  One that only shapes a branch cut it puts
    // elsewhere: AAA lays poles out along a cut, nearest its branch point at
    // a distance set by the spacing of the samples, not by F, and a branch
    // point on the imaginary axis contributes like a power of t, not like
    // e^{Re(p) t}.  J0(t), from 1/sqrt(s^2 + 1), has its nearest pole at
    // -0.0036 + 0.9993i in a fit for t up to 1e5, which weighed it by e^-36
    // at t = 1e4 against a true 0.008.  So a pole near the axis (within
    // kNearAxis of its height) that changes F where it is felt by
    // kSignificant of F's scale on the line (`large`) and that the second fit
    // moves by more than kUnsettled of its damping, or cannot reproduce at
    // all, counts as undamped.  Chains along the negative real axis
    // (1/sqrt(s)), which every method sees, and the small poles that shape
    // F's tail keep their place.
    void unsettled(Second* second, Poles* poles, const std::vector<char>& large) {
        std::vector<char> candidate(poles->size());
        bool any = false;
        for (std::size_t k = 0; k < poles->size(); ++k) {
            const cplx p = (*poles)[k];
            const double damping = L_.sigma - p.real();
            candidate[k] = large[k] != 0 && damping > 0.0 && damping < kNearAxis * std::fabs(p.imag());
            any = any || candidate[k] != 0;
        }
        if (!any) {
            return;  // nothing the second fit could move
        }
        const std::vector<cplx>& again = second->poles();
        for (std::size_t k = 0; k < poles->size(); ++k) {
            if (candidate[k] == 0) {
                continue;
            }
            cplx& p = (*poles)[k];
            double shift = kInf;
            for (const cplx& q : again) {
                shift = std::min(shift, std::abs(p - q));
            }
            if (shift > kUnsettled * (L_.sigma - p.real())) {
                p = cplx(L_.sigma, p.imag());
            }
        }
    }

    const Layout& L_;
    const cplx* F_;
    double scale_ = 0.0;      // max |F| on the first band's line
    Found found_;             // the poles found so far, with their terms
    double highest_ = 0.0;    // where a band could not be fitted: its highest sharp rise
    bool unfitted_ = false;   // whether a band fell back to looking for rises
    // whether the first band could not be fitted at all
    bool blind_all_ = false;
};

// --- the verdicts kept --------------------------------------------------------------

// An LRU of verdicts by the exact bytes of the samples (with sigma and the
// decade).  A verdict is immutable once made and shared: a thread holding one
// never sees it change, whatever the cache does meanwhile.
class Cache {
public:
    std::shared_ptr<const estimate::Verdict> find(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end()) {
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);  // the most recently used
        return it->second->second;
    }

    void keep(const std::string& key, std::shared_ptr<const estimate::Verdict> verdict) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = index_.find(key);
        if (it != index_.end()) {
            order_.splice(order_.begin(), order_, it->second);
            return;  // read meanwhile by another thread, to the same verdict
        }
        order_.emplace_front(key, std::move(verdict));
        index_.emplace(order_.front().first, order_.begin());
        while (order_.size() > kReadCache) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void clear() {
        const std::lock_guard<std::mutex> lock(mutex_);
        index_.clear();
        order_.clear();
    }

private:
    using Entry = std::pair<std::string, std::shared_ptr<const estimate::Verdict>>;
    std::mutex mutex_;
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

Cache& cache() {
    static Cache* kept = new Cache();  // never destroyed: threads may outlive static destruction
    return *kept;
}

}  // namespace

// --- the layout -------------------------------------------------------------------

Layout layout(std::int64_t group, double sigma) {
    Layout L;
    L.group = group;
    L.sigma = sigma;
    const double power = static_cast<double>(group) + 1.0;
    L.t_hi = std::pow(10.0, power);
    // v / t_hi, also where t_hi = 10^(g + 1) is not a normal double (beyond
    // 1e308, or so small that it holds few digits): then v 10^-(g + 1).
    const bool normal = std::isnormal(L.t_hi);
    const double inverse = std::pow(10.0, -power);
    auto per_t = [&](double v) { return normal ? v / L.t_hi : v * inverse; };
    L.x = sigma + per_t(kGamma);
    L.xv = sigma + per_t(kValidation * kGamma);
    L.margin = per_t(kMargin * kGamma);
    L.low_cut = per_t(kLowCut);
    const std::vector<Heights>& heights = relative_heights();
    std::size_t pos = 0;
    bool formed = kLowest <= group && group <= kHighest && std::isfinite(L.x) && std::isfinite(L.xv);
    for (std::size_t b = 0; b < 2; ++b) {
        Band& band = L.bands[b];
        const Heights& h = heights[b];
        band.tol = h.tol;
        band.main = h.main;
        band.on = pos;
        for (const double y : h.y) {
            band.y.push_back(per_t(y));
            L.points.emplace_back(L.x, band.y.back());
        }
        band.check = pos + h.y.size();
        band.checks = h.check.size();
        for (const double y : h.check) {
            L.points.emplace_back(L.xv, per_t(y));
        }
        pos += h.y.size() + h.check.size();
        for (std::size_t k = 0; k < band.y.size(); ++k) {
            formed = formed && std::isfinite(band.y[k]) && band.y[k] > 0.0 &&
                     (k == 0 || band.y[k] > band.y[k - 1]);
        }
    }
    for (const cplx& p : L.points) {
        formed = formed && finite(p);
    }
    L.formed = formed;
    if (!formed) {
        L.points.clear();
    }
    return L;
}

std::shared_ptr<const estimate::Verdict> no_evidence(const Layout& layout, std::string cause) {
    auto v = std::make_shared<estimate::Verdict>();
    v->evidence = false;
    v->cause = std::move(cause);
    v->margin = layout.margin;
    return v;
}

std::shared_ptr<const estimate::Verdict> read(const Layout& layout, const cplx* F, std::size_t n) {
    if (!layout.formed || n != layout.points.size()) {
        return no_evidence(layout, layout.group < kLowest || layout.group > kHighest ? kUnsampled : "");
    }
    std::string key(sizeof(double) + sizeof(std::int64_t) + n * sizeof(cplx), '\0');
    std::memcpy(&key[0], &layout.sigma, sizeof(double));
    std::memcpy(&key[sizeof(double)], &layout.group, sizeof(std::int64_t));
    std::memcpy(&key[sizeof(double) + sizeof(std::int64_t)], F, n * sizeof(cplx));
    if (auto known = cache().find(key)) {
        return known;
    }
    auto verdict = std::make_shared<const estimate::Verdict>(Reader(layout, F).read());
    cache().keep(key, verdict);
    return verdict;
}

std::uint64_t fits_run() { return fits.load(); }

void clear_cache() { cache().clear(); }

// The highest y at which P = max(y |F|, y |dF| / (r - 1)) rises above kRise
// times its largest value between y / 4 and y / 1.5 (0 where it nowhere
// does); dF is the change of F from the previous sample, r the grid's ratio,
// so the second term is about y^2 |F'| and sees the jumps of F at
// logarithmic branch points.  A smooth F gives P flat or slowly varying; a
// pole at i w with w t = 100 gives a rise of some 9.
double rises(const double* y, const cplx* F, std::size_t n) {
    if (n < 2) {
        return 0.0;
    }
    const double ratio = y[1] / y[0];
    const auto lag_far = static_cast<std::size_t>(
        std::max(1.0, std::nearbyint(std::log(4.0) / std::log(ratio))));
    const auto lag_near =
        static_cast<std::size_t>(std::max(1.0, std::ceil(std::log(1.5) / std::log(ratio))));
    std::vector<double> P(n);
    P[0] = y[0] * std::abs(F[0]);
    for (std::size_t k = 1; k < n; ++k) {
        P[k] = nan_max(y[k] * std::abs(F[k]), y[k] * std::abs(F[k] - F[k - 1]) / (ratio - 1.0));
    }
    if (n <= lag_far || lag_near > lag_far) {
        return 0.0;
    }
    const std::size_t width = lag_far - lag_near + 1;
    double highest = 0.0;
    for (std::size_t k = 0; k + lag_far < n; ++k) {
        double before = P[k];
        for (std::size_t j = 1; j < width; ++j) {
            before = nan_max(before, P[k + j]);
        }
        if (P[k + lag_far] > kRise * before) {
            highest = y[k + lag_far];
        }
    }
    return highest;
}

// tau of a factor e^{-tau s} of F, or 0.  |e^{-tau s}| = e^{-tau x} is the
// same all along a vertical line, so far up the first band, where a rational
// factor changes little from one line to the other, the ratio of |F| on the
// validation line to |F| on the line (interpolated in log-log to the same
// height) is e^{-tau (x_v - x)}.  The phase of F e^{tau s}, now slow, then
// refines tau: what is left of its slope at the top of the band.
double delay(const Layout& layout, const cplx* F) {
    const Band& b = layout.bands[0];
    const std::size_t n = b.y.size();
    if (!layout.formed || b.checks < 3 || n < 2) {
        return 0.0;
    }
    std::vector<double> log_y(n);
    std::vector<double> log_F(n);
    for (std::size_t k = 0; k < n; ++k) {
        log_y[k] = std::log(b.y[k]);
        log_F[k] = std::log(std::abs(F[b.on + k]));
    }
    double taus[3];
    for (std::size_t j = 0; j < 3; ++j) {
        const std::size_t c = b.check + b.checks - 3 + j;
        const double at = std::exp(interp(std::log(layout.points[c].imag()), log_y, log_F));
        taus[j] = -std::log(std::abs(F[c]) / at) / (layout.xv - layout.x);
    }
    double tau = median3(taus[0], taus[1], taus[2]);
    const double y_top = b.y[n - 1];
    if (!std::isfinite(tau) || tau * y_top < 1.0) {
        return 0.0;
    }
    // the phase of a rational factor far up the line: a constant plus c / y
    // and smaller terms; what grows like y is delay.  The heights are scaled
    // by a power of two near the top one (exactly), so that the columns are
    // of the order of one at any t.
    const std::size_t count = std::min<std::size_t>(24, n);
    const std::size_t from = n - count;
    int e = 0;
    std::frexp(y_top, &e);
    Eigen::MatrixXd A(static_cast<Eigen::Index>(count), 4);
    for (std::size_t k = 0; k < count; ++k) {
        const double u = std::ldexp(b.y[from + k], -e);
        const auto row = static_cast<Eigen::Index>(k);
        A(row, 0) = u;
        A(row, 1) = 1.0;
        A(row, 2) = 1.0 / u;
        A(row, 3) = 1.0 / (u * u);
    }
    if (!A.allFinite()) {
        return 0.0;
    }
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
    svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max<std::size_t>(count, 4)));
    std::vector<double> phase(count);
    Eigen::VectorXd rhs(static_cast<Eigen::Index>(count));
    for (int iteration = 0; iteration < 3; ++iteration) {
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t i = b.on + from + k;
            const cplx d = layout.points[i] - layout.sigma;
            const cplx G = F[i] * std::exp(cplx(tau * d.real(), tau * d.imag()));
            phase[k] = std::atan2(G.imag(), G.real());
        }
        unwrap(&phase);
        for (std::size_t k = 0; k < count; ++k) {
            rhs[static_cast<Eigen::Index>(k)] = phase[k];
        }
        if (!rhs.allFinite()) {
            return 0.0;
        }
        const Eigen::VectorXd coefficients = svd.solve(rhs);
        const double slope = std::ldexp(coefficients[0], -e);
        if (!std::isfinite(slope)) {
            return 0.0;
        }
        tau -= slope;
    }
    return tau * y_top >= 1.0 ? tau : 0.0;
}

}  // namespace probe
}  // namespace vamo
