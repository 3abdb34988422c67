// The camera's two uses: "fetchImage" takes a photo (saved to the album too) or picks one
// from the library into "kx_fetcheddata", through the camera-or-library sheet when no source
// is named, in a popover on a tablet; "scanCode" reads one code through the scanner screen
// into the status values.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/actions/ActionsFixture.h"
#include "engine/data/KXDataStore.h"
#include "engine/macros/KXMacroManager.h"
#include "engine/screens/KXScanController.h"
#include "engine/ui/KXPopoverContainerView.h"
#include "engine/ui/KXPopoverController.h"
#include "platform/device/CaptureSession.h"
#include "platform/device/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/SavedPhotosAlbum.h"
#include "engine/foundation/JZJSON.h"
#include "platform/runtime/Array.h"
#include "support/MainLoopWait.h"
#include "support/TestHTTPServer.h"

using actions_test::dict;
using kx::Ref;
using kx::Value;
using Source = plat::ImagePickerSourceType;

namespace {

// Builds a picture 30 pixels high in a single ARGB colour. Tests that follow a picture through the
// action compare the shared pointer, so they check for the same object and not for equal pixels.
Ref<plat::Image> picture(int width, std::uint32_t argb) {
    return std::make_shared<plat::Image>(width, 30, 1.0, std::vector<std::uint32_t>(width * 30, argb), true);
}

// Source availability, the photo album and the data store are shared by the whole process, so the
// fixture clears them both before and after each test.
class CameraActions : public actions_test::ActionsTest {
protected:
    void SetUp() override {
        ActionsTest::SetUp();
        plat::ImagePickerController::resetSourceTypes();
        plat::SavedPhotosAlbum::removeAll();
        kx::KXDataStore::sharedInstance()->removeAllObjects();
    }
    // Runs even when a test returns early on a failed assertion, so a tablet profile or a camera
    // that was switched off does not carry over into the next test.
    void TearDown() override {
        ActionsTest::TearDown();
        plat::ImagePickerController::resetSourceTypes();
        plat::SavedPhotosAlbum::removeAll();
        plat::Device::resetProfile();
        kx::KXDataStore::sharedInstance()->removeAllObjects();
    }

    // The picker on screen once the presentation has run, or null.
    Ref<plat::ImagePickerController> shownPicker() {
        // Tries 40 steps of 0.05 seconds, two seconds of fixture time in all, and gives null if
        // nothing appears, which callers must assert on. The picker is asked for by its own class
        // and not through nav, because on a tablet it sits in a popover that nav does not present.
        for (int i = 0; i < 40; ++i) {
            runFor(0.05);
            if (auto picker = plat::ImagePickerController::visiblePicker()) return picker;
        }
        return nullptr;
    }
    Ref<kx::KXScanController> shownScanner() {
        // The same two-second wait, but through the screen that nav presents; the cast passes over
        // a screen of another kind.
        for (int i = 0; i < 40; ++i) {
            runFor(0.05);
            if (auto shown = std::dynamic_pointer_cast<kx::KXScanController>(nav->presentedViewController())) return shown;
        }
        return nullptr;
    }

    static Value fetched() {
        // Reads with a nil share key. The value is nil when nothing was fetched or when a new run
        // has cleared the earlier picture.
        return kx::KXDataStore::sharedInstance()->getSourceWithShareKey(Value("kx_fetcheddata"), Value());
    }
    static std::string status(const char* key) { return kx::KXAppDelegate::appDelegate()->statusValueForKey(key).str(); }
    static std::string reason() {
        // A reason that is not a string reads as empty text, so it can be compared or added to a
        // failure message in every case.
        Value r = manager()->errorReason();
        return r.isString() ? r.str() : std::string();
    }
};

// Three runs share one store and one album, so their order matters: the camera run puts one
// picture in the album, and the album run must leave that count at one.
TEST_F(CameraActions, APhotoTakenIsKeptAndSavedToTheAlbumOnePickedIsOnlyKept) {
    define("shoot", "fetchImage", dict({{"source", "camera"}, {"allowEdit", "yes"}}));
    invoke("shoot");
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), Source::Camera);
    EXPECT_TRUE(picker->allowsEditing());
    EXPECT_TRUE(manager()->actionRunning());
    auto shot = picture(40, 0xFF2060A0u);
    ASSERT_TRUE(picker->pickImage(shot));
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
    EXPECT_FALSE(nav->presentedViewController());
    // The very image handed to the picker is expected, both here and in the album.
    EXPECT_EQ(fetched().as<plat::Image>(), shot);
    ASSERT_EQ(plat::SavedPhotosAlbum::images().size(), 1u);
    EXPECT_EQ(plat::SavedPhotosAlbum::images()[0], shot);

    // From the library: kept, not saved again; editing stays off unless asked for.
    define("pick", "fetchImage", dict({{"source", "album"}}));
    invoke("pick");
    picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), Source::PhotoLibrary);
    EXPECT_FALSE(picker->allowsEditing());
    auto chosen = picture(20, 0xFF00FF00u);
    ASSERT_TRUE(picker->pickImage(chosen));
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_EQ(fetched().as<plat::Image>(), chosen);
    EXPECT_EQ(plat::SavedPhotosAlbum::images().size(), 1u);

    // A cancelled pick leaves nothing behind, not even the earlier picture.
    invoke("pick");
    picker = shownPicker();
    ASSERT_TRUE(picker);
    // Checked while the picker is still open: the earlier picture goes when the new run starts,
    // not when it is cancelled.
    EXPECT_TRUE(fetched().isNil());
    ASSERT_TRUE(picker->cancelPicking());
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 1);
    EXPECT_TRUE(fetched().isNil());
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_EQ(completions("shoot"), 1);
    // A cancelled run counts as a completed one, so "pick" has two: the picture chosen and the
    // pick cancelled.
    EXPECT_EQ(completions("pick"), 2);
}

TEST_F(CameraActions, MissingSourcesEndTheRunAtOnceOrFallBackToTheAlbum) {
    // The album request tries the photo library, then the saved photos, and fails only when both
    // are missing. A missing camera has nothing to fall back to. Rows with an error must end
    // without a picker ever being visible.
    struct Case {
        const char* label;
        const char* source;
        std::vector<Source> missing;
        const char* error;         // null: a picker opens
        Source opened = Source::PhotoLibrary;
    } cases[] = {
        {"no camera", "camera", {Source::Camera}, "No camera available"},
        {"no library: the saved photos", "album", {Source::PhotoLibrary}, nullptr, Source::SavedPhotosAlbum},
        {"no photos at all", "album", {Source::PhotoLibrary, Source::SavedPhotosAlbum}, "No photos available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Brings every source back before taking any away, so a row lacks only what it names and
        // not what the row before it removed.
        plat::ImagePickerController::resetSourceTypes();
        for (Source s : c.missing) plat::ImagePickerController::setSourceTypeAvailable(s, false);
        // Plants a picture under the result key. The nil check at the end of the pass then shows
        // that the run cleared it, even where it failed before opening a picker.
        kx::KXDataStore::sharedInstance()->addSourceForKeyWithShareKey(Value(picture(4, 0xFF000000u)),
                                                                       Value("kx_fetcheddata"), Value());
        define("fetch", "fetchImage", dict({{"source", c.source}}));
        invoke("fetch");
        if (c.error) {
            waitIdle();
            EXPECT_EQ(manager()->actionResult(), 2);
            EXPECT_EQ(reason(), c.error);
            EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
        } else {
            auto picker = shownPicker();
            ASSERT_TRUE(picker);
            EXPECT_EQ(picker->sourceType(), c.opened);
            picker->cancelPicking();
            waitIdle();
            EXPECT_EQ(manager()->actionResult(), 1);
        }
        EXPECT_TRUE(fetched().isNil());
        EXPECT_FALSE(manager()->actionRunning());
    }
}

TEST_F(CameraActions, WithoutASourceTheSheetAsksCameraOrLibrary) {
    define("fetch", "fetchImage", dict({{"allowEdit", "Yes"}}));
    invoke("fetch");
    runFor(0.5);
    auto sheets = plat::ActionSheet::visibleActionSheets();
    ASSERT_EQ(sheets.size(), 1u);
    // Button 0 is the camera, 1 the library and 2 the cancel button; the answers given below by
    // index depend on this order.
    EXPECT_EQ(sheets[0]->numberOfButtons(), 3);
    EXPECT_EQ(sheets[0]->cancelButtonIndex(), 2);
    EXPECT_EQ(sheets[0]->tag(), 16677953);
    EXPECT_TRUE(manager()->actionRunning());
    // Sheets are answered by button title. Looking the title up by index keeps the button wording
    // out of the test.
    ASSERT_TRUE(plat::ActionSheet::answerActionSheet(sheets[0]->buttonTitleAtIndex(1)));
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), Source::PhotoLibrary);
    // The allowEdit setting was given to the action, so it has to survive the detour through the
    // sheet and reach the picker opened afterwards.
    EXPECT_TRUE(picker->allowsEditing());
    ASSERT_TRUE(picker->pickImage(picture(8, 0xFF112233u)));
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_TRUE(fetched().as<plat::Image>());
    EXPECT_TRUE(plat::SavedPhotosAlbum::images().empty());

    // Cancelling the sheet ends the run with result 1; choosing the camera where there is
    // none ends it with the error, not left busy.
    for (long button : {2L, 0L}) {
        SCOPED_TRACE(button);
        // Switched off for both buttons, though it matters only for button 0: the sheet still
        // offers the camera, and the run fails once it is chosen. Button 2 gives result 1 and
        // button 0 gives result 2.
        plat::ImagePickerController::setSourceTypeAvailable(Source::Camera, false);
        invoke("fetch");
        runFor(0.5);
        sheets = plat::ActionSheet::visibleActionSheets();
        ASSERT_EQ(sheets.size(), 1u);
        ASSERT_TRUE(plat::ActionSheet::answerActionSheet(sheets[0]->buttonTitleAtIndex(button)));
        waitIdle();
        EXPECT_FALSE(manager()->actionRunning());
        EXPECT_EQ(manager()->actionResult(), button == 2 ? 1 : 2);
        if (button == 0) {
            EXPECT_EQ(reason(), "No camera available");
        }
        EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
        // The picture picked in the first part of the test must be gone as well, although these
        // runs never reached a picker.
        EXPECT_TRUE(fetched().isNil());
    }
}

TEST_F(CameraActions, ASheetAnsweredForAnAbandonedRunLeavesTheNextRunAlone) {
    // The sheet is answered; before it has gone, another configuration is shown and a new run
    // opens its picker. The old sheet's going must neither end the new run nor act on it.
    define("fetch", "fetchImage", dict({{"allowEdit", "No"}}));
    define("album", "fetchImage", dict({{"source", "album"}}));
    invoke("fetch");
    runFor(0.5);
    auto sheets = plat::ActionSheet::visibleActionSheets();
    ASSERT_EQ(sheets.size(), 1u);
    // This is the cancel button, so if the old sheet's answer were applied to the new run, that
    // run would end with result 1.
    ASSERT_TRUE(plat::ActionSheet::answerActionSheet(sheets[0]->buttonTitleAtIndex(2)));
    // Follows the answer with no time run in between, so the sheet is still on its way out when
    // the configuration change abandons its run.
    manager()->cancelActionsForConfigurationChange();
    invoke("album");
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    // With the old sheet gone, its late callback has had its chance to do harm; a run still open
    // and a count of 0 show that the new run was left alone.
    EXPECT_TRUE(plat::ActionSheet::visibleActionSheets().empty());
    EXPECT_TRUE(manager()->actionRunning()) << "the new run waits for its picker";
    EXPECT_EQ(completions("album"), 0);
    ASSERT_TRUE(picker->pickImage(picture(8, 0xFF445566u)));
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_EQ(completions("album"), 1);
    EXPECT_TRUE(fetched().as<plat::Image>());
}

TEST_F(CameraActions, OnATabletThePickerIsInAPopoverThatATouchOutsideCancels) {
    // The profile has to be switched before the action runs, because the kind of device decides
    // between a popover and a presented screen. TearDown switches it back.
    ASSERT_TRUE(plat::Device::useProfileNamed("tablet")) << "profiles: " << plat::Device::builtInProfileNames().size();
    define("shoot", "fetchImage", dict({{"source", "camera"}}));
    invoke("shoot");
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    // On a tablet the manager holds the popover and nav presents nothing, the reverse of the phone
    // case.
    auto popover = manager()->popover().as<kx::KXPopoverController>();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->contentViewController(), picker);
    EXPECT_FALSE(nav->presentedViewController());
    runFor(0.5);
    ASSERT_TRUE(popover->isPopoverVisible());
    // A touch on the background view is a touch outside the popover. It ends the run as a cancel,
    // result 1, and the manager lets go of the popover.
    popover->viewWasTouched(*popover->backgroundView());
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 1);
    EXPECT_FALSE(manager()->popover().as<kx::KXPopoverController>());
    EXPECT_FALSE(plat::ImagePickerController::visiblePicker());

    // When the screen turns the popover follows its anchor: here the tool bar shown meanwhile.
    invoke("shoot");
    picker = shownPicker();
    ASSERT_TRUE(picker);
    popover = manager()->popover().as<kx::KXPopoverController>();
    runFor(0.5);
    ASSERT_TRUE(popover->isPopoverVisible());
    nav->setToolbarHidden(false);
    // Both landscape directions are allowed on the root screen, which is then made the active one,
    // before the device is turned.
    root->orientationLandscapeLeft_ = root->orientationLandscapeRight_ = 1;
    delegate->activeViewController = root;
    turn();
    // Taken after a turn of the loop, when the tool bar is already showing, so the difference
    // found below comes from the rotation and not from the bar.
    plat::Rect before = popover->view()->frame();
    app->setDeviceOrientation(3);
    turn();
    EXPECT_EQ(app->statusBarOrientation(), 3);
    EXPECT_NE(popover->view()->frame(), before);
    // A downward arrow means that the popover sits above its anchor, as it has to for a tool bar
    // along the bottom.
    EXPECT_EQ(popover->popoverArrowDirection(), static_cast<unsigned>(kx::KXPopoverArrowDirectionDown));
    // Orientation and tool bar are put back before the cancel, so the last run of this test opens
    // its popover in the usual layout.
    app->setDeviceOrientation(1);
    nav->setToolbarHidden(true);
    ASSERT_TRUE(picker->cancelPicking());
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 1);

    // A picture taken in the popover closes it as a modal picker would close.
    invoke("shoot");
    picker = shownPicker();
    ASSERT_TRUE(picker);
    // Holding the popover here keeps it alive after the manager lets go of it, so its visibility
    // can still be asked for at the end.
    popover = manager()->popover().as<kx::KXPopoverController>();
    ASSERT_TRUE(picker->pickImage(picture(8, 0xFF445566u)));
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0);
    EXPECT_TRUE(fetched().as<plat::Image>());
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_FALSE(manager()->popover().as<kx::KXPopoverController>());
    // Only the last run took a picture; the two cancelled ones before it must not have saved any.
    EXPECT_EQ(plat::SavedPhotosAlbum::images().size(), 1u);
}

TEST_F(CameraActions, AScannedCodeOfAnAskedTypeGoesToTheStatusValuesOnce) {
    define("scan", "scanCode", dict({{"type", " org.iso.QRCode , org.gs1.EAN-13 "}}));
    invoke("scan");
    auto scanner = shownScanner();
    ASSERT_TRUE(scanner);
    // The property is split at the commas and the spaces around each type are trimmed, with the
    // order kept.
    EXPECT_EQ(scanner->barcodeTypes(), (std::vector<std::string>{"org.iso.QRCode", "org.gs1.EAN-13"}));
    // The camera starts some time after the screen appears, so the test waits for scanning itself
    // before it presents codes.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        runFor(0.05);
        return scanner->isScanning();
    }));
    EXPECT_EQ(status("last_scan_code_result"), "");

    // A type not asked for is not reported; the first asked one is, and only it.
    plat::CaptureSession::presentCode("org.iso.Code128", "IGNORED");
    plat::CaptureSession::presentCode("org.gs1.EAN-13", "4006381333931");
    // All three codes are presented without running the loop in between, so this one, though of a
    // type asked for, comes before the first match has been dealt with. It must not replace that
    // match or complete the run twice.
    plat::CaptureSession::presentCode("org.iso.QRCode", "LATER");
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    EXPECT_EQ(status("last_scan_code_result"), "4006381333931");
    EXPECT_EQ(status("last_scan_code_type"), "org.gs1.EAN-13");
    EXPECT_FALSE(nav->presentedViewController());
    EXPECT_EQ(log.count("scanCode action did succeed: type = org.gs1.EAN-13, value = 4006381333931"), 1);
    EXPECT_EQ(completions("scan"), 1);

    // Back in the foreground after its code, the scanner stays stopped.
    EXPECT_FALSE(scanner->isScanning());
    // The handler is called directly on a scanner that has left the screen. A scanner with its
    // code must not restart the camera, whichever way the call reaches it.
    scanner->applicationWillEnterForeground();
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_FALSE(plat::CaptureSession::anyRunning());
}

TEST_F(CameraActions, ACancelledScanLeavesTheStatusEmpty) {
    // A leftover from an earlier scan. Starting the new one must clear it, which is checked while
    // the scanner is still open and again after the cancel.
    kx::KXAppDelegate::appDelegate()->setStatusValueForKey(Value("old"), "last_scan_code_result");
    define("scan", "scanCode", nullptr);
    invoke("scan");
    auto scanner = shownScanner();
    ASSERT_TRUE(scanner);
    // With no properties given, the scanner falls back to its own list of ten types.
    EXPECT_EQ(scanner->barcodeTypes().size(), 10u);
    EXPECT_EQ(status("last_scan_code_result"), "");
    // The application going to the background stops the camera; coming back starts it again.
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        runFor(0.05);
        return scanner->isScanning();
    }));
    auto& center = plat::NotificationCenter::defaultCenter();
    // Each notification takes effect before post returns, so scanning can be checked right after
    // it without turning the loop.
    center.post(plat::kApplicationDidEnterBackgroundNotification, nullptr);
    EXPECT_FALSE(scanner->isScanning());
    center.post(plat::kApplicationWillEnterForegroundNotification, nullptr);
    EXPECT_TRUE(scanner->isScanning());
    scanner->cancelScan();
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 1);
    EXPECT_EQ(status("last_scan_code_result"), "");
    EXPECT_EQ(log.count("scanCode action canceled"), 1);
    EXPECT_FALSE(nav->presentedViewController());
}

// The scanner screen comes up even without a camera and keeps the run open until the user closes
// it, where fetchImage from a missing camera fails at once with result 2.
TEST_F(CameraActions, WithoutACameraTheScannerCanOnlyBeCancelled) {
    plat::ImagePickerController::setSourceTypeAvailable(Source::Camera, false);
    define("scan", "scanCode", nullptr);
    invoke("scan");
    auto scanner = shownScanner();
    ASSERT_TRUE(scanner);
    EXPECT_EQ(log.count("No video camera available!"), 1);
    EXPECT_FALSE(scanner->isScanning());
    // The zero shows that no session took the code, so cancelling is the only way this run can
    // end.
    EXPECT_EQ(plat::CaptureSession::presentCode("org.iso.QRCode", "X"), 0);
    scanner->cancelScan();
    waitIdle();
    EXPECT_EQ(manager()->actionResult(), 1);
}

// Both values follow the camera's availability and are worked out on each resolve, so the second
// call sees the change without anything being reset.
TEST_F(CameraActions, ConfigurationsAskWhetherThereIsACamera) {
    auto resolve = [](const char* text) {
        return kx::KXMacroManager::sharedInstance()->resolveMacroWithItemAndKeyIncludeLookups(Value::configured(text), Value(), Value(), false);
    };
    EXPECT_EQ(resolve("$DEVICE(isCameraAvailable)/$DEVICE(isScanCodeAvailable)"), Value("YES/YES"));
    plat::ImagePickerController::setSourceTypeAvailable(Source::Camera, false);
    EXPECT_EQ(resolve("$DEVICE(isCameraAvailable)/$DEVICE(isScanCodeAvailable)"), Value("NO/NO"));
}

// Decodes standard base64 (the server's record of a file part).
std::string unbase64(const std::string& text) {
    // Gives the six-bit value of a character, or -1 for one outside the alphabet. The loop skips
    // those, which covers the padding sign and line breaks.
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    // Gathers six bits per character and emits a byte whenever eight are there. For "TWFu", T is
    // 19 and W is 22: that makes 12 bits, 1238, and shifting out the lowest 4 gives 77, the letter
    // M. F and u then complete "an". Bits left at the end, such as the four after "TQ==", are
    // dropped.
    for (char c : text) {
        int d = digit(c);
        if (d < 0) continue;
        // Bits already used are not cleared. They move out at the top of the unsigned value, which
        // is well defined, and the mask below keeps just the eight that are wanted.
        bits = (bits << 6) | static_cast<unsigned>(d);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A photo taken in the picker travels as JPEG to the loopback server, from one action list:
// fetchImage, then uploadData of "kx_fetcheddata".
TEST_F(CameraActions, APhotoTakenIsUploadedAsJpeg) {
    auto& server = kx_test::TestHTTPServer::shared();
    ASSERT_TRUE(server.isRunning());
    define("shoot", "fetchImage", dict({{"source", "camera"}}));
    // The record name in this address is the key under which the request is read back from the
    // server further down.
    define("send", "uploadData", dict({{"url", Value(server.url("/form?record=camera-photo"))},
                                       {"data", "kx_fetcheddata"},
                                       {"fileName", "photo.jpg"},
                                       {"name", "picture"}}));
    auto actions = kx::Array::make();
    // The order matters: the upload reads from the data store what fetchImage has put there, so
    // the photo action must come first.
    actions->addObject(Value(configured("shoot")));
    actions->addObject(Value(configured("send")));
    define("shootAndSend", "actionList", dict({{"actions", Value(actions)}}));
    invoke("shootAndSend");
    auto picker = shownPicker();
    ASSERT_TRUE(picker);
    // Left half red, right half blue: the decoded upload must keep the picture, not only its size.
    std::vector<std::uint32_t> pixels(64 * 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) pixels[y * 64 + x] = x < 32 ? 0xFFE01010u : 0xFF1010E0u;
    }
    ASSERT_TRUE(picker->pickImage(std::make_shared<plat::Image>(64, 48, 1.0, pixels, true)));
    // The upload runs on a worker: the clock follows real time until the list is done.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The list is asked about as well as the action, so a gap between the two actions does not end
    // the wait early.
    while ((manager()->actionRunning() || manager()->listRunning()) && std::chrono::steady_clock::now() < deadline) {
        turn();
        // Moves the fixture's clock on by the same 5 milliseconds that are slept, so that it does
        // not run ahead of the real transfer.
        clock->advance(0.005);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(manager()->listRunning());
    EXPECT_EQ(manager()->actionResult(), 0) << reason();
    EXPECT_EQ(log.count("Finished actions in actionList: shootAndSend"), 1);
    EXPECT_EQ(plat::SavedPhotosAlbum::images().size(), 1u);

    std::string raw = server.rawGet("/_recorded?key=camera-photo");
    ASSERT_NE(raw.find(" 200 "), std::string::npos) << raw;
    kx::JZJSON json;
    // The raw answer still has its headers; the body begins 4 characters after the start of the
    // blank line that ends them.
    Ref<kx::Dictionary> form = json.objectWithString(raw.substr(raw.find("\r\n\r\n") + 4)).dictionary();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->objectForKey("method"), Value("POST"));
    Ref<kx::Array> files = form->objectForKey("files").array();
    ASSERT_TRUE(files);
    ASSERT_EQ(files->count(), 1u);
    Ref<kx::Dictionary> part = files->objectAtIndex(0).dictionary();
    EXPECT_EQ(part->objectForKey("name"), Value("picture"));
    EXPECT_EQ(part->objectForKey("filename"), Value("photo.jpg"));
    EXPECT_EQ(part->objectForKey("contentType"), Value("image/jpeg"));
    std::string bytes = unbase64(part->objectForKey("base64").str());
    ASSERT_GT(bytes.size(), 4u);
    // FF D8 is the marker that opens a JPEG stream, so this checks the bytes themselves and not
    // just the declared content type.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8);
    auto decoded = plat::Image::fromData(kx::Data(bytes.data(), bytes.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixelWidth(), 64);
    // Sampled in the middle row at x 8 and 56, well away from the colour edge at 32, where lossy
    // coding can blend the halves. The limits are loose for the same reason: the red half went in
    // with red at 224 of 255, about 0.88, and blue at 16, about 0.06.
    plat::Color left = decoded->pixelAt(8, 24), right = decoded->pixelAt(56, 24);
    EXPECT_GT(left.red, 0.7);
    EXPECT_LT(left.blue, 0.3);
    EXPECT_GT(right.blue, 0.7);
    EXPECT_LT(right.red, 0.3);
}

// With a screen presented over the stack already, neither the scanner nor the picker can come
// up: the run fails then and there instead of waiting for ever for a code or a picture.
TEST_F(CameraActions, AScannerOrPickerThatCannotComeUpFailsTheRun) {
    struct Case {
        const char* label;
        const char* type;
        Ref<kx::Dictionary> properties;
    };
    // Both fetchImage rows name their source, so no sheet comes first and the picker itself is
    // what fails to come up.
    const Case cases[] = {
        {"the scanner", "scanCode", nullptr},
        {"the camera", "fetchImage", dict({{"source", "camera"}})},
        {"the library", "fetchImage", dict({{"source", "album"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto over = std::make_shared<plat::ViewController>();
        // Covers the stack before the action is invoked, and runs for a moment so that the
        // presentation has settled.
        nav->presentViewControllerAnimatedCompletion(over, false, {});
        runFor(0.1);
        define("act", c.type, c.properties);
        invoke("act");
        waitIdle(10);
        EXPECT_FALSE(manager()->actionRunning()) << "the run waits for a screen nobody sees";
        EXPECT_EQ(manager()->actionResult(), 2);
        EXPECT_NE(reason().find("is presented already"), std::string::npos) << reason();
        // The screen that was there first must stay as it was, with nothing on top of it and no
        // picker left open elsewhere.
        EXPECT_EQ(nav->presentedViewController(), over);
        EXPECT_FALSE(over->presentedViewController());
        EXPECT_FALSE(plat::ImagePickerController::visiblePicker());
        // Takes the covering screen down so that the next case can present its own.
        nav->dismissViewControllerAnimatedCompletion(false, {});
        runFor(0.1);
    }
}

}  // namespace
