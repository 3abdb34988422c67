/*
 * Receives a file over the local network while its screen is showing, and stores it only if the
 * user agrees. Appearing opens a socket and advertises its port; disappearing closes it and drops
 * unanswered uploads. An accepted connection is checked against the current limits, read on its
 * own thread, and handed back to the main thread, where an alert asks the user. On acceptance the
 * bytes are written to a file, read back and passed to the delegate. The reading thread works on
 * captured values only; the screen's counters, peer lists and pending questions change outside it.
 */
#include "engine/app/KXSyncController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/foundation/KXHelpers.h"
#include "engine/foundation/KXLog.h"
#include "engine/http/KXBodyBounds.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Notification.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/graphics/Font.h"
#include "platform/net/NetService.h"
#include "platform/runtime/Dictionary.h"
#include "platform/runtime/Error.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace kx {

KX_CLASS(KXSyncController, plat::ViewController) { c.method("loadData", &KXSyncController::loadData); }

namespace {

// Stores an upload: the previous one is replaced whole, never left half-written.
bool storeUpload(const Data& bytes) {
    // Checked first because uploadPath would turn an empty directory into a path at the root of
    // the file system.
    std::string documents = plat::ApplicationHome::documentsDirectory();
    if (documents.empty()) return false;
    return plat::FileManager::createDirectoryAtPath(documents, true) &&
           plat::FileManager::writeData(bytes, KXSyncController::uploadPath(), true);
}

}  // namespace

// One upload waiting for the user: the alert's delegate, held by the screen until answered.
class KXSyncController::UploadQuestion : public plat::AlertViewDelegate {
public:
    // The screen holds the question in pendingUploads_, so the question refers back weakly; a
    // strong reference would keep both alive for good.
    UploadQuestion(Weak<KXSyncController> screen, Data bytes, std::string peer)
        : screen_(std::move(screen)), bytes(std::move(bytes)), peer(std::move(peer)) {}
    void alertViewClickedButtonAtIndex(plat::AlertView& alert, long index) override {
        // Any button other than cancel counts as consent.
        if (auto screen = screen_.lock()) screen->answered(*this, index != alert.cancelButtonIndex());
    }

    Weak<KXSyncController> screen_;
    Data bytes;
    std::string peer;
    // Filled in after construction, because the alert needs the finished question as its delegate.
    Ref<plat::AlertView> alert;
};

KXSyncController::KXSyncController() = default;

KXSyncController::~KXSyncController() {
    // A screen let go without disappearing listens no more.
    if (netService_) netService_->stop();
    if (listeningSocket_) listeningSocket_->closeFile();
    // The questions' weak references have already expired here, so a dismissal that calls back
    // can't reach the screen being destroyed.
    for (const auto& question : pendingUploads_) {
        if (question->alert) question->alert->dismissWithClickedButtonIndexAnimated(question->alert->cancelButtonIndex(), false);
    }
}

// Puts the address in place of the first "%@" of the localized text; a translation without that
// mark is shown unchanged.
std::string KXSyncController::uploadQuestion(const std::string& peerAddress) {
    std::string text = localized("strAcceptSyncUpload");
    std::size_t at = text.find("%@");
    if (at != std::string::npos) text.replace(at, 2, peerAddress);
    return text;
}

std::string KXSyncController::uploadPath() {
    return plat::ApplicationHome::documentsDirectory() + "/" + kUploadFileName;
}

// Only a weak reference is kept, so the caller must hold the result. Once it is let go, the next
// call wraps this screen in a new navigation controller.
Ref<KXNavigationController> KXSyncController::navController() {
    if (Ref<KXNavigationController> nav = navController_.lock()) return nav;
    Ref<KXNavigationController> nav =
        KXNavigationController::withRootViewController(std::static_pointer_cast<plat::ViewController>(self()));
    navController_ = nav;
    return nav;
}

void KXSyncController::loadView() {
    auto view = std::make_shared<plat::View>(plat::applicationFrame());
    view->setBackgroundColor(plat::Color::whiteColor());
    view->setAutoresizingMask(plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    auto label = std::make_shared<plat::Label>(plat::Rect{{0, 100}, {view->bounds().size.width, 35}});
    label->setFont(plat::Font::boldSystemFontOfSize(16));
    label->setTextAlignment(plat::TextAlignment::Center);
    label->setText(localized("strWaitingForSync"));
    view->addSubview(label);
    setView(view);

    navigationItem()->setTitle(localized("strSyncMode"));
    // The button belongs to this screen's own navigation item, so a handler with a strong
    // reference would keep the screen alive.
    Weak<KXSyncController> weak = std::static_pointer_cast<KXSyncController>(self());
    navigationItem()->setRightBarButtonItem(
        plat::BarButtonItem::withSystemItem(plat::BarButtonSystemItem::Done, [weak](plat::BarButtonItem&) {
            if (auto me = weak.lock()) me->done();
        }));
}

void KXSyncController::viewWillAppear(bool animated) {
    enableSyncService(true);
    plat::ViewController::viewWillAppear(animated);
}

void KXSyncController::viewWillDisappear(bool animated) {
    enableSyncService(false);
    plat::ViewController::viewWillDisappear(animated);
}

// Sets listeningSocket_ only after every step has succeeded; on failure it stays empty and the
// next showing tries again.
bool KXSyncController::openListeningSocket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Listens on every IPv4 interface, so the sender may come in by whichever network the device
    // is on.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = 0;  // the system picks a free port
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return false;
    }
    // From here the handle owns the descriptor, which is closed through it; until now each failure
    // had to close it by hand.
    listeningSocket_ = std::make_shared<plat::FileHandle>(fd, true);
    return true;
}

namespace {

// Asks the socket for the port the system chose, converted from network byte order; 0 means it
// could not be read.
int portOf(const plat::FileHandle& handle) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle.fileDescriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// The sending machine's address, as the user would recognise it.
std::string peerAddressOf(const plat::FileHandle& connection) {
    // Large enough for an address of either family, whatever the connection turns out to use.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(connection.fileDescriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "an unknown address";
    }
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = address.ss_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    // All peers whose address can't be read share this one text, and since peers are told apart by
    // it, they count as a single peer in the checks on connections.
    if (!::inet_ntop(address.ss_family, raw, text, sizeof text)) return "an unknown address";
    return text;
}

}  // namespace

// Both directions can be repeated: enabling a running service returns early, and disabling does
// nothing without a socket.
void KXSyncController::enableSyncService(bool enable) {
    if (enable) {
        if (!listeningSocket_ && !openListeningSocket()) {
            _KXLogVerbose(kKXLogWarning, "Unable to open a socket for the sync service.");
            return;
        }
        if (serviceStarted_) return;
        // Each showing listens on a fresh socket: the advertisement must carry that socket's
        // port, not the one of an earlier showing.
        int port = portOf(*listeningSocket_);
        // The service object outlives a showing, stopped. It is published again only if the new
        // socket happens to have the same port; otherwise a new one takes its place.
        if (!netService_ || netService_->port() != port) {
            if (netService_) netService_->stop();
            netService_ = std::make_shared<plat::NetService>(kServiceDomain, kServiceType,
                                                             plat::Device::current().name(), port);
        }
        Weak<KXSyncController> weak = std::static_pointer_cast<KXSyncController>(self());
        // The order matters: the observer is in place before the first accept, so no connection
        // goes unnoticed, and the port is advertised last, when connections can already be taken.
        // Naming the socket limits the observer to this screen's connections.
        plat::NotificationCenter::defaultCenter().addObserver(
            self(), plat::kFileHandleConnectionAcceptedNotification, listeningSocket_,
            [weak](const plat::Notification& n) {
                if (auto me = weak.lock()) me->connectionReceived(n);
            });
        listeningSocket_->acceptConnectionInBackgroundAndNotify();
        netService_->publish();
        serviceStarted_ = true;
    } else if (listeningSocket_) {
        // What was sent but not yet accepted goes with the screen.
        dropPendingUploads();
        if (netService_) netService_->stop();
        // Needs the same socket object the observer was added with, so it comes before the reset.
        plat::NotificationCenter::defaultCenter().removeObserver(*this, plat::kFileHandleConnectionAcceptedNotification,
                                                                 listeningSocket_);
        listeningSocket_->closeFile();
        listeningSocket_.reset();
        // An upload still being read finds this false when it reaches the main thread and is
        // discarded, unless the screen has been shown again by then.
        serviceStarted_ = false;
    }
}

void KXSyncController::connectionReceived(const plat::Notification& notification) {
    Ref<plat::FileHandle> connection =
        notification.userInfo()
            ? notification.userInfo()->objectForKey(plat::kFileHandleNotificationFileHandleItem).as<plat::FileHandle>()
            : nullptr;
    // One call accepts one connection, so it is repeated for each. Doing it before any check keeps
    // the service listening even when this connection is missing or refused.
    if (listeningSocket_) listeningSocket_->acceptConnectionInBackgroundAndNotify();
    if (!connection) return;

    std::string peer = peerAddressOf(*connection);
    const auto now = std::chrono::steady_clock::now();
    // With expired entries gone, an address still found below is one whose waiting time is
    // running, and the map doesn't keep old peers.
    std::erase_if(refusedUntil_, [&](const auto& entry) { return entry.second <= now; });
    // The first condition that holds gives the reason. A second connection from an address already
    // being read is refused even when there is room for more, while an unanswered question refuses
    // everybody.
    const char* refusal = !pendingUploads_.empty()                  ? "an upload waits for an answer"
                          : readingPeers_.count(peer) > 0            ? "a connection from the same address is being read"
                          : refusedUntil_.count(peer) > 0            ? "its last connection was cut"
                          : readingConnections_ >= kMaxConnections ? "too many connections at once"
                                                                    : nullptr;
    if (refusal) {
        _KXLogVerbose(kKXLogWarning, "Sync connection from %@ refused: %@", Value(peer), Value(refusal));
        connection->closeFile();
        turnedAway("the connection from " + peer + " was refused: " + refusal);
        return;
    }
    // The peer decides how long its stream lasts, within the bounds: it is read on a thread of
    // its own, and the bytes come back to the main thread, where the user decides whether they
    // are stored: any machine on the network can connect.
    Weak<KXSyncController> weak = std::static_pointer_cast<KXSyncController>(self());
    // Counted before the thread starts, so that whatever ends the connection finds its entry to
    // take back: the main thread block after reading, or the branch below when no thread could be
    // started.
    ++readingConnections_;
    readingPeers_.insert(peer);
    const std::uint64_t limit = KXBodyBounds::readLimitFor(KXBodyPurpose::SyncUpload);
    // The bounds are copied into the closure, so the thread never touches the screen, which may be
    // gone before the peer has finished.
    bool started = plat::Thread::detach("Sync connection thread", [weak, connection, peer, minBytes = minBytesPerWindow_,
                                                                  window = windowSeconds_, limit] {
        // Reads until the peer closes its end. The size, the silence, the whole duration and the
        // bytes per window are each bounded, so a slow trickle can't hold a place indefinitely.
        std::optional<Data> bytes = connection->readDataToEndOfFile(static_cast<std::size_t>(limit), kIdleSeconds,
                                                                    kTransferSeconds, minBytes, window);
        plat::performOnMainThread(
            [weak, connection, bytes = std::move(bytes), peer] {
                // Comes before the screen is looked up, so the connection is closed even if the
                // screen no longer exists.
                connection->closeFile();
                auto me = weak.lock();
                // The place and the address are freed whether or not the read succeeded; only then
                // is the result looked at.
                if (me && me->readingConnections_ > 0) --me->readingConnections_;
                if (me) me->readingPeers_.erase(peer);
                if (!bytes) {
                    // The bound the peer met is named, so that its sender can tell a file too
                    // large from a stall.
                    const std::string why = connection->readFailure();
                    _KXLogVerbose(kKXLogWarning, "Sync connection from %@ dropped: nothing stored (%@).", Value(peer),
                                  Value(why));
                    if (me) {
                        // Starts this address's waiting time from now, replacing any earlier one.
                        // The steady clock keeps it unaffected by changes to the device's time.
                        me->refusedUntil_[peer] =
                            std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(kRefusedAfterCutSeconds));
                        me->turnedAway("the upload from " + peer + " was dropped, nothing stored: " + why);
                    }
                    return;
                }
                if (me && me->serviceStarted_) me->askToStore(*bytes, peer);
            },
            false);
    });
    // No block will come back for this connection, so the count, the address and the connection
    // are released here.
    if (!started) {
        --readingConnections_;
        readingPeers_.erase(peer);
        _KXLogVerbose(kKXLogCritical, "Can't start thread: %@", Value("Sync connection thread"));
        connection->closeFile();
    }
}

// Tells observers why a connection or upload was not taken, as text under the key "reason", with
// this screen as the sender.
void KXSyncController::turnedAway(const std::string& reason) {
    plat::NotificationCenter::defaultCenter().post(kUploadTurnedAwayNotification, self(),
                                                   Dictionary::of({{Value("reason"), Value(reason)}}));
}

void KXSyncController::askToStore(const Data& bytes, const std::string& peerAddress) {
    _KXLogVerbose(kKXLogInfo, "Sync upload received from %@: %@ bytes", Value(peerAddress),
                  Value(static_cast<std::int64_t>(bytes.size())));
    // The check at connection time is not enough: two peers may be read at once, and the first to
    // finish puts up its question. The second then ends here.
    if (!pendingUploads_.empty()) {
        _KXLogVerbose(kKXLogWarning, "Sync upload from %@ dropped: another upload waits for an answer.", Value(peerAddress));
        turnedAway("the upload from " + peerAddress + " was dropped: another upload waits for an answer");
        return;
    }
    auto question = std::make_shared<UploadQuestion>(std::static_pointer_cast<KXSyncController>(self()), bytes,
                                                     peerAddress);
    question->alert = plat::AlertView::withTitle(localized("strSyncMode"), uploadQuestion(peerAddress), question,
                                                 localized("strCancel"), {localized("strOK")});
    // Listed before the alert is shown, since answered ignores a question it can't find in the
    // list.
    pendingUploads_.push_back(question);
    question->alert->show();
}

// Takes the question off the list and acts on it once. A repeated answer, or one arriving after
// dropPendingUploads, matches nothing and has no effect.
void KXSyncController::answered(UploadQuestion& question, bool accepted) {
    std::shared_ptr<UploadQuestion> kept;
    for (auto it = pendingUploads_.begin(); it != pendingUploads_.end(); ++it) {
        if (it->get() != &question) continue;
        // Keeps the question alive past the erase, which may drop the last other reference to the
        // object that is making this call.
        kept = *it;
        pendingUploads_.erase(it);
        break;
    }
    if (!kept) return;
    if (!accepted) {
        _KXLogVerbose(kKXLogInfo, "Sync upload from %@ refused.", Value(kept->peer));
        return;
    }
    if (!storeUpload(kept->bytes)) {
        _KXLogVerbose(kKXLogCritical, "Unable to store the sync upload: %@", Value(uploadPath()));
        return;
    }
    // The import reads the stored file, not the bytes in memory, so the delegate gets what was
    // actually written.
    loadData();
}

void KXSyncController::dropPendingUploads() {
    std::vector<std::shared_ptr<UploadQuestion>> pending;
    // The list is emptied before any alert is dismissed, so a dismissal that calls answered finds
    // nothing and can't alter the list being walked.
    pending.swap(pendingUploads_);
    for (const auto& question : pending) {
        _KXLogVerbose(kKXLogInfo, "Sync upload from %@ dropped unanswered.", Value(question->peer));
        if (question->alert) {
            question->alert->dismissWithClickedButtonIndexAnimated(question->alert->cancelButtonIndex(), false);
        }
    }
}

// Imports whatever upload is stored, so it also works without a new one having arrived. If the
// file can't be read, the delegate is not called.
void KXSyncController::loadData() {
    // Read back within the bound the upload was held to when it came.
    const std::uint64_t limit = KXBodyBounds::readLimitFor(KXBodyPurpose::SyncUpload);
    Ref<Error> error;
    std::optional<Data> bytes = plat::FileManager::contentsAtPathWithin(uploadPath(), limit, &error);
    // A file over the limit is reported separately; other read failures end quietly on the next
    // line.
    if (!bytes && KXBodyBounds::isTooLarge(error)) KXBodyBounds::refuseFile(KXBodyPurpose::SyncUpload, limit, uploadPath());
    if (!bytes) return;
    // The delegate is held weakly and may be gone or lack the method; the file then simply stays
    // stored.
    Ref<Object> target = delegate_.lock();
    if (target && target->respondsTo("importData:")) target->perform("importData:", Value(*bytes));
}

void KXSyncController::done() {
    // Dismissal goes through the parent, and the service stops when the screen disappears; without
    // a parent nothing happens.
    if (Ref<plat::ViewController> parent = parentViewController()) parent->dismissModalViewControllerAnimated(true);
}

}  // namespace kx
