/*
 * Ties a bound to a heap meter for the life of one scope. Scopes on a thread nest through hidden_,
 * so they must end in reverse order, on the thread that began them.
 */
#include "platform/runtime/MadeBound.h"

namespace plat {

namespace {
thread_local MadeBound* measured = nullptr;
}  // namespace

MadeBound::Measuring::Measuring(MadeBound* bound) {
    if (!bound || bound->meter_) return;
    bound_ = bound;
    hidden_ = measured;
    measured = bound;
    meter_.emplace();
    bound_->meter_ = &*meter_;
}

MadeBound::Measuring::~Measuring() {
    if (!bound_) return;
    // Read while the meter is still attached, since bytes() takes the meter's peak into account.
    bound_->peak_ = bound_->bytes();
    bound_->meter_ = nullptr;
    measured = hidden_;
}

MadeBound* MadeBound::measuredOnThisThread() { return measured; }

}  // namespace plat
