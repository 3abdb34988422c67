#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct RunResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// The runner built beside this test binary.
std::string runnerPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kxrun").string();
}

RunResult run(const std::string& bundle, const std::string& home) {
    std::string cmd = runnerPath() + " '" + bundle + "' --home '" + home + "' 2>&1";
    RunResult r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kxrunnertest.XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::string bundleWith(const std::string& masterConfig) {
        std::string bundle = root + "/bundle";
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle + "/masterConfig.plist", std::ios::binary) << masterConfig;
        return bundle;
    }
    std::string root;
};

TEST_F(Runner, PrintsTheDemoConfigurationAndItsRegistries) {
    if (!std::filesystem::exists(runnerPath())) GTEST_SKIP() << "runner not built";
    RunResult r = run(std::string(KX_SOURCE_DIR) + "/examples/demo", root + "/home");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* text : {"configuration demo:", "KXClass = KXConfig;", "styles                 3: title~Len_US",
                             "data sources           2: news, offices", "root controller        root"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
    }
}

TEST_F(Runner, BadMasterConfigurationsAreReportedWithAFailingExit) {
    if (!std::filesystem::exists(runnerPath())) GTEST_SKIP() << "runner not built";
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    struct Case {
        std::string file;
        const char* message;
    };
    const Case cases[] = {
        {head + "<dict>\n\t<key>KXClass</key>\n\t<string>KXAction</string>\n</dict>\n</plist>\n",
         "is not a configuration"},
        {head + "<array>\n</array>\n</plist>\n", "found NSArray"},
        {head + "<dict>\n\t<key>KXClass</key>\n\t<string>KXConfig</string>\n\t<key>uid</dict>", "not a valid property list"},
        {"plain text", "is not a configuration"},
    };
    for (const Case& c : cases) {
        RunResult r = run(bundleWith(c.file), root + "/home");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    std::filesystem::remove(root + "/bundle/masterConfig.plist");
    RunResult missing = run(root + "/bundle", root + "/home");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot read"), std::string::npos) << missing.output;
}

}  // namespace
