// The quotient-difference table in SSE2 lanes (every x86-64 processor).
#include "inversion/qd_lanes_impl.hpp"

namespace vamo {
namespace qd {
namespace lanes {

void coefficients_sse2(const std::complex<double>* a, Columns& c, std::complex<double>* d,
                       Progress& progress) {
    coefficients<Sse2, Sse2>(a, c, d, progress);
}

void divide_sse2(std::int64_t k, const double* n_re, const double* n_im, const double* m_re,
                 const double* m_im, double* x_re, double* x_im) {
    divide_array<Sse2>(k, n_re, n_im, m_re, m_im, x_re, x_im);
}

}  // namespace lanes
}  // namespace qd
}  // namespace vamo
