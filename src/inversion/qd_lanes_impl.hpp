// The vector paths of the quotient-difference table: complex division in
// lanes with the bits of the library's division, and the table's columns
// computed several entries at a time.  Included only by the translation
// units of the instruction sets (qd_sse2.cpp, qd_avx2.cpp, qd_avx512.cpp),
// each of which is compiled for its set.
//
// Everything below has internal linkage.  Each of those translation units
// instantiates these templates with its own instruction set; were they
// ordinary inline functions, the linker would keep one copy of each for the
// whole module, possibly an AVX-512 one for the SSE2 path.  For the same
// reason nothing here calls a member or template of the standard library
// (std::complex values are read and written as the pairs of doubles they
// are; the lanes that need the library's division call library_divide and
// progress is counted through report(), both in a baseline translation unit).
//
// How std::complex<double> divides
// --------------------------------
// GCC compiles (a + bi) / (c + di) into a call of __divdc3 from its runtime
// library (libgcc2.c), which in GCC 12 and later computes, in double:
//
//   RBIG = DBL_MAX / 2, RMIN = DBL_MIN, RMIN2 = DBL_EPSILON,
//   RMINSCAL = 1 / DBL_EPSILON, RMAX2 = RBIG * RMIN2
//
//   if (|c| < |d|) {
//       if (|d| >= RBIG) { a, b, c, d all halved }
//       if (|d| < RMIN2) { a, b, c, d all multiplied by RMINSCAL }
//       else if ((|a| < RMIN && |b| < RMAX2 && |d| < RMAX2)
//                || (|b| < RMIN && |a| < RMAX2 && |d| < RMAX2))
//           { a, b, c, d all multiplied by RMINSCAL }
//       ratio = c / d;
//       denom = (c * ratio) + d;
//       if (|ratio| > RMIN) {
//           x = ((a * ratio) + b) / denom;
//           y = ((b * ratio) - a) / denom;
//       } else {                      // ratio subnormal or zero
//           x = ((c * (a / d)) + b) / denom;
//           y = ((c * (b / d)) - a) / denom;
//       }
//   } else {                          // the same with the roles of c and d,
//       ...                           // and of a and b, exchanged:
//       ratio = d / c;
//       denom = (d * ratio) + c;
//       if (|ratio| > RMIN) {
//           x = ((b * ratio) + a) / denom;
//           y = (b - (a * ratio)) / denom;
//       } else { ... }
//   }
//   if (isnan(x) && isnan(y)) {
//       recover infinities and zeros: nonzero / zero gives inf with the signs
//       of a and b, inf / finite gives inf, finite / inf gives zero
//   }
//
// (Disassembling __divdc3 in the system's libgcc_s shows exactly these
// operations in this order, with the comparisons as written: a NaN compares
// false everywhere, so a NaN |c| or |d| takes the second branch.)
//
// The ordinary path is the one a table of finite, moderately sized values
// nearly always takes: no scaling, a normal ratio, not both parts NaN.  Its
// two branches are one computation over (small, big) = the smaller and the
// larger of c and d in magnitude and (u, v) = (a, b) or (b, a):
//
//   ratio = small / big,  denom = small * ratio + big,
//   x = (u * ratio + v) / denom,
//   y = (v * ratio - u) / denom   (first branch)  or  (u - v * ratio) / denom,
//
// so the lanes compute both branches at once, blending operands and the last
// additions per lane.  Each operation is a single IEEE operation rounded to
// nearest, on the same operands in the same order, so each lane gets the bits
// of the scalar code (the build keeps -ffp-contract=off: no fused
// multiply-adds, nothing reassociated).  A lane is kept only when its
// operands certainly keep to the ordinary path (see divide() for the test,
// which errs on the side of redoing); every other lane is done again with the
// library's division.  Only NaN payloads may differ: which of two NaN
// operands an instruction passes on depends on operand order, which the
// compiler need not keep for commutative operations.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "inversion/qd_lanes.hpp"

namespace vamo {
namespace qd {
namespace lanes {
namespace {

constexpr double kRbig = 0x1.fffffffffffffp+1022;   // DBL_MAX / 2
constexpr double kRmin = 0x1p-1022;                 // DBL_MIN
constexpr double kRmin2 = 0x1p-52;                  // DBL_EPSILON
constexpr double kMax = 0x1.fffffffffffffp+1023;    // DBL_MAX

// Vector operations, one struct per width.  M is a lane mask; bits() packs it
// into an integer, lane j in bit j; swap_if exchanges x and y in the lanes of
// m (by xor where there are no mask registers: fewer instructions than two
// blends).
struct Sse2 {
    using V = __m128d;
    using M = __m128d;
    static constexpr int W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V x) { _mm_storeu_pd(p, x); }
    static V set(double x) { return _mm_set1_pd(x); }
    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }
    static V abs(V a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static M lt(V a, V b) { return _mm_cmplt_pd(a, b); }
    static M le(V a, V b) { return _mm_cmple_pd(a, b); }
    static M ge(V a, V b) { return _mm_cmpge_pd(a, b); }
    static M gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static M both(M a, M b) { return _mm_and_pd(a, b); }
    static V pick(M m, V yes, V no) { return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no)); }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm_movemask_pd(m)); }
    static void swap_if(M m, V& x, V& y) {
        const V t = _mm_and_pd(m, _mm_xor_pd(x, y));
        x = _mm_xor_pd(x, t);
        y = _mm_xor_pd(y, t);
    }
};

#if defined(__AVX2__)
struct Avx2 {
    using V = __m256d;
    using M = __m256d;
    static constexpr int W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V x) { _mm256_storeu_pd(p, x); }
    static V set(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static M lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static M le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static M ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static M gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static M both(M a, M b) { return _mm256_and_pd(a, b); }
    // no ^ (m & (yes ^ no)): three one-cycle instructions that any vector
    // port takes, measured faster here than vblendvpd.
    static V pick(M m, V yes, V no) {
        return _mm256_xor_pd(no, _mm256_and_pd(m, _mm256_xor_pd(yes, no)));
    }
    static unsigned bits(M m) { return static_cast<unsigned>(_mm256_movemask_pd(m)); }
    static void swap_if(M m, V& x, V& y) {
        const V t = _mm256_and_pd(m, _mm256_xor_pd(x, y));
        x = _mm256_xor_pd(x, t);
        y = _mm256_xor_pd(y, t);
    }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512VL__)
// AVX-512 on 256-bit vectors: comparisons into mask registers and blends by
// mask take fewer instructions than AVX2's, and on the processors measured a
// 512-bit division costs more per lane than a 256-bit one, while the divider
// is what the table waits for.
struct Avx512 {
    using V = __m256d;
    using M = __mmask8;
    static constexpr int W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V x) { _mm256_storeu_pd(p, x); }
    static V set(double x) { return _mm256_set1_pd(x); }
    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static M lt(V a, V b) { return _mm256_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static M le(V a, V b) { return _mm256_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static M ge(V a, V b) { return _mm256_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static M gt(V a, V b) { return _mm256_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static M both(M a, M b) { return static_cast<M>(a & b); }
    static V pick(M m, V yes, V no) { return _mm256_mask_blend_pd(m, no, yes); }
    static unsigned bits(M m) { return m; }
    static void swap_if(M m, V& x, V& y) {
        const V t = x;
        x = _mm256_mask_blend_pd(m, x, y);
        y = _mm256_mask_blend_pd(m, y, t);
    }
};
#endif

// (a + bi) / (c + di) in every lane by the ordinary path above; `ordinary`
// marks the lanes whose operands keep to it.  The others hold junk.
template <class O>
struct Quotient {
    typename O::V re, im;
    typename O::M ordinary;
};

// Every vector operation inlined into the loops, whatever the compiler's
// estimate of their size: a call per vector costs as much as the division.
#define VAMO_LANES_INLINE inline __attribute__((always_inline))

template <class O>
VAMO_LANES_INLINE Quotient<O> divide(typename O::V a, typename O::V b, typename O::V c,
                                     typename O::V d) {
    using V = typename O::V;
    using M = typename O::M;
    const V abs_c = O::abs(c);
    const V abs_d = O::abs(d);
    const M first = O::lt(abs_c, abs_d);  // |c| < |d|: ratio = c / d
    V big = c, small = d;
    O::swap_if(first, big, small);

    const V ratio = O::div(small, big);
    const V denom = O::add(O::mul(small, ratio), big);
    const V a_ratio = O::mul(a, ratio);
    const V b_ratio = O::mul(b, ratio);
    const V x = O::div(O::pick(first, O::add(a_ratio, b), O::add(b_ratio, a)), denom);
    const V y = O::div(O::pick(first, O::sub(b_ratio, a), O::sub(b, a_ratio)), denom);

    // The lanes that certainly took the ordinary path: RMIN2 <= |big| < RBIG
    // (no halving, no scaling up for a small denominator), both numerator
    // parts normal and finite, and a normal ratio.  Normal numerator parts
    // rule out the scaling for a tiny numerator (which needs |a| or |b| below
    // RMIN); finite ones rule out a NaN x and y, the only case that goes on to
    // recover infinities: with |big| in that range and |ratio| <= 1, denom is
    // finite and at least |big| in magnitude, and the numerators are finite or
    // overflow to infinity.  Lanes with a zero or subnormal numerator part are
    // redone although many of them needed no scaling: that is rare, and cheaper
    // than the exact test.
    //
    // NaN: every comparison with a NaN is false, so it marks its lane for
    // redoing.  max(|d|, |c|) is |big| whenever neither is NaN; a NaN |c| is
    // passed through (max and min return their second operand when one is
    // NaN), and a NaN |d| makes the ratio NaN.  Likewise min(|a|, |b|) passes a
    // NaN |b| on and max(|b|, |a|) a NaN |a|.
    const V abs_big = O::max(abs_d, abs_c);
    const V abs_a = O::abs(a);
    const V abs_b = O::abs(b);
    M ok = O::both(O::lt(abs_big, O::set(kRbig)), O::ge(abs_big, O::set(kRmin2)));
    ok = O::both(ok, O::gt(O::abs(ratio), O::set(kRmin)));
    ok = O::both(ok, O::ge(O::min(abs_a, abs_b), O::set(kRmin)));
    ok = O::both(ok, O::le(O::max(abs_b, abs_a), O::set(kMax)));
    return {x, y, ok};
}

// The mask of the first `count` lanes (all of them when count >= W).
template <class O>
VAMO_LANES_INLINE unsigned first_lanes(std::int64_t count) {
    return count >= O::W ? (1u << O::W) - 1 : (1u << count) - 1;
}

// Stores the W quotients of (a + bi) / (c + di) at x_re, x_im; lanes in
// `wanted` that left the ordinary path are redone with the library's division.
template <class O>
VAMO_LANES_INLINE void divide_store(typename O::V a, typename O::V b, typename O::V c,
                                    typename O::V d, unsigned wanted, double* x_re,
                                    double* x_im) {
    const Quotient<O> q = divide<O>(a, b, c, d);
    O::store(x_re, q.re);
    O::store(x_im, q.im);
    unsigned redo = ~O::bits(q.ordinary) & wanted;
    if (__builtin_expect(redo != 0, 0)) {
        alignas(64) double n_re[O::W], n_im[O::W], m_re[O::W], m_im[O::W];
        O::store(n_re, a);
        O::store(n_im, b);
        O::store(m_re, c);
        O::store(m_im, d);
        do {
            const int j = __builtin_ctz(redo);
            library_divide(n_re[j], n_im[j], m_re[j], m_im[j], x_re + j, x_im + j);
            redo &= redo - 1;
        } while (redo != 0);
    }
}

template <class O>
void divide_array(std::int64_t k, const double* n_re, const double* n_im, const double* m_re,
                  const double* m_im, double* x_re, double* x_im) {
    constexpr int W = O::W;
    const unsigned all = first_lanes<O>(W);
    std::int64_t i = 0;
    for (; i + W <= k; i += W) {
        divide_store<O>(O::load(n_re + i), O::load(n_im + i), O::load(m_re + i), O::load(m_im + i),
                        all, x_re + i, x_im + i);
    }
    if (i < k) {
        // The last few through a full vector of copies, 1/1 in unused lanes.
        alignas(64) double p[6][W];
        for (int j = 0; j < W; ++j) {
            const bool in = i + j < k;
            p[0][j] = in ? n_re[i + j] : 1.0;
            p[1][j] = in ? n_im[i + j] : 0.0;
            p[2][j] = in ? m_re[i + j] : 1.0;
            p[3][j] = in ? m_im[i + j] : 0.0;
        }
        divide_store<O>(O::load(p[0]), O::load(p[1]), O::load(p[2]), O::load(p[3]),
                        first_lanes<O>(k - i), p[4], p[5]);
        for (std::int64_t j = 0; i + j < k; ++j) {
            x_re[i + j] = p[4][j];
            x_im[i + j] = p[5][j];
        }
    }
}

// The rolling columns of the table.
struct Rolling {
    double *q_re, *q_im, *qn_re, *qn_im;  // quotients: column r, column r + 1
    double *e_re, *e_im, *ep_re, *ep_im;  // differences: column r, column r - 1
};

// Column 1 of the quotients, a_{i+1} / a_i, for W values of i from i on;
// `count` of them are wanted.
template <class O>
VAMO_LANES_INLINE void first_column(const Columns& c, const Rolling& t, std::int32_t i,
                                    std::int32_t count) {
    divide_store<O>(O::load(c.a_re + i + 1), O::load(c.a_im + i + 1), O::load(c.a_re + i),
                    O::load(c.a_im + i), first_lanes<O>(count), t.q_re + i, t.q_im + i);
}

// Column r from column r - 1 for W values of i from i on: the differences
// e[i] (n_e of them wanted in the column) and the quotients q_next[i] (n_q).
// Each step computes the differences at i and at i + 1 from the quotients
// and keeps them in registers: reading e[i + 1] back from memory right after
// storing e[i] would wait for the stores to retire, behind all the divisions
// still in flight, and stall the divider at every column.
template <class O>
VAMO_LANES_INLINE void column_step(const Rolling& t, std::int32_t i, std::int32_t n_q) {
    using V = typename O::V;
    const V qa_re = O::load(t.q_re + i), qa_im = O::load(t.q_im + i);
    const V qb_re = O::load(t.q_re + i + 1), qb_im = O::load(t.q_im + i + 1);
    const V ea_re = O::add(O::sub(qb_re, qa_re), O::load(t.ep_re + i + 1));
    const V ea_im = O::add(O::sub(qb_im, qa_im), O::load(t.ep_im + i + 1));
    O::store(t.e_re + i, ea_re);
    O::store(t.e_im + i, ea_im);
    if (i < n_q) {
        const V eb_re = O::add(O::sub(O::load(t.q_re + i + 2), qb_re), O::load(t.ep_re + i + 2));
        const V eb_im = O::add(O::sub(O::load(t.q_im + i + 2), qb_im), O::load(t.ep_im + i + 2));
        const V pr = O::sub(O::mul(qb_re, eb_re), O::mul(qb_im, eb_im));
        const V pi = O::add(O::mul(qb_re, eb_im), O::mul(qb_im, eb_re));
        divide_store<O>(pr, pi, ea_re, ea_im, first_lanes<O>(n_q - i), t.qn_re + i, t.qn_im + i);
    }
}

// The table column by column, W entries of a column at a time (O), the last
// few through the narrower vectors H when they hold them: the divider works
// on every lane, wanted or not.  A column's last vector may run past its end,
// into entries of the arrays that no later step reads for a valid entry (and
// into the padding); those lanes are left out of the redoing.  The largest
// index read is n_e + W + 1 <= 2M + W.
template <class O, class H>
void coefficients(const std::complex<double>* a, Columns& c, std::complex<double>* d,
                  Progress& progress) {
    constexpr int W = O::W;
    const std::int32_t M = c.M;
    const std::int32_t last = 2 * M;

    // std::complex<double> is an array of two doubles, real part first.
    const double* a_parts = reinterpret_cast<const double*>(a);
    double* d_parts = reinterpret_cast<double*>(d);
    for (std::int32_t k = 0; k <= last; ++k) {
        c.a_re[k] = a_parts[2 * k];
        c.a_im[k] = a_parts[2 * k + 1];
    }
    d_parts[0] = a_parts[0];
    d_parts[1] = a_parts[1];

    Rolling t{c.q_re, c.q_im, c.q_next_re, c.q_next_im,
              c.e_re, c.e_im, c.e_prev_re, c.e_prev_im};

    std::int32_t i = 0;
    for (; i + W <= last; i += W) {
        first_column<O>(c, t, i, W);
    }
    if (i < last) {
        if (last - i <= H::W) {
            first_column<H>(c, t, i, last - i);
        } else {
            first_column<O>(c, t, i, last - i);
        }
    }
    report(progress, last);
    // Column 0 of the differences is zero.
    for (std::int32_t k = 0; k <= last; ++k) {
        t.ep_re[k] = 0.0;
        t.ep_im[k] = 0.0;
    }

    for (std::int32_t r = 1; r <= M; ++r) {
        const std::int32_t n_e = 2 * (M - r) + 1;
        const std::int32_t n_q = r < M ? n_e - 1 : 0;
        for (i = 0; i + W <= n_e; i += W) {
            column_step<O>(t, i, n_q);
        }
        if (i < n_e) {
            if (n_e - i <= H::W) {
                column_step<H>(t, i, n_q);
            } else {
                column_step<O>(t, i, n_q);
            }
        }
        d_parts[4 * r - 2] = -t.q_re[0];  // d_{2r-1}
        d_parts[4 * r - 1] = -t.q_im[0];
        d_parts[4 * r] = -t.e_re[0];      // d_{2r}
        d_parts[4 * r + 1] = -t.e_im[0];
        report(progress, n_e + n_q);

        double* x;
        x = t.q_re, t.q_re = t.qn_re, t.qn_re = x;
        x = t.q_im, t.q_im = t.qn_im, t.qn_im = x;
        x = t.e_re, t.e_re = t.ep_re, t.ep_re = x;
        x = t.e_im, t.e_im = t.ep_im, t.ep_im = x;
    }
}

#undef VAMO_LANES_INLINE

}  // namespace
}  // namespace lanes
}  // namespace qd
}  // namespace vamo
