// |x + iy| for the rounding floors, which need it to within a rounding or
// two and need it often (once per value of F).  Where neither x^2 nor y^2 can
// overflow, and the larger cannot underflow, the plain formula is as good as
// hypot and several times cheaper; elsewhere (huge or tiny parts, infinities,
// NaN in the larger part) hypot takes over.
#pragma once

#include <cmath>

namespace vamo {

inline double magnitude(double x, double y) {
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    const double m = ax < ay ? ay : ax;
    if (m > 0x1p-450 && m < 0x1p450) {
        return std::sqrt(x * x + y * y);
    }
    return std::hypot(x, y);
}

}  // namespace vamo
