#pragma once
// A camera capture for code recognition: inputs from the camera and metadata outputs, run
// while the scanner is on screen. What the camera sees is given by the runner ("scan TYPE
// TEXT") and tests through presentCode, which reaches every running session whose output
// recognises the type. Created by name as "AVCaptureSession".
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {

class CaptureDeviceInput;
class CaptureMetadataOutput;

class CaptureSession : public kx::Object {
    KX_DECLARE_CLASS(CaptureSession)
public:
    CaptureSession();
    ~CaptureSession() override;

    bool canAddInput(const kx::Ref<CaptureDeviceInput>& input) const;
    void addInput(const kx::Ref<CaptureDeviceInput>& input);
    bool canAddOutput(const kx::Ref<CaptureMetadataOutput>& output) const;
    void addOutput(const kx::Ref<CaptureMetadataOutput>& output);
    void startRunning();
    void stopRunning();
    bool isRunning() const;

    // The camera sees a code now: every running session with an input hands it to its
    // outputs that recognise the type. The number of outputs reached.
    static int presentCode(const std::string& type, const std::string& text);
    // Whether any session is running (runner).
    static bool anyRunning();

private:
    mutable plat::Mutex lock_;
    std::vector<kx::Ref<CaptureDeviceInput>> inputs_;
    std::vector<kx::Ref<CaptureMetadataOutput>> outputs_;
    bool running_ = false;
};

}  // namespace plat
