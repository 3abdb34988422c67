#pragma once
// The camera as a capture device. Created by name as "AVCaptureDevice".
#include <string>

#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

namespace plat {

inline constexpr const char* kMediaTypeVideo = "vide";

class CaptureDevice : public kx::Object {
    KX_DECLARE_CLASS(CaptureDevice)
public:
    CaptureDevice() = default;
    ~CaptureDevice() override;
    // Null for a media type other than video, or on a device without a camera.
    static kx::Ref<CaptureDevice> defaultDeviceWithMediaType(const std::string& mediaType);
};

}  // namespace plat
