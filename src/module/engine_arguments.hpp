// The arguments of vamo._engine's functions, read and checked before any
// work starts: the method names and orders of a configured call, the times,
// and the arrays the kernels read or write through plain pointers.  Every
// refusal names the argument and what was wrong with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "inversion/estimate.hpp"
#include "module/pybind.hpp"

namespace vamo::engine {

using estimate::Method;

Method method_of(const std::string& name);
const char* method_name(Method method);

// The orders each class accepts, refused here with the method and the value
// in the message (the classes' own messages name their parameter instead).
std::int32_t checked_order(Method method, std::int64_t order);

std::int64_t values_per_time(Method method, std::int32_t order);

// One configured call.
struct Config {
    Method method;
    std::int32_t order;
    double param;
    double sigma;
    double tol;
    // Whether its value is only compared with another order's and never
    // returned: Talbot then forms e^{st} once per node for all times.
    bool compare = false;
    // De Hoog with the period of the decade's top ("dehoog-window"): the
    // times of a decade share their abscissae.
    bool shared = false;

    std::int64_t per_time() const { return values_per_time(method, order); }
    // De Hoog and Stehfest move their abscissae by sigma and scale f by e^{sigma t}.
    bool moves() const { return method != Method::talbot && sigma != 0.0; }
};

// method: a name of method_of, or "dehoog-window" (De Hoog, shared).
Config configure(const std::string& method, std::int64_t order, double param, double sigma,
                 double tol);

// The name configure takes for a call: its method's, or "dehoog-window".
const char* call_name(Method method, bool shared);
// The method of such a name, and whether it is the shared De Hoog call.
Method call_method(const std::string& name, bool* shared);

// The type of obj and the shape of a, as Python prints them.
std::string type_name(py::handle obj);
std::string shape_of(const py::array& a);

// An array argument the kernels read or write through a plain pointer: an
// ndarray of exactly the element type (native byte order), C-contiguous,
// aligned, of `size` elements, and writeable if it is written.  Nothing is
// converted or copied: a wrong array is the caller's mistake.
template <class T>
py::array buffer_argument(py::handle obj, const char* name, std::int64_t size, bool written);

// The times, copied once: the kernels read them again after the caller's
// array could have been written by another thread.
struct Times {
    std::unique_ptr<double[]> t;
    std::int32_t n = 0;
};

Times read_times(py::handle obj);

}  // namespace vamo::engine
