#include "inversion/subtract.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vamo {
namespace subtract {
namespace {

// Whether the call would not see p or its mirror image at 1 / margin of its
// order.
bool out_of_sight(const Call& call, int margin, double sigma, cplx p, cplx image, double t,
                  double digits) {
    Call lower = call;
    lower.order = std::max(1, call.order / margin);
    return estimate::hidden(lower, sigma, p, t, digits) ||
           estimate::hidden(lower, sigma, image, t, digits);
}

// sum_j w_j e^{z_j t}, with w_j - less_j in place of w_j where less is given
cplx rule(const estimate::Cluster& c, const std::vector<cplx>& w, double t,
          const std::vector<cplx>* less = nullptr) {
    cplx sum(0.0, 0.0);
    for (std::size_t j = 0; j < c.nodes.size(); ++j) {
        const cplx z = c.nodes[j];
        const cplx wj = less != nullptr ? w[j] - (*less)[j] : w[j];
        sum += wj * (std::exp(z.real() * t) * cplx(std::cos(z.imag() * t), std::sin(z.imag() * t)));
    }
    return sum;
}

// sum_j |w_j| e^{Re(z_j) t}: a bound on the cluster's term
double size(const estimate::Cluster& c, double t) {
    double sum = 0.0;
    for (std::size_t j = 0; j < c.nodes.size(); ++j) {
        sum += std::abs(c.first[j]) * std::exp(c.nodes[j].real() * t);
    }
    return sum;
}

// What the two fits disagree on in the cluster's term at t, with the fits'
// tolerance on the circle, for the pair of mirror images.
double cluster_doubt(const estimate::Cluster& c, double t) {
    const double edge = std::exp((c.centre.real() + c.radius) * t);
    return 2.0 * kSafety * (std::abs(rule(c, c.first, t, &c.second)) + c.floor * edge);
}

}  // namespace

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
            // counts as out of sight of the call at 1 / kMargin of its order
            if (out_of_sight(call, kMargin, sigma, term.pole, image, t, digits)) {
                chosen->push_back(j);
                break;
            }
        }
    }
    for (std::size_t j = 0; j < verdict.clusters.size(); ++j) {
        const estimate::Cluster& c = verdict.clusters[j];
        if (!(c.radius * t <= 1.0) || !(c.centre.real() + c.radius <= sigma + verdict.margin) ||
            !(cluster_doubt(c, t) <= kTrusted * 2.0 * size(c, t))) {
            continue;
        }
        for (const Call& call : calls) {
            if (out_of_sight(call, kMargin, sigma, c.centre, std::conj(c.centre), t, digits)) {
                chosen->push_back(verdict.terms.size() + j);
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
        if (j >= verdict.terms.size()) {
            const estimate::Cluster& c = verdict.clusters[j - verdict.terms.size()];
            for (const std::size_t k : c.poles) {
                skip[k] = 1;
            }
            if (out_of_sight(call, 2, sigma, c.centre, std::conj(c.centre), t, digits)) {
                doubt += cluster_doubt(c, t);
            }
            continue;
        }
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
        if (!out_of_sight(call, 2, sigma, term.pole, image, t, digits)) {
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
            if (j >= verdict.terms.size()) {
                // P(s) + conj(P(conj s)), P(s) = sum_j w_j / (s - z_j)
                const estimate::Cluster& c = verdict.clusters[j - verdict.terms.size()];
                for (std::size_t k = 0; k < c.nodes.size(); ++k) {
                    sum += c.first[k] / (s[i] - c.nodes[k]) +
                           std::conj(c.first[k]) / (s[i] - std::conj(c.nodes[k]));
                }
                continue;
            }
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
            if (j >= verdict.terms.size()) {
                const estimate::Cluster& c = verdict.clusters[j - verdict.terms.size()];
                for (std::size_t k = 0; k < c.nodes.size(); ++k) {
                    sum += 2.0 * (c.first[k] / (s[i] - c.nodes[k])).real();
                }
                continue;
            }
            const estimate::Term& term = verdict.terms[j];
            sum += 2.0 * (term.residue / (s[i] - term.pole)).real();
        }
        out[i] = sum;
    }
}

double inverse(const Verdict& verdict, const std::vector<std::size_t>& chosen, double t) {
    double sum = 0.0;
    for (const std::size_t j : chosen) {
        if (j >= verdict.terms.size()) {
            const estimate::Cluster& c = verdict.clusters[j - verdict.terms.size()];
            sum += 2.0 * rule(c, c.first, t).real();
            continue;
        }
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
