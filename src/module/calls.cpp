// The class calls over the kernels.  What is Python's stays here: reading the
// record once (Fs may change it while it runs), the time argument, the one
// call of Fs through the bridge, and the interrupt check as the kernels'
// progress callback.  The order of the checks, and that every check comes
// before any working buffer is allocated and before Fs is called, is each
// method's own; the kernels are built at the point where the routine first
// allocates.
#include <cstddef>
#include <cstdint>

#include "module/array_exchange.hpp"
#include "module/calls.hpp"

namespace vamo {

// --- Gaver-Stehfest -------------------------------------------------------------

double invert(const Stehfest& inv, py::function Fs, double t) {
    check_time(t, stehfest::kBadTime);
    // Fs may set N while it runs: one value sizes, selects and sums.
    const stehfest::Kernel kernel(inv.N);

    // At most 20 values: fixed buffers, nothing allocated.
    double s[20];
    double F[20];
    kernel.nodes(t, s);
    evaluate_batch_real(Fs, s, F, kernel.per_time());
    return kernel.combine(t, F);
}

Result invert_array(const Stehfest& inv, py::function Fs, TimeArg t) {
    TimeArray ta = prepare_times(t);
    const stehfest::Kernel kernel(inv.N);
    check_times(ta, stehfest::kBadTime);
    const std::int32_t length = batch_length(ta.n, kernel.per_time());

    const double* times = ta.keep();
    Progress progress(check_signals);
    Batch<double> batch(length);
    kernel.nodes(times, ta.n, batch.abscissae(), progress);

    const double* F = batch.evaluate(Fs);

    kernel.combine(times, ta.n, F, ta.out(), progress);
    return ta.result;
}

// --- fixed Talbot ------------------------------------------------------------------

double invert(const Talbot& inv, py::function Fs, double t) {
    // Fs may change N or SHIFT while it runs: the values read here size the
    // buffers, place the nodes and bound the sum.
    const std::int32_t N = inv.N;
    const double shift = inv.SHIFT;
    check_time(t, talbot::kBadTime);
    talbot::check_order(N);

    talbot::Kernel kernel(N, shift);
    auto s = work_buffer<cplx>(N);
    auto F = work_buffer<cplx>(N);
    Progress progress(check_signals);
    kernel.prepare(progress);
    kernel.nodes(t, s.get());

    evaluate_batch_complex(Fs, s.get(), F.get(), N);
    return kernel.combine(t, F.get(), progress);
}

Result invert_array(const Talbot& inv, py::function Fs, TimeArg t) {
    TimeArray ta = prepare_times(t);
    const std::int32_t N = inv.N;
    const double shift = inv.SHIFT;
    talbot::check_order(N);
    check_times(ta, talbot::kBadTime);
    const std::int32_t length = batch_length(ta.n, N);

    const double* times = ta.keep();
    Batch<cplx> batch(length);
    if (ta.n == 0) {
        // Fs still sees its one (empty) batch; no unit values to compute.
        batch.evaluate(Fs);
        return ta.result;
    }
    talbot::Kernel kernel(N, shift);
    Progress progress(check_signals);
    kernel.prepare(progress);
    kernel.nodes(times, ta.n, batch.abscissae(), progress);

    const cplx* F = batch.evaluate(Fs);

    kernel.combine(times, ta.n, F, ta.out(), progress);
    return ta.result;
}

// --- De Hoog ---------------------------------------------------------------------

double invert(const DeHoog& inv, py::function Fs, double t) {
    check_time(t, dehoog::kBadTime);
    // Fs may change the inverter while it runs: one reading serves the call.
    const dehoog::Kernel kernel(inv.M, inv.T_FACTOR, inv.TOL);
    const std::int32_t per_time = kernel.per_time();

    auto s = work_buffer<cplx>(per_time);
    auto F = work_buffer<cplx>(per_time);
    kernel.nodes(t, s.get());
    // Before Fs: choosing the table's path may fail (VAMO_DEHOOG_PATH).
    dehoog::Workspace work(kernel.order());
    Progress progress(check_signals);

    evaluate_batch_complex(Fs, s.get(), F.get(), per_time);

    return kernel.combine(t, F.get(), work, progress);
}

Result invert_array(const DeHoog& inv, py::function Fs, TimeArg t) {
    TimeArray ta = prepare_times(t);
    const std::int32_t M = inv.M;
    const double T_FACTOR = inv.T_FACTOR;
    const double TOL = inv.TOL;
    check_times(ta, dehoog::kBadTime);

    if (ta.n == 0) {
        // No times, so nothing to size by M: Fs still sees its one (empty) batch.
        Batch<cplx>(0).evaluate(Fs);
        return ta.result;
    }

    const dehoog::Kernel kernel(M, T_FACTOR, TOL);
    const std::int32_t length = batch_length(ta.n, kernel.per_time());

    const double* times = ta.keep();
    dehoog::Workspace work(M);  // before Fs, as above
    Progress progress(check_signals);
    Batch<cplx> batch(length);
    kernel.nodes(times, ta.n, batch.abscissae(), progress);

    const cplx* F = batch.evaluate(Fs);

    kernel.combine(times, ta.n, F, ta.out(), work, progress);
    return ta.result;
}

}  // namespace vamo
