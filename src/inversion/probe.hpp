// The probe of vamo.invert: what F itself says about the singularities that
// no order tried can see.  Plain C++ over buffers, no Python.
//
// Comparing a method at two orders cannot see a singularity that neither
// order reaches: both leave out the same contribution of it and agree on a
// wrong value.  Fixed Talbot's contour misses every singularity outside it
// (poles high up the imaginary axis at large t, or right of it when f
// grows), De Hoog's series resolves only a band of heights on its line, and
// Stehfest's real samples cannot see an oscillation at all.  A pole p of F
// with residue r contributes r e^{pt} to f, however small r is next to the
// rest of F.
//
// So invert samples F once per decade of t (t_lo < t <= t_hi = 10 t_lo) on a
// vertical line right of all singularities, Re s = sigma + kGamma / t_hi, at
// heights spread geometrically from kYMin / t_hi to kYMax / t_lo and, in a
// second band checked more loosely, on to kHighYMax / t_lo, and fits a
// rational function to each band of samples by the AAA algorithm
// (rational.hpp).  A rational fit of F along a line locates poles and branch
// points (as clusters of poles along their cuts) together with their
// residues, even where the residue is far below |F|: a component
// 10^-6 sin 5t beside e^-t is a pair of poles at +-5i of residue 5e-7.  For
// each class call and time, the poles that the call cannot see then give the
// size of what it leaves out, sum |r| e^{Re(p) t}, which goes into the
// estimate (estimate::unseen).  This test is absolute: it weighs a
// singularity by its contribution to f, not by its height next to F.
//
// The fit is trusted only where it is evidence:
//
// - it must reach kFitTol relative to max |F| with at most half the samples
//   (and kMaxSupport) as support points, and reproduce F on a second,
//   parallel line (kValidation) that it was not fitted on.  Where a fit of
//   all heights of the first band fails, one of its upper heights is tried,
//   then each half.  Delays e^{-tau s} are found and taken out (delay());
//   other factors that oscillate along the line are not rational there; then
//   the probe falls back to looking for sharp relative rises of y |F| or
//   jumps of F, which sees a singularity only where it stands out of F
//   (rises()), and where the first band cannot be fitted at all, the
//   samples' sizes bound what may hide there (stand-ins).
// - a pole right of sigma, which says that f grows faster than the caller
//   allows, and a pole of small residue, must be found again, near the same
//   place and with a similar residue, by a fit of every other sample
//   (kConfirm): a pole far right of the line, or one of residue far below
//   F's scale, that only shapes a fast-decaying tail of F or rounding is an
//   artefact of the first fit's support points.
// - a non-finite value on the line (F is analytic there, so it was not
//   evaluated), or real values at every non-real sample (an Fs that drops
//   the imaginary part, which no transform but a constant does), leaves no
//   evidence at all: no time gets an estimate.
//
// F is sampled on the upper half of the line only, and its values below taken
// as the conjugates, as for every transform of a real f (the classes return
// real parts).
//
// Times are probed in groups, one per decade of t, (t_hi / 10, t_hi] with
// t_hi = 10^(g + 1) for group g: a rational fit over a narrower range of
// heights needs fewer support points and converges where one over all
// heights would not (log s or 1/sqrt(s) over [0.01, 100]).  The groups are
// fixed decades, not the spread of the times at hand, so that a time's
// estimate does not depend on which other times it is inverted with, nor on
// the chunk.  Every positive finite time has a decade; one whose line and
// heights cannot be formed in doubles (t near the smallest subnormal, where
// the heights overflow) gets no evidence.
//
// What the samples say depends on the samples alone: the verdict of values
// equal to the bit to those of an earlier probe at the same points (the same
// transform, inverted again at times of the same decade) is kept, and the
// fits are not run again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "inversion/estimate.hpp"

namespace vamo {
namespace probe {

// --- the constants of the probe, with what set them --------------------------
//
// The line: Re s = sigma + kGamma / t_hi.  e^{-kGamma} = 1e-2: the line passes
// 0.46 / t from the imaginary axis at the lowest time of a decade.
constexpr double kGamma = 4.6;
// Heights times t: from kYMin / t_hi to kYMax / t_lo.  A pole at w t = 2000
// (at the lowest time of a decade; 20 000 at its highest) is still among
// the samples of the first band.
constexpr double kYMin = 0.5;
constexpr double kYMax = 2000.0;
// Samples per decade of height in the first band, and the bounds on their
// number.
constexpr int kPerDecade = 12;
constexpr int kMinPoints = 40;
constexpr int kMaxPoints = 320;
// Validation samples on the line Re s = sigma + kValidation kGamma / t_hi.
constexpr double kValidation = 2.0;
constexpr int kValidationPoints = 12;
// A second band of heights, fitted on its own, from half the top of the first
// to kHighYMax / t_lo: fast components far beyond every order's reach.  As
// densely sampled as the first: at the lowest time of a decade the line
// passes 0.46 / t from the imaginary axis, and a branch point there at
// w t = 3000 (J2(3t) at t = 1000) slips between sparser samples.
constexpr double kHighYMax = 2e5;
constexpr int kHighPerDecade = 12;
constexpr int kHighValidation = 4;
// The fit must match F on the validation points to these fractions of
// max |F|.  The high band is checked at few points, more loosely: between its
// samples the fit is good to far less than at them, though still far from a
// fit of something that is not rational (a delay), which misses by |F|.
constexpr double kValidationTol = 1e-10;
constexpr double kHighValidationTol = 1e-6;
// The fit must match F to kFitTol times max |F| at the samples, with at most
// kMaxSupport support points (and half the samples).
constexpr double kFitTol = 1e-12;
constexpr std::size_t kMaxSupport = 48;
// A fit that meets kFitTol at the samples but misses its validation points is
// made again to a tenth of the tolerance, up to kRefits times.  The fits
// are conjugate-symmetric and reach kFitTol with few support points; where a
// singularity lies close to the line, between samples far apart on its
// scale, one more pair settles it there too (J0's 1 / sqrt(s^2 + 1) at times
// 10 to 100, branch points 0.046 from the line: 18 support points miss the
// validation line by 3.7e-10 of F's scale, 20 by 8e-11).
constexpr int kRefits = 2;
// A pole right of sigma counts where it changes F on the line by at least
// kRightTol times |F| at the sample where it is felt most, and by at least
// kRightScaleTol times max |F|.  (A growing mode 5e-6 e^{0.14 t} cos 3.9t
// beside e^{-0.7 t} cos t changes F by 3e-5 of it, and is f at t = 25.)
constexpr double kRightTol = 1e-6;
constexpr double kRightScaleTol = 1e-8;
// A pole whose damping (its distance left of sigma) a fit of every other
// sample does not reproduce to kUnsettled of it counts as undamped (a branch
// point on the imaginary axis), if it lies within kNearAxis of its height
// from the axis and changes F at its nearest sample by kSignificant of
// max |F| on the line: where F has decayed by 1e-12, a fit shapes its tail
// with poles anywhere (Theis's 2 K0(sqrt(s))/s at heights 500 to 1500,
// residues 1e-8).
constexpr double kUnsettled = 0.5;
constexpr double kNearAxis = 0.05;
// An unconfirmed pole right of sigma, no further right of it than this
// fraction of its height, that the other fit answers with a pole right of
// sigma nearby, is a singularity there that no pole describes (a cut), and
// counts as growth.  The branch points of e^{0.1 t} J0(t) and e^{0.3 t} J0(2t)
// lie at 0.1 and 0.15 of their heights; the lone artefact that a fit of
// Theis's K0(sqrt(0.018 s))/s lays in its tail, 1921 + 5011i, at 0.38.
constexpr double kRightCut = 0.25;
constexpr double kSignificant = 1e-6;
// A pole right of sigma counts only where the fit of every other sample finds
// it again, and a pole below kSignificant high on the line only where a fit
// to a tenth of the tolerance does: within kConfirm of its distance from the
// nearest sample, with a residue within kConfirm of its own.  A pole of F is
// where the samples put it, whichever of them are fitted and however
// closely.  Where
// the samples hardly constrain the fit (a stretch where F has fallen far
// below its scale, support points of near-equal merit), the greedy steps
// place poles of small residue by chance: Theis's K0(sqrt(0.018 s))/s in
// the second band, 1921 + 5011i of residue 2e-5 right of the line;
// log1p(1/s) at times 0.1 to 1, a pair -2.8 +- 16006i of residue 3e-10.
// A genuine small component (1e-10 sin 5t beside e^-t) is found again.
constexpr double kConfirm = 0.1;
// A pole pair may be subtracted from F (subtract.hpp) where a fit of every
// other sample finds it again to within this fraction of its distance from
// the samples, and its residue to within this fraction of itself: a pole of
// F is found again to the fits' accuracy, the poles a fit lays along a cut
// move with the samples' spacing.  Where that fit, with half the samples,
// finds it only within kConfirm, the tighter fit of all of them must find
// it within this fraction, and says how precisely it is placed.
constexpr double kBorneOut = 1e-3;
// Terms of two fits closer than this fraction of their modulus that are not
// one pole found twice (within a hundred times the fits' disagreements) are
// not subtracted.
constexpr double kApart = 1e-3;
// Nodes of the trapezoid rule on a cluster's circle.
constexpr int kClusterNodes = 64;
// Where a fit of all heights fails, one of the heights above kLowCut / t_hi:
// the singularities that orders cannot see lie at w t > 2 for every method
// but Stehfest.
constexpr double kLowCut = 2.0;
// Fallback: a sharp rise is y |F| above kRise times its largest value between
// y / 4 and y / 1.5 (a pole at i w with w t = 100 gives a rise of some 9).
constexpr double kRise = 2.5;
// Poles this close right of sigma are on it, up to the fit's accuracy (an
// undamped sin w t gives Re p ~ 1e-6): kMargin kGamma / t_hi, so e^{margin t}
// is at most e^0.046 for the times of the decade.
constexpr double kMargin = 0.01;
// The decades sampled: g from kLowest to kHighest, all times from 1e-300 to
// 1e300.  The heights reach 2e6 / t_hi and the line 4.6 / t_hi right of
// sigma, finite only above about 1e-302; beyond either end a time gets no
// evidence, and an infinite estimate.
constexpr std::int64_t kLowest = -301;
constexpr std::int64_t kHighest = 299;
// How many verdicts are kept, by the samples they were read from.
constexpr std::size_t kReadCache = 256;
// The decades' spread: t_hi / t_lo.
constexpr double kSpread = 10.0;

// The causes of a verdict without evidence, as invert's warning gives them.
extern const char* const kNotFinite;
extern const char* const kRealValues;
extern const char* const kUnsampled;
// Stehfest's probe, a call of Fs at complex abscissae of its own, where Fs
// raised: the exception's type name and message are appended, "(Type: text)".
extern const char* const kStehfestBlind;

// One band of heights of a decade's probe.
struct Band {
    std::vector<double> y;     // heights of the samples on the line
    std::size_t on = 0;        // where they start among the points
    std::size_t check = 0;     // where the validation points start
    std::size_t checks = 0;    // how many there are
    double tol = 0.0;          // validation tolerance, relative to max |F|
    bool main = false;         // the first band
};

// Where the probe of decade g samples F.
struct Layout {
    std::int64_t group = 0;
    double sigma = 0.0;
    double t_hi = 0.0;         // 10^(g + 1), inf where it overflows
    double x = 0.0;            // the line
    double xv = 0.0;           // the validation line
    double margin = 0.0;       // poles this far right of sigma count as on it
    double low_cut = 0.0;      // kLowCut / t_hi
    Band bands[2];
    std::vector<cplx> points;  // empty where the window cannot be formed
    bool formed = false;
};

// The layout of decade g; not formed outside [kLowest, kHighest], nor where
// its points are not all finite (a line at sigma near the largest double).
Layout layout(std::int64_t group, double sigma);

// The verdict of the samples F at the layout's points (n of them), kept by
// their bits for the next probe of the same decade and sigma.
std::shared_ptr<const estimate::Verdict> read(const Layout& layout, const cplx* F,
                                              std::size_t n);

// A verdict without evidence, for the cause given.
std::shared_ptr<const estimate::Verdict> no_evidence(const Layout& layout, std::string cause);

// How many rational fits the probe has run in this process.
std::uint64_t fits_run();
// Forgets every kept verdict.
void clear_cache();

// Exposed for tests: the fallback's highest sharp rise, and the delay found in
// samples of a layout (0 for none).
double rises(const double* y, const cplx* F, std::size_t n);
double delay(const Layout& layout, const cplx* F);

}  // namespace probe
}  // namespace vamo
