/*
 * Shows the camera picture with a cancel button and reports the first barcode of an accepted type.
 * The owner hands in two callbacks, which also sets up the capture session; the session then runs
 * while the screen is in front and stops when it disappears or the application goes to the
 * background. A recognised code is passed to the main thread, stored in the application's status
 * values and followed by the success callback. After that match the scanner does not start again.
 */
#include "engine/screens/KXScanController.h"

#include "engine/app/KXAppDelegate.h"
#include "engine/foundation/KXLog.h"
#include "platform/device/CaptureDevice.h"
#include "platform/device/CaptureDeviceInput.h"
#include "platform/device/CaptureSession.h"
#include "platform/device/CaptureVideoPreviewLayer.h"
#include "platform/device/Device.h"
#include "platform/device/MachineReadableCodeObject.h"
#include "engine/foundation/KXHelpers.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Color.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXScanController, plat::ViewController) {}

namespace {
constexpr double kCornerRadius = 5.0;
}  // namespace

KXScanController::KXScanController()
    : barcodeTypes_{plat::kMetadataObjectTypeQRCode,     plat::kMetadataObjectTypePDF417Code,
                    plat::kMetadataObjectTypeUPCECode,   plat::kMetadataObjectTypeAztecCode,
                    plat::kMetadataObjectTypeCode39Code, plat::kMetadataObjectTypeCode39Mod43Code,
                    plat::kMetadataObjectTypeEAN13Code,  plat::kMetadataObjectTypeEAN8Code,
                    plat::kMetadataObjectTypeCode93Code, plat::kMetadataObjectTypeCode128Code} {}

KXScanController::~KXScanController() {
    // The observers go first, then the session is stopped whether or not scanning_ says it runs.
    observations_.clear();
    if (captureSession_) captureSession_->stopRunning();
}

void KXScanController::loadView() {
    plat::Device device = plat::Device::current();
    auto view = std::make_shared<plat::View>(plat::Rect(0, 0, device.screenWidth(), device.screenHeight()));
    view->setBackgroundColor(plat::Color::lightGrayColor());
    auto button = plat::Button::buttonWithType(plat::ButtonType::RoundedRect);
    button->layer().setMasksToBounds(true);
    button->layer().setCornerRadius(kCornerRadius);
    button->layer().setBorderWidth(1.0);
    button->layer().setBorderColor(plat::Color::blackColor());
    button->setBackgroundColor(plat::Color::whiteColor());
    button->setTitleForState("  " + localized("strCancel") + "  ", 0);
    button->sizeToFit();
    plat::Rect bounds = view->bounds();
    // The button sits in the middle, nine tenths of the way down: at 160, 432 on a screen of 320
    // by 480.
    button->setCenter(plat::Point{0.5 * bounds.size.width, 0.9 * bounds.size.height});
    Weak<KXScanController> weak = std::static_pointer_cast<KXScanController>(self());
    button->addAction(
        [weak](plat::Control&, plat::Event*) {
            if (auto scanner = weak.lock()) scanner->cancelScan();
        },
        plat::ControlEventTouchUpInside);
    view->addSubview(button);
    setView(view);
}

// Sets up the camera as well as storing the callbacks, so without this call the screen has no
// session and startRunning does nothing. Calling it again replaces the callbacks and observers but
// keeps the existing session.
void KXScanController::setNotifyParamsForSuccessOrCancel(Notify success, Notify cancel) {
    success_ = std::move(success);
    cancel_ = std::move(cancel);
    setupCaptureSession();
    if (previewLayer_) {
        previewLayer_->setFrame(view()->bounds());
        // Index 0 puts the picture behind the cancel button, which would otherwise be covered.
        view()->insertSubviewAtIndex(previewLayer_, 0);
    }
    Weak<KXScanController> weak = std::static_pointer_cast<KXScanController>(self());
    auto& center = plat::NotificationCenter::defaultCenter();
    // Dropping the earlier registrations keeps a second call from handling each notification
    // twice.
    observations_.clear();
    observations_.push_back(center.addObserver(plat::kApplicationWillEnterForegroundNotification, nullptr,
                                               [weak](const plat::Notification&) {
                                                   if (auto s = weak.lock()) s->applicationWillEnterForeground();
                                               }));
    observations_.push_back(center.addObserver(plat::kApplicationDidEnterBackgroundNotification, nullptr,
                                               [weak](const plat::Notification&) {
                                                   if (auto s = weak.lock()) s->applicationDidEnterBackground();
                                               }));
}

void KXScanController::setupCaptureSession() {
    // One session serves the screen's whole life. Without a camera the pointer stays null, so a
    // later call looks for a device again.
    if (captureSession_) return;
    captureDevice_ = plat::CaptureDevice::defaultDeviceWithMediaType(plat::kMediaTypeVideo);
    if (!captureDevice_) {
        // No picture, no codes: the scanner can only be cancelled.
        _KXLogVerbose(2, "No video camera available!");
        return;
    }
    captureSession_ = std::make_shared<plat::CaptureSession>();
    captureDeviceInput_ = plat::CaptureDeviceInput::deviceInputWithDevice(captureDevice_);
    if (captureSession_->canAddInput(captureDeviceInput_)) captureSession_->addInput(captureDeviceInput_);
    previewLayer_ = std::make_shared<plat::CaptureVideoPreviewLayer>(captureSession_);
    previewLayer_->setVideoGravity(plat::kLayerVideoGravityResizeAspectFill);
    metadataOutput_ = std::make_shared<plat::CaptureMetadataOutput>();
    metadataOutput_->setMetadataObjectsDelegate(self());
    if (captureSession_->canAddOutput(metadataOutput_)) captureSession_->addOutput(metadataOutput_);
}

void KXScanController::startRunning() {
    // After its code the scanner stays stopped, whatever brings it back to the front.
    if (scanning_ || !captureSession_ || matched_) return;
    captureSession_->startRunning();
    // Which types are available depends on the output being attached to a session, so they are
    // asked for here and not when the output is made. All of them are requested; the narrowing to
    // barcodeTypes_ happens when objects arrive.
    metadataOutput_->setMetadataObjectTypes(metadataOutput_->availableMetadataObjectTypes());
    scanning_ = true;
}

void KXScanController::stopRunning() {
    // Disappearing, going to the background and a recognised code can follow one another; the flag
    // lets only the first of them stop the session.
    if (!scanning_) return;
    captureSession_->stopRunning();
    scanning_ = false;
}

void KXScanController::viewDidAppear(bool animated) {
    plat::ViewController::viewDidAppear(animated);
    startRunning();
}

void KXScanController::viewWillDisappear(bool animated) {
    plat::ViewController::viewWillDisappear(animated);
    stopRunning();
}

unsigned KXScanController::supportedInterfaceOrientations() { return plat::InterfaceOrientationMaskPortrait; }

void KXScanController::applicationWillEnterForeground() { startRunning(); }
void KXScanController::applicationDidEnterBackground() { stopRunning(); }

// Looks through the delivered objects for the first readable code of an accepted type and ignores
// the rest. Only the strings travel on to the main thread, where the status values and callbacks
// are handled.
void KXScanController::captureOutputDidOutputMetadataObjects(plat::CaptureMetadataOutput&,
                                                             const std::vector<Ref<plat::MetadataObject>>& objects) {
    for (const auto& object : objects) {
        auto code = std::dynamic_pointer_cast<plat::MachineReadableCodeObject>(object);
        if (!code) continue;
        // Converts the code to the preview layer's coordinates. This can yield null, hence the
        // second test.
        if (previewLayer_) code = std::dynamic_pointer_cast<plat::MachineReadableCodeObject>(
                               previewLayer_->transformedMetadataObjectForMetadataObject(code));
        if (!code) continue;
        if (std::find(barcodeTypes_.begin(), barcodeTypes_.end(), code->type) == barcodeTypes_.end()) continue;
        // One code per scan: the first match latches, and what follows is ignored.
        bool expected = false;
        // The atomic exchange lets exactly one delivery win, even if another arrives before the
        // main thread has stopped the session. startRunning reads the same flag.
        if (!matched_.compare_exchange_strong(expected, true)) return;
        Weak<KXScanController> weak = std::static_pointer_cast<KXScanController>(self());
        std::string type = code->type, value = code->stringValue;
        plat::performOnMainThread(
            [weak, type, value] {
                if (auto scanner = weak.lock()) scanner->codeRecognised(type, value);
            },
            false);
        return;
    }
}

void KXScanController::codeRecognised(const std::string& type, const std::string& value) {
    Ref<KXAppDelegate> delegate = KXAppDelegate::appDelegate();
    // The value and type are stored before the success callback is scheduled, so the callback can
    // already read them.
    delegate->setStatusValueForKey(Value(value), "last_scan_code_result");
    delegate->setStatusValueForKey(Value(type), "last_scan_code_type");
    stopRunning();
    foundCode();
}

void KXScanController::foundCode() {
    if (!success_) return;
    Weak<KXScanController> weak = std::static_pointer_cast<KXScanController>(self());
    plat::performOnMainThread(
        [weak] {
            // The locked reference keeps the scanner alive through the call, even if the callback
            // lets go of the screen. The callback is tested again because it may have been
            // replaced since it was scheduled.
            auto scanner = weak.lock();
            if (scanner && scanner->success_) scanner->success_(*scanner);
        },
        false);
}

// Only schedules the cancel callback; without one, the button does nothing. The session is not
// stopped here but when the screen disappears, so closing the screen is up to the callback.
void KXScanController::cancelScan() {
    if (!cancel_) return;
    Weak<KXScanController> weak = std::static_pointer_cast<KXScanController>(self());
    plat::performOnMainThread(
        [weak] {
            auto scanner = weak.lock();
            if (scanner && scanner->cancel_) scanner->cancel_(*scanner);
        },
        false);
}

}  // namespace kx
