#pragma once
// The camera's live picture for a capture session, shown behind a screen's other views (a
// dark frame here). Created by name as "AVCaptureVideoPreviewLayer".
#include <string>

#include "platform/ui/View.h"

namespace plat {

class CaptureSession;
class MetadataObject;

inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

class CaptureVideoPreviewLayer : public View {
    KX_DECLARE_CLASS(CaptureVideoPreviewLayer)
public:
    CaptureVideoPreviewLayer();
    explicit CaptureVideoPreviewLayer(kx::Ref<CaptureSession> session);
    ~CaptureVideoPreviewLayer() override;

    kx::Ref<CaptureSession> session() const { return session_; }
    const std::string& videoGravity() const { return videoGravity_; }
    void setVideoGravity(std::string gravity) { videoGravity_ = std::move(gravity); }
    // An object in the layer's coordinates; the picture fills the layer, so it is unchanged.
    kx::Ref<MetadataObject> transformedMetadataObjectForMetadataObject(const kx::Ref<MetadataObject>& object) const {
        return object;
    }

private:
    kx::Ref<CaptureSession> session_;
    std::string videoGravity_;
};

}  // namespace plat
