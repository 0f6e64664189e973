// Every vector path of De Hoog's quotient-difference table against the
// library's complex division and against the scalar path, bit for bit.
// Built by CMake (VAMO_TESTS) and run by tests/test_dehoog_paths.py; prints
// what it checked and exits non-zero on the first few differences.
//
//   qd_paths            all checks on every path the processor supports
//
// Two values agree when their bits are equal, or when both are NaN (which
// NaN an operation passes on is not promised).
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "inversion/qd_lanes.hpp"
#include "inversion/qd_table.hpp"

using vamo::qd::Path;
using cplx = std::complex<double>;

namespace {

int failures = 0;

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

bool same(double x, double y) { return bits(x) == bits(y) || (std::isnan(x) && std::isnan(y)); }

void fail(const char* what) {
    if (++failures <= 10) {
        std::printf("FAIL %s\n", what);
    }
}

// Magnitudes where the library's division changes course, their neighbours,
// and values whose products or quotients overflow or underflow.
std::vector<double> hostile() {
    const double rbig = DBL_MAX / 2, rmax2 = rbig * DBL_EPSILON;
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> m = {0.0,
                             std::numeric_limits<double>::denorm_min(),
                             3 * std::numeric_limits<double>::denorm_min(),
                             0x1.23456789abcdp-1040,
                             std::nextafter(DBL_MIN, 0.0),
                             DBL_MIN,
                             std::nextafter(DBL_MIN, 1.0),
                             1.5 * DBL_MIN,
                             1e-300,
                             1e-160,
                             std::nextafter(DBL_EPSILON, 0.0),
                             DBL_EPSILON,
                             std::nextafter(DBL_EPSILON, 1.0),
                             0.75,
                             1.0,
                             3.0,
                             1e160,
                             std::nextafter(rmax2, 0.0),
                             rmax2,
                             std::nextafter(rmax2, inf),
                             std::nextafter(rbig, 0.0),
                             rbig,
                             std::nextafter(rbig, inf),
                             DBL_MAX,
                             inf,
                             std::numeric_limits<double>::quiet_NaN()};
    std::vector<double> v;
    for (double x : m) {
        v.push_back(x);
        v.push_back(-x);
    }
    return v;
}

// A double of any exponent and sign, now and then a hostile one.
double any(std::mt19937_64& rng, const std::vector<double>& pool) {
    const std::uint64_t u = rng();
    if (u % 10 == 0) {
        return pool[(u >> 8) % pool.size()];
    }
    const std::uint64_t exponent = (u >> 12) % 2047;  // not 2047: no inf, NaN
    std::uint64_t b = (rng() & 0x800fffffffffffffULL) | (exponent << 52);
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

struct LanePath {
    Path path;
    vamo::qd::lanes::DivideFn divide;
};

std::vector<LanePath> lane_paths() {
    std::vector<LanePath> v;
#if defined(VAMO_X86_LANES)
    using namespace vamo::qd::lanes;
    const LanePath all[] = {{Path::sse2, divide_sse2},
                            {Path::avx2, divide_avx2},
                            {Path::avx512, divide_avx512}};
    for (const LanePath& p : all) {
        if (vamo::qd::supported(p.path)) {
            v.push_back(p);
        }
    }
#endif
    return v;
}

// The lane division against std::complex<double> division on n[i] / m[i].
long check_division(const LanePath& p, const std::vector<double>& nr, const std::vector<double>& ni,
                    const std::vector<double>& mr, const std::vector<double>& mi) {
    const std::int64_t k = static_cast<std::int64_t>(nr.size());
    std::vector<double> xr(k), xi(k);
    p.divide(k, nr.data(), ni.data(), mr.data(), mi.data(), xr.data(), xi.data());
    for (std::int64_t i = 0; i < k; ++i) {
        const cplx want = cplx(nr[i], ni[i]) / cplx(mr[i], mi[i]);
        if (!same(xr[i], want.real()) || !same(xi[i], want.imag())) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "%s: (%a, %a) / (%a, %a) gave (%a, %a), library (%a, %a)",
                          vamo::qd::name(p.path), nr[i], ni[i], mr[i], mi[i], xr[i], xi[i],
                          want.real(), want.imag());
            fail(text);
        }
    }
    return k;
}

void divisions(const LanePath& p) {
    const std::vector<double> pool = hostile();
    const std::size_t h = pool.size();
    std::vector<double> nr, ni, mr, mi;
    long count = 0;
    // Every quadruple of hostile values, a slice of (a) at a time.
    for (std::size_t a = 0; a < h; ++a) {
        nr.clear(), ni.clear(), mr.clear(), mi.clear();
        for (std::size_t b = 0; b < h; ++b) {
            for (std::size_t c = 0; c < h; ++c) {
                for (std::size_t d = 0; d < h; ++d) {
                    nr.push_back(pool[a]), ni.push_back(pool[b]);
                    mr.push_back(pool[c]), mi.push_back(pool[d]);
                }
            }
        }
        count += check_division(p, nr, ni, mr, mi);
    }
    // Random operands of every magnitude, and operands of nearly the same
    // magnitude (|c| against |d| decides the branch), in odd-sized runs that
    // end in partial vectors.
    std::mt19937_64 rng(20261215);
    for (int run = 0; run < 40; ++run) {
        const int k = 100003 + run;
        nr.resize(k), ni.resize(k), mr.resize(k), mi.resize(k);
        for (int i = 0; i < k; ++i) {
            nr[i] = any(rng, pool), ni[i] = any(rng, pool), mr[i] = any(rng, pool);
            // odd runs: |d| a neighbour of |c|, either side, either sign
            mi[i] = run % 2 ? std::nextafter(mr[i], (rng() & 1) ? 0.0 : DBL_MAX) *
                                  ((rng() & 1) ? 1 : -1)
                            : any(rng, pool);
        }
        count += check_division(p, nr, ni, mr, mi);
    }
    std::printf("divisions %s %ld\n", vamo::qd::name(p.path), count);
}

// Whole tables: each path against the scalar path on coefficients a_k of
// alternating, growing, shrinking and hostile sizes, for M = 1 to 48.
void tables(Path path) {
    const std::vector<double> pool = hostile();
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    long entries = 0;
    for (std::int32_t M = 1; M <= 48; ++M) {
        vamo::qd::Table lanes(M, path), scalar(M, Path::scalar);
        const std::int32_t n = 2 * M + 1;
        std::vector<cplx> a(n), d_lanes(n), d_scalar(n);
        for (int trial = 0; trial < 60; ++trial) {
            const double growth = std::ldexp(1.0, static_cast<int>(rng() % 41) - 20);
            double scale = 1.0;
            for (std::int32_t k = 0; k < n; ++k, scale *= growth) {
                a[k] = cplx(normal(rng) * scale, normal(rng) * scale);
                if (trial % 4 == 3 && rng() % 8 == 0) {
                    a[k] = cplx(any(rng, pool), any(rng, pool));
                }
            }
            vamo::Progress p1, p2;
            lanes.coefficients(a.data(), d_lanes.data(), p1);
            scalar.coefficients(a.data(), d_scalar.data(), p2);
            for (std::int32_t k = 0; k < n; ++k) {
                if (!same(d_lanes[k].real(), d_scalar[k].real()) ||
                    !same(d_lanes[k].imag(), d_scalar[k].imag())) {
                    char text[200];
                    std::snprintf(text, sizeof text, "%s table M=%d trial %d: d_%d differs",
                                  vamo::qd::name(path), M, trial, k);
                    fail(text);
                }
            }
            entries += n;
        }
    }
    std::printf("tables %s %ld\n", vamo::qd::name(path), entries);
}

// The table reports its work once per column: 2M quotients, then column r's
// 2(M-r)+1 differences and 2(M-r) quotients (none in the last column).
int calls = 0;
void count_call() { ++calls; }

void progress(Path path) {
    for (std::int32_t M : {1, 2, 7, 40}) {
        vamo::qd::Table table(M, path);
        std::vector<cplx> a(2 * M + 1, cplx(1.0, 0.5)), d(2 * M + 1);
        calls = 0;
        vamo::Progress each(count_call, 1);  // a callback at every report
        table.coefficients(a.data(), d.data(), each);
        const std::int64_t total = 2 * static_cast<std::int64_t>(M) * M + M;  // all entries
        vamo::Progress once(count_call, total);  // exactly one callback for all of them
        table.coefficients(a.data(), d.data(), once);
        vamo::Progress short_of(count_call, total + 1);  // and none for one less
        table.coefficients(a.data(), d.data(), short_of);
        if (calls != M + 1 + 1) {
            char text[120];
            std::snprintf(text, sizeof text, "%s progress M=%d: %d callbacks", vamo::qd::name(path),
                          M, calls);
            fail(text);
        }
    }
}

void choice() {
    auto throws = [](const char* request) {
        try {
            vamo::qd::choose(request);
        } catch (const std::runtime_error&) {
            return true;
        }
        return false;
    };
    const Path widest = vamo::qd::widest();
    if (vamo::qd::choose(nullptr) != widest || vamo::qd::choose("") != widest ||
        vamo::qd::choose("auto") != widest || vamo::qd::choose("scalar") != Path::scalar) {
        fail("choose: default or scalar");
    }
    for (Path p : {Path::sse2, Path::avx2, Path::avx512}) {
        const bool ok = vamo::qd::supported(p);
        if (ok ? vamo::qd::choose(vamo::qd::name(p)) != p : !throws(vamo::qd::name(p))) {
            fail("choose: a named path");
        }
    }
    if (!throws("AVX2") || !throws("avx") || !throws("sse2 ")) {
        fail("choose: unknown names accepted");
    }
    std::printf("widest %s\n", vamo::qd::name(widest));
}

}  // namespace

int main() {
    choice();
    for (const LanePath& p : lane_paths()) {
        divisions(p);
        tables(p.path);
        progress(p.path);
    }
    progress(Path::scalar);
    std::printf("%s\n", failures == 0 ? "ok" : "failed");
    return failures == 0 ? 0 : 1;
}
