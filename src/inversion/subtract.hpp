// Poles that a call cannot see, taken out of F before it and put back exactly.
// Plain C++ over buffers, no Python.
//
// A pole p of F with residue r contributes r e^{pt} to f however far out of a
// call's reach it lies: Talbot's contour shrinks like N/t and leaves a pole
// high up the imaginary axis outside it at large t, De Hoog's series resolves
// only a band of heights, and both orders of a family then agree on a value
// without it.  Where the probe found such a pole and a second fit bears it
// out (estimate::Term), the call inverts F(s) - r/(s - p) - conj(r)/(s -
// conj(p)) instead and adds 2 Re(r e^{pt}): an identity, whatever r and p
// are.  The call's kernels are linear in F, so the remainder's value is the
// call's value on F less its value on the subtracted terms at the same nodes;
// nothing is evaluated again.
//
// What is left is the pole's uncertainty: F keeps r_F/(s - p_F) and the call
// subtracted r/(s - p), a dipole that the call cannot see either, whose
// inverse is at most (|dr| + |r| t |dp|) e^{Re(p) t} to first order.  That
// goes into the estimate in place of the pole's own |r| e^{Re(p) t}, for the
// calls that would not see the pole at half their order (one that sees it
// well inside its reach inverts the dipole with the rest of the remainder);
// every other pole of the verdict counts as before.  A pair that one call of the
// schedule cannot see is subtracted before every call, so that the values
// compared with each other are of the same remainder.  It is subtracted only where
// its uncertainty is a small part of what it contributes (kTrusted), so that
// the subtraction gains accuracy where it is made.
//
// A repeated pole comes out of the fits as a cluster of nearby poles with
// large residues of opposite sign, ill-conditioned one by one: a cluster
// (estimate::Cluster) is subtracted as a whole, its rational part and its
// inverse by the trapezoid rule on a small circle around it, and what the two
// fits' rules disagree on at t is its uncertainty.  A choice numbers the
// verdict's terms first, then its clusters.
//
// Only pole terms are subtracted, never the whole rational fit: the fit holds
// F on the probe's line, not at the nodes of a contour far left of it.
#pragma once

#include <cstddef>
#include <vector>

#include "inversion/estimate.hpp"

namespace vamo {
namespace subtract {

using estimate::Call;
using estimate::Verdict;

// A pair is subtracted where kSafety (|dr| / |r| + t |dp|) is at most
// kTrusted; its uncertainty is counted as kSafety (|dr| + |r| t |dp|)
// e^{Re(p) t}, per pole of the pair.  A cluster, where kSafety times its two
// rules' difference at t is at most kTrusted times the sum of its rule's
// terms' sizes, and its circle's radius times t at most 1.
constexpr double kSafety = 4.0;
constexpr double kTrusted = 0.25;
// A pair is subtracted where some call of the schedule would not see it at
// 1 / kMargin of its order.
constexpr int kMargin = 4;

// The terms and clusters of the verdict (indices into verdict.terms, then
// verdict.clusters past its end) taken out of F at
// time t, for every call of the schedule alike (so that the orders and
// methods compared with each other invert the same remainder): those that
// some call of the schedule cannot see at 1 / kMargin of its order (near the
// edge of its reach it converges slowly), borne out well enough at t.  None
// behind a delay (the poles are then those of F e^{tau s}), nor right of
// sigma (f grows faster than sigma says: that stays a warning).
void choose(const Verdict& verdict, const std::vector<Call>& calls, double sigma, double digits,
            double t, std::vector<std::size_t>* chosen);

// What the call cannot see at t of F less the chosen terms: the verdict's
// other poles as estimate::unseen weighs them, and the chosen pairs'
// uncertainty.
double unseen(const Verdict& verdict, const Call& call, double sigma, double digits, double t,
              const std::vector<std::size_t>& chosen, bool* grows);

// The chosen pairs at n abscissae s (complex, or real: Stehfest's), written
// to out: sum of r/(s - p) + conj(r)/(s - conj(p)).
void at(const Verdict& verdict, const std::vector<std::size_t>& chosen, const cplx* s,
        std::size_t n, cplx* out);
void at(const Verdict& verdict, const std::vector<std::size_t>& chosen, const double* s,
        std::size_t n, double* out);

// Their inverse at t: sum of 2 Re(r e^{pt}).
double inverse(const Verdict& verdict, const std::vector<std::size_t>& chosen, double t);

}  // namespace subtract
}  // namespace vamo
