// Entry point of _vamo: registers the three inverter classes.  Each class is
// its parameter record plus two constructors, one property per parameter and
// two __call__ overloads (a scalar time first, so that floats and ints never
// reach the array path; then an array of times).  NumPy is not touched here:
// pybind11 loads it on the first array operation.
//
// Two guards keep a record tied to the class it was made for; see
// keep_records_with_their_class() below.
#include <cstddef>
#include <new>
#include <typeinfo>

#include "module/calls.hpp"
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

// pybind11 keeps a pointer to the record in each instance, and the record's
// type follows from the instance's class alone.  Two things could hand a
// record to another class's code:
//
// - __class__ assignment.  The three classes have one instance layout, so
//   CPython lets a Stehfest become a DeHoog, whose routines would then read
//   and write its 4-byte record as a 24-byte one.  Each class gets its own
//   __class__ descriptor that refuses to set it; Python subclasses inherit it.
//   The classes are also made immutable: CPython refuses __class__ assignment
//   to or from an immutable type, which covers objects of other extension
//   types with the same layout, and nobody can replace the descriptor.
// - object's default reduction.  At protocols 0 and 1 it calls the nearest
//   base class with a constructor of its own, pybind11's common base, whose
//   constructor throws a C++ exception through C code: std::terminate.  The
//   classes answer __reduce__ themselves, with the reduction that the vamo
//   package registers with copyreg, so every protocol and every pickler gets
//   the same.
PyObject* class_of(PyObject* self, void* /* closure */) {
    return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self)));
}

template <class X>
int refuse_class_assignment(PyObject* /* self */, PyObject* value, void* /* closure */) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "can't delete __class__ attribute");
    } else {
        PyErr_Format(PyExc_TypeError, "__class__ assignment is not supported for %s inverters",
                     vamo::ClassInfo<X>::name);
    }
    return -1;
}

template <class X>
PyGetSetDef class_getset = {"__class__", &class_of, &refuse_class_assignment<X>,
                            "the inverter's class (fixed for the life of the instance)", nullptr};

template <class X>
void keep_records_with_their_class(py::class_<X> cls) {
    cls.def(
        "__reduce__",
        [](py::handle self) { return py::module_::import("vamo._pickling").attr("_reduce")(self); },
        "Reduction for pickle and copy: the class and its parameters");
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::object descriptor = py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &class_getset<X>));
    if (!descriptor || PyDict_SetItemString(type->tp_dict, "__class__", descriptor.ptr()) != 0) {
        throw py::error_already_set();
    }
    // Last: an immutable type accepts no further attributes.
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyType_Modified(type);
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
