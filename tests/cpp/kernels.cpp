// The three methods through their kernels alone, with the transform in C++:
// no Python, no interpreter.  Built and run by tests/test_kernels.py, which
// compares what this prints with the classes' results for a Python transform
// that computes the same values to the bit.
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
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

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
        kernel.floors(kTimes.data(), n, F.data(), floor.data(), progress);
        print("talbot", N, use_sine ? "sine" : "decay", f, floor);
    }
}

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

}  // namespace

int main() {
    for (std::int32_t N : {8, 18}) {
        stehfest(N);
    }
    for (std::int32_t N : {7, 50, 80}) {  // computed unit nodes, the table, computed
        talbot(N);
    }
    for (std::int32_t M : {5, 40}) {
        dehoog(M);
    }
    std::printf("ok\n");
    return 0;
}
