// Rational approximation of sampled values by the AAA algorithm (Nakatsukasa,
// Sete & Trefethen, SIAM J. Sci. Comput. 40 (2018) A1494), in barycentric
// form, with its evaluation, poles and residues.  Plain C++ over buffers, no
// Python.
//
//   r(s) = sum_j w_j f_j / (s - z_j)  /  sum_j w_j / (s - z_j)
//
// interpolates the samples at the support points z_j (r(z_j) = f_j) and fits
// the others in the least-squares sense of the linearised problem: the
// weights are the right singular vector of the smallest singular value of
// the Loewner matrix (F_i - f_j) / (Z_i - z_j) over the samples that are not
// support points.  Each step adds support points where the fit is worst.
// The samples here are those of a transform of a real function, taken with
// their mirror images below the real axis, and so is the fit.
//
// The abscissae and the values are scaled by powers of two before anything
// is computed (exactly: the fit of the scaled samples is the scaled fit), so
// that samples of any finite size, on lines at any distance, are fitted with
// numbers near one.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace vamo {
namespace rational {

using cplx = std::complex<double>;

// A fit in barycentric form, in scaled variables: s = 2^z_exp u, and
// F(s) = 2^f_exp G(u), where G is represented by support, values, weights:
// m pairs, the k-th point's image at k + m (support[k + m] =
// conj(support[k]), and so the values and the weights).
struct Barycentric {
    std::vector<cplx> support;
    std::vector<cplx> values;
    std::vector<cplx> weights;
    int z_exp = 0;
    int f_exp = 0;
};

// Fits F at the n abscissae z of the upper half plane (Im z > 0) and at their
// mirror images, where F(conj z) = conj F(z): F of a real f.  The support
// points come in conjugate pairs with conjugate weights, so the fit is
// conjugate-symmetric too, its poles come in conjugate pairs (or lie on the
// real axis), and each step is a real least-squares problem of the size of
// the complex one: a quarter of its arithmetic.  Returns false where the fit
// does not reach `tol` relative to max |F| before it holds min(n,
// max_support) support points, and where the samples cannot be fitted at all
// (non-finite or all zero values, abscissae not above the real axis or
// coinciding, a factorisation that fails).  Each step adds max(1, m / 6)
// pairs of support points (m: the pairs already chosen) where |F - r| is
// largest: fewer factorisations for the same fit.
bool aaa(const cplx* z, const cplx* F, std::size_t n, double tol, std::size_t max_support,
         Barycentric* fit);

// aaa's steps on one set of samples, kept between fits: the steps do not
// depend on the tolerance, only where they stop, so a fit to a tighter
// tolerance carries on from the steps already taken and gives exactly the
// fit (to the bit) that aaa would give starting over.  fit() with a looser
// tolerance than the last starts over.  The samples are copied.
class Fitter {
public:
    Fitter(const cplx* z, const cplx* F, std::size_t n, std::size_t max_support);
    ~Fitter();
    Fitter(const Fitter&) = delete;
    Fitter& operator=(const Fitter&) = delete;

    // As aaa(z, F, n, tol, max_support, fit).
    bool fit(double tol, Barycentric* fit);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// r at the n abscissae x (NaN at a support point itself).
void evaluate(const Barycentric& fit, const cplx* x, std::size_t n, cplx* out);

// The poles of r, the roots of sum_j w_j / (s - z_j), in exact conjugate
// pairs (or real), and their residues N(p) / D'(p).  Returns false where
// they cannot be computed, or where the support is not in pairs as aaa lays
// it out (fewer than two support points give none, and true).
bool poles_residues(const Barycentric& fit, std::vector<cplx>* poles,
                    std::vector<cplx>* residues);

}  // namespace rational
}  // namespace vamo
