// Releasing and taking back the interpreter lock, and calling into Python,
// in a way that a finalizing interpreter cannot turn into a crash.
//
// When the interpreter finalizes, a daemon thread that takes the lock back
// (after a kernel, to look for signals, inside Python code the engine
// called, which drops and retakes the lock every few milliseconds, or inside
// NumPy, which copies and casts large arrays without the lock) is ended
// by CPython with pthread_exit.  glibc implements that as a forced unwind
// through every frame of the thread: through a
// noexcept destructor it is std::terminate, and through the destructor of a
// py::object it is a reference count changed without the lock, on objects
// the finalizing interpreter is tearing down.  So the engine never takes
// the lock back in a destructor of pybind11's, and every place where the
// thread can be ended catches the unwind right there, before any frame of
// ours is left, and parks the thread: it sleeps without touching Python
// until the process exits, as CPython itself does with such threads from
// 3.14 on.  Where the interpreter is already known to be finalizing, the
// thread parks before it even asks for the lock.
#pragma once

#include <chrono>
#include <thread>
#include <utility>

#include "module/pybind.hpp"

namespace vamo {

// Sleeps forever, holding nothing: the process ends it at exit.
[[noreturn]] inline void park() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(24));
    }
}

// Safe without the lock: the runtime keeps it in an atomic for exactly this.
inline bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Runs fn, a call of CPython's C API that may end the thread (taking the
// lock back, or running Python code), and parks instead of letting the thread
// be unwound.  C functions throw no C++ exceptions (pybind11 turns those of
// functions that Python calls into Python errors first), so whatever unwinds
// out of one is the forced unwind of a thread being ended: it is caught as
// (...), which also spares binding a reference to an object that is none.
// fn must own no object with a destructor between here and CPython.
template <class Fn>
decltype(auto) survive_exit(Fn&& fn) {
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        park();
    }
}

// NumPy's PyArray_FromAny (a conversion, a cast or a copy, which NumPy does
// with the lock released once the array is large enough, so a thread can be
// ended inside it).  Steals the reference to `descr`, as NumPy does; null
// with a Python error set where NumPy failed.
inline PyObject* numpy_from_any(PyObject* obj, PyObject* descr, int flags) {
    return survive_exit([&] {
        return py::detail::npy_api::get().PyArray_FromAny_(
            obj, descr, 0, 0, py::detail::npy_api::NPY_ARRAY_ENSUREARRAY_ | flags, nullptr);
    });
}

// pybind11 looks NumPy's C API up on first use, releasing the lock while it
// waits for any other thread doing the same and taking it back in a noexcept
// destructor, where a thread ended by a finalizing interpreter would call
// std::terminate.  So each module looks it up as it is imported, before any
// of its calls can run, and no call is ever the first; where
// NumPy is not loaded yet, importing the module must not load it (a plain
// `import _vamo` stays light), and the first call looks it up.
inline void look_up_numpy_api() {
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "numpy") != nullptr) {
        static_cast<void>(py::detail::npy_api::get());
    }
}

// Takes the lock back for the thread state ts.
inline void relock(PyThreadState* ts) {
    if (interpreter_finalizing()) {
        park();
    }
    survive_exit([ts] { PyEval_RestoreThread(ts); });
}

// The lock released for the life of the object, and taken back with relock()
// (pybind11's gil_scoped_release takes it back in a noexcept destructor).
class Unlocked {
public:
    Unlocked() : ts_(PyEval_SaveThread()) {}
    ~Unlocked() { relock(ts_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* ts_;
};

// fn(args...) in Python, from a thread that holds the lock.  The arguments
// are packed first; the call itself is a plain C call whose only frames
// between here and CPython are pybind11-free, so a thread ended inside it
// parks here.  A Python exception becomes error_already_set, as usual.
template <class... Args>
py::object call_python(const py::handle& fn, Args&&... args) {
    const py::tuple packed = py::make_tuple(std::forward<Args>(args)...);
    PyObject* result = survive_exit([&] { return PyObject_Call(fn.ptr(), packed.ptr(), nullptr); });
    if (result == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(result);
}

}  // namespace vamo
