// Linked into the test programs whose waits fail their tests: a wait of the main thread on the
// network or on another thread that its caller did not declare fails the test that made it,
// whatever the wait's length, and so does one of a runner the test started.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/MainThreadWait.h"
#include "support/KxrunProcess.h"

namespace {

const bool installed = [] {
    plat::setWaitReporter([](const std::string& report) { ADD_FAILURE() << report; });
    kxtest::waitReportsFailTests() = true;
    return true;
}();

}  // namespace
