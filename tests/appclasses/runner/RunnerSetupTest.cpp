#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppClasses/KXAppAppDelegate.h"
#include "AppClasses/Runner.h"
#include "platform/device/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace kx {
namespace {

namespace fs = std::filesystem;

TEST(RunnerArguments, OptionsAreReadAndMistakesNamed) {
    std::string error;
    auto options = Runner::parseArguments(
        {"--home", "/tmp/h", "bundle", "--device", "tablet", "--events", "e.txt", "--shots", "out", "--trace", "t.jsonl"},
        &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->bundle, "bundle");
    EXPECT_EQ(options->home, "/tmp/h");
    EXPECT_EQ(options->device, "tablet");
    EXPECT_EQ(options->events, "e.txt");
    EXPECT_EQ(options->shots, "out");
    EXPECT_EQ(options->trace, "t.jsonl");
    auto plain = Runner::parseArguments({"b"}, &error);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->device, "phone");
    EXPECT_TRUE(plain->home.empty() && plain->events.empty() && plain->shots.empty());
    EXPECT_TRUE(plain->camera && plain->photoLibrary && plain->mail && plain->phone && plain->calendar)
        << "a device has every fact unless told otherwise";
    auto lacking = Runner::parseArguments(
        {"--no-camera", "b", "--no-photo-library", "--no-mail", "--no-phone", "--deny-calendar", "--home", "h"}, &error);
    ASSERT_TRUE(lacking) << error;
    EXPECT_FALSE(lacking->camera || lacking->photoLibrary || lacking->mail || lacking->phone || lacking->calendar);
    EXPECT_EQ(lacking->home, "h");
    EXPECT_EQ(lacking->bundle, "b");

    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no bundle given"},
        {{"--home", "h"}, "no bundle given"},
        {{"b", "--colour"}, "unknown option --colour"},
        {{"b", "-v"}, "unknown option -v"},
        {{"b", "--home"}, "--home needs a value"},
        {{"b", "--events", "--shots", "s"}, "--events needs a value"},
        {{"b", "--shots", ""}, "--shots needs a value"},
        {{"b", "--trace"}, "--trace needs a value"},
        {{"b", "c"}, "one bundle only (got b and c)"},
        {{"b", "--device", "watch"}, "unknown device watch (one of: phone, tablet)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Runner::parseArguments(c.args, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

class RunnerBundle : public ::testing::Test {
protected:
    void SetUp() override {
        dir = (fs::temp_directory_path() / ("kxrunnerbundle." + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir + "/" + name) << text; }
    static std::string plist(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
    }
    static std::string info(const std::string& extra = {}) {
        return plist("<dict><key>CFBundleIdentifier</key><string>com.example.t</string>"
                     "<key>KXAppId</key><string>t</string>" + extra + "</dict>");
    }
    std::string dir;
};

TEST_F(RunnerBundle, ABundleStartsOnlyWithItsIdentifiersAndAMasterConfiguration) {
    const std::string config = plist("<dict><key>KXClass</key><string>KXConfig</string>"
                                     "<key>uid</key><string>m</string></dict>");
    struct Case {
        std::string info;    // empty: no Info.plist
        std::string master;  // empty: no masterConfig.plist
        std::string error;   // empty: the bundle starts
    } cases[] = {
        {info(), config, ""},
        {info("<key>KXMasterConfigurationUrl</key><string>http://127.0.0.1:1/m.plist</string>"), "", ""},
        {"", config, "cannot read DIR/Info.plist"},
        {"not a plist", config, "DIR/Info.plist is not a valid property list: "},
        {plist("<array/>"), config, "DIR/Info.plist does not hold a dictionary"},
        {plist("<dict><key>KXAppId</key><string>t</string></dict>"), config, "DIR/Info.plist has no CFBundleIdentifier"},
        {plist("<dict><key>CFBundleIdentifier</key><string>x</string><key>KXAppId</key><string></string></dict>"),
         config, "DIR/Info.plist has no KXAppId"},
        {info("<key>KXMasterConfigurationUrl</key><string></string>"), "",
         "DIR has neither a masterConfig.plist nor a KXMasterConfigurationUrl in its Info.plist"},
        {info(), plist("<dict><key>KXClass</key><string>KXAction</string></dict>"),
         "DIR/masterConfig.plist is not a configuration (a property list whose \"KXClass\" is \"KXConfig\", "
         "found KXAction)"},
        {info(), plist("<array/>"),
         "DIR/masterConfig.plist is not a configuration (a property list whose \"KXClass\" is \"KXConfig\", "
         "found NSArray)"},
        {info(), "<?xml version=\"1.0\"?><plist><dict><key>KXClass</key><string>KXConfig</string><key>uid</dict>",
         "DIR/masterConfig.plist is not a valid property list: "},
    };
    for (const Case& c : cases) {
        fs::remove(dir + "/Info.plist");
        fs::remove(dir + "/masterConfig.plist");
        if (!c.info.empty()) write("Info.plist", c.info);
        if (!c.master.empty()) write("masterConfig.plist", c.master);
        std::string error;
        bool ok = Runner::checkBundle(dir, &error);
        std::string expected = c.error;
        if (auto at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir);
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok) << expected;
            EXPECT_EQ(error.substr(0, expected.size()), expected);
        }
    }
    std::string error;
    EXPECT_FALSE(Runner::checkBundle(dir + "/missing", &error));
    EXPECT_EQ(error, "no bundle folder at " + dir + "/missing");
}

TEST_F(RunnerBundle, AScreenClassThatDoesNotExistIsNamedBeforeTheRun) {
    auto screen = [](const char* uid, const char* cls) {
        return std::string("<dict><key>KXClass</key><string>KXControllerDefinition</string><key>uid</key><string>") +
               uid + "</string><key>className</key><string>" + cls + "</string></dict>";
    };
    write("Info.plist", info());
    write("masterConfig.plist",
          plist("<dict><key>KXClass</key><string>KXConfig</string><key>uid</key><string>m</string>"
                "<key>controllerDefinitions</key><array>" +
                screen("tabs", "KXTabBarControler") + screen("list", "KXItemListViewController") +
                screen("style", "KXStyle") + "</array></dict>"));
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(Runner::checkBundle(dir, &error, &warnings)) << "the run still starts: " << error;
    const std::string master = dir + "/masterConfig.plist";
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            master + ": the screen \"tabs\" names the class KXTabBarControler, which does not exist",
                            master + ": the screen \"style\" names the class KXStyle, which is not a screen"}));
}

TEST(RunnerApplication, TheTemplateClassesAreMadeByNameWithTheDelegatesWindow) {
    std::string error;
    auto app = plat::Application::makeApplication("KXAppApplication", "KXAppAppDelegate", &error);
    ASSERT_TRUE(app) << error;
    EXPECT_EQ(app->classInfo().name(), "KXAppApplication");
    auto delegate = std::dynamic_pointer_cast<KXAppAppDelegate>(app->delegate());
    ASSERT_TRUE(delegate);
    ASSERT_TRUE(delegate->window) << "the main interface's window outlet";
    EXPECT_EQ(delegate->window->frame(), plat::Rect(0, 0, plat::Device::current().screenWidth(),
                                                     plat::Device::current().screenHeight()));
    plat::Application::setSharedApplication(nullptr);
}

}  // namespace
}  // namespace kx
