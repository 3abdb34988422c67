/*
 * Offers a video device when the image picker reports a camera source; a successful call makes a
 * new object, so results should not be compared by pointer.
 */
#include "platform/device/CaptureDevice.h"

#include "platform/ui/ImagePickerController.h"

namespace plat {

KX_CLASS_NAMED(CaptureDevice, "AVCaptureDevice", kx::Object) {}

CaptureDevice::~CaptureDevice() = default;

kx::Ref<CaptureDevice> CaptureDevice::defaultDeviceWithMediaType(const std::string& mediaType) {
    if (mediaType != kMediaTypeVideo || !ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera)) return nullptr;
    return std::make_shared<CaptureDevice>();
}

}  // namespace plat
