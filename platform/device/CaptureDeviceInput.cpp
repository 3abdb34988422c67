/*
 * Wraps a capture device in an input that shares ownership of it; a null device gives a null
 * input, so a missing camera carries through to the session.
 */
#include "platform/device/CaptureDeviceInput.h"

#include "platform/device/CaptureDevice.h"

namespace plat {

KX_CLASS_NAMED(CaptureDeviceInput, "AVCaptureDeviceInput", kx::Object) {}

CaptureDeviceInput::~CaptureDeviceInput() = default;

kx::Ref<CaptureDeviceInput> CaptureDeviceInput::deviceInputWithDevice(const kx::Ref<CaptureDevice>& device) {
    if (!device) return nullptr;
    auto input = std::make_shared<CaptureDeviceInput>();
    input->device = device;
    return input;
}

}  // namespace plat
