#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AppClasses/KXAppAppDelegate.h"
#include "AppClasses/RunTrace.h"
#include "AppClasses/Runner.h"
#include "engine/foundation/NSStringAdditions.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Dictionary.h"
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

// A script written in clear text goes into the configuration in the form the engine reads back,
// beside what the file held; a mistake leaves the file as it was.
TEST_F(RunnerBundle, AScriptWrittenInClearTextIsStoredAsTheEngineReadsIt) {
    auto read = [&](const std::string& file) {
        std::optional<Data> bytes = plat::FileManager::contentsAtPath(file);
        std::optional<Value> plist = bytes ? plat::PropertyList::read(*bytes) : std::nullopt;
        return plist ? plist->dictionary() : nullptr;
    };
    auto decoded = [](const Value& stored) {
        return NSStringAdditions::scramble(NSStringAdditions::rotateBy(stored.str(), 18));
    };
    const std::string config = dir + "/masterConfig.plist";
    write("masterConfig.plist", plist("<dict><key>KXClass</key><string>KXConfig</string><key>ostrings</key><dict>"
                                      "<key>kept</key><string>abc</string></dict><key>uid</key><string>m</string></dict>"));
    const std::string text = "function main() {\n\treturn \"caf\u00e9 \\\" 'q' \u2014 \" + kx_inputs.n + 42;\n}\n";
    write("s.js", text);
    std::string error;
    ASSERT_TRUE(Runner::storeScript(config, "greet", dir + "/s.js", &error)) << error;
    Ref<Dictionary> stored = read(config);
    ASSERT_TRUE(stored);
    Ref<Dictionary> ostrings = stored->objectForKey("ostrings").dictionary();
    ASSERT_TRUE(ostrings);
    EXPECT_NE(ostrings->objectForKey("greet").str(), text) << "stored scrambled";
    EXPECT_EQ(decoded(ostrings->objectForKey("greet")), text);
    EXPECT_EQ(ostrings->objectForKey("kept").str(), "abc");
    EXPECT_EQ(stored->objectForKey("uid").str(), "m");

    struct Case {
        std::string master;  // empty: keep the file
        std::string script;
        std::string id;
        std::string error;
    } cases[] = {
        {"", "", "greet", "DIR/s.js is empty"},
        {"", "x", "", "the script needs an id that is not empty"},
        {"", "var s = '\xf0\x9f\x98\x80';", "greet",
         "DIR/s.js holds characters the stored form cannot carry (outside the basic plane, or bytes that are no UTF-8)"},
        {plist("<dict><key>KXClass</key><string>KXAction</string></dict>"), "x", "greet",
         "DIR/masterConfig.plist is not a configuration"},
        {plist("<dict><key>KXClass</key><string>KXConfig</string><key>ostrings</key><array/></dict>"), "x", "greet",
         "DIR/masterConfig.plist: its \"ostrings\" is not a dictionary"},
        {"not a plist", "x", "greet", "DIR/masterConfig.plist is not a valid property list"},
        // Stored, it would fail at every run: it is refused with the compiler's reason.
        {plist("<dict><key>KXClass</key><string>KXConfig</string></dict>"), "function main( {\n  return 1;\n}\n",
         "greet", "DIR/s.js does not compile: SyntaxError"},
        {"", "function main() { return '\\u0041'; } })(", "greet", "DIR/s.js does not compile: SyntaxError"},
    };
    for (const Case& c : cases) {
        if (!c.master.empty()) write("masterConfig.plist", c.master);
        write("s.js", c.script);
        std::optional<Data> before = plat::FileManager::contentsAtPath(config);
        std::string expected = c.error;
        for (auto at = expected.find("DIR"); at != std::string::npos; at = expected.find("DIR")) expected.replace(at, 3, dir);
        EXPECT_FALSE(Runner::storeScript(config, c.id, dir + "/s.js", &error)) << expected;
        EXPECT_EQ(error.substr(0, expected.size()), expected);
        EXPECT_EQ(plat::FileManager::contentsAtPath(config), before) << expected << ": the file is unchanged";
    }
    EXPECT_FALSE(Runner::storeScript(config, "greet", dir + "/missing.js", &error));
    EXPECT_EQ(error, "cannot read " + dir + "/missing.js");
}

// The minimal example ships its script in clear text beside the configuration: what the
// configuration holds is what the tool makes of that text.
TEST_F(RunnerBundle, TheMinimalExamplesStoredScriptIsItsClearText) {
    const std::string example = std::string(KX_SOURCE_DIR) + "/examples/minimal";
    fs::copy_file(example + "/masterConfig.plist", dir + "/masterConfig.plist");
    std::string error;
    ASSERT_TRUE(Runner::storeScript(dir + "/masterConfig.plist", "title", example + "/scripts/title.js", &error)) << error;
    EXPECT_EQ(plat::FileManager::contentsAtPath(dir + "/masterConfig.plist"),
              plat::FileManager::contentsAtPath(example + "/masterConfig.plist"));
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

// What the engine would meet only at run time, where it does nothing, is named before the run:
// a type that does not exist, a parameter the type never reads, an action or screen id that
// nothing defines, an action id given as text where a configured action belongs. Ids with
// macros, built-in ids and type names are not findings.
TEST_F(RunnerBundle, UndefinedTypesIdsAndParametersAreNamedBeforeTheRun) {
    auto action = [](const char* uid, const char* type, const std::string& properties) {
        return std::string("<dict><key>KXClass</key><string>KXAction</string><key>uid</key><string>") + uid +
               "</string><key>type</key><string>" + type + "</string><key>properties</key><dict>" + properties +
               "</dict></dict>";
    };
    auto use = [](const char* id, const std::string& overrides = "") {
        return std::string("<dict><key>KXClass</key><string>KXConfiguredAction</string><key>actionId</key><string>") +
               id + "</string><key>propertyOverrides</key><dict>" + overrides + "</dict></dict>";
    };
    auto entry = [](const char* key, const char* value) {
        return std::string("<key>") + key + "</key><string>" + value + "</string>";
    };
    write("Info.plist", info());
    write("masterConfig.plist",
          plist("<dict><key>KXClass</key><string>KXConfig</string><key>uid</key><string>m</string>"
                "<key>rootControllerDefinitionId</key><string>lists</string>"
                "<key>actions</key><array>" +
                action("open", "pushController", entry("controllerId", "detial")) +
                action("openMacro", "pushController", entry("controllerId", "$SETTINGS(screen)")) +
                action("mail", "sendMail", entry("subjct", "Hi") + entry("attachments", "a.pdf")) +
                action("odd", "pushControler", "") +
                action("all", "actionList", "<key>actions</key><array>" + use("nowhere") + use("popupMessage") +
                                                 use("customUrl", entry("customUrl", "x:")) + "</array>") +
                "</array><key>controllerDefinitions</key><array>"
                "<dict><key>KXClass</key><string>KXControllerDefinition</string><key>uid</key><string>list</string>"
                "<key>className</key><string>KXItemListViewController</string><key>properties</key><dict>" +
                entry("tappedItemAction", "open") + "<key>rightTitleActions</key><array>" +
                use("mail", entry("bodyy", "x")) + use("$SETTINGS(which)") + "</array>"
                "</dict></dict></array></dict>"));
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(Runner::checkBundle(dir, &error, &warnings)) << "the run still starts: " << error;
    const std::string m = dir + "/masterConfig.plist: ";
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  m + "the action \"open\" names the screen \"detial\", which no screen defines",
                  m + "the action \"mail\" (type sendMail) has no parameter \"subjct\" (did you mean \"subject\"?): it is "
                      "ignored",
                  m + "the action \"mail\" (type sendMail) has no parameter \"attachments\" (did you mean \"attach\"?): "
                      "it is ignored",
                  m + "the action \"odd\" has the type \"pushControler\", which does not exist",
                  m + "the action \"all\" names the action \"nowhere\", which no action defines",
                  m + "the configuration's rootControllerDefinitionId names the screen \"lists\", which no screen defines",
                  m + "the screen \"list\"'s tappedItemAction holds the text \"open\", which does nothing: an action is "
                      "named there by a dictionary whose KXClass is KXConfiguredAction and whose actionId is \"open\"",
                  m + "the screen \"list\"'s use of the action \"mail\" (type sendMail) has no parameter \"bodyy\" (did you "
                      "mean \"body\"?): it is ignored",
              }));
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

namespace kx {
namespace {

// The trace keeps what the application did, never a URL's user and password: every line it
// writes takes them out, at any depth, as the records sent away do.
TEST(RunTraceFile, AURLsUserAndPasswordAreInNoLine) {
    const fs::path home = fs::temp_directory_path() / ("kx-trace-" + std::to_string(::getpid()));
    fs::create_directories(home);
    const std::string path = (home / "t.jsonl").string();
    std::string error;
    ASSERT_TRUE(RunTrace::start(path, home.string(), &error)) << error;
    RunTrace::noteOpenedURL("http://alice:s3cret@pages.test/a?b=1");
    RunTrace::noteConfig("download", Value("https://bob:hunter2@configs.test/m.plist"));
    RunTrace::stop();
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("***@pages.test"), std::string::npos) << written;
    EXPECT_NE(written.find("***@configs.test"), std::string::npos) << written;
    for (const char* secret : {"s3cret", "alice", "hunter2", "bob"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret << " in " << written;
    fs::remove_all(home);
}

}  // namespace
}  // namespace kx
