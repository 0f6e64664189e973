// De Hoog's quotient-difference table: from the power-series coefficients
// a_0..a_2M to the continued-fraction coefficients d_0..d_2M.
//
//   q[i][1] = a_{i+1} / a_i                                  i = 0..2M-1
//   e[i][r] = (q[i+1][r] - q[i][r]) + e[i+1][r-1]            i = 0..2(M-r)
//   q[i][r+1] = (q[i+1][r] * e[i+1][r]) / e[i][r]            i = 0..2(M-r)-1
//   d_0 = a_0,  d_{2r-1} = -q[0][r],  d_{2r} = -e[0][r]      r = 1..M
//
// with e[.][0] = 0 and the complex product written out as (ac - bd) + (ad + bc)i.
// About M^2 complex quotients per time, nearly all of an inversion's cost.
//
// The entries of one column do not depend on each other, so the vector paths
// compute several of them at once, in lanes over separate arrays of real and
// imaginary parts.  Their complex division repeats the operations of the
// compiler runtime's own (the one std::complex<double>'s operator/ calls) and
// hands every lane that leaves its ordinary path back to that division, so
// every path gives the same bits as the scalar one; see qd_lanes_impl.hpp.
//
// Paths:
//   scalar  one std::complex<double> division per quotient, entries one at a
//           time (the arithmetic everything else is measured against);
//   sse2    2 lanes, every x86-64 processor;
//   avx2    4 lanes;
//   avx512  4 lanes with AVX-512's mask registers (AVX-512F and VL).
// The widest one that this build and this processor support is used, unless
// the environment variable VAMO_DEHOOG_PATH names another one (or "auto");
// it is read once, at the first inversion, for tests and benchmarks that pin
// a path.  Every path gives the same results, so the choice changes speed only.
//
// Nothing here knows Python: the kernels take plain buffers and report their
// progress, one column at a time, to a vamo::Progress.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include "inversion/progress.hpp"

namespace vamo {
namespace qd {

using cplx = std::complex<double>;

enum class Path { scalar, sse2, avx2, avx512 };

// "scalar", "sse2", "avx2", "avx512".
const char* name(Path path);

// Compiled into this build and usable on this processor.
bool supported(Path path);

// The widest supported path.
Path widest();

// The path a request names: nullptr, "" and "auto" mean widest(); a path that
// is unknown or not supported throws std::runtime_error.
Path choose(const char* request);

// choose(getenv("VAMO_DEHOOG_PATH")), evaluated once per process.
Path active();

// Working memory of the table for one order M, reused from time to time.  Only
// two columns of each table are alive at once (column r is built from column
// r-1 alone), so each table rolls through two buffers.
class Table {
public:
    explicit Table(std::int32_t M, Path path = active());

    // d_0..d_2M from a_0..a_2M (2M+1 values each).  Calls progress.advance
    // once per column with the number of entries computed for it.
    void coefficients(const cplx* a, cplx* d, Progress& progress);

    Path path() const { return path_; }

private:
    std::int32_t M_;
    Path path_;
    std::unique_ptr<double[]> block_;  // the vector paths' arrays of parts
    std::int64_t stride_ = 0;          // length of each array in block_
    std::unique_ptr<cplx[]> cells_;    // the scalar path's four columns
};

}  // namespace qd
}  // namespace vamo
