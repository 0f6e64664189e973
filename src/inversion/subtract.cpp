#include "inversion/subtract.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vamo {
namespace subtract {

void choose(const Verdict& verdict, const std::vector<Call>& calls, double sigma, double digits,
            double t, std::vector<std::size_t>* chosen) {
    chosen->clear();
    if (!verdict.evidence || verdict.delay != 0.0) {
        return;
    }
    for (std::size_t j = 0; j < verdict.terms.size(); ++j) {
        const estimate::Term& term = verdict.terms[j];
        const double size = std::abs(term.residue);
        const double doubt = kSafety * (term.dr / size + t * term.dp);
        if (!(doubt <= kTrusted) || !(term.pole.real() <= sigma + verdict.margin)) {
            continue;
        }
        const cplx image = verdict.poles[term.mirror];
        for (const Call& call : calls) {
            // near the edge of a call's reach, its orders converge slowly and
            // may disagree where the remainder would let them agree: a pole
            // counts as out of sight of the call at half its order already
            Call half = call;
            half.order = std::max(1, call.order / kMargin);
            if (estimate::hidden(half, sigma, term.pole, t, digits) ||
                estimate::hidden(half, sigma, image, t, digits)) {
                chosen->push_back(j);
                break;
            }
        }
    }
}

double unseen(const Verdict& verdict, const Call& call, double sigma, double digits, double t,
              const std::vector<std::size_t>& chosen, bool* grows) {
    if (chosen.empty()) {
        return estimate::unseen(verdict, call, sigma, digits, t, grows);
    }
    std::vector<char> skip(verdict.poles.size(), 0);
    double doubt = 0.0;
    for (const std::size_t j : chosen) {
        const estimate::Term& term = verdict.terms[j];
        skip[term.index] = 1;
        skip[term.mirror] = 1;
        for (const std::size_t k : term.copies) {
            skip[k] = 1;
        }
        // a call that sees the pole well inside its reach (at half its
        // order already) inverts the dipole left in its place with the rest
        // of the remainder; nearer the edge its orders can agree on a value
        // that misses the dipole (the control example's plant at t = 4.5,
        // Talbot at N = 20 and 28: 2e-12 off, where they differ by 2e-13)
        const cplx image = verdict.poles[term.mirror];
        Call half = call;
        half.order = std::max(1, call.order / 2);
        if (!estimate::hidden(half, sigma, term.pole, t, digits) &&
            !estimate::hidden(half, sigma, image, t, digits)) {
            continue;
        }
        const double spread = term.dr + std::abs(term.residue) * t * term.dp;
        doubt += 2.0 * kSafety * spread * std::exp(term.pole.real() * t);
    }
    const double rest = estimate::unseen(verdict, call, sigma, digits, t, grows, skip.data());
    const double sum = rest + doubt;
    return std::isnan(sum) ? std::numeric_limits<double>::infinity() : sum;
}

void at(const Verdict& verdict, const std::vector<std::size_t>& chosen, const cplx* s,
        std::size_t n, cplx* out) {
    for (std::size_t i = 0; i < n; ++i) {
        cplx sum(0.0, 0.0);
        for (const std::size_t j : chosen) {
            const estimate::Term& term = verdict.terms[j];
            sum += term.residue / (s[i] - term.pole) +
                   std::conj(term.residue) / (s[i] - std::conj(term.pole));
        }
        out[i] = sum;
    }
}

void at(const Verdict& verdict, const std::vector<std::size_t>& chosen, const double* s,
        std::size_t n, double* out) {
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (const std::size_t j : chosen) {
            const estimate::Term& term = verdict.terms[j];
            sum += 2.0 * (term.residue / (s[i] - term.pole)).real();
        }
        out[i] = sum;
    }
}

double inverse(const Verdict& verdict, const std::vector<std::size_t>& chosen, double t) {
    double sum = 0.0;
    for (const std::size_t j : chosen) {
        const estimate::Term& term = verdict.terms[j];
        const cplx p = term.pole;
        // r e^{pt} as |.| and phase: e^{Re(p) t} (cos + i sin)(Im(p) t)
        const cplx e = std::exp(p.real() * t) * cplx(std::cos(p.imag() * t), std::sin(p.imag() * t));
        sum += 2.0 * (term.residue * e).real();
    }
    return sum;
}

}  // namespace subtract
}  // namespace vamo
