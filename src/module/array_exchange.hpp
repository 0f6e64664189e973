// Everything that moves arrays between the inverters and NumPy:
//  - the bridge, which hands one batch of abscissae to the transform callable
//    in a single call and gives back its values;
//  - the time-array handling that opens every array routine;
//  - the batch-size arithmetic, kept in one place so that no routine can form
//    a position that does not fit the 32-bit counts the batches use.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include "inversion/inverters.hpp"
#include "inversion/progress.hpp"
#include "module/fs_values.hpp"
#include "module/pybind.hpp"

namespace vamo {

// One evaluation of the transform: Fs is called once with a fresh, owned,
// writeable float64 (complex128) array of the batch's abscissae, and what it
// returns is force-cast to the same dtype and must hold exactly as many
// values (read_values with the classes' rules, fs_values.hpp).
//
// The array routines write their abscissae straight into the array that Fs
// will receive and read the values where the cast left them: with batches of
// n * N values, a staging buffer and two copies of each would cost more than
// the inversion itself.  Fs may keep or overwrite its argument, so the
// abscissae are never read back once Fs has run.
template <class T>
class Batch {
public:
    explicit Batch(std::int32_t size);

    // Room for the abscissae, to be filled before evaluate().
    T* abscissae() { return abscissae_; }

    // Calls Fs and checks what it returned; the values stay valid as long as
    // the batch lives, because the batch holds both the converted array and
    // the very object Fs returned.  Holding the converted array alone is not
    // enough: when Fs returns an object whose __array__ hands out an array
    // of its own, dropping that object runs its finalizers (__del__,
    // weakref.finalize), and one of them may free the buffer being read.
    // Throws when Fs raises, returns something that cannot be cast, or
    // returns the wrong number of values.
    const T* evaluate(const py::function& Fs);

private:
    std::int32_t size_;
    py::object batch_;
    T* abscissae_;
    py::object returned_;
    py::object values_;
};

extern template class Batch<double>;
extern template class Batch<std::complex<double>>;

// The same for a caller's buffers: a bit-for-bit copy of batch_size
// abscissae goes in, batch_size values come out into f_values, which is left
// untouched on failure.  The scalar routines work in small fixed buffers.
void evaluate_batch_real(const py::function& Fs, const double* abscissae, double* f_values,
                         std::int32_t batch_size);
void evaluate_batch_complex(const py::function& Fs, const cplx* abscissae, cplx* f_values,
                            std::int32_t batch_size);

// The opening steps shared by every array routine, made without copying the
// times: the time argument as NumPy converted it (float64, but of any layout,
// and possibly not aligned), the uninitialised result array of one element
// per time, and the count.  Only arrays that hold one time per entry of their
// first axis are accepted: (n,), and (n, 1), (n, 1, 1) and so on.  Every
// check is made on the shape alone, so that a broadcast view of 2^28 times is
// refused for its length before anything of its size is allocated.
struct TimeArray {
    py::array_t<double, py::array::forcecast> times;
    py::array_t<double, py::array::forcecast> result;
    std::int32_t n = 0;

    // Time i, read through the first axis' stride; the later axes all have
    // length 1, so their strides never matter.
    double at(std::int32_t i) const;

    double* out() { return result.mutable_data(); }

    // The routine's own contiguous copy of the times, taken once every check
    // has passed.  The array above may be the caller's, which Fs can see: it
    // may write into it, or even free its data (ndarray.resize with
    // refcheck=False), while the routine still needs the times to combine the
    // values.
    const double* keep();

private:
    std::unique_ptr<double[]> kept_;
};

TimeArray prepare_times(const py::array_t<double, py::array::forcecast>& t);

// Throws std::domain_error(message) for the first time that is <= 0, in index
// order.  NaN and +inf pass; -0.0 fails.
void check_times(const TimeArray& ta, const char* message);

// The same test for a scalar routine's one time.
void check_time(double t, const char* message);

// The callback of every routine's Progress: runs Python's handlers for
// signals that arrived while the C++ loops ran, and throws what they raise
// (KeyboardInterrupt for Ctrl-C), which ends the call and releases its
// buffers.  Without it a long inversion could not be stopped.
void check_signals();

// n * per_time as a batch length.  Batches are counted in 32-bit signed
// integers, so a product of 2^31 or more is refused with ValueError before any
// buffer is allocated or Fs is called.
std::int32_t batch_length(std::int32_t n, std::int64_t per_time);

}  // namespace vamo
