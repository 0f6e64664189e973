// The quotient-difference table in AVX-512 lanes; compiled with
// -mavx512f -mavx512vl -mprefer-vector-width=256.
#include "inversion/qd_lanes_impl.hpp"

namespace vamo {
namespace qd {
namespace lanes {

void coefficients_avx512(const std::complex<double>* a, Columns& c, std::complex<double>* d,
                         Progress& progress) {
    coefficients<Avx512, Sse2>(a, c, d, progress);
}

void divide_avx512(std::int64_t k, const double* n_re, const double* n_im, const double* m_re,
                   const double* m_im, double* x_re, double* x_im) {
    divide_array<Avx512>(k, n_re, n_im, m_re, m_im, x_re, x_im);
}

}  // namespace lanes
}  // namespace qd
}  // namespace vamo
