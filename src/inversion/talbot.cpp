// Fixed Talbot inversion (A. Talbot, J. Inst. Maths Applics 23 (1979) 97-120;
// fixed-contour form as in Abate & Valko, Int. J. Numer. Meth. Eng. 60 (2004);
// the contour constants are the optimised cotangent contour of Trefethen,
// Weideman & Schmelzer, BIT 46 (2006)).
//
// The Bromwich integral f(t) = (1/2 pi i) int e^{st} F(s) ds is deformed onto
//
//   s(theta) = mu w(theta) + SHIFT,  mu = N / t,  theta in (-pi, pi),
//   w(theta) = 0.5017 theta cot(0.6407 theta) - 0.6122 + 0.2645 i theta,
//
// which wraps around the negative real axis, and taken by the midpoint rule:
//
//   f(t) ~ Re[ (dtheta / 2 pi i) sum_k e^{s_k t} F(s_k) s'_k ],
//   theta_k = -pi + (k + 1/2) dtheta,  dtheta = 2 pi / N,  s'_k = mu w'(theta_k).
//
// Error falls roughly like 3.9^-N as long as every singularity of F lies to
// the left of the contour.  Weak spots: singularities far up the imaginary
// axis or to the right of mu * 0.17 + SHIFT (strongly oscillating or growing
// f; SHIFT is the remedy for the latter), and roundoff: e^{st} reaches about
// e^{0.17 N} at theta = 0, so large N trades truncation error for cancellation.
//
// Every form of the kernel runs the per-time steps below, so an element of an
// array result is the result for that time alone, bit for bit.
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "inversion/inverters.hpp"
#include "inversion/magnitude.hpp"
#include "inversion/talbot_table.hpp"

namespace vamo {
namespace talbot {
namespace {

constexpr const char* kBadOrder = "Talbot: N must be >= 1";

constexpr double PI = 3.141592653589793;
constexpr double TWO_PI = 6.283185307179586;

constexpr double TALBOT_COT_COEF = kCotCoef;
constexpr double TALBOT_COT_ARG = kCotArg;
constexpr double TALBOT_OFFSET = kOffset;
constexpr double TALBOT_IM_SLOPE = kImSlope;
// The rounded product, not the double nearest 0.32143919: the derivative term
// is defined with the product as the machine forms it.
constexpr double TALBOT_COT_COEF_ARG = 0.32143919000000004;
// w(0) = 0.5017 / 0.6407 - 0.6122, the limit of theta cot(a theta) at 0.
constexpr double TALBOT_MID_REAL = 0.1708497892929609;
static_assert(TALBOT_COT_COEF * TALBOT_COT_ARG == TALBOT_COT_COEF_ARG);
static_assert(TALBOT_COT_COEF / TALBOT_COT_ARG + TALBOT_OFFSET == TALBOT_MID_REAL);

// Loops that may run over millions of nodes report to the Progress once per
// this many, by a test on the loop index alone.
constexpr std::int32_t kReportEvery = 1024;

// Unit nodes w_k and derivatives w'_k, k = 0..N-1, in order of increasing
// imaginary part.  They depend on N alone, so every call computes them once.
void unit_values(std::int32_t N, double dtheta, cplx* w, cplx* dw, Progress& progress) {
    if (N >= TALBOT_TABLE_MIN_N && N <= TALBOT_TABLE_MAX_N) {
        const TalbotNode* row = TALBOT_NODE_TABLE[N - TALBOT_TABLE_MIN_N];
        for (std::int32_t k = 0; k < N; ++k) {
            w[k] = cplx(row[k].w_re, row[k].w_im);
            dw[k] = cplx(row[k].dw_re, row[k].dw_im);
        }
        return;
    }
    const std::int32_t middle = (N % 2 != 0) ? N / 2 : -1;
    for (std::int32_t k = 0; k < N; ++k) {
        if (k % kReportEvery == kReportEvery - 1) {
            progress.advance(kReportEvery);
        }
        if (k == middle) {
            // theta is zero only up to rounding here, and theta cot(a theta)
            // is 0/0 at zero: use the limits, which put this node exactly on
            // the real axis.
            w[k] = cplx(TALBOT_MID_REAL, 0.0);
            dw[k] = cplx(0.0, TALBOT_IM_SLOPE);
            continue;
        }
        const double theta = (static_cast<double>(k) + 0.5) * dtheta - PI;
        const double a = theta * TALBOT_COT_ARG;
        const double c = std::cos(a);
        const double sn = std::sin(a);
        // The two terms of the derivative nearly cancel next to the real
        // axis; that is where its last bits are least certain.
        w[k] = cplx(((theta * TALBOT_COT_COEF) * c) / sn + TALBOT_OFFSET, theta * TALBOT_IM_SLOPE);
        dw[k] = cplx((c * TALBOT_COT_COEF) / sn - (theta * TALBOT_COT_COEF_ARG) / (sn * sn),
                     TALBOT_IM_SLOPE);
    }
}

// s_k = mu w_k + shift (real part only).
void scale(std::int32_t N, const cplx* w, double mu, double shift, cplx* s) {
    for (std::int32_t k = 0; k < N; ++k) {
        const double wr = w[k].real();
        const double wi = w[k].imag();
        s[k] = cplx(mu * wr + shift, mu * wi);
    }
}

// (dtheta / 2 pi i) as the library divides it; Re of q * S is then formed
// with both parts of q, so a non-finite Re S still poisons the result.
cplx weight(double dtheta) { return cplx(dtheta, 0.0) / cplx(0.0, TWO_PI); }

// Re[q sum_k s'_k e^{s_k t} F_k] in increasing k.  The abscissae s_k and
// derivatives s'_k are formed again here from the unit values, by the very
// operations of scale(): no n * N buffers to keep, and nothing read back from
// the batch that Fs was free to overwrite.  The products are written out on
// doubles: std::complex multiplication would add NaN recovery and, with it,
// different bits.
double sum_terms(std::int32_t N, const cplx* w, const cplx* dw, double mu, double shift,
                 const cplx* F, double t, cplx q, Progress& progress) {
    double sr = 0.0;
    double si = 0.0;
    for (std::int32_t k = 0; k < N; ++k) {
        if (k % kReportEvery == kReportEvery - 1) {
            progress.advance(kReportEvery);
        }
        const double s_re = mu * w[k].real() + shift;
        const double s_im = mu * w[k].imag();
        const cplx E = std::exp(cplx(s_re * t, s_im * t));
        const double er = E.real();
        const double ei = E.imag();
        const double fr = F[k].real();
        const double fi = F[k].imag();
        const double pr = er * fr - ei * fi;
        const double pi = er * fi + ei * fr;
        const double dr = mu * dw[k].real();
        const double di = mu * dw[k].imag();
        sr += dr * pr - di * pi;
        si += dr * pi + di * pr;
    }
    return sr * q.real() - si * q.imag();
}

}  // namespace

void check_order(std::int32_t N) {
    if (N < 1) {
        throw std::invalid_argument(kBadOrder);
    }
}

Kernel::Kernel(std::int32_t N, double shift)
    : N_(N), shift_(shift), dtheta_(TWO_PI / static_cast<double>(N)) {
    check_order(N);
    w_ = work_buffer<cplx>(N);
    dw_ = work_buffer<cplx>(N);
}

void Kernel::prepare(Progress& progress) {
    unit_values(N_, dtheta_, w_.get(), dw_.get(), progress);
}

void Kernel::nodes(double t, cplx* s) const {
    scale(N_, w_.get(), static_cast<double>(N_) / t, shift_, s);
}

double Kernel::combine(double t, const cplx* F, Progress& progress) const {
    return sum_terms(N_, w_.get(), dw_.get(), static_cast<double>(N_) / t, shift_, F, t,
                     weight(dtheta_), progress);
}

void Kernel::nodes(const double* t, std::int32_t n, cplx* s, Progress& progress) const {
    for (std::int32_t i = 0; i < n; ++i) {
        scale(N_, w_.get(), static_cast<double>(N_) / t[i], shift_,
              s + static_cast<std::ptrdiff_t>(i) * N_);
        progress.advance(N_);
    }
}

void Kernel::combine(const double* t, std::int32_t n, const cplx* F, double* f,
                     Progress& progress) const {
    const cplx q = weight(dtheta_);
    for (std::int32_t i = 0; i < n; ++i) {
        f[i] = sum_terms(N_, w_.get(), dw_.get(), static_cast<double>(N_) / t[i], shift_,
                         F + static_cast<std::ptrdiff_t>(i) * N_, t[i], q, progress);
        progress.advance(N_);
    }
}

// The terms of the sum are s'_k e^{s_k t} F_k / (N i), and e^{s_k t} carries
// a relative error of about eps |s_k t| from the rounding of its argument
// (whose imaginary part reaches 0.8 N): hence the factor 1 + |s_k t|.  With
// s'_k = (N / t) w'_k the 1/N cancels and 1/t remains.
void Kernel::floors(const double* t, std::int32_t n, const cplx* F, double* floor,
                    Progress& progress) const {
    const cplx* w = w_.get();
    // |w'_k| depends on k alone: once per call, not once per time.
    auto dw_abs = work_buffer<double>(N_);
    for (std::int32_t k = 0; k < N_; ++k) {
        dw_abs[k] = std::abs(dw_[k]);
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const double ti = t[i];
        const double mu = static_cast<double>(N_) / ti;
        const cplx* Fi = F + static_cast<std::ptrdiff_t>(i) * N_;
        double sum = 0.0;
        for (std::int32_t k = 0; k < N_; ++k) {
            if (k % kReportEvery == kReportEvery - 1) {
                progress.advance(kReportEvery);
            }
            const double st_re = (mu * w[k].real() + shift_) * ti;
            const double st_im = (mu * w[k].imag()) * ti;
            // e^{st} is good to eps |st| relative, and, where it is
            // subnormal (a large negative SHIFT), to half the subnormal
            // spacing absolute: its relative precision is gone there.
            sum += (kFloorEps * std::exp(st_re) * (1.0 + magnitude(st_re, st_im)) + kSubnormalUlp) *
                   magnitude(Fi[k].real(), Fi[k].imag()) * dw_abs[k];
        }
        floor[i] = sum / ti;
        progress.advance(N_);
    }
}

// The exact sum rounds the exponent (N/t) w_k t + shift t, and its result
// differs from e^{N w_k} e^{shift t} by about eps |s_k t| relative per term:
// the rounding the floor already counts.  So the floors, and a value that is
// only compared with another order, take the N complex exponentials once for
// every time.  The floor's factor 1 + |s_k t| becomes 1 + |shift t| + |N w_k|,
// no smaller.  Where e^{shift t} alone would overflow or underflow although
// e^{s_k t} does not, the time takes the exact sums.
void Kernel::combine_with_floors(const double* t, std::int32_t n, const cplx* F, double* f,
                                 double* floor, bool exact, Progress& progress) const {
    const double order = static_cast<double>(N_);
    auto E = work_buffer<cplx>(N_);       // e^{N w_k} w'_k
    auto rest = work_buffer<double>(N_);  // eps e^{N Re w_k} |w'_k|
    auto size = work_buffer<double>(N_);  // |N w_k|
    auto tiny = work_buffer<double>(N_);  // the subnormal spacing, times |w'_k|
    for (std::int32_t k = 0; k < N_; ++k) {
        const double a_re = order * w_[k].real();
        const double a_im = order * w_[k].imag();
        E[k] = std::exp(cplx(a_re, a_im)) * dw_[k];
        const double dw_abs = std::abs(dw_[k]);
        rest[k] = kFloorEps * std::exp(a_re) * dw_abs;
        size[k] = magnitude(a_re, a_im);
        tiny[k] = kSubnormalUlp * dw_abs;
    }
    const cplx q = weight(dtheta_);
    for (std::int32_t i = 0; i < n; ++i) {
        const double ti = t[i];
        const cplx* Fi = F + static_cast<std::ptrdiff_t>(i) * N_;
        const double st = shift_ * ti;
        if (!(std::fabs(st) <= 600.0)) {
            combine(t + i, 1, Fi, f + i, progress);
            floors(t + i, 1, Fi, floor + i, progress);
            continue;
        }
        const double grow = std::exp(st);
        const double spread = 1.0 + std::fabs(st);
        double sum = 0.0;
        for (std::int32_t k = 0; k < N_; ++k) {
            sum += (rest[k] * grow * (spread + size[k]) + tiny[k]) *
                   magnitude(Fi[k].real(), Fi[k].imag());
        }
        floor[i] = sum / ti;
        if (exact) {
            f[i] = sum_terms(N_, w_.get(), dw_.get(), order / ti, shift_, Fi, ti, q, progress);
        } else {
            double sr = 0.0;
            double si = 0.0;
            for (std::int32_t k = 0; k < N_; ++k) {
                const double er = E[k].real();
                const double ei = E[k].imag();
                const double fr = Fi[k].real();
                const double fi = Fi[k].imag();
                sr += er * fr - ei * fi;
                si += er * fi + ei * fr;
            }
            f[i] = ((order / ti) * grow) * (sr * q.real() - si * q.imag());
        }
        progress.advance(N_);
    }
}

}  // namespace talbot
}  // namespace vamo
