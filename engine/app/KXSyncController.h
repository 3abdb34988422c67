#pragma once
// A small screen that receives one file from another machine on the local network: while it
// is visible it listens on a TCP port of the system's choosing, advertises that port as
// "_KXMSSyncService._tcp." in "local.", and asks the user, naming the sending machine's
// address, whether to take what a connecting peer sent. Taken, the bytes are stored as
// "upload.plist" in the documents folder (as they came, unchecked) and handed to its
// delegate's "importData:"; refused, or still unanswered when the screen goes, they are
// dropped. The engine never presents it; an application presents its navigation container.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/Class.h"
#include "platform/ui/ViewController.h"

namespace plat {
class FileHandle;
class NetService;
class Notification;
}  // namespace plat

namespace kx {

class KXNavigationController;

class KXSyncController : public plat::ViewController {
    KX_DECLARE_CLASS(KXSyncController)
public:
    static constexpr const char* kServiceDomain = "local.";
    static constexpr const char* kServiceType = "_KXMSSyncService._tcp.";
    static constexpr const char* kUploadFileName = "upload.plist";
    // A connection is read until its peer ends the stream, but never for more than the body
    // bound of a sync upload (the one its stored copy is read back within), nor past this many
    // seconds without a byte, nor past this many seconds in all: such a connection is dropped
    // unstored.
    static constexpr double kIdleSeconds = 30.0;
    static constexpr double kTransferSeconds = 120.0;
    // Nor below this many bytes in each window of this many seconds, its first bytes included,
    // unless it ends the stream: a slow or trickling peer gives its slot up within a window.
    static constexpr std::size_t kMinBytesPerWindow = 5 * 1024;
    static constexpr double kWindowSeconds = 5.0;
    // Any machine on the network can connect: at most this many connections are read at once,
    // one for each address, and one upload at a time waits for the user. A connection beyond
    // that is closed at once, and an upload that ends while another waits for its answer is
    // dropped, each with a line. An address whose connection was cut is refused for a while,
    // so that a slow peer cannot take its slot back at once.
    static constexpr std::size_t kMaxConnections = 2;
    static constexpr double kRefusedAfterCutSeconds = 60.0;
    // Posted on the main thread, the screen its sender, when a connection or its upload is turned
    // away unstored (refused, cut at one of the bounds above, or dropped while another upload
    // waits), with the line's reason under "reason" in its userInfo: what sent it can tell.
    static constexpr const char* kUploadTurnedAwayNotification = "KXSyncUploadTurnedAwayNotification";

    KXSyncController();
    ~KXSyncController() override;

    // The navigation container whose root is this screen, made on first use. The container
    // holds the screen; the screen holds it back only weakly, so both go once their presenter
    // lets go.
    Ref<KXNavigationController> navController();

    // Any object; not held. Its "importData:" (one data argument) receives each upload.
    Ref<Object> delegate() const { return delegate_.lock(); }
    void setDelegate(const Ref<Object>& delegate) { delegate_ = delegate; }

    bool serviceStarted() const { return serviceStarted_; }
    const Ref<plat::NetService>& netService() const { return netService_; }
    const Ref<plat::FileHandle>& listeningSocket() const { return listeningSocket_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void enableSyncService(bool enable);
    void connectionReceived(const plat::Notification& notification);
    // Posts kUploadTurnedAwayNotification.
    void turnedAway(const std::string& reason);
    void loadData();
    void done();

    // The uploads waiting for the user's answer.
    std::size_t pendingUploadCount() const { return pendingUploads_.size(); }
    // The connections being read now.
    std::size_t readingConnectionCount() const { return readingConnections_; }
    // The rate asked of a peer from the next connection on (kMinBytesPerWindow, kWindowSeconds).
    void setMinimumRate(std::size_t minBytesPerWindow, double windowSeconds) {
        minBytesPerWindow_ = minBytesPerWindow;
        windowSeconds_ = windowSeconds;
    }
    // What the question for an upload from the address says.
    static std::string uploadQuestion(const std::string& peerAddress);

    // Where uploads are stored.
    static std::string uploadPath();

private:
    class UploadQuestion;
    bool openListeningSocket();
    void askToStore(const Data& bytes, const std::string& peerAddress);
    void answered(UploadQuestion& question, bool accepted);
    void dropPendingUploads();

    Weak<KXNavigationController> navController_;
    Weak<Object> delegate_;
    Ref<plat::NetService> netService_;
    Ref<plat::FileHandle> listeningSocket_;
    bool serviceStarted_ = false;
    std::size_t readingConnections_ = 0;  // main thread, as are the two below
    std::set<std::string> readingPeers_;
    std::size_t minBytesPerWindow_ = kMinBytesPerWindow;
    double windowSeconds_ = kWindowSeconds;
    std::map<std::string, std::chrono::steady_clock::time_point> refusedUntil_;
    std::vector<std::shared_ptr<UploadQuestion>> pendingUploads_;
};

}  // namespace kx
