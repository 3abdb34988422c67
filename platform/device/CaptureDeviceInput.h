#pragma once
// What a capture session reads from a capture device. Created by name as "AVCaptureDeviceInput".
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

class CaptureDevice;

class CaptureDeviceInput : public kx::Object {
    KX_DECLARE_CLASS(CaptureDeviceInput)
public:
    CaptureDeviceInput() = default;
    ~CaptureDeviceInput() override;
    static kx::Ref<CaptureDeviceInput> deviceInputWithDevice(const kx::Ref<CaptureDevice>& device);
    kx::Ref<CaptureDevice> device;
};

}  // namespace plat
