// The three inverters: their parameter records and their kernels.
//
// A kernel is a method's arithmetic over plain buffers, split where the
// transform has to be evaluated:
//   nodes    times -> the abscissae s at which F is needed, time-major
//            (the values of time i begin at i * per_time());
//   combine  the values F(s) at those abscissae -> f, one value per time;
//   floors   the same values -> the rounding floor of each f: eps times the
//            sum of the magnitudes of the terms that the combination adds.
// Whoever calls a kernel evaluates F in between: the Python classes through
// their one call of Fs, the engine through its caller, a C++ program by
// itself.  Nothing here knows Python or holds the interpreter lock; long
// loops report to a vamo::Progress, through which a caller can stop them.
//
// Each kernel has a form for one time, which reports nothing but the
// Talbot and De Hoog work inside it, and a form for n times, which also
// reports each time's nodes and (Stehfest, Talbot) each time's combination.
// Both run the same per-time arithmetic, so an array result is the result
// for one time bit for bit.
//
// Validation is the caller's order of business: the order checks are free
// functions, and constructing a kernel allocates only what its name says, so
// that a routine can check everything before it allocates anything.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "inversion/progress.hpp"
#include "inversion/qd_table.hpp"

namespace vamo {

using cplx = std::complex<double>;

// Uninitialised working memory: every element is written before it is read,
// so there is nothing to gain from zero-filling large buffers.
template <class T>
std::unique_ptr<T[]> work_buffer(std::int64_t count) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]);
}

// 2^-52, the spacing of doubles at 1: the relative rounding of one operation
// is at most half of it, and the floors count a full unit per term.
inline constexpr double kFloorEps = 2.220446049250313e-16;
// Half the spacing of subnormal doubles: the absolute rounding of any result.
inline constexpr double kSubnormalUlp = 5e-324;

// The constants each method is defined by, named once for the kernels, the
// engine's checks and the estimate of what a call cannot see.
namespace stehfest {
// Even orders from 2 to 20: beyond, the alternating weights (up to 10^15
// at N = 20) leave nothing of double precision.
inline constexpr std::int32_t kMinOrder = 2;
inline constexpr std::int32_t kMaxOrder = 20;
}  // namespace stehfest

namespace talbot {
// The unit contour w(theta) = kCotCoef theta cot(kCotArg theta) + kOffset
// + i kImSlope theta, -pi < theta < pi, scaled by N/t and shifted by SHIFT.
inline constexpr double kCotCoef = 0.5017;
inline constexpr double kCotArg = 0.6407;
inline constexpr double kOffset = -0.6122;
inline constexpr double kImSlope = 0.2645;
}  // namespace talbot

namespace dehoog {
// Orders 1..32767 keep (2M+1)(M+1), the size of a full quotient-difference
// table, within 32-bit counts.
inline constexpr std::int32_t kMaxOrder = 32767;
// The default damping: e^{-2 gamma T} = TOL.
inline constexpr double kDefaultTol = 1e-16;
}  // namespace dehoog

// Gaver-Stehfest: real-valued F(s) on the positive real axis.
struct Stehfest {
    std::int32_t N = 18;
};

// Fixed Talbot: complex-valued F(s), midpoint rule on a cotangent contour.
struct Talbot {
    std::int32_t N = 50;
    double SHIFT = 0.0;
};

// De Hoog et al.: complex-valued F(s), Fourier series on a damped line
// accelerated by a quotient-difference continued fraction.
struct DeHoog {
    std::int32_t M = 40;
    double T_FACTOR = 4.0;
    double TOL = dehoog::kDefaultTol;
};

namespace stehfest {

inline constexpr const char* kBadTime = "Stehfest: t must be positive";

// Throws std::invalid_argument unless N is even and within 2..20.
void check_order(std::int32_t N);

// N real abscissae per time, s_k = k ln 2 / t.  Allocates nothing.
class Kernel {
public:
    explicit Kernel(std::int32_t N);  // checks the order

    std::int32_t per_time() const { return N_; }

    void nodes(double t, double* s) const;
    double combine(double t, const double* F) const;

    void nodes(const double* t, std::int32_t n, double* s, Progress& progress) const;
    void combine(const double* t, std::int32_t n, const double* F, double* f,
                 Progress& progress) const;
    // eps (ln 2 / t) sum_k |V_k| |F_k|.
    void floors(const double* t, std::int32_t n, const double* F, double* floor,
                Progress& progress) const;

private:
    std::int32_t N_;
    double ln2_;
};

}  // namespace stehfest

namespace talbot {

inline constexpr const char* kBadTime = "Talbot: t must be positive";

// Throws std::invalid_argument unless N >= 1.
void check_order(std::int32_t N);

// N complex abscissae per time on the contour s = (N / t) w(theta) + shift.
// Holds the contour's unit nodes w_k and derivatives w'_k, which depend on N
// alone: allocated by the constructor, filled by prepare() (from the table
// for 8 <= N <= 64, computed otherwise), which every other member needs.
class Kernel {
public:
    Kernel(std::int32_t N, double shift);  // checks the order, allocates 2N values

    void prepare(Progress& progress);

    std::int32_t per_time() const { return N_; }

    void nodes(double t, cplx* s) const;
    double combine(double t, const cplx* F, Progress& progress) const;

    void nodes(const double* t, std::int32_t n, cplx* s, Progress& progress) const;
    void combine(const double* t, std::int32_t n, const cplx* F, double* f,
                 Progress& progress) const;
    // eps sum_k e^{Re(s_k t)} |F_k| |w'(theta_k)| (1 + |s_k t|) / t.
    void floors(const double* t, std::int32_t n, const cplx* F, double* floor,
                Progress& progress) const;
    // combine() and floors() in one pass, with e^{s_k t} formed once per node
    // as e^{N w_k} e^{shift t} for all times instead of once per node and
    // time: the floors so, and f exactly as combine() gives it where `exact`,
    // to within the floor otherwise (for a value that is only compared with
    // another order and never returned).
    void combine_with_floors(const double* t, std::int32_t n, const cplx* F, double* f,
                             double* floor, bool exact, Progress& progress) const;

private:
    std::int32_t N_;
    double shift_;
    double dtheta_;
    std::unique_ptr<cplx[]> w_, dw_;
};

}  // namespace talbot

namespace dehoog {

inline constexpr const char* kBadTime = "DeHoog: t must be positive";

// 2M + 1, the values of F per time; throws std::length_error ("vector too
// long") for orders whose 2M + 1 does not fit a positive 32-bit count and
// std::invalid_argument outside 1..32767.
std::int32_t values_per_time(std::int32_t M);

// Working memory of the combination for one order: the series and fraction
// coefficients and the quotient-difference table, reused from time to time.
// Constructing it chooses the table's path, which may fail
// (VAMO_DEHOOG_PATH), so routines make it before F is evaluated.
struct Workspace {
    explicit Workspace(std::int32_t M);

    std::unique_ptr<cplx[]> a, d;
    qd::Table table;
};

// The decade of t as the probe and the shared period below take it: g for
// (t_hi / 10, t_hi] with t_hi = 10^(g + 1), closed at the top: a time at a
// round number (1, 10, 1000) is the highest of its decade, where the probe's
// line and heights are fitted to it most closely (0 for times that are not
// finite); and its top t_hi.
std::int64_t decade_of(double t);
double decade_top(double t);

// 2M + 1 complex abscissae per time on the line Re s = gamma, spaced pi / T,
// T = T_FACTOR t, e^{-2 gamma T} = TOL.  Allocates nothing.
//
// With `shared`, T = T_FACTOR decade_top(t) instead: every time of a decade
// has the same abscissae, so that one evaluation of F serves them all (the
// series represents f on (0, 2T), and T / t runs from T_FACTOR to 10
// T_FACTOR over the decade).
class Kernel {
public:
    Kernel(std::int32_t M, double T_FACTOR, double TOL, bool shared = false);  // values_per_time(M)

    std::int32_t per_time() const { return per_time_; }
    std::int32_t order() const { return M_; }

    void nodes(double t, cplx* s) const;
    double combine(double t, const cplx* F, Workspace& work, Progress& progress) const;

    void nodes(const double* t, std::int32_t n, cplx* s, Progress& progress) const;
    // one_set: F holds one time's values, shared by all n times (a shared
    // kernel's times of one decade), whose coefficients are formed once.
    void combine(const double* t, std::int32_t n, const cplx* F, double* f, Workspace& work,
                 Progress& progress, bool one_set = false) const;
    // One set of values for n times of one decade, as combine(..., one_set),
    // and the same times at the order lower < M from the first 2 lower + 1 of
    // those values, into f_lower: the same bits as a kernel of that order,
    // from one quotient-difference table and one recurrence per time.
    void combine_with_lower(const double* t, std::int32_t n, const cplx* F, std::int32_t lower,
                            double* f_lower, double* f, Workspace& work, Progress& progress) const;
    // eps e^{gamma t} / T sum_k |F_k|.
    void floors(const double* t, std::int32_t n, const cplx* F, double* floor,
                Progress& progress, bool one_set = false) const;

private:
    void combine_one_set(const double* t, std::int32_t n, const cplx* F, std::int32_t lower, double* f_lower,
                         double* f, Workspace& work, Progress& progress) const;

    std::int32_t M_;
    std::int32_t per_time_;
    double T_FACTOR_;
    double half_log_tol_;  // ln(TOL) * (-0.5), gamma T
    bool shared_;
};

}  // namespace dehoog

}  // namespace vamo
