#pragma once
// The part of a capture session that recognises codes in the picture and reports them to
// its delegate on a serial queue of its own. Created by name as "AVCaptureMetadataOutput".
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/runtime/Lock.h"
#include "platform/runtime/Object.h"

namespace plat {

class CaptureMetadataOutput;
class MetadataObject;
class OperationQueue;

class CaptureMetadataOutputObjectsDelegate {
public:
    virtual ~CaptureMetadataOutputObjectsDelegate() = default;
    virtual void captureOutputDidOutputMetadataObjects(CaptureMetadataOutput& output,
                                                       const std::vector<kx::Ref<MetadataObject>>& objects) = 0;
};

class CaptureMetadataOutput : public kx::Object {
    KX_DECLARE_CLASS(CaptureMetadataOutput)
public:
    CaptureMetadataOutput();
    ~CaptureMetadataOutput() override;

    // The delegate (not retained) hears on the output's own serial queue.
    void setMetadataObjectsDelegate(const kx::Ref<kx::Object>& delegate);
    // Every code type the camera can read (while the output belongs to a session).
    std::vector<std::string> availableMetadataObjectTypes() const;
    std::vector<std::string> metadataObjectTypes() const;
    void setMetadataObjectTypes(std::vector<std::string> types);
    // Reports the objects of a recognised type to the delegate, on the queue.
    bool deliver(const std::vector<kx::Ref<MetadataObject>>& objects);

private:
    friend class CaptureSession;
    mutable plat::Mutex lock_;
    kx::Weak<kx::Object> delegate_;
    std::vector<std::string> types_;
    bool attached_ = false;
    kx::Ref<OperationQueue> queue_;
};

}  // namespace plat
