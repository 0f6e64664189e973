// What the transform Fs returned, read as values of one element type: the
// one reading of Fs's return, with its messages, for both of its callers.
// The classes' calls (Batch, array_exchange.hpp) take NumPy's forced cast of
// whatever came back, of any shape, as one value per abscissa.  vamo.invert's
// rounds (engine_rounds.cpp) also take an array of outputs per abscissa, and
// keep the real parts of complex values where real ones are asked for
// (Stehfest's real abscissae handed to an F written for complex ones).
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "module/pybind.hpp"

namespace vamo {

// The shape of F's outputs per abscissa: learnt from its first values, and
// the same in every later call.
struct OutputShape {
    bool known = false;
    std::vector<py::ssize_t> dims;  // none: one value per abscissa

    // How many outputs (1 for one value per abscissa).
    std::int64_t count() const;
    // The shape as Python prints it: "()", "(3,)", "(2, 3)".
    std::string text() const;
};

// How a caller reads what Fs returned.
struct ValueRules {
    // Complex values where real ones are asked for: their real parts,
    // silently; otherwise NumPy's forced cast of them (which keeps the real
    // parts too, and warns with ComplexWarning).
    bool real_parts = false;
    // Which failures of NumPy's conversion mean "not values of that type"
    // (a TypeError with the type Fs returned): any Exception but
    // MemoryError, or only TypeError and ValueError (the others, such as
    // an OverflowError or an __array__ that raises, reach the caller as
    // they are).
    bool any_exception_refuses = true;
    // The values copied into an array of the reader's own, rather than read
    // where NumPy's cast left them (which may be Fs's own buffer).
    bool own_copy = false;
    // Where arrays of outputs per abscissa are taken (shape (n,) + the
    // outputs' shape), the shape of the outputs so far, learnt from the first
    // values; null: one value per abscissa only.
    OutputShape* outputs = nullptr;

    // The inverter classes: NumPy's forced cast, read in place.
    static ValueRules classes() { return {}; }
    // vamo.invert, whose outputs' shape so far is *outputs.
    static ValueRules invert(OutputShape* outputs) { return {true, false, true, outputs}; }
};

// The values: `size` per output, output after output, C-contiguous and
// aligned.  They stay valid while this lives: it holds both the array read
// and the very object Fs returned, since dropping that object may run
// finalizers (__del__, weakref.finalize) that free the buffer being read.
template <class T>
struct FsValues {
    py::object returned;
    py::array array;
    const T* data = nullptr;
    std::int64_t size = 0;
    std::int64_t outputs = 1;

    const T* of(std::int64_t k) const { return data + k * size; }
};

// Reads what Fs returned at `size` abscissae by `rules`; a wrong type raises
// TypeError, a wrong number of values (or shape of the outputs) ValueError,
// and a new shape of the outputs is noted in *rules.outputs.
template <class T>
FsValues<T> read_values(py::object returned, std::int64_t size, const ValueRules& rules);

extern template FsValues<double> read_values<double>(py::object, std::int64_t, const ValueRules&);
extern template FsValues<std::complex<double>> read_values<std::complex<double>>(
    py::object, std::int64_t, const ValueRules&);

}  // namespace vamo
