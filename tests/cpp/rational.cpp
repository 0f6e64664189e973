// Rational fits (src/inversion/rational.cpp) of functions with known poles and
// residues, sampled as the probe samples F: on a vertical line right of every
// singularity, at heights in geometric progression, and at their conjugates
// (the fits take the upper half, the first n samples, and imply the rest).
// Prints one line per quantity, "case quantity value" (value in %a), which
// tests/test_rational.py checks.
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "inversion/rational.hpp"

using vamo::rational::cplx;
using Fn = std::function<cplx(cplx)>;

namespace {

struct Samples {
    std::vector<cplx> z, F;
};

Samples sample(const Fn& F, double x, double lo, double hi, int n) {
    Samples s;
    for (int k = 0; k < n; ++k) {
        const double y = lo * std::pow(hi / lo, k / (n - 1.0));
        s.z.emplace_back(x, y);
    }
    for (int k = 0; k < n; ++k) {
        s.z.push_back(std::conj(s.z[static_cast<std::size_t>(k)]));
    }
    for (const cplx& z : s.z) {
        s.F.push_back(F(z));
    }
    return s;
}

void print(const char* name, const char* quantity, double value) {
    std::printf("%s %s %a\n", name, quantity, value);
}

// Fits F, then prints: whether it fitted, the number of support points, the
// largest miss on a second line (relative to max |F| there), and for each
// known pole the distance to the nearest pole found and the relative error
// of that pole's residue.
void check(const char* name, const Fn& F, const std::vector<cplx>& poles,
           const std::vector<cplx>& residues, double x = 0.5) {
    const Samples s = sample(F, x, 0.05, 200.0, 60);
    vamo::rational::Barycentric fit;
    const bool ok = vamo::rational::aaa(s.z.data(), s.F.data(), s.z.size() / 2, 1e-12, 48, &fit);
    print(name, "fitted", ok ? 1.0 : 0.0);
    if (!ok) {
        return;
    }
    print(name, "support", static_cast<double>(fit.support.size()));
    const Samples other = sample(F, 2.0 * x, 0.07, 150.0, 23);
    std::vector<cplx> r(other.z.size());
    vamo::rational::evaluate(fit, other.z.data(), other.z.size(), r.data());
    double miss = 0.0;
    double scale = 0.0;
    for (std::size_t k = 0; k < r.size(); ++k) {
        miss = std::max(miss, std::abs(r[k] - other.F[k]));
        scale = std::max(scale, std::abs(other.F[k]));
    }
    print(name, "miss", miss / scale);
    std::vector<cplx> found, res;
    print(name, "poles_ok", vamo::rational::poles_residues(fit, &found, &res) ? 1.0 : 0.0);
    print(name, "count", static_cast<double>(found.size()));
    double worst_pole = 0.0;
    double worst_residue = 0.0;
    for (std::size_t j = 0; j < poles.size(); ++j) {
        std::size_t nearest = 0;
        for (std::size_t k = 1; k < found.size(); ++k) {
            if (std::abs(found[k] - poles[j]) < std::abs(found[nearest] - poles[j])) {
                nearest = k;
            }
        }
        worst_pole = std::max(worst_pole, std::abs(found[nearest] - poles[j]));
        worst_residue = std::max(worst_residue, std::abs(res[nearest] - residues[j]) / std::abs(residues[j]));
    }
    print(name, "pole_error", worst_pole);
    // the fit of a transform of a real function is conjugate-symmetric: each
    // pole found has its image among the others, to rounding
    double unpaired = 0.0;
    for (const cplx& p : found) {
        double image = std::numeric_limits<double>::infinity();
        for (const cplx& q : found) {
            image = std::min(image, std::abs(std::conj(p) - q));
        }
        unpaired = std::max(unpaired, image / std::max(1.0, std::abs(p)));
    }
    print(name, "unpaired", unpaired);
    print(name, "residue_error", worst_residue);
}

}  // namespace

int main() {
    const cplx i(0.0, 1.0);
    check("simple", [](cplx s) { return 1.0 / (s + 1.0) + 2.0 / (s + 3.0) + 0.5 / (s + 0.2); },
          {-1.0, -3.0, -0.2}, {1.0, 2.0, 0.5});
    check("clustered",
          [](cplx s) { return 1.0 / (s + 1.0) - 2.0 / (s + 1.05) + 1.5 / (s + 1.1); },
          {-1.0, -1.05, -1.1}, {1.0, -2.0, 1.5});
    // damped by 1e-3 and 1e-2 only: poles almost on the imaginary axis
    check("near_axis",
          [](cplx s) { return 1.0 / ((s + 0.001) * (s + 0.001) + 25.0) + 1.0 / ((s + 0.01) * (s + 0.01) + 100.0); },
          {-0.001 + 5.0 * i, -0.001 - 5.0 * i, -0.01 + 10.0 * i, -0.01 - 10.0 * i},
          {1.0 / (10.0 * i), -1.0 / (10.0 * i), 1.0 / (20.0 * i), -1.0 / (20.0 * i)});
    // a pole pair beside the cut of 1/sqrt(s + 1) along (-inf, -1]
    check("beside_cut",
          [](cplx s) { return 1.0 / ((s + 0.1) * (s + 0.1) + 4.0) + 1.0 / std::sqrt(s + 1.0); },
          {-0.1 + 2.0 * i, -0.1 - 2.0 * i}, {1.0 / (4.0 * i), -1.0 / (4.0 * i)});

    // Scaling abscissae and values by powers of two scales the fit exactly:
    // poles by 2^a, residues by 2^(a + b), bit for bit, even where the scaled
    // numbers lie near the ends of the range of doubles.
    {
        const Fn F = [](cplx s) { return 1.0 / (s + 1.0) + 3.0 / ((s + 0.5) * (s + 0.5) + 9.0); };
        const Samples s = sample(F, 0.5, 0.05, 200.0, 40);
        double exact = 1.0;
        for (const auto& [a, b] : {std::pair<int, int>{-1000, 900}, {1000, -1000}, {3, -7}}) {
            std::vector<cplx> z, G;
            for (std::size_t k = 0; k < s.z.size(); ++k) {
                z.emplace_back(std::ldexp(s.z[k].real(), a), std::ldexp(s.z[k].imag(), a));
                G.emplace_back(std::ldexp(s.F[k].real(), b), std::ldexp(s.F[k].imag(), b));
            }
            vamo::rational::Barycentric plain, scaled;
            std::vector<cplx> p0, r0, p1, r1;
            const bool ok = vamo::rational::aaa(s.z.data(), s.F.data(), s.z.size() / 2, 1e-12, 48, &plain) &&
                            vamo::rational::aaa(z.data(), G.data(), z.size() / 2, 1e-12, 48, &scaled) &&
                            vamo::rational::poles_residues(plain, &p0, &r0) &&
                            vamo::rational::poles_residues(scaled, &p1, &r1) && p0.size() == p1.size();
            for (std::size_t k = 0; ok && k < p0.size(); ++k) {
                const cplx p(std::ldexp(p0[k].real(), a), std::ldexp(p0[k].imag(), a));
                const cplx r(std::ldexp(r0[k].real(), a + b), std::ldexp(r0[k].imag(), a + b));
                if (p != p1[k] || r != r1[k]) {
                    exact = 0.0;
                }
            }
            if (!ok) {
                exact = 0.0;
            }
        }
        print("scaled", "exact", exact);
    }

    // A Fitter carried on to tighter tolerances gives, at each, the very fit
    // that aaa gives starting over (support, values and weights to the bit),
    // and so does one asked for a looser tolerance after a tighter, and one
    // whose samples cannot reach the tolerance fails as aaa does.  J0's
    // branch points near the line need more support points at each step of
    // the ladder.
    {
        const Fn F = [](cplx z) { return 1.0 / std::sqrt(z * z + 1.0); };
        const Samples s = sample(F, 0.05, 0.05, 200.0, 60);
        const std::size_t n = s.z.size() / 2;
        vamo::rational::Fitter fitter(s.z.data(), s.F.data(), n, 48);
        double same = 1.0;
        double grew = 0.0;
        std::size_t last = 0;
        for (const double tol : {1e-6, 1e-9, 1e-12, 1e-13, 1e-3, 1e-14, 1e-30}) {
            vamo::rational::Barycentric carried, fresh;
            const bool a = fitter.fit(tol, &carried);
            const bool b = vamo::rational::aaa(s.z.data(), s.F.data(), n, tol, 48, &fresh);
            if (a != b || (a && (carried.support != fresh.support || carried.values != fresh.values ||
                                 carried.weights != fresh.weights || carried.z_exp != fresh.z_exp ||
                                 carried.f_exp != fresh.f_exp))) {
                same = 0.0;
            }
            if (a && tol < 1e-3) {
                grew += carried.support.size() > last ? 1.0 : 0.0;
                last = carried.support.size();
            }
        }
        print("carried", "same", same);
        print("carried", "grew", grew);
    }

    // What cannot be fitted is refused, never an exception or a hang: values
    // that are not finite, all zero, too few support points allowed for
    // e^{-s} over many oscillations, coinciding abscissae.
    {
        const Samples s = sample([](cplx z) { return 1.0 / (z + 1.0); }, 0.5, 0.05, 200.0, 20);
        std::vector<cplx> bad = s.F;
        bad[3] = cplx(std::numeric_limits<double>::quiet_NaN(), 0.0);
        vamo::rational::Barycentric fit;
        print("refused", "nan", vamo::rational::aaa(s.z.data(), bad.data(), bad.size() / 2, 1e-12, 48, &fit) ? 1.0 : 0.0);
        bad[3] = cplx(std::numeric_limits<double>::infinity(), 0.0);
        print("refused", "inf", vamo::rational::aaa(s.z.data(), bad.data(), bad.size() / 2, 1e-12, 48, &fit) ? 1.0 : 0.0);
        const std::vector<cplx> zero(s.F.size(), 0.0);
        print("refused", "zero", vamo::rational::aaa(s.z.data(), zero.data(), zero.size() / 2, 1e-12, 48, &fit) ? 1.0 : 0.0);
        const Samples delay = sample([](cplx z) { return std::exp(-z) / (z + 1.0); }, 0.5, 0.05, 200.0, 60);
        print("refused", "delay", vamo::rational::aaa(delay.z.data(), delay.F.data(), delay.z.size() / 2, 1e-12, 10, &fit) ? 1.0 : 0.0);
        const std::vector<cplx> same(s.z.size(), cplx(0.5, 1.0));
        print("refused", "same", vamo::rational::aaa(same.data(), s.F.data(), same.size() / 2, 1e-12, 48, &fit) ? 1.0 : 0.0);
    }
    std::puts("ok");
    return 0;
}
