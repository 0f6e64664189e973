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
#include <stdexcept>

#include "inversion/complex_product.hpp"
#include "inversion/inverters.hpp"
#include "inversion/progress.hpp"
#include "inversion/qd_table.hpp"
#include "module/array_exchange.hpp"

namespace vamo {
namespace {

constexpr const char* kBadTime = "DeHoog: t must be positive";
constexpr double kPi = 3.141592653589793;

// Orders 1..32767 keep (2M+1)(M+1), the size of a full quotient-difference
// table, within 32 bits; the rolling form below needs far less, but the
// supported range stays what it has always been.
constexpr std::int32_t kMaxOrder = 32767;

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

// The integration line for one time: half-period T and abscissa gamma.
// half_log_tol is ln(TOL) * (-0.5), shared by all times of a call.
struct Line {
    double T;
    double gamma;
};

Line line(double t, double T_FACTOR, double half_log_tol) {
    const double T = T_FACTOR * t;
    return {T, half_log_tol / T};
}

// s_k = gamma + i (k pi) / T, k = 0..2M.
void nodes(std::int32_t M, Line L, cplx* s) {
    for (std::int32_t k = 0; k <= 2 * M; ++k) {
        s[k] = cplx(L.gamma, (static_cast<double>(k) * kPi) / L.T);
    }
}

// Working memory of one inversion, allocated once per call and reused for
// every time, and the progress of the call: the table reports each column,
// so that at the largest orders, where one time takes seconds, Ctrl-C still
// stops the call at once.
struct Work {
    explicit Work(std::int32_t M)
        : a(work_buffer<cplx>(2 * M + 1)),
          d(work_buffer<cplx>(2 * M + 1)),
          table(M),
          progress(check_signals) {}

    std::unique_ptr<cplx[]> a, d;
    qd::Table table;
    Progress progress;
};

// f(t) from the 2M+1 transform values F at the nodes of line L.
double combine(const cplx* F, std::int32_t M, double t, Line L, Work& w) {
    const std::int32_t last = 2 * M;  // index of a_2M and d_2M
    cplx* a = w.a.get();
    cplx* d = w.d.get();

    a[0] = cplx(F[0].real() * 0.5, F[0].imag() * 0.5);
    for (std::int32_t k = 1; k <= last; ++k) {
        a[k] = F[k];
    }

    w.table.coefficients(a, d, w.progress);

    const double theta = (t * kPi) / L.T;
    const cplx z(std::cos(theta), std::sin(theta));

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
    }
    // Now A1, B1 are A_2M, B_2M and A2, B2 are A_{2M-1}, B_{2M-1}.

    // Remainder of the continued fraction after d_2M, in closed form:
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

}  // namespace

double invert(const DeHoog& inv, py::function Fs, double t) {
    check_time(t, kBadTime);
    // Fs may change the inverter while it runs: one reading serves the call.
    const std::int32_t M = inv.M;
    const double T_FACTOR = inv.T_FACTOR;
    const double TOL = inv.TOL;
    const std::int32_t per_time = values_per_time(M);

    const Line L = line(t, T_FACTOR, std::log(TOL) * (-0.5));
    auto s = work_buffer<cplx>(per_time);
    auto F = work_buffer<cplx>(per_time);
    nodes(M, L, s.get());
    // Before Fs: choosing the table's path may fail (VAMO_DEHOOG_PATH).
    Work w(M);

    evaluate_batch_complex(Fs, s.get(), F.get(), per_time);

    return combine(F.get(), M, t, L, w);
}

Result invert_array(const DeHoog& inv, py::function Fs, TimeArg t) {
    TimeArray ta = prepare_times(t);
    const std::int32_t M = inv.M;
    const double T_FACTOR = inv.T_FACTOR;
    const double TOL = inv.TOL;
    check_times(ta, kBadTime);

    if (ta.n == 0) {
        // No times, so nothing to size by M: Fs still sees its one (empty) batch.
        Batch<cplx>(0).evaluate(Fs);
        return ta.result;
    }

    const std::int32_t per_time = values_per_time(M);
    const std::int32_t length = batch_length(ta.n, per_time);

    const double* times = ta.keep();
    const double half_log_tol = std::log(TOL) * (-0.5);
    Work w(M);  // before Fs, as above
    Batch<cplx> batch(length);
    for (std::int32_t i = 0; i < ta.n; ++i) {
        nodes(M, line(times[i], T_FACTOR, half_log_tol),
              batch.abscissae() + static_cast<std::ptrdiff_t>(i) * per_time);
        w.progress.advance(per_time);
    }

    const cplx* F = batch.evaluate(Fs);

    double* out = ta.out();
    for (std::int32_t i = 0; i < ta.n; ++i) {
        out[i] = combine(F + static_cast<std::ptrdiff_t>(i) * per_time, M, times[i],
                         line(times[i], T_FACTOR, half_log_tol), w);
    }
    return ta.result;
}

}  // namespace vamo
