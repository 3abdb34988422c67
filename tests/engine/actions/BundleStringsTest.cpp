// Every bundle shipped under examples/ carries a text for every key the engine looks up in a
// bundle's strings table, so an alert never shows a raw key such as "errUnableToProcessAction".
// The keys are read from the engine's own sources (the prefixed names it passes for lookup:
// "str", "err", "fmt", "plc", "rsn", "exc", "analyze"), so a key added later is checked too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"

namespace actions_test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> keysTheEngineLooksUp() {
    static const std::regex key(R"re("((?:str|err|fmt|plc|rsn|exc|analyze)[A-Z][A-Za-z0-9_]*)")re");
    std::set<std::string> keys;
    for (const char* folder : {"engine", "AppClasses"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(KX_SOURCE_DIR) / folder)) {
            std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string source = text.str();
            for (std::sregex_iterator it(source.begin(), source.end(), key), end; it != end; ++it) keys.insert((*it)[1]);
        }
    }
    return keys;
}

std::vector<fs::path> shippedBundles() {
    std::vector<fs::path> bundles;
    for (const auto& entry : fs::directory_iterator(fs::path(KX_SOURCE_DIR) / "examples")) {
        if (entry.is_directory() && fs::exists(entry.path() / "Info.plist")) bundles.push_back(entry.path());
    }
    return bundles;
}

TEST(BundleStrings, EveryShippedBundleHasEveryKeyTheEngineLooksUp) {
    std::set<std::string> keys = keysTheEngineLooksUp();
    // The scan finds the keys: the action manager's alert texts among them.
    for (const char* known : {"strAlert", "strOK", "errUnableToProcessAction", "errUnableToSendEmail", "errUnableToLoadImage"}) {
        EXPECT_TRUE(keys.contains(known)) << known;
    }
    std::vector<fs::path> bundles = shippedBundles();
    ASSERT_FALSE(bundles.empty());
    const std::string missing = "\x01 missing";
    for (const fs::path& folder : bundles) {
        SCOPED_TRACE(folder.filename().string());
        plat::Bundle bundle(folder.string());
        std::string absent;
        for (const std::string& key : keys) {
            if (bundle.localizedString(key, missing) == missing) absent += " " + key;
        }
        EXPECT_EQ(absent, "") << "keys without a text";
    }
}

}  // namespace
}  // namespace actions_test
