// The camera end to end: kxrun on a bundle whose home screen has a "Scan" button (scanCode)
// and a "Photo" button (fetchImage from the camera, then uploadData to the loopback server).
// The event script shows the scanner a code and picks a picture file in the picker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/JZJSON.h"
#include "platform/runtime/Array.h"
#include "platform/runtime/Dictionary.h"
#include "support/KxrunProcess.h"
#include "support/TestHTTPServer.h"

namespace {

namespace fs = std::filesystem;

using kxtest::runnerPath;

// Builds one action entry of the configuration. The properties are spliced in as raw plist XML, so
// they must be complete key and value pairs; nothing is escaped here.
std::string action(const std::string& uid, const std::string& type, const std::string& properties) {
    return "<dict><key>KXClass</key><string>KXAction</string><key>uid</key><string>" + uid +
           "</string><key>type</key><string>" + type + "</string><key>properties</key><dict>" + properties +
           "</dict></dict>";
}

// Refers to an action by its uid, so actionId must match one passed to action(). The same entry
// serves as a title bar button, whose name is the text the script taps, and as a step of an action
// list.
std::string button(const std::string& actionId, const std::string& name) {
    return "<dict><key>KXClass</key><string>KXConfiguredAction</string><key>actionId</key><string>" + actionId +
           "</string><key>name</key><string>" + name + "</string></dict>";
}

// Gives the test a temporary folder of its own for the bundle, the home and the event script.
class RunnerCamera : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(runnerPath())) GTEST_SKIP() << "runner not built";
        char pattern[] = "/tmp/kxrunnercamera.XXXXXX";
        root = ::mkdtemp(pattern);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when no folder was made and root is still
        // empty.
        if (!root.empty()) fs::remove_all(root);
    }
    std::string root;
};

TEST_F(RunnerCamera, AScannedCodeAndAnUploadedPhoto) {
    auto& server = kx_test::TestHTTPServer::shared();
    // The server has to be up before the configuration is written, because its address goes into
    // the upload action.
    ASSERT_TRUE(server.isRunning());
    // The process id keeps the record keys of test processes running side by side apart.
    std::string record = "runner-photo-" + std::to_string(::getpid());
    std::string uploadUrl = server.url("/form?record=" + record);
    std::string::size_type amp;
    while ((amp = uploadUrl.find('&')) != std::string::npos) uploadUrl.replace(amp, 1, "&#38;");

    std::string bundle = root + "/bundle";
    fs::copy(std::string(KX_SOURCE_DIR) + "/examples/demo", bundle, fs::copy_options::recursive);
    // Replaces the demo's configuration. In shootAndSend, shoot stands ahead of send because the
    // upload takes the picture that the fetch brought. The stream is a temporary, so the file is
    // complete before the runner starts.
    std::ofstream(bundle + "/masterConfig.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>KXClass</key><string>KXConfig</string><key>uid</key><string>camerademo</string>"
           "<key>type</key><string>master</string><key>actions</key><array>"
        << action("scan", "scanCode", "<key>type</key><string>org.iso.QRCode, org.gs1.EAN-13</string>")
        << action("shoot", "fetchImage", "<key>source</key><string>camera</string>")
        << action("send", "uploadData",
                  "<key>url</key><string>" + uploadUrl +
                      "</string><key>data</key><string>kx_fetcheddata</string>"
                      "<key>fileName</key><string>photo.jpg</string>")
        << action("shootAndSend", "actionList",
                  "<key>actions</key><array>" + button("shoot", "shoot") + button("send", "send") + "</array>")
        << "</array><key>controllerDefinitions</key><array><dict><key>KXClass</key>"
           "<string>KXControllerDefinition</string><key>uid</key><string>home</string><key>className</key>"
           "<string>KXViewController</string><key>properties</key><dict><key>titleTemplate</key>"
           "<string>Camera</string><key>leftTitleActions</key><array>"
        << button("scan", "Scan") << "</array><key>rightTitleActions</key><array>" << button("shootAndSend", "Photo")
        << "</array></dict></dict></array><key>rootControllerDefinitionId</key><string>home</string></dict></plist>\n";
    std::string photo = std::string(KX_FIXTURES_DIR) + "/editors/photo.png";
    // The checks below name commands by their position in this script, so adding or removing one
    // shifts their numbers. Waiting for Cancel lets the scanner come up before a code is shown;
    // waiting for the scan action makes sure the scanner has gone before AGAIN is tried. The last
    // wait keeps quit from cutting the upload short.
    std::ofstream(root + "/events.txt") << "wait-for-screen\n"
                                           "tap \"Scan\"\n"
                                           "wait-for Cancel 60\n"
                                           "scan org.iso.Code128 IGNORED\n"
                                           "scan org.iso.QRCode \"HELLO WORLD\"\n"
                                           "wait-for-action scan 60\n"
                                           "scan org.iso.QRCode AGAIN\n"
                                           "tap \"Photo\"\n"
                                           "pick-image "
                                        << photo
                                        << "\n"
                                           "wait-for-action shootAndSend 60\n"
                                           "quit\n";

    const kxtest::RunResult run = kxtest::runKxrun({bundle, "--home", root + "/home", "--events", root + "/events.txt"});
    const std::string& output = run.output;
    ASSERT_GE(run.status, 0) << output;
    // The one failing line: after its code the scanner has gone, so nothing scans any more.
    EXPECT_EQ(run.status, 1) << output;
    EXPECT_NE(output.find("kxrun: line 7: scan failed: no camera is scanning for org.iso.QRCode"), std::string::npos)
        << output;
    // A code of a type not asked for reaches the camera but is not reported.
    EXPECT_EQ(output.find("kxrun: line 4: scan failed"), std::string::npos) << output;
    // The type reported is the one of the second code shown: Code128 is not among the two types
    // the scan action lists, QRCode is.
    EXPECT_NE(output.find("scanCode action did succeed: type = org.iso.QRCode, value = HELLO WORLD"), std::string::npos)
        << output;
    // The first and last positions agree only if the word occurs no more than once, so a report of
    // the code besides the echoed command would fail this.
    EXPECT_EQ(output.find("IGNORED"), output.rfind("IGNORED")) << "only the script line names it\n" << output;

    // The server runs in the test's process and outlives the runner, so the upload can be fetched
    // afterwards under the key its URL carried.
    std::string raw = server.rawGet("/_recorded?key=" + record);
    ASSERT_NE(raw.find(" 200 "), std::string::npos) << raw << "\n" << output;
    kx::JZJSON json;
    // The body starts after the blank line that ends the headers, four characters long: with the
    // blank line found at 120, the JSON begins at 124.
    kx::Ref<kx::Dictionary> form = json.objectWithString(raw.substr(raw.find("\r\n\r\n") + 4)).dictionary();
    ASSERT_TRUE(form);
    kx::Ref<kx::Array> files = form->objectForKey("files").array();
    ASSERT_TRUE(files);
    // An assertion, not an expectation, since the first element is read next; it also catches a
    // photo sent twice.
    ASSERT_EQ(files->count(), 1u);
    kx::Ref<kx::Dictionary> part = files->objectAtIndex(0).dictionary();
    EXPECT_EQ(part->objectForKey("filename"), kx::Value("photo.jpg"));
    // The picked file is named as a PNG, so this type means the picture was encoded again on its
    // way. The base64 check that follows looks at the bytes themselves, not just the label.
    EXPECT_EQ(part->objectForKey("contentType"), kx::Value("image/jpeg"));
    // Base64 of a JPEG's first bytes (FF D8 FF).
    EXPECT_EQ(part->objectForKey("base64").str().substr(0, 3), "/9j") << part->objectForKey("base64").str().substr(0, 16);
}

}  // namespace
