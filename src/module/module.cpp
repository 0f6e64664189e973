// Entry point of _vamo: registers the three inverter classes.  Each class is
// its parameter record plus two constructors, one property per parameter and
// two __call__ overloads (a scalar time first, so that floats and ints never
// reach the array path; then an array of times).  NumPy is not touched here:
// pybind11 loads it on the first array operation.
//
// The guards of guards.hpp keep a record tied to the class it was made for.
#include <string>

#include "module/calls.hpp"
#include "module/gil.hpp"
#include "module/guards.hpp"
#include "module/options.hpp"

namespace {

template <class X>
py::class_<X> register_class(py::module_& m) {
    using Info = vamo::ClassInfo<X>;
    py::class_<X> cls(m, Info::name, Info::doc);
    vamo::initialise_records(cls);
    cls.def(py::init<>());
    cls.def(py::init(&vamo::from_options<X>));
    for (const auto& field : Info::fields) {
        if (field.as_int != nullptr) {
            cls.def_readwrite(field.name, field.as_int, field.doc);
        } else {
            cls.def_readwrite(field.name, field.as_double, field.doc);
        }
    }
    return cls;
}

// The guards of guards.hpp; the reduction is the one the vamo package
// registers with copyreg, so every protocol and every pickler gets the same.
template <class X>
void keep_records_with_their_class(py::class_<X> cls) {
    vamo::keep_records_with_their_class(
        cls, std::string(vamo::ClassInfo<X>::name) + " inverters",
        [](py::handle self) { return py::module_::import("vamo._pickling").attr("_reduce")(self); },
        "Reduction for pickle and copy: the class and its parameters");
}

template <class X>
void add_calls(py::class_<X> cls) {
    cls.def("__call__", static_cast<double (*)(const X&, py::function, double)>(&vamo::invert),
            py::arg("Fs"), py::arg("t"), "Invert F(s) at scalar time t");
    cls.def("__call__",
            static_cast<vamo::Result (*)(const X&, py::function, vamo::TimeArg)>(
                &vamo::invert_array),
            py::arg("Fs"), py::arg("t"), "Invert F(s) at array of times t");
}

}  // namespace

// Before any of this runs, PYBIND11_MODULE compares the interpreter's version
// string with PY_MAJOR_VERSION.PY_MINOR_VERSION of the headers this file is
// compiled with, and refuses every other version with an ImportError naming
// both ("module was compiled for Python 3.12, ...").  A build serves the one
// Python version it was made for; the package is built anew for each.
PYBIND11_MODULE(_vamo, m) {
    m.doc() = "vamo - Numerical Inverse Laplace Transform (C++ accelerated)";
    vamo::look_up_numpy_api();
    const auto stehfest = register_class<vamo::Stehfest>(m);
    add_calls(stehfest);
    keep_records_with_their_class(stehfest);
    const auto talbot = register_class<vamo::Talbot>(m);
    add_calls(talbot);
    keep_records_with_their_class(talbot);
    const auto dehoog = register_class<vamo::DeHoog>(m);
    add_calls(dehoog);
    keep_records_with_their_class(dehoog);
    m.attr("pi") = 3.141592653589793;
}
