// Entry point of _vamo: registers the three inverter classes.  Each class is
// its parameter record plus two constructors, one property per parameter and
// two __call__ overloads (a scalar time first, so that floats and ints never
// reach the array path; then an array of times).  NumPy is not touched here:
// pybind11 loads it on the first array operation.
#include <cstddef>
#include <new>
#include <typeinfo>

#include "inversion/inverters.hpp"
#include "module/options.hpp"

namespace {

// Storage for a record that pybind11 allocates itself.  X.__new__(X), without
// __init__, makes an instance whose record was never constructed; the first
// property access or call then allocates the record lazily, through this
// function when the type has one.  Plain operator new would leave it
// uninitialised (an N of -56681264, or Talbot sizing buffers for N ~ 1.6e9);
// constructing it here gives such an instance the defaults instead.  The
// ordinary constructors do not come this way.
template <class X>
void* allocate_default_record(std::size_t size) {
    return new (::operator new(size)) X();
}

template <class X>
py::class_<X> register_class(py::module_& m) {
    using Info = vamo::ClassInfo<X>;
    py::class_<X> cls(m, Info::name, Info::doc);
    py::detail::get_type_info(typeid(X))->operator_new = &allocate_default_record<X>;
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
    add_calls(register_class<vamo::Stehfest>(m));
    add_calls(register_class<vamo::Talbot>(m));
    add_calls(register_class<vamo::DeHoog>(m));
    m.attr("pi") = 3.141592653589793;
}
