#include "module/fs_values.hpp"

#include <type_traits>
#include <utility>

#include "module/gil.hpp"

namespace vamo {
namespace {

// NumPy's NPY_ARRAY_ENSURECOPY, which pybind11 does not name.
constexpr int kEnsureCopy = 0x0020;

// How the values are made readable through a plain pointer: forced cast to
// the element type, C-contiguous, and aligned as well, since NumPy also makes
// contiguous arrays whose data are not aligned for double (np.frombuffer at
// an odd offset), and reading those through a double* is undefined
// behaviour.  An array that is already so is used as it is (unless a copy of
// one's own is asked for); anything else (strided, transposed, unaligned,
// another dtype) is copied.
constexpr int kReadable =
    py::array::c_style | py::array::forcecast | py::detail::npy_api::NPY_ARRAY_ALIGNED_;

// obj as a NumPy array (of the base class), through NumPy's own conversion:
// of dtype `descr` (none: the dtype NumPy finds, as np.asarray), with
// `flags`.  Null where NumPy failed in a way the rules count as "not values
// of that type"; any other failure (an interrupt inside __array__, NumPy's
// MemoryError) propagates unchanged.
py::array from_any(py::handle obj, const py::handle& descr, int flags, const ValueRules& rules) {
    // PyArray_FromAny steals the reference to the dtype it is given
    PyObject* d = descr.ptr();
    Py_XINCREF(d);
    PyObject* made = numpy_from_any(obj.ptr(), d, flags);
    if (made == nullptr) {
        py::error_already_set failed;
        const bool refused = rules.any_exception_refuses
                                 ? failed.matches(PyExc_Exception) && !failed.matches(PyExc_MemoryError)
                                 : failed.matches(PyExc_TypeError) || failed.matches(PyExc_ValueError);
        if (!refused) {
            throw failed;
        }
        return py::reinterpret_steal<py::array>(py::handle());
    }
    return py::reinterpret_steal<py::array>(made);
}

std::string shape_text(const py::array& a) {
    return py::str(a.attr("shape")).cast<std::string>();
}

}  // namespace

std::int64_t OutputShape::count() const {
    std::int64_t k = 1;
    for (const py::ssize_t d : dims) {
        k *= d;
    }
    return k;
}

std::string OutputShape::text() const {
    py::tuple t(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) {
        t[i] = py::int_(dims[i]);
    }
    return py::str(t).cast<std::string>();
}

template <class T>
FsValues<T> read_values(py::object returned, std::int64_t size, const ValueRules& rules) {
    FsValues<T> v;
    v.returned = std::move(returned);
    v.size = size;
    const auto refused = [&v] {
        return py::type_error("Fs must return a numpy array with the same dtype as its input; got " +
                              py::str(py::type::handle_of(v.returned)).cast<std::string>());
    };
    const std::string n = std::to_string(size);

    // What came back as NumPy reads it, before any cast, where the real parts
    // are kept or the outputs looked for.  Outputs: an array of (n,) + their
    // shape, or any array once the first values held outputs; otherwise n
    // values of one output, in whatever shape or container they came (a
    // row, nested lists).
    py::object source = v.returned;
    bool many = false;
    if (rules.real_parts || rules.outputs != nullptr) {
        py::array a = from_any(v.returned, py::handle(), 0, rules);
        if (!a) {
            throw refused();
        }
        if (rules.real_parts && std::is_same<T, double>::value && a.dtype().kind() == 'c') {
            a = py::reinterpret_borrow<py::array>(a.attr("real"));
        }
        if (rules.outputs != nullptr) {
            const OutputShape& o = *rules.outputs;
            many = (a.ndim() >= 2 && (a.shape(0) == size || a.size() != size)) ||
                   (o.known && !o.dims.empty());
        }
        source = std::move(a);
    }

    if (!many) {
        const py::array values = from_any(source, py::dtype::of<T>(),
                                          kReadable | (rules.own_copy ? kEnsureCopy : 0), rules);
        if (!values) {
            throw refused();
        }
        if (values.size() != size) {
            throw py::value_error("Fs returned an array of length " + std::to_string(values.size()) +
                                  "; expected " + n);
        }
        if (rules.outputs != nullptr && !rules.outputs->known) {
            *rules.outputs = OutputShape{true, {}};
        }
        v.array = values;
        v.data = static_cast<const T*>(values.data());
        return v;
    }

    const py::array values = from_any(source, py::dtype::of<T>(), kReadable, rules);
    if (!values) {
        throw refused();
    }
    if (values.ndim() == 0 || values.shape(0) != size) {
        throw py::value_error("Fs returned an array of shape " + shape_text(values) + " at " + n +
                              " abscissae; expected the abscissae's shape (" + n +
                              ",) first, then the shape of the outputs");
    }
    OutputShape& outputs = *rules.outputs;
    const OutputShape got{true, std::vector<py::ssize_t>(values.shape() + 1, values.shape() + values.ndim())};
    if (!outputs.known) {
        outputs = got;
    } else if (got.dims != outputs.dims) {
        OutputShape expected{true, {static_cast<py::ssize_t>(size)}};
        expected.dims.insert(expected.dims.end(), outputs.dims.begin(), outputs.dims.end());
        throw py::value_error("Fs returned an array of shape " + shape_text(values) + " at " + n +
                              " abscissae; expected " + expected.text() +
                              ": the shape of the outputs changed from " + outputs.text() +
                              " in its first call to " + got.text());
    }
    // one row per output, a copy of one's own: values[i, j] of abscissa i
    // and output j goes to rows[j, i]
    const std::int64_t k = outputs.count();
    py::array_t<T> rows(std::vector<py::ssize_t>{static_cast<py::ssize_t>(k), static_cast<py::ssize_t>(size)});
    T* out = rows.mutable_data();
    const auto* in = static_cast<const T*>(values.data());
    for (std::int64_t i = 0; i < size; ++i) {
        for (std::int64_t j = 0; j < k; ++j) {
            out[j * size + i] = in[i * k + j];
        }
    }
    v.array = rows;
    v.data = rows.data();
    v.outputs = k;
    return v;
}

template FsValues<double> read_values<double>(py::object, std::int64_t, const ValueRules&);
template FsValues<std::complex<double>> read_values<std::complex<double>>(py::object, std::int64_t,
                                                                         const ValueRules&);

}  // namespace vamo
