/*
 * Carries abscissae from the numeric kernels into one call of the Python transform and its values
 * back, and screens the time argument beforehand. An array routine runs prepare_times, check_times
 * and batch_length first, then keep(), and only then fills a Batch and evaluates it. The scalar
 * routines go through evaluate_batch, which wraps the same Batch in two copies. Failures leave as
 * C++ or Python exceptions, except in convert_times, which can also answer with a null handle.
 */
#include "module/array_exchange.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "module/gil.hpp"

namespace vamo {
namespace {

// Held in 64 bits so that lengths and products are compared with 2147483647 before they are
// narrowed.
constexpr std::int64_t kMaxBatch = std::numeric_limits<std::int32_t>::max();

template <class T>
void evaluate_batch(const py::function& Fs, const T* abscissae, T* f_values,
                    std::int32_t batch_size) {
    const auto bytes = static_cast<std::size_t>(batch_size) * sizeof(T);
    Batch<T> batch(batch_size);
    // An empty batch may come with null pointers, which memcpy must not be given even for zero
    // bytes.
    if (bytes != 0) {
        std::memcpy(batch.abscissae(), abscissae, bytes);
    }
    // The values belong to the batch, so they are copied out before it goes out of scope.
    const T* values = batch.evaluate(Fs);
    if (bytes != 0) {
        std::memcpy(f_values, values, bytes);
    }
}

}  // namespace

template <class T>
Batch<T>::Batch(std::int32_t size) : size_(size) {
    py::array_t<T> batch(static_cast<py::ssize_t>(size));
    // The pointer outlives the move below: moving hands over the reference to the same NumPy
    // array, not its data.
    abscissae_ = batch.mutable_data();
    batch_ = std::move(batch);
}

template <class T>
const T* Batch<T>::evaluate(const py::function& Fs) {
    // Stored in the member before the conversion, since the converted array may share its memory.
    returned_ = call_python(Fs, batch_);
    // Fs may keep or scribble on its argument: drop it and never read it again.
    batch_ = py::object();
    abscissae_ = nullptr;

    FsValues<T> values = read_values<T>(returned_, size_, ValueRules::classes());
    values_ = std::move(values.array);
    return values.data;
}

template class Batch<double>;
template class Batch<cplx>;

void evaluate_batch_real(const py::function& Fs, const double* abscissae, double* f_values,
                         std::int32_t batch_size) {
    evaluate_batch<double>(Fs, abscissae, f_values, batch_size);
}

void evaluate_batch_complex(const py::function& Fs, const cplx* abscissae, cplx* f_values,
                            std::int32_t batch_size) {
    evaluate_batch<cplx>(Fs, abscissae, f_values, batch_size);
}

TimeArray prepare_times(const py::array_t<double, py::array::forcecast>& t) {
    TimeArray ta;
    ta.times = t;

    const py::ssize_t ndim = t.ndim();
    if (ndim == 0) {
        throw py::index_error("invalid axis: 0 (ndim = " + std::to_string(ndim) + ")");
    }
    const py::ssize_t length = t.shape(0);
    if (length > kMaxBatch) {
        throw py::value_error("too many times: " + std::to_string(length) +
                              " exceeds the limit of " + std::to_string(kMaxBatch));
    }
    // One time per entry of the first axis, or the array is refused: reading
    // the first `length` values of a (2, 3) array, or of its transpose,
    // returned f at times the caller never asked for.  This also refuses
    // (5, 0), which holds no times at all.
    if (ndim > 1 && t.size() != length) {
        throw py::value_error("t must be one-dimensional; got a time array of shape " +
                              py::str(t.attr("shape")).cast<std::string>());
    }
    ta.result = py::array_t<double, py::array::forcecast>(length);
    ta.n = static_cast<std::int32_t>(length);
    return ta;
}

double TimeArray::at(std::int32_t i) const {
    // memcpy, not a double*: NumPy makes float64 arrays whose data are not
    // aligned for double (np.frombuffer at an odd offset).
    double value;
    const auto* base = reinterpret_cast<const char*>(times.data());
    // The stride is in bytes and may be negative: for a reversed view with stride -8, time 2 lies
    // 16 bytes before the first.
    std::memcpy(&value, base + static_cast<std::ptrdiff_t>(i) * times.strides(0), sizeof value);
    return value;
}

const double* TimeArray::keep() {
    kept_ = work_buffer<double>(n);
    for (std::int32_t i = 0; i < n; ++i) {
        kept_[i] = at(i);
    }
    return kept_.get();
}

void check_time(double t, const char* message) {
    if (t <= 0.0) {
        throw std::domain_error(message);
    }
}

void check_times(const TimeArray& ta, const char* message) {
    for (std::int32_t i = 0; i < ta.n; ++i) {
        check_time(ta.at(i), message);
    }
}

py::array_t<double, py::array::forcecast> convert_times(py::handle obj) {
    using Times = py::array_t<double, py::array::forcecast>;
    PyObject* made = numpy_from_any(obj.ptr(), py::dtype::of<double>().release().ptr(), py::array::forcecast);
    if (made == nullptr) {
        // Constructing this takes the pending Python error and clears it. KeyboardInterrupt, which
        // is no Exception, and MemoryError go on to the caller; an ordinary conversion error such
        // as ValueError is dropped, and the null handle returned below is its only trace, so
        // callers must test for it.
        py::error_already_set failed;
        if (!failed.matches(PyExc_Exception) || failed.matches(PyExc_MemoryError)) {
            throw failed;
        }
        return py::reinterpret_steal<Times>(py::handle());
    }
    return py::reinterpret_steal<Times>(made);
}

void check_signals() {
    if (survive_exit([] { return PyErr_CheckSignals(); }) != 0) {
        throw py::error_already_set();
    }
}

std::int32_t batch_length(std::int32_t n, std::int64_t per_time) {
    // Widened before multiplying: 65536 times x 32768 abscissae gives 2147483648, one over the
    // limit, where a 32-bit product would overflow.
    const std::int64_t total = static_cast<std::int64_t>(n) * per_time;
    if (total > kMaxBatch) {
        throw py::value_error("batch too large: " + std::to_string(n) + " times x " +
                              std::to_string(per_time) + " abscissae per time = " +
                              std::to_string(total) + " exceeds the limit of " +
                              std::to_string(kMaxBatch) + " values of one call of Fs");
    }
    return static_cast<std::int32_t>(total);
}

}  // namespace vamo
