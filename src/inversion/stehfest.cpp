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
#include <cstddef>
#include <stdexcept>

#include "inversion/inverters.hpp"
#include "inversion/stehfest_table.hpp"

namespace vamo {
namespace stehfest {
namespace {

constexpr const char* kBadOrder = "Invalid N: N must be even and between 2 and 20";

const double* weight_row(std::int32_t N) { return STEHFEST_WEIGHTS[N / 2 - 1]; }

// Abscissae s_k = k * x, k = 1..N, with x = ln 2 / t.
void abscissae(std::int32_t N, double x, double* s) {
    for (std::int32_t k = 1; k <= N; ++k) {
        s[k - 1] = static_cast<double>(k) * x;
    }
}

// x * sum V_k F_k, one accumulator, in increasing k: the order fixes the bits.
double weighted_sum(const double* V, const double* F, std::int32_t N, double x) {
    double acc = 0.0;
    for (std::int32_t k = 0; k < N; ++k) {
        acc = acc + F[k] * V[k];
    }
    return acc * x;
}

}  // namespace

void check_order(std::int32_t N) {
    // N - 2 as unsigned folds "below 2" into "above 20".
    constexpr auto kSpan = static_cast<std::uint32_t>(kMaxOrder - kMinOrder);
    if (static_cast<std::uint32_t>(N) - static_cast<std::uint32_t>(kMinOrder) > kSpan || N % 2 != 0) {
        throw std::invalid_argument(kBadOrder);
    }
}

Kernel::Kernel(std::int32_t N) : N_(N), ln2_(std::log(2.0)) { check_order(N); }

void Kernel::nodes(double t, double* s) const { abscissae(N_, ln2_ / t, s); }

double Kernel::combine(double t, const double* F) const {
    return weighted_sum(weight_row(N_), F, N_, ln2_ / t);
}

void Kernel::nodes(const double* t, std::int32_t n, double* s, Progress& progress) const {
    for (std::int32_t i = 0; i < n; ++i) {
        abscissae(N_, ln2_ / t[i], s + static_cast<std::ptrdiff_t>(i) * N_);
        progress.advance(N_);
    }
}

void Kernel::combine(const double* t, std::int32_t n, const double* F, double* f,
                     Progress& progress) const {
    const double* V = weight_row(N_);
    for (std::int32_t i = 0; i < n; ++i) {
        f[i] = weighted_sum(V, F + static_cast<std::ptrdiff_t>(i) * N_, N_, ln2_ / t[i]);
        progress.advance(N_);
    }
}

void Kernel::floors(const double* t, std::int32_t n, const double* F, double* floor,
                    Progress& progress) const {
    const double* V = weight_row(N_);
    for (std::int32_t i = 0; i < n; ++i) {
        const double* Fi = F + static_cast<std::ptrdiff_t>(i) * N_;
        double sum = 0.0;
        for (std::int32_t k = 0; k < N_; ++k) {
            sum += std::fabs(Fi[k]) * std::fabs(V[k]);
        }
        floor[i] = kFloorEps * (ln2_ / t[i]) * sum;
        progress.advance(N_);
    }
}

}  // namespace stehfest
}  // namespace vamo
