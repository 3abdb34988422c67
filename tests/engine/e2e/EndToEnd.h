#pragma once
// End-to-end runs: kxrun started on a small fixture bundle (tests/fixtures/e2e/base with the
// case's own folder laid over it; in its text files "@SERVER@" becomes the loopback server's
// base URL and "@BUNDLE@" the bundle's own path), driven by an event script, with a trace. The checks read what the run
// left: its output and exit status, the trace's lines, the home's files (preferences, the
// configuration registry, the analytics batches, the store) and the requests the server got.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Value.h"
#include "support/KxrunProcess.h"

namespace e2e {

struct RunResult : kxtest::RunResult {
    // The view tree printed last by a "tree" command ("" when none).
    std::string lastTree() const;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The bundle of the case folder tests/fixtures/e2e/<name> over the base bundle.
    std::string makeBundle(const std::string& name);
    // Runs kxrun on the bundle with the script in the test's home, with a trace and shots.
    RunResult run(const std::string& bundle, const std::string& script, const std::vector<std::string>& options = {});

    // The trace lines of the last run, those of one kind when given.
    std::vector<kx::Ref<kx::Dictionary>> trace(const std::string& kind = "") const;
    // "id result" of every action line of the trace, in order.
    std::vector<std::string> actionResults() const;
    // The paths of the trace's file lines (relative to the home), without repeats.
    std::set<std::string> filesWritten() const;
    // The "[C]" lines of the output (level 1), without the prefix.
    static std::vector<std::string> criticalLines(const RunResult& r);
    // The output's lines that hold every one of the parts.
    static std::vector<std::string> linesWith(const RunResult& r, const std::vector<std::string>& parts);

    // The requests the loopback server got since the test began ("METHOD target").
    static std::vector<std::string> requestsReceived();
    // The JSON the server recorded for a /form?record=KEY request (null when none).
    static kx::Value recorded(const std::string& key);
    static std::string serverURL(const std::string& pathAndQuery);

    // A preference of the application (its preferences file in the home).
    kx::Value preference(const std::string& key) const;
    // The analytics record types of every batch in Documents/kxlog.
    std::multiset<std::int64_t> loggedTypes() const;
    // A property list or JSON file of the home, read (absent when missing).
    kx::Value homeFile(const std::string& relative) const;

    std::string root;
    std::string home;
    std::string tracePath;
};

// A file's whole text ("" when it cannot be read).
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace e2e
