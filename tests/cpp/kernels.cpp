// The three methods through their kernels alone, with the transform in C++:
// no Python, no interpreter.  Built by CMake (VAMO_TESTS) and run by
// tests/test_kernels.py, which compares what this prints with the classes'
// results for a Python transform that computes the same values to the bit.
//
// One line per method, transform, order and time:
//
//   <method> <order> <transform> <t as %a> <f as %a> <floor as %a>
//
// The transforms are written out in real arithmetic, operation by operation,
// so that NumPy, evaluating the same expression on arrays, rounds every step
// the same way (std::complex's division and NumPy's take different routes):
//
//   decay  1 / (s + 1)     f = e^{-t}
//   sine   1 / (s^2 + 1)   f = sin t
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inversion/estimate.hpp"
#include "inversion/inverters.hpp"

namespace {

using vamo::cplx;

// 1 / z = conj(z) / |z|^2, |z|^2 = x x + y y.
cplx reciprocal(double x, double y) {
    const double d = x * x + y * y;
    return {x / d, -(y / d)};
}

cplx decay(cplx s) { return reciprocal(s.real() + 1.0, s.imag()); }

// s^2 + 1 = (x x - y y + 1) + (2 x y) i.
cplx sine(cplx s) {
    const double x = s.real(), y = s.imag();
    return reciprocal((x * x - y * y) + 1.0, (x * y) * 2.0);
}

double decay(double s) { return 1.0 / (s + 1.0); }
double sine(double s) { return 1.0 / (s * s + 1.0); }

const std::vector<double> kTimes = {0.25, 1.0, 3.0, 7.5};

void print(const char* method, std::int32_t order, const char* name, const std::vector<double>& f,
           const std::vector<double>& floor) {
    for (std::size_t i = 0; i < kTimes.size(); ++i) {
        std::printf("%s %d %s %a %a %a\n", method, order, name, kTimes[i], f[i], floor[i]);
    }
}

template <class T>
void evaluate(std::vector<T>& values, const std::vector<T>& s, bool use_sine) {
    for (std::size_t k = 0; k < s.size(); ++k) {
        values[k] = use_sine ? sine(s[k]) : decay(s[k]);
    }
}

void stehfest(std::int32_t N) {
    vamo::Progress progress;
    const vamo::stehfest::Kernel kernel(N);
    const auto n = static_cast<std::int32_t>(kTimes.size());
    std::vector<double> s(kTimes.size() * N), F(s.size()), f(n), floor(n);
    kernel.nodes(kTimes.data(), n, s.data(), progress);
    for (bool use_sine : {false, true}) {
        evaluate(F, s, use_sine);
        kernel.combine(kTimes.data(), n, F.data(), f.data(), progress);
        kernel.floors(kTimes.data(), n, F.data(), floor.data(), progress);
        print("stehfest", N, use_sine ? "sine" : "decay", f, floor);
    }
}

void talbot(std::int32_t N) {
    vamo::Progress progress;
    vamo::talbot::Kernel kernel(N, 0.0);
    kernel.prepare(progress);
    const auto n = static_cast<std::int32_t>(kTimes.size());
    std::vector<cplx> s(kTimes.size() * N), F(s.size());
    std::vector<double> f(n), floor(n);
    kernel.nodes(kTimes.data(), n, s.data(), progress);
    for (bool use_sine : {false, true}) {
        evaluate(F, s, use_sine);
        kernel.combine(kTimes.data(), n, F.data(), f.data(), progress);
        // the engine's pass: f to the bit, with the floors beside it
        std::vector<double> same(n);
        kernel.combine_with_floors(kTimes.data(), n, F.data(), same.data(), floor.data(), true,
                                   progress);
        if (std::memcmp(same.data(), f.data(), sizeof(double) * f.size()) != 0) {
            std::fprintf(stderr, "talbot N=%d: combine_with_floors differs from combine\n", N);
            std::exit(1);
        }
        print("talbot", N, use_sine ? "sine" : "decay", f, floor);
    }
}

#define EXPECT(cond)                                                   \
    do {                                                               \
        if (!(cond)) {                                                 \
            std::fprintf(stderr, "estimate: %s fails\n", #cond);        \
            std::exit(1);                                              \
        }                                                              \
    } while (0)

void dehoog(std::int32_t M) {
    vamo::Progress progress;
    const vamo::dehoog::Kernel kernel(M, 4.0, 1e-16);
    vamo::dehoog::Workspace work(M);
    const auto n = static_cast<std::int32_t>(kTimes.size());
    std::vector<cplx> s(kTimes.size() * kernel.per_time()), F(s.size());
    std::vector<double> f(n), floor(n);
    kernel.nodes(kTimes.data(), n, s.data(), progress);
    for (bool use_sine : {false, true}) {
        evaluate(F, s, use_sine);
        kernel.combine(kTimes.data(), n, F.data(), f.data(), work, progress);
        kernel.floors(kTimes.data(), n, F.data(), floor.data(), progress);
        print("dehoog", M, use_sine ? "sine" : "decay", f, floor);
    }
}


// A period shared by a decade: the decades are (10^g, 10^(g+1)], closed at
// the top; every time of one has the same abscissae; and the values read
// once for all of them (one_set) give each time the bits of its own copy.
void dehoog_shared(std::int32_t M) {
    using vamo::dehoog::decade_of;
    using vamo::dehoog::decade_top;
    EXPECT(decade_of(1.0) == -1 && decade_of(1.0000000000000002) == 0 && decade_of(10.0) == 0);
    EXPECT(decade_of(0.5) == -1 && decade_top(0.5) == 1.0 && decade_top(7.5) == 10.0);
    for (double t : {3e-300, 0.02, 4e7, 2e300}) {
        EXPECT(decade_top(t) == std::pow(10.0, static_cast<double>(decade_of(t) + 1)));
    }
    vamo::Progress progress;
    const vamo::dehoog::Kernel kernel(M, 1.25, 1e-16, true);
    vamo::dehoog::Workspace work(M);
    const std::vector<double> times{1.5, 3.0, 7.5, 10.0, 1.25, 2.0};  // one decade (lanes and a tail)
    const auto n = static_cast<std::int32_t>(times.size());
    const auto per = static_cast<std::size_t>(kernel.per_time());
    std::vector<cplx> s(times.size() * per), F(s.size());
    kernel.nodes(times.data(), n, s.data(), progress);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT(std::memcmp(s.data(), s.data() + i * per, per * sizeof(cplx)) == 0);
    }
    // T = 1.25 * 10: the line at -ln(1e-16) / 25, spaced pi / 12.5
    EXPECT(s[0].real() == std::log(1e-16) * (-0.5) / 12.5 && s[0].imag() == 0.0);
    std::vector<double> each(n), one(n), floor_each(n), floor_one(n);
    for (bool use_sine : {false, true}) {
        evaluate(F, s, use_sine);
        kernel.combine(times.data(), n, F.data(), each.data(), work, progress);
        kernel.combine(times.data(), n, F.data(), one.data(), work, progress, true);
        kernel.floors(times.data(), n, F.data(), floor_each.data(), progress);
        kernel.floors(times.data(), n, F.data(), floor_one.data(), progress, true);
        EXPECT(each == one && floor_each == floor_one);
        // a lower order of the line from the start of these values, in the
        // same pass: the bits of its own kernel
        const vamo::dehoog::Kernel lower(M - 8, 1.25, 1e-16, true);
        vamo::dehoog::Workspace lower_work(M - 8);
        std::vector<double> alone(n), paired(n), high(n);
        lower.combine(times.data(), n, F.data(), alone.data(), lower_work, progress, true);
        kernel.combine_with_lower(times.data(), n, F.data(), M - 8, paired.data(), high.data(), work, progress);
        EXPECT(paired == alone && high == one);
        for (std::int32_t i = 0; i < n; ++i) {
            const double exact = use_sine ? std::sin(times[i]) : std::exp(-times[i]);
            EXPECT(std::fabs(one[i] - exact) <= 1e-9);
        }
    }
}

// The estimate's rules on made-up values at three times: two orders of
// Talbot, checked by De Hoog.  Time 0: all agree, to 1e-12.  Time 1: De Hoog
// disagrees beyond the tolerance (a veto).  Time 2: Talbot is NaN.
void estimate_rules() {
    using vamo::estimate::Call;
    using vamo::estimate::Method;
    const double nan = std::nan("");
    const std::vector<Call> calls{{Method::talbot, 20, nan, false, 0},
                                  {Method::talbot, 28, nan, false, 1},
                                  {Method::dehoog, 16, 2.0, true, 2}};
    const std::vector<double> low{1.0, 1.0, nan}, high{1.0 + 1e-12, 1.0, nan}, check{1.0, 1.1, 0.5};
    const std::vector<double> floors(3, 1e-16), unseen(3, 0.0);
    double f[3], err[3];
    std::int8_t call[3];
    vamo::estimate::Block block(3, 1e-8, 0.0, f, err, call);
    block.settle(calls, {low.data(), high.data(), check.data()},
                 {floors.data(), floors.data(), floors.data()},
                 {unseen.data(), unseen.data(), unseen.data()}, nullptr);
    bool converged[3];
    double worst = 0.0;
    EXPECT(block.converged(converged, &worst) == 2);
    EXPECT(converged[0] && f[0] == 1.0 + 1e-12 && call[0] == 1);
    EXPECT(err[0] == (std::fabs((1.0 + 1e-12) - 1.0) + 1e-16));
    EXPECT(!converged[1] && err[1] >= 0.1 - 1e-15);  // vetoed by the check
    EXPECT(call[2] == -1 && std::isnan(f[2]) && std::isinf(err[2]));
    EXPECT(worst == err[2]);

    // What a call cannot see: a pole at 5i, residue 1e-6, is beyond Talbot's
    // reach at N = 20 and t = 10 (w t = 50 > 0.3 N) and within it at t = 0.1.
    vamo::estimate::Verdict verdict;
    verdict.poles = {vamo::cplx(0.0, 5.0)};
    verdict.weights = {1e-6};
    bool grows = false;
    EXPECT(vamo::estimate::unseen(verdict, calls[0], 0.0, 8.0, 10.0, &grows) == 1e-6);
    EXPECT(vamo::estimate::unseen(verdict, calls[0], 0.0, 8.0, 0.1, &grows) == 0.0);
    EXPECT(!grows);
    verdict.evidence = false;
    EXPECT(std::isinf(vamo::estimate::unseen(verdict, calls[0], 0.0, 8.0, 0.1, &grows)));
}

}  // namespace

int main() {
    estimate_rules();
    for (std::int32_t N : {8, 18}) {
        stehfest(N);
    }
    for (std::int32_t N : {7, 50, 80}) {  // computed unit nodes, the table, computed
        talbot(N);
    }
    for (std::int32_t M : {5, 40}) {
        dehoog(M);
    }
    dehoog_shared(40);
    std::printf("ok\n");
    return 0;
}
