// Progress reporting for long loops, so that a caller can interrupt them.
//
// An inversion may run for seconds (De Hoog's quotient-difference table costs
// O(M^2) per time, and a batch may hold 2^31 values).  The numeric kernels
// know nothing of Python; they count the work they have done here, and every
// `every` units the callback runs.  The module's callback checks for pending
// signals and throws when one arrived, which unwinds the kernel through its
// owning buffers like any other exception.  Counting is a subtraction and a
// comparison, so it costs nothing measurable even when reported per column.
#pragma once

#include <cstdint>

namespace vamo {

class Progress {
public:
    using Callback = void (*)();

    // About 10^5 floating-point operations between callbacks: well under a
    // millisecond of work, far more than a callback costs.
    static constexpr std::int64_t kDefaultEvery = 1 << 17;

    Progress() = default;
    explicit Progress(Callback callback, std::int64_t every = kDefaultEvery)
        : callback_(callback), every_(every), left_(every) {}

    // Reports `work` more units done (roughly one per arithmetic operation).
    void advance(std::int64_t work) {
        left_ -= work;
        if (left_ <= 0) {
            left_ = every_;
            if (callback_ != nullptr) {
                callback_();
            }
        }
    }

private:
    Callback callback_ = nullptr;
    std::int64_t every_ = kDefaultEvery;
    std::int64_t left_ = kDefaultEvery;
};

}  // namespace vamo
