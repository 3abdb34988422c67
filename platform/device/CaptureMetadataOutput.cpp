/*
 * Filters the objects a session sees by type and passes them to a delegate on a queue. A session
 * marks the output as attached when it takes it, and until then no types are available, so the
 * types have to be set after the output has been added. deliver filters and copies what it needs
 * under lock_ and leaves the call to the delegate to the queue, outside the lock.
 */
#include "platform/device/CaptureMetadataOutput.h"

#include <algorithm>

#include "platform/device/MachineReadableCodeObject.h"
#include "platform/foundation/OperationQueue.h"

namespace plat {

KX_CLASS_NAMED(CaptureMetadataOutput, "AVCaptureMetadataOutput", kx::Object) {}

CaptureMetadataOutput::CaptureMetadataOutput() : queue_(std::make_shared<OperationQueue>()) {
    // One operation at a time, so two reports can't run in the delegate at once.
    queue_->setMaxConcurrentOperationCount(1);
}

CaptureMetadataOutput::~CaptureMetadataOutput() = default;

void CaptureMetadataOutput::setMetadataObjectsDelegate(const kx::Ref<kx::Object>& delegate) {
    std::lock_guard guard(lock_);
    delegate_ = delegate;
}

std::vector<std::string> CaptureMetadataOutput::availableMetadataObjectTypes() const {
    std::lock_guard guard(lock_);
    if (!attached_) return {};
    return {kMetadataObjectTypeUPCECode,    kMetadataObjectTypeCode39Code, kMetadataObjectTypeCode39Mod43Code,
            kMetadataObjectTypeEAN13Code,   kMetadataObjectTypeEAN8Code,   kMetadataObjectTypeCode93Code,
            kMetadataObjectTypeCode128Code, kMetadataObjectTypePDF417Code, kMetadataObjectTypeQRCode,
            kMetadataObjectTypeAztecCode};
}

std::vector<std::string> CaptureMetadataOutput::metadataObjectTypes() const {
    std::lock_guard guard(lock_);
    return types_;
}

void CaptureMetadataOutput::setMetadataObjectTypes(std::vector<std::string> types) {
    // Called before the guard because it takes lock_ itself. While the output belongs to no
    // session this list is empty, and every requested type is dropped.
    auto available = availableMetadataObjectTypes();
    std::lock_guard guard(lock_);
    // Only what the output can recognise is kept.
    std::erase_if(types, [&](const std::string& t) {
        return std::find(available.begin(), available.end(), t) == available.end();
    });
    types_ = std::move(types);
}

bool CaptureMetadataOutput::deliver(const std::vector<kx::Ref<MetadataObject>>& objects) {
    std::vector<kx::Ref<MetadataObject>> recognised;
    kx::Weak<kx::Object> delegate;
    {
        std::lock_guard guard(lock_);
        for (const auto& object : objects) {
            if (object && std::find(types_.begin(), types_.end(), object->type) != types_.end()) {
                recognised.push_back(object);
            }
        }
        delegate = delegate_;
    }
    if (recognised.empty()) return false;
    // The queued block holds the output, because the delegate is given a reference to it and the
    // session may have let go of it by then.
    kx::Ref<CaptureMetadataOutput> self = std::static_pointer_cast<CaptureMetadataOutput>(this->self());
    queue_->addOperationWithBlock([self, delegate, recognised] {
        // The weak delegate is locked when the block runs, not when it is queued. One that is gone
        // by then, or that does not implement the delegate class, is skipped, although deliver has
        // already returned true.
        kx::Ref<kx::Object> target = delegate.lock();
        if (auto* d = dynamic_cast<CaptureMetadataOutputObjectsDelegate*>(target.get())) {
            d->captureOutputDidOutputMetadataObjects(*self, recognised);
        }
    });
    return true;
}

}  // namespace plat
