#pragma once
// Starts the kxrun built beside the test binary and collects what it printed, for the tests
// that drive a whole application through its event scripts.
#include <string>
#include <vector>

namespace kxtest {

struct RunResult {
    int status = -1;        // the exit status; -1 when it did not exit normally
    std::string output;     // standard output and error together
    bool timedOut = false;  // it outlived the bound and was killed
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

std::string runnerPath();

// Runs kxrun with the arguments (each passed as one word) to its end. A run that outlives the
// bound (a safety net far above any sound run, even on a loaded machine) is killed, and what it
// printed, with every thread's stack taken just before, is printed at once and kept in
// `output`: a hang explains itself instead of leaving the test to CTest's silent time-out.
// Whether a wait of the runner's main thread fails the test that ran it: set in the programs
// whose own waits fail their tests (tests/MainThreadWaitCheck.cpp).
bool& waitReportsFailTests();

RunResult runKxrun(const std::vector<std::string>& args, int boundSeconds = 180);

}  // namespace kxtest
