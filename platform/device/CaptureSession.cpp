/*
 * Ties inputs and outputs together and routes codes to them. startRunning enters the session in a
 * process-wide list, presentCode copies that list and hands one code object to the outputs of the
 * sessions that are still running and have an input. The list's lock and a session's lock_ are
 * taken one after the other, not nested. An output's lock may be taken inside a session's, so the
 * reverse order would risk a deadlock.
 */
#include "platform/device/CaptureSession.h"

#include <algorithm>

#include "platform/device/CaptureDeviceInput.h"
#include "platform/device/CaptureMetadataOutput.h"
#include "platform/device/MachineReadableCodeObject.h"
#include "platform/runtime/Lock.h"

namespace plat {

KX_CLASS_NAMED(CaptureSession, "AVCaptureSession", kx::Object) {}

namespace {
// The sessions that are running, so that what the camera sees reaches them.
struct Running {
    plat::Mutex lock;
    std::vector<kx::Weak<CaptureSession>> sessions;
};
Running& running() {
    // Never destroyed, so threads that still use sessions at exit find the list intact.
    static auto* r = new Running();
    return *r;
}
}  // namespace

CaptureSession::CaptureSession() = default;

CaptureSession::~CaptureSession() {
    // Outputs are shared and may outlive the session; clearing the flag lets another session take
    // them.
    for (const auto& output : outputs_) {
        std::lock_guard guard(output->lock_);
        output->attached_ = false;
    }
}

bool CaptureSession::canAddInput(const kx::Ref<CaptureDeviceInput>& input) const {
    std::lock_guard guard(lock_);
    return input && std::find(inputs_.begin(), inputs_.end(), input) == inputs_.end();
}

void CaptureSession::addInput(const kx::Ref<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) return;
    std::lock_guard guard(lock_);
    inputs_.push_back(input);
}

bool CaptureSession::canAddOutput(const kx::Ref<CaptureMetadataOutput>& output) const {
    if (!output) return false;
    std::lock_guard guard(lock_);
    std::lock_guard outputGuard(output->lock_);
    return !output->attached_;
}

void CaptureSession::addOutput(const kx::Ref<CaptureMetadataOutput>& output) {
    if (!canAddOutput(output)) return;
    std::lock_guard guard(lock_);
    {
        std::lock_guard outputGuard(output->lock_);
        // From here on canAddOutput refuses this output for this session and for others, so it
        // belongs to one session at a time.
        output->attached_ = true;
    }
    outputs_.push_back(output);
}

void CaptureSession::startRunning() {
    {
        std::lock_guard guard(lock_);
        // A second start returns early; a session listed twice would get each code twice.
        if (running_) return;
        running_ = true;
    }
    std::lock_guard guard(running().lock);
    // The list holds weak references, so running does not keep a session alive.
    running().sessions.push_back(std::static_pointer_cast<CaptureSession>(self()));
}

void CaptureSession::stopRunning() {
    {
        std::lock_guard guard(lock_);
        running_ = false;
    }
    std::lock_guard guard(running().lock);
    // Entries of sessions that were destroyed without being stopped are swept out as well.
    std::erase_if(running().sessions, [this](const kx::Weak<CaptureSession>& w) {
        auto s = w.lock();
        return !s || s.get() == this;
    });
}

bool CaptureSession::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

bool CaptureSession::anyRunning() {
    std::lock_guard guard(running().lock);
    return std::any_of(running().sessions.begin(), running().sessions.end(),
                       [](const kx::Weak<CaptureSession>& w) { return !w.expired(); });
}

int CaptureSession::presentCode(const std::string& type, const std::string& text) {
    std::vector<kx::Ref<CaptureSession>> sessions;
    {
        std::lock_guard guard(running().lock);
        for (const auto& w : running().sessions) {
            // Strong references keep the sessions alive once the lock is released, so that
            // delivery does not hold up others starting or stopping.
            if (auto s = w.lock()) sessions.push_back(s);
        }
    }
    int reached = 0;
    std::vector<kx::Ref<MetadataObject>> seen{std::make_shared<MachineReadableCodeObject>(type, text)};
    for (const auto& session : sessions) {
        std::vector<kx::Ref<CaptureMetadataOutput>> outputs;
        {
            std::lock_guard guard(session->lock_);
            // The session may have been stopped since the list was copied.
            if (!session->running_ || session->inputs_.empty()) continue;
            outputs = session->outputs_;
        }
        for (const auto& output : outputs) {
            // Counts outputs, not sessions: a session with two outputs that keep the type adds 2,
            // one whose output does not keep it adds 0.
            if (output->deliver(seen)) ++reached;
        }
    }
    return reached;
}

}  // namespace plat
