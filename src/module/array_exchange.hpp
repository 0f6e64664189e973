// Everything that moves arrays between the inverters and NumPy:
//  - the bridge, which hands one batch of abscissae to the transform callable
//    in a single call and copies its values back;
//  - the time-array handling that opens every array routine;
//  - the batch-size arithmetic, kept in one place so that no routine can form
//    a position that does not fit the 32-bit counts the batches use.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include "module/pybind.hpp"

namespace vamo {

using cplx = std::complex<double>;

// Call Fs once with a fresh float64 (complex128) array holding a copy of the
// batch_size abscissae, force-cast what it returns to the same dtype and copy
// exactly batch_size values into f_values.  Throws (and leaves f_values
// untouched) when Fs raises, returns something unconvertible, or returns the
// wrong number of values.
void evaluate_batch_real(const py::function& Fs, const double* abscissae, double* f_values,
                         std::int32_t batch_size);
void evaluate_batch_complex(const py::function& Fs, const cplx* abscissae, cplx* f_values,
                            std::int32_t batch_size);

// The opening steps shared by every array routine: the times as an aligned,
// C-contiguous float64 array (the caller's own array when it already is one), the
// uninitialised result array of one element per time, and the count.
struct TimeArray {
    // Aligned as well as C-contiguous: NumPy also makes contiguous float64
    // arrays whose data are not aligned for double (np.frombuffer at an odd
    // offset), and reading those through a double* is undefined behaviour.
    // Such an array is copied, like a strided one.
    static constexpr int flags =
        py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;
    py::array_t<double, flags> times;
    py::array_t<double, py::array::forcecast> result;
    std::int32_t n = 0;

    const double* data() const { return times.data(); }
    double* out() { return result.mutable_data(); }
};

TimeArray prepare_times(const py::array_t<double, py::array::forcecast>& t);

// Throws std::domain_error(message) for the first time that is <= 0, in index
// order.  NaN and +inf pass; -0.0 fails.
void check_times(const double* times, std::int32_t n, const char* message);

// n * per_time as a batch length.  Batches are counted in 32-bit signed
// integers, so a product of 2^31 or more is refused with ValueError before any
// buffer is allocated or Fs is called.
std::int32_t batch_length(std::int32_t n, std::int64_t per_time);

// Uninitialised working memory: every element is written before it is read,
// so there is nothing to gain from zero-filling large buffers.
template <class T>
std::unique_ptr<T[]> work_buffer(std::int64_t count) {
    return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]);
}

}  // namespace vamo
