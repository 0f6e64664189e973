// The complex product as the inversions write it: (ac - bd) + (ad + bc)i,
// each operation rounded on its own, with no special handling of infinities
// or NaN.  std::complex's operator* may go through __muldc3 and "recover"
// infinities, which changes the bits the results are promised to.
#pragma once

#include <complex>

namespace vamo {

inline std::complex<double> product(std::complex<double> x, std::complex<double> y) {
    const double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
    return {a * c - b * d, a * d + b * c};
}

}  // namespace vamo
