// The switch over the three methods' kernels: the abscissae of a configured
// call at many times, and f with its rounding floor from F's values there.
// Called without the interpreter lock; the kernels stop between times when
// Python's signal handlers raise (Ctrl-C).
//
// De Hoog and Stehfest invert G(s) = F(s + sigma): their abscissae are the
// class's moved right by sigma, and their f and floor are multiplied by
// e^{sigma t}.  Talbot's contour carries sigma itself.
#pragma once

#include <cstdint>

#include "module/engine_arguments.hpp"

namespace vamo::engine {

// The abscissae of c at the n times t, time-major, into out: complex128
// (float64 for Stehfest), c.per_time() of them per time.
void make_nodes(const Config& c, const double* t, std::int32_t n, void* out);

// f and its rounding floor at the n times t from F at make_nodes' abscissae.
// one_set (shared De Hoog, times of one decade): F holds one time's values,
// the same for all n times.
void make_results(const Config& c, const double* t, std::int32_t n, const void* F, double* f,
                  double* floor, bool one_set = false);

// The same for a shared De Hoog call c and a lower order of its family, at
// n times of one decade from one set of c's values (whose start is the lower
// order's): the bits of two make_results calls, from one quotient-difference
// table.
void make_results_with_lower(const Config& c, const Config& lower, const double* t, std::int32_t n,
                             const void* F, double* f_lower, double* floor_lower, double* f, double* floor);

// The rounding floors alone of a call's values from F (complex for Talbot and
// De Hoog, real for Stehfest).
void make_floors(const Config& c, const double* t, std::int32_t n, const cplx* F, double* floor);
void make_floors(const Config& c, const double* t, std::int32_t n, const double* F, double* floor);

}  // namespace vamo::engine
