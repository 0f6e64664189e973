#include "inversion/rational.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

namespace vamo {
namespace rational {
namespace {

using Matrix = Eigen::Matrix<cplx, Eigen::Dynamic, Eigen::Dynamic>;
using RMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
using RVector = Eigen::Matrix<double, Eigen::Dynamic, 1>;
using Index = Eigen::Index;

// v 2^e, exactly (unless the result leaves the range of normal numbers).
cplx times_power_of_two(cplx v, int e) {
    return {std::ldexp(v.real(), e), std::ldexp(v.imag(), e)};
}

bool finite(cplx v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); }

// 1 / v without the checks for infinities of the library's complex division:
// every divisor here is finite and far from the range's ends (the fits work
// in scaled variables).
cplx reciprocal(cplx v) {
    const double d = v.real() * v.real() + v.imag() * v.imag();
    return {v.real() / d, -v.imag() / d};
}

// The power of two that brings m > 0 into [0.5, 1).
int exponent_of(double m) {
    int e = 0;
    std::frexp(m, &e);
    return e;
}

// A right singular vector of the smallest singular value of the square upper
// triangular R, by inverse iteration: x <- (R^T R)^{-1} x, two triangular
// solves of m^2 each instead of an m x m SVD (whose Jacobi sweeps cost some
// 30 m^3 here).  The components of x along the other singular vectors shrink
// by (s_m / s_j)^2 per step; the iteration stops when the residual |R x|
// no longer falls by a thousandth, where what is left lies along singular
// values within a few per cent of the smallest: a fit as good as the best
// one (where several are that close, any mix of them is as good a choice as
// another).  Pivots below eps |R| are raised to it (R of a rank-deficient
// Loewner matrix: any vector of its null space fits).  False where the
// iteration does not settle.
bool inverse_iteration(const RMatrix& R, RVector* v) {
    const Index m = R.cols();
    const double floor = std::numeric_limits<double>::epsilon() * R.cwiseAbs().maxCoeff();
    if (!(floor > 0.0)) {
        return false;
    }
    RMatrix raised = R;
    for (Index k = 0; k < m; ++k) {
        if (std::fabs(raised(k, k)) < floor) {
            raised(k, k) = std::copysign(floor, raised(k, k));
        }
    }
    const auto upper = raised.triangularView<Eigen::Upper>();
    const auto lower = raised.transpose().triangularView<Eigen::Lower>();
    const auto exact = R.triangularView<Eigen::Upper>();
    RVector x = RVector::Constant(m, 1.0 / std::sqrt(static_cast<double>(m)));
    double residual = std::numeric_limits<double>::infinity();
    for (int iteration = 0; iteration < 100; ++iteration) {
        RVector y = lower.solve(x);
        y = upper.solve(y);
        const double norm = y.norm();
        if (!(norm > 0.0) || !std::isfinite(norm)) {
            return false;
        }
        x = y / norm;
        const double now = (exact * x).norm();
        if (iteration >= 1 && now >= (1.0 - 1e-3) * residual) {
            *v = x;
            return true;
        }
        residual = now;
    }
    return false;
}

// The weights of a step: the right singular vector of A's smallest singular
// value, taken, as a thin SVD orders them, at position min(rows, cols) (for
// more columns than rows, the last of the nonzero singular values).  The
// triangular factor R of A = QR has A's singular values and right singular
// vectors, at the cost of an m x m problem: the QR of the tall Loewner
// matrix is the only work proportional to the number of samples.
bool right_vector(const RMatrix& A, RVector* v) {
    const Index rows = A.rows();
    const Index cols = A.cols();
    if (rows == 0 || cols == 0 || !A.allFinite()) {
        return false;
    }
    if (rows >= cols) {
        const Eigen::HouseholderQR<RMatrix> qr(A);
        const RMatrix R = qr.matrixQR().topRows(cols).triangularView<Eigen::Upper>();
        if (!R.allFinite()) {
            return false;
        }
        if (inverse_iteration(R, v)) {
            return true;
        }
        const Eigen::JacobiSVD<RMatrix> svd(R, Eigen::ComputeFullV);
        *v = svd.matrixV().col(cols - 1);
    } else {
        const Eigen::JacobiSVD<RMatrix> svd(A, Eigen::ComputeFullV);
        *v = svd.matrixV().col(rows - 1);
    }
    return v->allFinite();
}

// The larger of two errors of the fit, NaN above everything: a sample where
// r is not even a number is the first to become a support point.
bool worse(double a, double b) {
    if (std::isnan(a)) {
        return !std::isnan(b);
    }
    return !std::isnan(b) && a > b;
}

}  // namespace

struct Fitter::State {
    State(const cplx* z, const cplx* F, std::size_t n, std::size_t max_support);

    bool fit(double tol, Barycentric* fit);
    void reset();                        // back to no support points
    bool step();                         // one step: support points added, weights, worst error
    void write(Barycentric* fit) const;  // the fit of the last step

    // the samples scaled by powers of two (valid: they can be fitted at all)
    std::vector<cplx> z_, F_;
    int z_exp_ = 0, f_exp_ = 0;
    double scale_ = 0.0, mean_ = 0.0;
    bool valid_ = false;
    // the steps so far, taken towards tol_ (dead: one of them failed)
    double tol_ = std::numeric_limits<double>::infinity();
    bool dead_ = false;
    std::size_t limit_ = 0, room_ = 0;
    Matrix C_, D_;
    std::vector<std::size_t> support_;
    std::vector<char> is_free_;
    std::vector<cplx> R_;
    std::vector<double> err_;
    std::vector<std::size_t> order_, free_rows_;
    std::vector<cplx> w_;
    RMatrix A_;
    RVector x_;
    double worst_ = 0.0;  // the last step's largest squared error
};

Fitter::Fitter(const cplx* z, const cplx* F, std::size_t n, std::size_t max_support)
    : state_(std::make_unique<State>(z, F, n, max_support)) {}

Fitter::~Fitter() = default;

bool Fitter::fit(double tol, Barycentric* fit) { return state_->fit(tol, fit); }

Fitter::State::State(const cplx* z, const cplx* F, std::size_t n, std::size_t max_support) {
    if (n == 0) {
        return;
    }
    double z_max = 0.0;
    double f_max = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!finite(z[i]) || !finite(F[i]) || !(z[i].imag() > 0.0)) {
            return;
        }
        z_max = std::max(z_max, std::abs(z[i]));
        f_max = std::max(f_max, std::abs(F[i]));
    }
    if (!(f_max > 0.0) || !(z_max > 0.0) || !std::isfinite(f_max) || !std::isfinite(z_max)) {
        return;
    }
    z_exp_ = exponent_of(z_max);
    f_exp_ = exponent_of(f_max);
    z_.resize(n);
    F_.resize(n);
    double mean = 0.0;  // of the samples and their images: real
    for (std::size_t i = 0; i < n; ++i) {
        z_[i] = times_power_of_two(z[i], -z_exp_);
        F_[i] = times_power_of_two(F[i], -f_exp_);
        mean += F_[i].real();
        scale_ = std::max(scale_, std::abs(F_[i]));
    }
    mean_ = mean / static_cast<double>(n);

    // support points in pairs, z_j and conj z_j: at most min(2n / 2, max_support)
    limit_ = std::min(n, max_support) / 2;
    // room for the columns of every step: the last may add limit / 6 more
    room_ = limit_ + limit_ / 6 + 1;
    // Cauchy columns 1 / (z - z_j) and 1 / (z - conj z_j) at the upper samples
    C_.resize(static_cast<Index>(n), static_cast<Index>(room_));
    D_.resize(static_cast<Index>(n), static_cast<Index>(room_));
    err_.resize(n);
    order_.resize(n);
    valid_ = true;
    reset();
}

void Fitter::State::reset() {
    support_.clear();
    is_free_.assign(z_.size(), 1);
    R_.assign(z_.size(), cplx(mean_, 0.0));
    dead_ = false;
}

bool Fitter::State::fit(double tol, Barycentric* fit) {
    if (!valid_) {
        return false;
    }
    // The steps do not depend on the tolerance, only where they stop: a
    // tighter one carries on from them.  A looser one than the last may have
    // stopped earlier, so it starts over.
    if (!(tol <= tol_)) {
        reset();
    }
    tol_ = tol;
    if (dead_) {
        return false;
    }
    // the fit of the last step, where it meets this tolerance too
    if (!support_.empty() && std::sqrt(worst_) / scale_ <= tol) {
        write(fit);
        return true;
    }
    while (support_.size() < limit_) {
        if (!step()) {
            dead_ = true;
            return false;
        }
        if (std::sqrt(worst_) / scale_ <= tol) {
            write(fit);
            return true;
        }
    }
    return false;
}

bool Fitter::State::step() {
    const std::size_t n = z_.size();
    const std::size_t add = std::max<std::size_t>(1, support_.size() / 6);
    for (std::size_t i = 0; i < n; ++i) {
        err_[i] = is_free_[i] != 0 ? std::norm(F_[i] - R_[i]) : -1.0;  // squared: the same order
    }
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    // worst first; of equal errors, the later sample
    const std::vector<double>& err = err_;
    std::partial_sort(order_.begin(), order_.begin() + static_cast<std::ptrdiff_t>(add), order_.end(),
                      [&err](std::size_t a, std::size_t b) {
                          return worse(err[a], err[b]) || (!worse(err[b], err[a]) && a > b);
                      });
    for (std::size_t k = 0; k < add; ++k) {
        const std::size_t j = order_[k];
        if (is_free_[j] == 0 || support_.size() >= room_) {
            return false;
        }
        const auto col = static_cast<Index>(support_.size());
        for (std::size_t i = 0; i < n; ++i) {
            C_(static_cast<Index>(i), col) = reciprocal(z_[i] - z_[j]);
            D_(static_cast<Index>(i), col) = reciprocal(z_[i] - std::conj(z_[j]));
        }
        support_.push_back(j);
        is_free_[j] = 0;
    }
    const auto p = static_cast<Index>(support_.size());
    free_rows_.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (is_free_[i] != 0) {
            free_rows_.push_back(i);
        }
    }
    // The Loewner matrix of the free samples, with the weights w_j of z_j
    // and conj w_j of conj z_j: at a free sample z_i the linearised
    // residual is sum_j a_ij w_j + b_ij conj(w_j), real-linear in
    // (Re w, Im w), and at conj z_i its conjugate.  So the rows of the
    // upper samples, split into real and imaginary parts, carry the
    // whole problem, in real arithmetic.
    const auto rows = static_cast<Index>(free_rows_.size());
    A_.resize(2 * rows, 2 * p);
    for (Index k = 0; k < p; ++k) {
        const cplx fk = F_[support_[static_cast<std::size_t>(k)]];
        for (Index r = 0; r < rows; ++r) {
            const auto i = static_cast<Index>(free_rows_[static_cast<std::size_t>(r)]);
            const cplx a = (F_[static_cast<std::size_t>(i)] - fk) * C_(i, k);
            const cplx b = (F_[static_cast<std::size_t>(i)] - std::conj(fk)) * D_(i, k);
            const cplx sum = a + b;
            const cplx difference = a - b;
            A_(2 * r, k) = sum.real();
            A_(2 * r + 1, k) = sum.imag();
            A_(2 * r, p + k) = -difference.imag();
            A_(2 * r + 1, p + k) = difference.real();
        }
    }
    if (!right_vector(A_, &x_)) {
        return false;
    }
    w_.resize(static_cast<std::size_t>(p));
    for (Index k = 0; k < p; ++k) {
        w_[static_cast<std::size_t>(k)] = cplx(x_[k], x_[p + k]);
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_free_[i] == 0) {
            R_[i] = F_[i];
            continue;
        }
        cplx num = 0.0;
        cplx den = 0.0;
        for (Index k = 0; k < p; ++k) {
            const cplx wk = w_[static_cast<std::size_t>(k)];
            const cplx wf = wk * F_[support_[static_cast<std::size_t>(k)]];
            const cplx c = C_(static_cast<Index>(i), k);
            const cplx d = D_(static_cast<Index>(i), k);
            num += c * wf + d * std::conj(wf);
            den += c * wk + d * std::conj(wk);
        }
        R_[i] = num / den;
        const double e = std::norm(F_[i] - R_[i]);
        worst = std::isnan(e) || std::isnan(worst) ? NAN : std::max(worst, e);
    }
    worst_ = worst;
    return true;
}

void Fitter::State::write(Barycentric* fit) const {
    const std::size_t m = support_.size();
    fit->support.resize(2 * m);
    fit->values.resize(2 * m);
    fit->weights.resize(2 * m);
    for (std::size_t k = 0; k < m; ++k) {
        fit->support[k] = z_[support_[k]];
        fit->values[k] = F_[support_[k]];
        fit->weights[k] = w_[k];
        fit->support[m + k] = std::conj(z_[support_[k]]);
        fit->values[m + k] = std::conj(F_[support_[k]]);
        fit->weights[m + k] = std::conj(w_[k]);
    }
    fit->z_exp = z_exp_;
    fit->f_exp = f_exp_;
}

bool aaa(const cplx* z, const cplx* F, std::size_t n, double tol, std::size_t max_support,
         Barycentric* fit) {
    Fitter fitter(z, F, n, max_support);
    return fitter.fit(tol, fit);
}

void evaluate(const Barycentric& fit, const cplx* x, std::size_t n, cplx* out) {
    const std::size_t m = fit.support.size();
    for (std::size_t i = 0; i < n; ++i) {
        const cplx u = times_power_of_two(x[i], -fit.z_exp);
        cplx num = 0.0;
        cplx den = 0.0;
        for (std::size_t k = 0; k < m; ++k) {
            const cplx c = 1.0 / (u - fit.support[k]);
            num += c * (fit.weights[k] * fit.values[k]);
            den += c * fit.weights[k];
        }
        out[i] = times_power_of_two(num / den, fit.f_exp);
    }
}

namespace {

// The roots of the denominator sum_j w_j / (s - z_j): multiplying it by
// (s - c) prod_j (s - z_j), for a point c far from every support point, turns
// them (and c) into the eigenvalues of diag(z) + a 1^T,
// a_j = -w_j (z_j - c) / sum_k w_k: a problem of the size of the support,
// whatever the number of samples; c itself is one of the eigenvalues and is
// dropped.
bool eigenvalues(const Barycentric& fit, std::vector<cplx>* roots) {
    const std::size_t m = fit.support.size();
    const std::size_t p = m / 2;
    double z_max = 0.0;
    double sum = 0.0;  // of conjugate pairs: real
    for (std::size_t k = 0; k < p; ++k) {
        if (fit.support[p + k] != std::conj(fit.support[k]) || fit.weights[p + k] != std::conj(fit.weights[k])) {
            return false;
        }
        z_max = std::max(z_max, std::abs(fit.support[k]));
        sum += 2.0 * fit.weights[k].real();
    }
    if (m != 2 * p) {
        return false;
    }
    const double c = 3.0 * z_max + 1.0;
    // diag(z) + a 1^T has z and a in conjugate pairs (z_k, conj z_k), so the
    // unitary change of basis (u, v) -> ((u + i v), (u - i v)) / sqrt 2 on
    // each pair makes it real: blocks [[Re z, -Im z], [Im z, Re z]] plus
    // sqrt2 (Re a, Im a) times sqrt2 (1, 0)^T.  Its real Schur form gives the
    // roots in exact conjugate pairs, at a quarter of the complex work.
    RMatrix E = RMatrix::Zero(static_cast<Index>(m), static_cast<Index>(m));
    for (std::size_t k = 0; k < p; ++k) {
        const auto u = static_cast<Index>(k);
        const auto v = static_cast<Index>(p + k);
        const cplx z = fit.support[k];
        const cplx a = -fit.weights[k] * (z - c) / sum;
        for (std::size_t j = 0; j < p; ++j) {
            E(u, static_cast<Index>(j)) = 2.0 * a.real();
            E(v, static_cast<Index>(j)) = 2.0 * a.imag();
        }
        E(u, u) += z.real();
        E(u, v) = -z.imag();
        E(v, u) += z.imag();
        E(v, v) = z.real();
    }
    if (!E.allFinite()) {
        return false;
    }
    const Eigen::EigenSolver<RMatrix> solver(E, false);
    if (solver.info() != Eigen::Success) {
        return false;
    }
    const auto& ev = solver.eigenvalues();
    Index drop = 0;
    for (Index k = 1; k < ev.size(); ++k) {
        if (std::abs(ev[k] - c) < std::abs(ev[drop] - c)) {
            drop = k;
        }
    }
    roots->clear();
    for (Index k = 0; k < ev.size(); ++k) {
        if (k != drop) {
            roots->push_back(ev[k]);
        }
    }
    return true;
}

}  // namespace

bool poles_residues(const Barycentric& fit, std::vector<cplx>* poles, std::vector<cplx>* residues) {
    poles->clear();
    residues->clear();
    const std::size_t m = fit.support.size();
    if (m < 2) {
        return true;
    }
    std::vector<cplx> roots;
    if (!eigenvalues(fit, &roots)) {
        return false;
    }
    for (const cplx& p : roots) {
        cplx num = 0.0;
        cplx den = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const cplx d = 1.0 / (p - fit.support[j]);
            num += d * (fit.weights[j] * fit.values[j]);
            den += (d * d) * fit.weights[j];
        }
        poles->push_back(times_power_of_two(p, fit.z_exp));
        residues->push_back(times_power_of_two(num / -den, fit.z_exp + fit.f_exp));
    }
    return true;
}

}  // namespace rational
}  // namespace vamo
