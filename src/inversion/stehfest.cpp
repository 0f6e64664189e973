// Gaver-Stehfest inversion (Stehfest, Comm. ACM 13 (1970), algorithm 368).
//
//   f(t) ~ (ln 2 / t) * sum_{k=1..N} V_k F(k ln 2 / t),   N even, 2..20.
//
// The transform is sampled only on the positive real axis, so F must be real
// there.  The weights V_k alternate in sign and reach ~1e11 in magnitude at
// N = 18: the sum cancels about ten digits, which is why the order stops at
// 20 in double precision and why the method wants a smooth, non-oscillating
// f.  In return it needs only N real values of F per time.
#include <cmath>
#include <stdexcept>

#include "inversion/inverters.hpp"
#include "inversion/stehfest_table.hpp"
#include "module/array_exchange.hpp"

namespace vamo {
namespace {

constexpr int kMaxTerms = 20;
constexpr const char* kBadTime = "Stehfest: t must be positive";
constexpr const char* kBadOrder = "Invalid N: N must be even and between 2 and 20";

void check_order(std::int32_t N) {
    // N - 2 as unsigned folds "below 2" into "above 20".
    if (static_cast<std::uint32_t>(N) - 2u > 18u || N % 2 != 0) {
        throw std::invalid_argument(kBadOrder);
    }
}

const double* weight_row(std::int32_t N) { return STEHFEST_WEIGHTS[N / 2 - 1]; }

// Abscissae s_k = k * x, k = 1..N, with x = ln 2 / t.
void abscissae(std::int32_t N, double x, double* s) {
    for (std::int32_t k = 1; k <= N; ++k) {
        s[k - 1] = static_cast<double>(k) * x;
    }
}

// x * sum V_k F_k, one accumulator, in increasing k: the order fixes the bits.
double combine(const double* V, const double* F, std::int32_t N, double x) {
    double acc = 0.0;
    for (std::int32_t k = 0; k < N; ++k) {
        acc = acc + F[k] * V[k];
    }
    return acc * x;
}

double ln2() { return std::log(2.0); }

}  // namespace

double invert(const Stehfest& inv, py::function Fs, double t) {
    check_time(t, kBadTime);
    // Fs may set N while it runs: one value sizes, selects and sums.
    const std::int32_t N = inv.N;
    check_order(N);

    const double x = ln2() / t;
    double s[kMaxTerms];
    double F[kMaxTerms];
    abscissae(N, x, s);
    evaluate_batch_real(Fs, s, F, N);
    return combine(weight_row(N), F, N, x);
}

Result invert_array(const Stehfest& inv, py::function Fs, TimeArg t) {
    TimeArray ta = prepare_times(t);
    const std::int32_t N = inv.N;
    check_order(N);
    check_times(ta, kBadTime);
    const std::int32_t length = batch_length(ta.n, N);

    const double* times = ta.keep();
    const double l2 = ln2();
    Progress progress(check_signals);
    Batch<double> batch(length);
    double* s = batch.abscissae();
    for (std::int32_t i = 0; i < ta.n; ++i) {
        abscissae(N, l2 / times[i], s + static_cast<std::ptrdiff_t>(i) * N);
        progress.advance(N);
    }

    const double* F = batch.evaluate(Fs);

    const double* V = weight_row(N);
    double* out = ta.out();
    for (std::int32_t i = 0; i < ta.n; ++i) {
        out[i] = combine(V, F + static_cast<std::ptrdiff_t>(i) * N, N, l2 / times[i]);
        progress.advance(N);
    }
    return ta.result;
}

}  // namespace vamo
