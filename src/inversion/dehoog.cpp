// De Hoog inversion (De Hoog, Knight & Stokes, "An improved method for
// numerical inversion of Laplace transforms", SIAM J. Sci. Stat. Comput. 3
// (1982) 357-366).
//
// The Bromwich integral on the line Re s = gamma becomes a Fourier series of
// half-period T = T_FACTOR * t:
//
//   f(t) ~ (e^{gamma t} / T) * Re sum_{k=0..2M} a_k z^k,
//   a_k = F(gamma + i k pi / T) (a_0 halved),  z = e^{i pi t / T}.
//
// gamma is chosen so that e^{-2 gamma T} = TOL: the aliased copies of f that
// the series adds at t + 2T, t + 4T, ... are damped by that factor.  The
// partial sums converge slowly, so the quotient-difference algorithm turns the
// power series into a continued fraction a_0 / (1 + d_1 z / (1 + d_2 z / ...))
// whose 2M-th convergent is evaluated by the forward recurrences, with the
// tail replaced by the remainder estimate of the paper rather than cut off.
//
// Weak spots: damping and period pull against each other.  A small TOL damps
// the aliases harder but raises the factor e^{gamma t} = TOL^{-1/(2 T_FACTOR)}
// that multiplies every rounding error of the continued fraction; a large
// T_FACTOR lowers that factor but packs the nodes closer together, so the same
// M reaches less far up the line.  An f that grows like e^{ct} with c near
// gamma defeats the damping, and at a jump of f the series converges to the
// mean of the two sides, with Gibbs oscillations around it.  A transform that
// is zero at every node leaves 0/0 in the quotient-difference table: the
// result is NaN, not 0.
//
// Every operation below is written in the order it is meant to round.  Complex
// products use the plain formula (complex_product.hpp); quotients and square
// roots are the standard library's.  The quotient-difference table, nearly all
// of the cost, lives in qd_table.hpp, with its vector paths.
#include <cmath>
#include <complex>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "inversion/complex_product.hpp"
#include "inversion/inverters.hpp"
#include "inversion/magnitude.hpp"
#include "inversion/progress.hpp"
#include "inversion/qd_table.hpp"

namespace vamo {
namespace dehoog {
namespace {

constexpr double kPi = 3.141592653589793;

// kMaxOrder (inverters.hpp): the rolling form below needs far less than a
// full table, but the supported range stays what it has always been.

// The integration line for one time: half-period T and abscissa gamma.
// half_log_tol is ln(TOL) * (-0.5), shared by all times of a call.
struct Line {
    double T;
    double gamma;
};

Line line(double t, double T_FACTOR, double half_log_tol, bool shared) {
    const double T = T_FACTOR * (shared ? decade_top(t) : t);
    return {T, half_log_tol / T};
}

// s_k = gamma + i (k pi) / T, k = 0..2M.
void abscissae(std::int32_t M, Line L, cplx* s) {
    for (std::int32_t k = 0; k <= 2 * M; ++k) {
        s[k] = cplx(L.gamma, (static_cast<double>(k) * kPi) / L.T);
    }
}

// f(t) from the 2M+1 transform values F at the abscissae of line L.  The
// table reports each column to the progress, so that at the largest orders,
// where one time takes seconds, an interrupt still stops the call at once.
// The continued fraction's coefficients d_0..d_2M of the series of the 2M+1
// values F, into w.d.
void series(const cplx* F, std::int32_t M, Workspace& w, Progress& progress) {
    const std::int32_t last = 2 * M;  // index of a_2M and d_2M
    cplx* a = w.a.get();
    a[0] = cplx(F[0].real() * 0.5, F[0].imag() * 0.5);
    for (std::int32_t k = 1; k <= last; ++k) {
        a[k] = F[k];
    }
    w.table.coefficients(a, w.d.get(), progress);
}

// What follows the recurrence: the tail of the continued fraction after
// d_2M in closed form, and f(t) from the last convergents A1 / B1 (A_2M,
// B_2M) and A2 / B2 (A_{2M-1}, B_{2M-1}).
double finish(const cplx* d, std::int32_t last, cplx z, cplx A1, cplx A2, cplx B1, cplx B2,
              double t, Line L) {
    // R = -h (1 - sqrt(1 + d_2M z / h^2)), h = (1 + (d_{2M-1} - d_2M) z) / 2.
    const cplx delta = product(d[last - 1] - d[last], z);
    const double hr = (delta.real() + 1.0) * 0.5;
    const double hi = delta.imag() * 0.5;
    const cplx h2(hr * hr - hi * hi, (hr * hi) * 2.0);
    cplx root = product(d[last], z) / h2;
    root = cplx(root.real() + 1.0, root.imag());
    root = std::sqrt(root);
    const cplx R = product(cplx(-hr, -hi), cplx(1.0 - root.real(), 0.0 - root.imag()));

    const cplx A = product(R, A2) + A1;
    const cplx B = product(R, B2) + B1;

    return (std::exp(L.gamma * t) * (1.0 / L.T)) * (A / B).real();
}

cplx unit(double t, Line L) {
    const double theta = (t * kPi) / L.T;
    return {std::cos(theta), std::sin(theta)};
}

// f(t) from the coefficients in w.d.  With lower > 0, also the value of the
// order lower < M into *f_lower: its coefficients are the first 2 lower + 1
// of order M's (the quotient-difference table's entry d_k depends on a_0..a_k
// alone), and its convergents the first of order M's, so it is the same to
// the bit as a call at that order.
double convergent(std::int32_t M, double t, Line L, const Workspace& w, std::int32_t lower = 0,
                  double* f_lower = nullptr) {
    const std::int32_t last = 2 * M;  // index of a_2M and d_2M
    const cplx* d = w.d.get();
    const cplx z = unit(t, L);

    // Convergents A_i / B_i; only the last two of each are needed.
    cplx A2(0.0, 0.0), A1 = d[0];  // A_{i-2}, A_{i-1}
    cplx B2(1.0, 0.0), B1(1.0, 0.0);
    for (std::int32_t i = 2; i <= last; ++i) {
        const cplx dz = product(d[i - 1], z);
        const cplx A = product(dz, A2) + A1;
        const cplx B = product(dz, B2) + B1;
        A2 = A1;
        A1 = A;
        B2 = B1;
        B1 = B;
        if (i == 2 * lower) {
            *f_lower = finish(d, i, z, A1, A2, B1, B2, t, L);
        }
    }
    // Now A1, B1 are A_2M, B_2M and A2, B2 are A_{2M-1}, B_{2M-1}.
    return finish(d, last, z, A1, A2, B1, B2, t, L);
}

// The same for kLanes times of one line at once, each lane with exactly the
// operations of convergent() in its order, so the same bits.  The recurrence
// is a chain of dependent multiplications and additions, bound by their
// latency: side by side, the lanes fill the gaps.
constexpr int kLanes = 4;

void convergents(std::int32_t M, const double* t, Line L, const Workspace& w, double* f,
                 std::int32_t lower = 0, double* f_lower = nullptr) {
    const std::int32_t last = 2 * M;
    const cplx* d = w.d.get();
    double zr[kLanes], zi[kLanes];
    double a2r[kLanes], a2i[kLanes], a1r[kLanes], a1i[kLanes];
    double b2r[kLanes], b2i[kLanes], b1r[kLanes], b1i[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        const cplx z = unit(t[j], L);
        zr[j] = z.real();
        zi[j] = z.imag();
        a2r[j] = 0.0, a2i[j] = 0.0, a1r[j] = d[0].real(), a1i[j] = d[0].imag();
        b2r[j] = 1.0, b2i[j] = 0.0, b1r[j] = 1.0, b1i[j] = 0.0;
    }
    for (std::int32_t i = 2; i <= last; ++i) {
        const double dr = d[i - 1].real(), di = d[i - 1].imag();
        for (int j = 0; j < kLanes; ++j) {
            // dz = d_{i-1} z; A = dz A2 + A1; B = dz B2 + B1 (product(), then +)
            const double dzr = dr * zr[j] - di * zi[j];
            const double dzi = dr * zi[j] + di * zr[j];
            const double ar = (dzr * a2r[j] - dzi * a2i[j]) + a1r[j];
            const double ai = (dzr * a2i[j] + dzi * a2r[j]) + a1i[j];
            const double br = (dzr * b2r[j] - dzi * b2i[j]) + b1r[j];
            const double bi = (dzr * b2i[j] + dzi * b2r[j]) + b1i[j];
            a2r[j] = a1r[j], a2i[j] = a1i[j], a1r[j] = ar, a1i[j] = ai;
            b2r[j] = b1r[j], b2i[j] = b1i[j], b1r[j] = br, b1i[j] = bi;
        }
        if (i == 2 * lower) {
            for (int j = 0; j < kLanes; ++j) {
                f_lower[j] = finish(d, i, cplx(zr[j], zi[j]), cplx(a1r[j], a1i[j]), cplx(a2r[j], a2i[j]),
                                    cplx(b1r[j], b1i[j]), cplx(b2r[j], b2i[j]), t[j], L);
            }
        }
    }
    for (int j = 0; j < kLanes; ++j) {
        f[j] = finish(d, last, cplx(zr[j], zi[j]), cplx(a1r[j], a1i[j]), cplx(a2r[j], a2i[j]),
                      cplx(b1r[j], b1i[j]), cplx(b2r[j], b2i[j]), t[j], L);
    }
}

double fraction(const cplx* F, std::int32_t M, double t, Line L, Workspace& w,
                Progress& progress) {
    series(F, M, w, progress);
    return convergent(M, t, L, w);
}

}  // namespace

// Number of transform values per time, 2M+1.  Orders whose 2M+1 is negative
// in 32-bit arithmetic (-2^30 <= M < 0 and M >= 2^30) report the vector
// length error that sizing the first working array with it would give; orders
// below -2^30, whose 2M+1 would wrap round to a positive 32-bit value, are
// negative all the same and get the same error.  Sizes are formed in 64 bits,
// so nothing overflows on the way.
std::int32_t values_per_time(std::int32_t M) {
    const std::int64_t size = 2 * static_cast<std::int64_t>(M) + 1;
    if (M < 0 || size > INT32_MAX) {
        throw std::length_error("vector too long");
    }
    if (M == 0) {
        // The remainder estimate needs d_{2M-1}.
        throw std::invalid_argument("DeHoog: M must be >= 1");
    }
    if (M > kMaxOrder) {
        throw std::invalid_argument("DeHoog: M must be <= 32767");
    }
    return static_cast<std::int32_t>(size);
}

Workspace::Workspace(std::int32_t M)
    : a(work_buffer<cplx>(2 * M + 1)), d(work_buffer<cplx>(2 * M + 1)), table(M) {}

Kernel::Kernel(std::int32_t M, double T_FACTOR, double TOL, bool shared)
    : M_(M), per_time_(values_per_time(M)), T_FACTOR_(T_FACTOR),
      half_log_tol_(std::log(TOL) * (-0.5)), shared_(shared) {}

// The factor of a shared period's rounding floor beyond t_hi / t (see
// Kernel::floors).
constexpr double kSharedFloor = 4.0;

std::int64_t decade_of(double t) {
    const double g = std::ceil(std::log10(t)) - 1.0;
    return std::isfinite(g) ? static_cast<std::int64_t>(g) : 0;
}

// 10^(g + 1), from a table of std::pow's own values (the same bits, without
// a call of pow for every time of every call).
double decade_top(double t) {
    constexpr int kLow = -330, kHigh = 310;
    static const std::vector<double> powers = [] {
        std::vector<double> p;
        for (int k = kLow; k <= kHigh; ++k) {
            p.push_back(std::pow(10.0, static_cast<double>(k)));
        }
        return p;
    }();
    const std::int64_t k = decade_of(t) + 1;
    return k >= kLow && k <= kHigh ? powers[static_cast<std::size_t>(k - kLow)]
                                   : std::pow(10.0, static_cast<double>(k));
}

void Kernel::nodes(double t, cplx* s) const { abscissae(M_, line(t, T_FACTOR_, half_log_tol_, shared_), s); }

double Kernel::combine(double t, const cplx* F, Workspace& work, Progress& progress) const {
    return fraction(F, M_, t, line(t, T_FACTOR_, half_log_tol_, shared_), work, progress);
}

void Kernel::nodes(const double* t, std::int32_t n, cplx* s, Progress& progress) const {
    for (std::int32_t i = 0; i < n; ++i) {
        abscissae(M_, line(t[i], T_FACTOR_, half_log_tol_, shared_),
                  s + static_cast<std::ptrdiff_t>(i) * per_time_);
        progress.advance(per_time_);
    }
}

// One set of values for all n > 0 times, of one decade and so of one line:
// its coefficients once, and the convergents side by side (with those of the
// order lower, where lower > 0).
void Kernel::combine_one_set(const double* t, std::int32_t n, const cplx* F, std::int32_t lower,
                             double* f_lower, double* f, Workspace& work, Progress& progress) const {
    series(F, M_, work, progress);
    const Line L = line(t[0], T_FACTOR_, half_log_tol_, shared_);
    std::int32_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        convergents(M_, t + i, L, work, f + i, lower, lower > 0 ? f_lower + i : nullptr);
    }
    for (; i < n; ++i) {
        f[i] = convergent(M_, t[i], L, work, lower, lower > 0 ? f_lower + i : nullptr);
    }
}

void Kernel::combine_with_lower(const double* t, std::int32_t n, const cplx* F, std::int32_t lower,
                                double* f_lower, double* f, Workspace& work, Progress& progress) const {
    if (!(lower >= 1 && lower < M_)) {
        throw std::invalid_argument("DeHoog: the lower order must be between 1 and M - 1");
    }
    if (n > 0) {
        combine_one_set(t, n, F, lower, f_lower, f, work, progress);
    }
}

void Kernel::combine(const double* t, std::int32_t n, const cplx* F, double* f,
                     Workspace& work, Progress& progress, bool one_set) const {
    if (one_set && n > 0) {
        combine_one_set(t, n, F, 0, nullptr, f, work, progress);
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        series(F + static_cast<std::ptrdiff_t>(i) * per_time_, M_, work, progress);
        f[i] = convergent(M_, t[i], line(t[i], T_FACTOR_, half_log_tol_, shared_), work);
    }
}

// The continued fraction is rational in the values a_k, and each of them
// enters scaled by e^{gamma t} / T: the sum of their magnitudes stands for the
// size of the terms it combines.
void Kernel::floors(const double* t, std::int32_t n, const cplx* F, double* floor,
                    Progress& progress, bool one_set) const {
    // (one set of values: one decade, one line, one sum for all n times)
    double sum = 0.0;
    double top = 0.0;
    Line L{};
    for (std::int32_t i = 0; i < n; ++i) {
        if (!one_set || i == 0) {
            L = line(t[i], T_FACTOR_, half_log_tol_, shared_);
            top = shared_ ? decade_top(t[i]) : 0.0;
            const cplx* Fi = F + (one_set ? 0 : static_cast<std::ptrdiff_t>(i) * per_time_);
            sum = 0.0;
            for (std::int32_t k = 0; k < per_time_; ++k) {
                sum += magnitude(Fi[k].real(), Fi[k].imag());
            }
        }
        floor[i] = kFloorEps * std::exp(L.gamma * t[i]) / L.T * sum;
        if (shared_) {
            // The floor above is the one the per-time calls are measured
            // by, at T / t = T_FACTOR.  A shared period's series is longer
            // (orders 5d) and its T / t up to ten times larger, so that f's
            // value cancels more of its terms: at M = 40, against the exact
            // e^-t, t e^-t and sin t at 400 times of a decade, the true error
            // where the series has converged (t >= 0.2 t_hi) reaches 15 times
            // that floor.  Scaled by 4 t_hi / t (4 to 20 there): on Theis's
            // K0(sqrt(a s))/s at 1000 values of a in [0.01, 100] and 50
            // times in [0.1, 100], err fell short of the true error at 7 % of
            // the values with t_hi / t alone (by up to 14 times, at relative
            // errors of 1e-14 and below), 5.6 % with 4 t_hi / t, and 4.5 %
            // with 16 t_hi / t, which at rtol 1e-12 leaves 3 % more of the
            // smooth out-of-sample times to the later rounds.
            floor[i] *= kSharedFloor * top / t[i];
        }
        progress.advance(per_time_);
    }
}

}  // namespace dehoog
}  // namespace vamo
