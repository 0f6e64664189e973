// Entry points of the vector paths of the quotient-difference table, one set
// per instruction set, each defined in its own translation unit
// (qd_sse2.cpp, qd_avx2.cpp, qd_avx512.cpp) that is compiled for that set and
// called only when the processor has it.  Only x86-64 builds have them
// (VAMO_X86_LANES).
#pragma once

#include <complex>
#include <cstdint>

#include "inversion/progress.hpp"

namespace vamo {
namespace qd {
namespace lanes {

// The table's working arrays, separate real and imaginary parts: the
// coefficients a, the quotients q of column r and q_next of column r+1, the
// differences e of column r and e_prev of column r-1.  Each array holds 2M+1
// entries and kPad more, zero-filled at the start: a vector that runs past
// the end of a column reads and writes there, and what those lanes compute
// is never used.
struct Columns {
    static constexpr std::int64_t kPad = 16;
    std::int32_t M;
    double *a_re, *a_im;
    double *q_re, *q_im, *q_next_re, *q_next_im;
    double *e_re, *e_im, *e_prev_re, *e_prev_im;
};

// x = n / m elementwise, parts in separate arrays, with the bits of
// std::complex<double> division; k may be any count.
using DivideFn = void (*)(std::int64_t k, const double* n_re, const double* n_im,
                          const double* m_re, const double* m_im, double* x_re, double* x_im);

#if defined(VAMO_X86_LANES)
// d_0..d_2M from a_0..a_2M, as Table::coefficients (qd_table.hpp).
void coefficients_sse2(const std::complex<double>* a, Columns& c, std::complex<double>* d,
                       Progress& progress);
void coefficients_avx2(const std::complex<double>* a, Columns& c, std::complex<double>* d,
                       Progress& progress);
void coefficients_avx512(const std::complex<double>* a, Columns& c, std::complex<double>* d,
                         Progress& progress);
void divide_sse2(std::int64_t k, const double* n_re, const double* n_im, const double* m_re,
                 const double* m_im, double* x_re, double* x_im);
void divide_avx2(std::int64_t k, const double* n_re, const double* n_im, const double* m_re,
                 const double* m_im, double* x_re, double* x_im);
void divide_avx512(std::int64_t k, const double* n_re, const double* n_im, const double* m_re,
                   const double* m_im, double* x_re, double* x_im);
#endif

// The library's own complex division, x = (n_re + i n_im) / (m_re + i m_im),
// compiled for the baseline instruction set: the lanes that leave the
// ordinary path are redone with it.  Out of line on purpose (qd_table.cpp):
// an inline copy instantiated in a vector translation unit could be the one
// the linker keeps for everybody.
void library_divide(double n_re, double n_im, double m_re, double m_im, double* x_re,
                    double* x_im);

// progress.advance(work), out of line for the same reason.
void report(Progress& progress, std::int64_t work);

}  // namespace lanes
}  // namespace qd
}  // namespace vamo
