/*
 * A dark grey view that shares ownership of its session, so the session lives at least as long as
 * the layer; the session constructor delegates to the default one for the colour.
 */
#include "platform/device/CaptureVideoPreviewLayer.h"

#include "platform/device/CaptureSession.h"
#include "platform/graphics/Color.h"

namespace plat {

KX_CLASS_NAMED(CaptureVideoPreviewLayer, "AVCaptureVideoPreviewLayer", View) {}

CaptureVideoPreviewLayer::CaptureVideoPreviewLayer() { setBackgroundColor(Color::darkGrayColor()); }

CaptureVideoPreviewLayer::CaptureVideoPreviewLayer(kx::Ref<CaptureSession> session) : CaptureVideoPreviewLayer() {
    session_ = std::move(session);
}

CaptureVideoPreviewLayer::~CaptureVideoPreviewLayer() = default;

}  // namespace plat
