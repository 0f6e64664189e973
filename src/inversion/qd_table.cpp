// The quotient-difference table: the scalar path, the choice of path and the
// working memory.  Compiled for the baseline instruction set.
#include "inversion/qd_table.hpp"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "inversion/complex_product.hpp"
#include "inversion/qd_lanes.hpp"

namespace vamo {
namespace qd {

namespace lanes {

void library_divide(double n_re, double n_im, double m_re, double m_im, double* x_re,
                    double* x_im) {
    const cplx x = cplx(n_re, n_im) / cplx(m_re, m_im);
    *x_re = x.real();
    *x_im = x.imag();
}

void report(Progress& progress, std::int64_t work) { progress.advance(work); }

}  // namespace lanes

namespace {

constexpr const char* kVariable = "VAMO_DEHOOG_PATH";

// One library division per quotient, entries one at a time, in the order of
// the recurrences: the arithmetic the vector paths reproduce bit for bit.
// cells holds four columns of 2M+1 entries.
void coefficients_scalar(const cplx* a, std::int32_t M, cplx* cells, cplx* d,
                         Progress& progress) {
    const std::int32_t last = 2 * M;
    const std::int64_t rows = last + 1;
    cplx* q = cells;
    cplx* q_next = cells + rows;
    cplx* e_prev = cells + 2 * rows;
    cplx* e = cells + 3 * rows;

    for (std::int32_t i = 0; i < last; ++i) {
        q[i] = a[i + 1] / a[i];
    }
    progress.advance(last);
    // Column 0 of the differences is zero and is added like any other column
    // (x + 0 turns -0 into +0, and that is part of the result).
    for (std::int32_t i = 0; i <= last; ++i) {
        e_prev[i] = cplx(0.0, 0.0);
    }
    d[0] = a[0];
    for (std::int32_t r = 1; r <= M; ++r) {
        const std::int32_t n_e = 2 * (M - r) + 1;
        for (std::int32_t i = n_e - 1; i >= 0; --i) {
            e[i] = (q[i + 1] - q[i]) + e_prev[i + 1];
        }
        const std::int32_t n_q = r < M ? n_e - 1 : 0;
        for (std::int32_t i = n_q - 1; i >= 0; --i) {
            q_next[i] = product(q[i + 1], e[i + 1]) / e[i];
        }
        d[2 * r - 1] = -q[0];
        d[2 * r] = -e[0];
        progress.advance(n_e + n_q);
        std::swap(q, q_next);
        std::swap(e, e_prev);
    }
}

constexpr Path kPaths[] = {Path::scalar, Path::sse2, Path::avx2, Path::avx512};

// The variable's value for a message.  An environment holds bytes in no
// particular encoding, and a message becomes a Python str by UTF-8 decoding:
// a byte like 0xff would make that decoding fail, so the error the caller
// sees would be UnicodeDecodeError instead of RuntimeError.  Printable ASCII
// is shown as it is, a backslash doubled, any other byte as \xNN.
std::string escaped_setting(const char* value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = std::string(kVariable) + "=";
    for (const char* p = value; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out;
}

}  // namespace

const char* name(Path path) {
    switch (path) {
        case Path::sse2:
            return "sse2";
        case Path::avx2:
            return "avx2";
        case Path::avx512:
            return "avx512";
        case Path::scalar:
            break;
    }
    return "scalar";
}

namespace {

#if defined(VAMO_X86_LANES)
// Each is asked once: in a virtual machine a query of the processor may trap
// to the host and cost a microsecond, as much as a small inversion.  The
// query also checks that the operating system saves the wider registers.
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool cpu_has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
#endif

}  // namespace

bool supported(Path path) {
    switch (path) {
        case Path::scalar:
            return true;
#if defined(VAMO_X86_LANES)
        case Path::sse2:  // part of x86-64
            return true;
        case Path::avx2: {
            static const bool avx2 = cpu_has_avx2();
            return avx2;
        }
        case Path::avx512: {
            static const bool avx512 = cpu_has_avx512();
            return avx512;
        }
#else
        default:
            return false;
#endif
    }
    return false;
}

Path widest() {
    Path best = Path::scalar;
    for (Path p : kPaths) {
        if (supported(p)) {
            best = p;
        }
    }
    return best;
}

Path choose(const char* request) {
    if (request == nullptr || *request == '\0' || std::strcmp(request, "auto") == 0) {
        return widest();
    }
    for (Path p : kPaths) {
        if (std::strcmp(request, name(p)) == 0) {
            if (!supported(p)) {
                throw std::runtime_error(escaped_setting(request) +
                                         ": not supported by this build or processor");
            }
            return p;
        }
    }
    throw std::runtime_error(escaped_setting(request) + ": expected auto, scalar, sse2, avx2 or avx512");
}

// The statics here are initialised once even when several threads ask at the
// same time (the engine runs tables on threads of its callers): the language
// serialises the first initialisation, and a failed one is retried.
Path active() {
    static const Path path = choose(std::getenv(kVariable));
    return path;
}

Table::Table(std::int32_t M, Path path) : M_(M), path_(path) {
    if (!supported(path_)) {
        throw std::runtime_error(std::string("no ") + name(path_) +
                                 " path in this build or processor");
    }
    const std::int64_t rows = 2 * static_cast<std::int64_t>(M) + 1;
    if (path_ == Path::scalar) {
        cells_.reset(new cplx[static_cast<std::size_t>(4 * rows)]);
    } else {
        stride_ = rows + lanes::Columns::kPad;
        // Zero-filled: lanes past the end of a column read the padding.
        block_.reset(new double[static_cast<std::size_t>(10 * stride_)]());
    }
}

void Table::coefficients(const cplx* a, cplx* d, Progress& progress) {
    if (path_ == Path::scalar) {
        coefficients_scalar(a, M_, cells_.get(), d, progress);
        return;
    }
#if defined(VAMO_X86_LANES)
    double* p = block_.get();
    const std::int64_t s = stride_;
    lanes::Columns c{M_,         p,          p + s,      p + 2 * s, p + 3 * s, p + 4 * s,
                     p + 5 * s,  p + 6 * s,  p + 7 * s,  p + 8 * s, p + 9 * s};
    switch (path_) {
        case Path::sse2:
            lanes::coefficients_sse2(a, c, d, progress);
            return;
        case Path::avx2:
            lanes::coefficients_avx2(a, c, d, progress);
            return;
        case Path::avx512:
            lanes::coefficients_avx512(a, c, d, progress);
            return;
        case Path::scalar:
            break;
    }
#endif
}

}  // namespace qd
}  // namespace vamo
