// The error estimate of vamo.invert, over plain buffers: what each configured
// call cannot see of F's singularities (by the verdict of a probe of F), and
// the bookkeeping of the rounds, which turns the values and rounding floors
// of a round's calls into an estimate per time and keeps each time's best.
//
// A round runs several configured calls (method, order, De Hoog's period
// factor) at the times still pending.  The estimate of a call's value is
//
//   its difference from the previous order of its family (method, period
//   factor), the larger of two where a round holds three orders;
//   raised to its difference from every other family's value of the round
//   (and from the check calls of earlier rounds), where a family of another
//   method only vetoes: its difference counts where it exceeds the tolerance;
//   plus its rounding floor;
//   plus the size of what the probe found that the call cannot see.
//
// A time keeps the value with the smallest estimate; of values without one
// (an infinite estimate), the one whose orders and checks agree best.  Every
// comparison follows IEEE rules as NumPy's maximum and minimum do: a NaN on
// either side gives NaN, and NaN is never below a tolerance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "inversion/inverters.hpp"

namespace vamo {
namespace estimate {

enum class Method { talbot, dehoog, stehfest };

// One configured call of a round.
struct Call {
    Method method;
    std::int32_t order;
    double t_factor;     // De Hoog's period factor; NaN for the other methods
    bool check;          // another method's call that only vetoes, never returned
    std::int32_t index;  // what a time records as the call of its value
    bool shared = false;  // De Hoog's period shared by a decade (T = t_factor decade_top(t))

    // Values of one family at two orders are compared with each other.
    bool same_family(const Call& other) const;
    // De Hoog's T / t at time t.
    double period(double t) const;
};

// A pole pair that the probe's fits bear out, which a call may subtract from F
// (subtract.hpp): the pole p above the real axis with its residue r, and the
// mirror image at conj(p) with conj(r).  dp and dr are how far two fits of
// the samples (all of them, and every other one) disagree on p and r, at
// least what the fit's tolerance leaves undecided.
struct Term {
    cplx pole;
    cplx residue;
    double dp = 0.0;
    double dr = 0.0;
    std::size_t index = 0;   // where p is among the verdict's poles
    std::size_t mirror = 0;  // where its mirror image is
    std::vector<std::size_t> copies;  // where fits of overlapping heights found it again
    // whether a fit of other samples (every other one) bore it out to dp and
    // dr; false where only the tighter fit of the same samples did
    bool resampled = true;
};

// A cluster of poles above the real axis that the probe's fits hold close
// together, as they return a repeated pole (a Jordan block's t^k e^{pt}):
// nearby simple poles with large residues of opposite sign, which neither
// fit places to the same digits one by one.  Its rational part P is taken as
// a whole, by the trapezoid rule on a circle around it, which computes
// P(s) = sum_j w_j / (s - z_j) (s outside) and its inverse sum_j w_j e^{z_j t}
// to rounding without partial fractions: w_j = r(z_j) (z_j - centre) / M at
// the M nodes z_j = centre + radius e^{2 pi i j / M}, from each fit r.
struct Cluster {
    cplx centre;
    double radius = 0.0;
    double floor = 0.0;          // what the fit's tolerance leaves open on the circle
    std::vector<cplx> nodes;     // z_j
    std::vector<cplx> first;     // w_j of the fit of all samples
    std::vector<cplx> second;    // w_j of the fit of every other sample
    std::vector<std::size_t> poles;  // the verdict's poles inside it and inside its mirror image
};

// What the probe of one decade of times says about F's singularities
// (probe.hpp reads it from F's samples).
struct Verdict {
    bool evidence = true;   // false: nothing can be said, no estimate is finite
    std::string cause;      // why not, where the samples say so (invert's warning)
    bool unfitted = false;  // a band of heights could not be fitted
    double highest = 0.0;   // there: its highest sharp rise of y |F|
    double delay = 0.0;     // tau of a factor e^{-tau s} taken out before the fits
    double margin = 0.0;    // poles this far right of sigma still count as on it
    double size = 0.0;      // the size of f e^{-sigma t} that the samples speak for (0: none)
    std::vector<cplx> poles;
    std::vector<double> weights;  // |residue| per pole
    std::vector<Term> terms;      // the pairs among them that may be subtracted
    std::vector<Cluster> clusters;  // and the clusters (subtract.hpp numbers them after the terms)
};

// Why a time missed its tolerance, as invert's warning tells it:
// - tiny: its estimate, though above rtol |f|, is within rtol of the size of
//   f that the probe's samples speak for, and |f| below 1e-3 of it (f is
//   tiny next to F's scale: only atol can be met);
// - unseen: the probe's findings, what the calls cannot see, outweigh the
//   rest of the estimate;
// - orders: the orders and methods tried differ by more than it;
// - blind: no estimate, where the values are finite but the probe has no
//   bound on what the calls leave out;
// - not_finite: no estimate, where some values compared were not finite.
enum class Reason { tiny, unseen, orders, blind, not_finite };
constexpr int kReasons = 5;

// Highest frequency times t whose singularities a call still resolves, to
// `digits` digits where the method's reach depends on them (0: not at all).
double reach(Method method, std::int32_t order, double t_factor, double digits);

// Whether the singularity p is out of sight of the call at time t.
bool hidden(const Call& call, double sigma, cplx p, double t, double digits);

// The size of the contributions to f at time t that the call cannot see, by
// the verdict: inf without evidence.  Sets *grows where a pole it cannot see
// lies right of sigma (f grows faster than sigma allows).  Where skip is
// given, the poles k with skip[k] set are left out (those subtracted from F
// before the call: what they leave is weighed apart).
double unseen(const Verdict& verdict, const Call& call, double sigma, double digits, double t,
              bool* grows, const char* skip = nullptr);

// The rounds of one block of n times.  Holds the last value of each family
// per time and the check calls' values; writes each time's best value, its
// estimate and the index of its call (-1: none yet) into the caller's arrays.
class Block {
public:
    // Sets every time's best value to NaN, its estimate to inf and its call
    // to -1.
    Block(std::int32_t n, double rtol, double atol, double* best_f, double* best_err,
          std::int8_t* best_call);

    // Block indices of the times still pending, in increasing order.
    const std::vector<std::int32_t>& pending() const { return pending_; }

    // Takes a round's results at the pending times: per call, values, floors
    // and (for calls that are not checks) what it cannot see.  `following`
    // is the next round's calls, or null after the last round.  Narrows the
    // pending times to those above their tolerance that a later round may
    // still certify.
    void settle(const std::vector<Call>& calls, const std::vector<const double*>& values,
                const std::vector<const double*>& floors, const std::vector<const double*>& unseen,
                const std::vector<Call>* following);

    // Per time, whether err <= max(rtol |f|, atol); returns how many are not,
    // and sets *worst to the largest estimate among those (0 if none).
    std::int32_t converged(bool* out, double* worst) const;

    // Of the times that missed: per Reason r, how many, their largest
    // estimate and their largest |f|, added to out[3 r], out[3 r + 1] and
    // out[3 r + 2].  size: per time, the size of f the probe's samples
    // speak for (0: none).
    void reasons(const double* size, double* out) const;

private:
    struct Family {
        Call call;                  // its latest call
        std::vector<double> last;   // its latest value per time of the block
        bool check = false;         // whose values veto later rounds too
    };

    double tolerance(double f) const;
    Family& family_of(const Call& call);
    bool out_of_reach(const std::vector<Call>& calls, const std::vector<const double*>& floors,
                      const std::vector<Call>& following, std::size_t k, double err,
                      double tol) const;

    std::int32_t n_;
    double rtol_, atol_;
    double* best_f_;
    double* best_err_;
    std::int8_t* best_call_;
    std::vector<double> best_known_;
    std::vector<std::int32_t> pending_;
    std::vector<Family> families_;  // in order of first appearance
};

}  // namespace estimate
}  // namespace vamo
