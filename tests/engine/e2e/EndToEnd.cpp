/*
 * Runs kxrun on a throwaway copy of a fixture bundle and turns what the run left behind into
 * values a test can compare. SetUp makes the temporary root and resets the shared server's log,
 * makeBundle builds the bundle under root, run starts the program with its home and trace there,
 * and the readers then parse output, trace, home files and server answers. The paths root, home
 * and tracePath tie these steps together, so the readers of files have something to read only
 * after a run.
 */
#include "EndToEnd.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/foundation/JZJSON.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/TestHTTPServer.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

using kxtest::runnerPath;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The body of a raw HTTP response.
std::string bodyOf(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

// Goes by the extension alone, case included, so images and other binary files are never rewritten
// by makeBundle.
bool isText(const fs::path& p) {
    static const std::set<std::string> kinds{".plist", ".json", ".xml", ".html", ".txt", ".strings"};
    return kinds.contains(p.extension().string());
}

}  // namespace

std::string RunResult::lastTree() const {
    // Searches from the end, so of several trees the last wins. The text stops before the closing
    // "----" line, or runs to the end of the output when that line never came.
    auto at = output.rfind("---- view tree");
    if (at == std::string::npos) return {};
    auto end = output.find("\n----\n", at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void EndToEnd::SetUp() {
    // Skipping returns here, before root is set; TearDown still runs and knows by the empty root
    // that there is no folder to remove.
    if (!fs::exists(runnerPath())) GTEST_SKIP() << "runner not built";
    ASSERT_TRUE(kx_test::TestHTTPServer::shared().isRunning());
    kx_test::TestHTTPServer::shared().rawGet("/_reset");
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/kxe2e.XXXXXX";
    root = ::mkdtemp(pattern);
    home = root + "/home";
    tracePath = root + "/trace.jsonl";
}

void EndToEnd::TearDown() {
    if (root.empty()) return;
    // A failing run's folder stays for inspection.
    if (HasFailure()) std::printf("kept %s\n", root.c_str());
    else fs::remove_all(root);
}

std::string EndToEnd::makeBundle(const std::string& name) {
    std::string bundle = root + "/" + name + ".bundle";
    std::string fixtures = KX_FIXTURES_DIR;
    fs::copy(fixtures + "/e2e/base", bundle, fs::copy_options::recursive);
    // The case folder goes on second so that its files win over the base's of the same name;
    // without overwrite_existing the copy throws at the first such file.
    fs::copy(fixtures + "/e2e/" + name, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::pair<std::string, std::string> replacements[] = {{"@SERVER@", serverURL("")}, {"@BUNDLE@", bundle}};
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        if (!entry.is_regular_file() || !isText(entry.path())) continue;
        std::string text = readText(entry.path());
        bool changed = false;
        for (const auto& [from, to] : replacements) {
            // The search goes on behind the inserted text, so a replacement is never itself
            // searched. With "/tmp/b" put in at 0, the next search starts at 6.
            for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
                changed = true;
            }
        }
        if (changed) std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << text;
    }
    return bundle;
}

RunResult EndToEnd::run(const std::string& bundle, const std::string& script, const std::vector<std::string>& options) {
    std::string events = root + "/events.txt";
    // The unnamed stream is closed at the end of this statement, so the script is wholly on disk
    // before kxrun starts.
    std::ofstream(events, std::ios::trunc) << script;
    std::vector<std::string> args = {bundle, "--home", home, "--events", events, "--trace", tracePath, "--shots",
                                     root + "/shots"};
    args.insert(args.end(), options.begin(), options.end());
    RunResult r;
    // runKxrun gives the base type; assigning to the base part of r keeps its fields and adds
    // lastTree for the tests.
    static_cast<kxtest::RunResult&>(r) = kxtest::runKxrun(args);
    return r;
}

// Parses each line as a JSON document of its own. A line that is no object fails the test but the
// reading goes on, so the good lines after it are still returned. A missing trace file gives an
// empty list.
std::vector<kx::Ref<kx::Dictionary>> EndToEnd::trace(const std::string& kind) const {
    std::vector<kx::Ref<kx::Dictionary>> lines;
    std::ifstream in(tracePath);
    std::string line;
    while (std::getline(in, line)) {
        kx::Value v = kx::JZJSON().objectWithString(line);
        auto d = v.dictionary();
        if (!d) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        if (kind.empty() || d->objectForKey("kind").str() == kind) lines.push_back(d);
    }
    return lines;
}

std::vector<std::string> EndToEnd::actionResults() const {
    std::vector<std::string> out;
    for (const auto& line : trace("action"))
        out.push_back(line->objectForKey("id").str() + " " + line->objectForKey("result").str());
    return out;
}

std::set<std::string> EndToEnd::filesWritten() const {
    std::set<std::string> out;
    for (const auto& line : trace("file")) out.insert(line->objectForKey("path").str());
    return out;
}

std::vector<std::string> EndToEnd::criticalLines(const RunResult& r) {
    std::vector<std::string> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        // The mark may stand anywhere in the line; what comes before it is dropped along with its
        // four characters.
        if (auto at = line.find("[C] "); at != std::string::npos) out.push_back(line.substr(at + 4));
    }
    return out;
}

// Parts are plain substrings, looked for separately, so their order in the line does not matter.
// An empty list of parts matches every line.
std::vector<std::string> EndToEnd::linesWith(const RunResult& r, const std::vector<std::string>& parts) {
    std::vector<std::string> found;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
        if (all) found.push_back(line);
    }
    return found;
}

std::vector<std::string> EndToEnd::requestsReceived() {
    kx::Value log = kx::JZJSON().objectWithString(bodyOf(kx_test::TestHTTPServer::shared().rawGet("/_log")));
    std::vector<std::string> out;
    if (auto array = log.array()) {
        for (const kx::Value& v : *array) out.push_back(v.str());
    }
    return out;
}

// The key is put into the query as it stands, so use only characters that need no escaping, as in
// "photo-p3".
kx::Value EndToEnd::recorded(const std::string& key) {
    std::string response = kx_test::TestHTTPServer::shared().rawGet("/_recorded?key=" + key);
    if (response.find(" 200 ") == std::string::npos) return {};
    return kx::JZJSON().objectWithString(bodyOf(response));
}

std::string EndToEnd::serverURL(const std::string& pathAndQuery) {
    return kx_test::TestHTTPServer::shared().url(pathAndQuery);
}

kx::Value EndToEnd::preference(const std::string& key) const {
    kx::Value prefs = homeFile("Library/Preferences/com.example.kxe2e.plist");
    return prefs.isDictionary() ? prefs.dictionary()->objectForKey(key) : kx::Value();
}

// The ending picks the parser: ".plist" is read as a property list, any other name as JSON. It
// looks under the current home, so a test that gives each run its own home reads that run's files.
kx::Value EndToEnd::homeFile(const std::string& relative) const {
    auto bytes = plat::FileManager::contentsAtPath(home + "/" + relative);
    if (!bytes) return {};
    if (relative.ends_with(".plist")) {
        auto plist = plat::PropertyList::read(*bytes);
        return plist ? *plist : kx::Value();
    }
    return kx::JZJSON().objectWithString(bytes->view());
}

// A multiset keeps how often each type was logged and makes the order of the batch files
// irrelevant. Files that cannot be read, or hold no "log" array, add nothing.
std::multiset<std::int64_t> EndToEnd::loggedTypes() const {
    std::multiset<std::int64_t> types;
    std::string dir = home + "/Documents/kxlog";
    // directory_iterator throws on a missing folder, and a run that logged nothing may have made
    // none.
    if (!fs::is_directory(dir)) return types;
    for (const auto& entry : fs::directory_iterator(dir)) {
        auto bytes = plat::FileManager::contentsAtPath(entry.path().string());
        if (!bytes) continue;
        kx::Value batch = kx::JZJSON().objectWithString(bytes->view());
        auto log = batch.isDictionary() ? batch.dictionary()->objectForKey("log").array() : nullptr;
        if (!log) continue;
        for (const kx::Value& record : *log) {
            if (record.isDictionary()) types.insert(record.dictionary()->objectForKey("type").int64Value());
        }
    }
    return types;
}

}  // namespace e2e
