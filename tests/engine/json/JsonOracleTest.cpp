// Parse-then-write checked against Python's json module on the fixture documents: the text
// must match json.dumps (compact, non-ASCII kept), and Python must read our text as the same
// value as the source. Documents named *.semantic.json hold number forms whose text Python
// writes differently (1.0, exponents), so only their values are compared.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/JZJsonParser.h"
#include "engine/foundation/JZJsonWriter.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Python's compact text of each source and whether it reads our text as the same value.
struct OracleAnswer {
    std::string dumps;
    bool sameValue = false;
};

std::vector<OracleAnswer> askPython(const fs::path& script, const std::vector<std::pair<fs::path, fs::path>>& pairs) {
    std::string command = "python3 '" + script.string() + "'";
    for (const auto& [source, ours] : pairs) command += " '" + source.string() + "' '" + ours.string() + "'";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
        pclose(pipe);
    }
    std::vector<OracleAnswer> answers;
    std::size_t pos = 0;
    for (std::size_t text; (text = output.find('\0', pos)) != std::string::npos && text + 2 < output.size();) {
        answers.push_back({output.substr(pos, text - pos), output[text + 1] == '1'});
        pos = text + 3;
    }
    return answers;
}

TEST(JsonOracle, ParseThenWriteAgreesWithPython) {
    const fs::path dir = fs::path(KX_FIXTURES_DIR) / "json";
    std::vector<fs::path> documents;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".json") documents.push_back(entry.path());
    std::sort(documents.begin(), documents.end());
    ASSERT_GE(documents.size(), 5u);

    const fs::path scratch = fs::temp_directory_path() / ("kx-json-oracle-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    JZJsonParser parser;
    JZJsonWriter writer;
    std::vector<std::string> written;
    std::vector<std::pair<fs::path, fs::path>> pairs;
    for (const fs::path& document : documents) {
        SCOPED_TRACE(document.filename().string());
        Value v = parser.fragmentWithString(readFile(document));
        ASSERT_TRUE(v.isPresent());
        auto text = writer.stringWithFragment(v);
        ASSERT_TRUE(text);
        fs::path ours = scratch / document.filename();
        std::ofstream(ours, std::ios::binary) << *text;
        written.push_back(*text);
        pairs.emplace_back(document, ours);
    }

    std::vector<OracleAnswer> python = askPython(dir / "oracle.py", pairs);
    fs::remove_all(scratch);
    ASSERT_EQ(python.size(), documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i) {
        SCOPED_TRACE(documents[i].filename().string());
        EXPECT_TRUE(python[i].sameValue) << "Python reads a different value from " << written[i];
        if (documents[i].filename().string().find(".semantic.") == std::string::npos) {
            EXPECT_EQ(written[i], python[i].dumps);
        }
    }
}

}  // namespace
}  // namespace kx
