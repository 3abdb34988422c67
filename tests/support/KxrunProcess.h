#pragma once
// Starts the kxrun built beside the test binary and collects what it printed, for the tests
// that drive a whole application through its event scripts.
#include <string>
#include <vector>

namespace kxtest {

struct RunResult {
    int status = -1;     // the exit status; -1 when it did not exit normally
    std::string output;  // standard output and error together
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

std::string runnerPath();

// Runs kxrun with the arguments (each passed as one word) to its end.
RunResult runKxrun(const std::vector<std::string>& args);

}  // namespace kxtest
