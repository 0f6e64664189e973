// Guards that keep a compiled type's record tied to the class it was made
// for, for every pybind11 class of both modules.
//
// pybind11 keeps a pointer to the record (the C++ object) in each instance,
// and the record's type follows from the instance's class alone.  Three
// things could hand a routine a record that is not what it expects:
//
// - X.__new__(X) without __init__.  The record is then allocated lazily, on
//   first use, through the type's operator_new; plain operator new would
//   leave it uninitialised (an N of -56681264, a schedule read from stale
//   heap bytes).  allocate_default_record constructs it instead, so such an
//   instance holds the type's defaults.  The ordinary constructors do not
//   come this way.
// - __class__ assignment.  pybind11's instances share one layout, so CPython
//   lets an instance of one such class become another, whose routines would
//   then read its record as theirs.  Each guarded class gets its own
//   __class__ descriptor that refuses to set it (Python subclasses inherit
//   it), and is made immutable: CPython refuses __class__ assignment to or
//   from an immutable type, which covers objects of other extension types
//   with the same layout, and nobody can replace the descriptor.
// - object's default reduction.  At protocols 0 and 1 it calls the nearest
//   base class with a constructor of its own, pybind11's common base, whose
//   constructor throws a C++ exception through C code: std::terminate.  A
//   guarded class answers __reduce__ itself.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "module/pybind.hpp"

namespace vamo {

template <class X>
void* allocate_default_record(std::size_t size) {
    return new (::operator new(size)) X();
}

namespace detail {

inline PyObject* class_of(PyObject* self, void* /* closure */) {
    return Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(self)));
}

// The refusal's text per class, e.g. "Stehfest inverters" or "Plan objects".
template <class X>
std::string& refused_for() {
    static std::string what;
    return what;
}

template <class X>
int refuse_class_assignment(PyObject* /* self */, PyObject* value, void* /* closure */) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "can't delete __class__ attribute");
    } else {
        PyErr_Format(PyExc_TypeError, "__class__ assignment is not supported for %s",
                     refused_for<X>().c_str());
    }
    return -1;
}

template <class X>
PyGetSetDef class_getset = {"__class__", &class_of, &refuse_class_assignment<X>,
                            "the object's class (fixed for the life of the instance)", nullptr};

}  // namespace detail

// Records of X made by X.__new__(X) hold X's defaults.  Call right after the
// class is created, before any instance exists.
template <class X>
void initialise_records(const py::class_<X>& /* cls */) {
    py::detail::get_type_info(typeid(X))->operator_new = &allocate_default_record<X>;
}

// Gives X its own __reduce__ (reduce(self) returns the reduction) and a
// __class__ that cannot be set ("... not supported for <what>"), then makes
// the type immutable.  Call last: an immutable type accepts no further
// attributes.
template <class X, class Reduce>
void keep_records_with_their_class(py::class_<X>& cls, std::string what, Reduce&& reduce,
                                   const char* reduce_doc) {
    detail::refused_for<X>() = std::move(what);
    cls.def("__reduce__", std::forward<Reduce>(reduce), reduce_doc);
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    py::object descriptor =
        py::reinterpret_steal<py::object>(PyDescr_NewGetSet(type, &detail::class_getset<X>));
    if (!descriptor || PyDict_SetItemString(type->tp_dict, "__class__", descriptor.ptr()) != 0) {
        throw py::error_already_set();
    }
    type->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
    PyType_Modified(type);
}

}  // namespace vamo
