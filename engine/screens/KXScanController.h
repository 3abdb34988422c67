#pragma once
// The full-screen barcode scanner that the "scanCode" action presents: the camera's picture
// with a cancel button. It recognises codes of the types it is given and reports the first one:
// the code and its type go into the application's status values ("last_scan_code_result",
// "last_scan_code_type") and the owner hears of it, on the main thread. The camera runs while
// the scanner is on screen and the application in the foreground, and stops for good after the
// first code, so that nothing more is reported.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/device/CaptureMetadataOutput.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Class.h"
#include "platform/ui/ViewController.h"

namespace plat {
class CaptureDevice;
class CaptureDeviceInput;
class CaptureSession;
class CaptureVideoPreviewLayer;
}  // namespace plat

namespace kx {

class KXScanController : public plat::ViewController, public plat::CaptureMetadataOutputObjectsDelegate {
    KX_DECLARE_CLASS(KXScanController)

public:
    using Notify = std::function<void(KXScanController& scanner)>;

    // The default types: QR, PDF417, UPC-E, Aztec, Code 39, Code 39 mod 43, EAN-13, EAN-8,
    // Code 93 and Code 128.
    KXScanController();
    ~KXScanController() override;

    const std::vector<std::string>& barcodeTypes() const { return barcodeTypes_; }
    void setBarcodeTypes(std::vector<std::string> types) { barcodeTypes_ = std::move(types); }

    // The owner's operations for a found code and for cancel, each called with the scanner on
    // the main thread; builds the capture.
    void setNotifyParamsForSuccessOrCancel(Notify success, Notify cancel);

    void startRunning();
    void stopRunning();
    void foundCode();
    void cancelScan();
    void setupCaptureSession();
    bool isScanning() const { return scanning_; }

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() override;
    bool shouldAutorotate() override { return false; }

    void applicationWillEnterForeground();
    void applicationDidEnterBackground();

    // On the output's queue.
    void captureOutputDidOutputMetadataObjects(plat::CaptureMetadataOutput& output,
                                               const std::vector<Ref<plat::MetadataObject>>& objects) override;

private:
    void codeRecognised(const std::string& type, const std::string& value);

    std::vector<std::string> barcodeTypes_;
    Ref<plat::CaptureSession> captureSession_;
    Ref<plat::CaptureDevice> captureDevice_;
    Ref<plat::CaptureDeviceInput> captureDeviceInput_;
    Ref<plat::CaptureVideoPreviewLayer> previewLayer_;
    Ref<plat::CaptureMetadataOutput> metadataOutput_;
    bool scanning_ = false;
    // Set by the first recognised code (on the output's queue): nothing after it counts.
    std::atomic<bool> matched_{false};
    Notify success_;
    Notify cancel_;
    std::vector<plat::NotificationCenter::Token> observations_;
};

}  // namespace kx
