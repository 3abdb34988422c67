// The local sync screen over real loopback TCP: a peer finds the advertised port, connects and
// sends a file; the screen stores it as Documents/upload.plist and hands the bytes to its
// delegate. The service runs only while the screen is visible.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/app/KXSyncController.h"
#include "engine/config/KXConfig.h"
#include "engine/config/KXSerialize.h"
#include "engine/screens/KXNavigationController.h"
#include "platform/foundation/MainThreadWait.h"
#include "platform/device/Device.h"
#include "platform/foundation/ApplicationHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileHandle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Dictionary.h"
#include "platform/graphics/Font.h"
#include "platform/net/NetService.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "support/ConsoleLogCapture.h"
#include "support/MainLoopWait.h"

namespace sync_test {

using kx::Data;
using kx::Ref;
using kx::Value;

// A delegate that keeps what it is handed.
class Receiver : public kx::Object {
    KX_DECLARE_CLASS(Receiver)
public:
    void importData(const Value& data) { received.push_back(data.data() ? *data.data() : Data()); }
    std::vector<Data> received;
};

// An object without "importData:".
class Bystander : public kx::Object {
    KX_DECLARE_CLASS(Bystander)
};

KX_CLASS_NAMED(Receiver, "SyncTestReceiver", kx::Object) { c.method("importData:", &Receiver::importData); }
KX_CLASS_NAMED(Bystander, "SyncTestBystander", kx::Object) {}

namespace {

// A peer on the loopback, from the given address of its range: connects to the port, sends the
// bytes (in pieces when asked) and ends its stream, or keeps it open until closed.
class Peer {
public:
    explicit Peer(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Peer() { close(); }
    bool connected() const { return connected_; }
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class SyncScreen : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-sync-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        home_ = pattern;
        plat::ApplicationHome::setRoot(home_);
        plat::Bundle::setMainBundlePath(std::string(KX_SOURCE_DIR) + "/examples/demo");
        plat::Device::resetProfile();
        window = std::make_shared<plat::Window>();
        window->makeKeyAndVisible();
        window->setRootViewController(std::make_shared<plat::ViewController>());
        screen = std::make_shared<kx::KXSyncController>();
        // Peers here wait on the test's steps, which a busy machine may slow past any window:
        // only the test of the rate asks for one.
        screen->setMinimumRate(0, 0);
        receiver = std::make_shared<Receiver>();
        screen->setDelegate(receiver);
    }
    void TearDown() override {
        screen.reset();
        window.reset();
        kx_test::drainMainLoop(0.05);
        plat::Bundle::setMainBundlePath(".");
        plat::ApplicationHome::setRoot("");
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Presents the screen's container over the window's root screen.
    void present() {
        window->rootViewController()->presentModalViewControllerAnimated(screen->navController(), false);
        kx_test::drainMainLoop(0.05);
    }

    static std::vector<plat::NetService::Advertisement> adverts() {
        return plat::NetService::publishedOfType("_KXMSSyncService._tcp.");
    }
    static int advertisedPort() {
        auto found = adverts();
        return found.size() == 1 ? found.front().port : -1;
    }

    static Ref<plat::AlertView> question() {
        auto alerts = plat::Application::sharedApplication()->visibleAlerts();
        return alerts.empty() ? nullptr : alerts.front();
    }

    // Waits for the question about an upload from the peer's address (any when null) and
    // answers it.
    static bool answerUpload(const std::string& button, const char* from = "127.0.0.1") {
        if (!kx_test::runMainLoopUntil([] { return question() != nullptr; }, 10)) return false;
        if (from) {
            EXPECT_EQ(question()->message(), kx::KXSyncController::uploadQuestion(from));
        }
        return plat::Application::sharedApplication()->answerAlert(button);
    }

    // Sends the bytes from a peer, accepts them and waits until the delegate has them all.
    bool upload(std::string_view bytes, std::size_t expectedCount) {
        Peer peer(advertisedPort());
        if (!peer.connected()) return false;
        peer.send(bytes);
        peer.close();
        if (!answerUpload("OK")) return false;
        return kx_test::runMainLoopUntil([&] { return receiver->received.size() >= expectedCount; }, 10);
    }

    std::string stored() const {
        auto bytes = plat::FileManager::contentsAtPath(home_ + "/Documents/upload.plist");
        return bytes ? std::string(bytes->view()) : std::string("<none>");
    }

    std::string home_;
    Ref<plat::Window> window;
    Ref<kx::KXSyncController> screen;
    Ref<Receiver> receiver;
};

TEST_F(SyncScreen, AConfigurationSentByAPeerIsStoredAndHandedOverAsItCame) {
    present();
    ASSERT_TRUE(screen->serviceStarted());
    auto found = adverts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].domain, "local.");
    EXPECT_EQ(found[0].name, plat::Device::current().name());
    EXPECT_GT(found[0].port, 0);

    auto config = std::make_shared<kx::KXConfig>();
    config->uid_ = "synced";
    auto plist = kx::KXSerialize::dataFromObject(Value(config));
    ASSERT_TRUE(plist);
    std::string configBytes(plist->view());

    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a configuration", configBytes},
        {"bytes that are no property list", std::string("not a plist \0\xff\x01 at all", 22)},
        {"a peer that sends nothing", ""},
        {"a large file in many pieces", std::string(3 * 1024 * 1024, 'x') + "end"},
    };
    std::size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(upload(c.bytes, ++count));
        EXPECT_EQ(receiver->received.back().view(), c.bytes);
        EXPECT_EQ(stored(), c.bytes) << "each upload replaces the one before";
    }
    // What came first reads back as the configuration it was.
    ASSERT_TRUE(upload(configBytes, ++count));
    auto readBack = kx::KXSerialize::objectFromData(receiver->received.back()).as<kx::KXConfig>();
    ASSERT_TRUE(readBack);
    EXPECT_EQ(readBack->uid(), Value("synced"));
}

TEST_F(SyncScreen, WithoutADelegateThatImportsTheFileIsStillWritten) {
    for (bool bystander : {false, true}) {
        SCOPED_TRACE(bystander ? "a delegate without importData:" : "no delegate");
        screen = std::make_shared<kx::KXSyncController>();
        auto other = std::make_shared<Bystander>();
        if (bystander) screen->setDelegate(other);
        present();
        std::string text = bystander ? "second" : "first";
        Peer peer(advertisedPort());
        ASSERT_TRUE(peer.connected());
        peer.send(text);
        peer.close();
        ASSERT_TRUE(answerUpload("OK"));
        EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return stored() == text; }, 10)) << stored();
        screen->done();
        kx_test::runMainLoopUntil([&] { return !window->rootViewController()->presentedViewController(); }, 5);
        ASSERT_FALSE(window->rootViewController()->presentedViewController());
    }
}

TEST_F(SyncScreen, TheServiceRunsOnlyWhileTheScreenIsVisible) {
    EXPECT_TRUE(adverts().empty());
    present();
    int first = advertisedPort();
    ASSERT_GT(first, 0);

    // Done dismisses the container: the advertisement goes and the port takes no connection.
    screen->done();
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return !window->rootViewController()->presentedViewController(); }, 5));
    EXPECT_FALSE(screen->serviceStarted());
    EXPECT_TRUE(adverts().empty());
    EXPECT_FALSE(screen->listeningSocket());
    EXPECT_FALSE(Peer(first).connected());

    // Shown again: a fresh socket, and the advertisement names its port.
    present();
    ASSERT_TRUE(screen->serviceStarted());
    int second = advertisedPort();
    ASSERT_GT(second, 0);
    ASSERT_TRUE(screen->listeningSocket());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(screen->listeningSocket()->fileDescriptor(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_EQ(ntohs(address.sin_port), second);
    EXPECT_TRUE(upload("again", 1));
    EXPECT_EQ(stored(), "again");
}

TEST_F(SyncScreen, AStalledPeerHoldsNeitherTheScreenNorTheNextPeer) {
    present();
    Peer slow(advertisedPort(), "127.0.0.2");
    ASSERT_TRUE(slow.connected());
    slow.send("part of it");
    // The screen goes on taking connections while the first peer has not finished.
    ASSERT_TRUE(upload("quick", 1));
    EXPECT_EQ(stored(), "quick");
    slow.send(" and the rest");
    slow.close();
    ASSERT_TRUE(answerUpload("OK", "127.0.0.2"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return receiver->received.size() == 2; }, 10));
    EXPECT_EQ(receiver->received.back().view(), "part of it and the rest");
    EXPECT_EQ(stored(), "part of it and the rest");
}

// Many peers at once: only a bounded number of connections is read, the others are closed at
// once, and one upload at a time waits for the user; the rest are dropped with their lines.
TEST_F(SyncScreen, ManyPeersAtOnceHoldABoundedAmount) {
    log_test::ConsoleLogCapture log;
    present();
    constexpr std::size_t kPeers = 12;
    const std::string chunk(256 * 1024, 'p');
    const std::string tooMany = "refused: too many connections at once";
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::string> addresses;
    // One after the other, each from an address of its own and taken (read or refused) before
    // the next connects: the listening queue is short.
    for (std::size_t i = 0; i < kPeers; ++i) {
        addresses.push_back("127.0.1." + std::to_string(i + 1));
        peers.push_back(std::make_unique<Peer>(advertisedPort(), addresses.back().c_str()));
        ASSERT_TRUE(peers.back()->connected());
        peers.back()->send("start");
        ASSERT_TRUE(kx_test::runMainLoopUntil(
            [&] { return screen->readingConnectionCount() + static_cast<std::size_t>(log.count(tooMany)) == i + 1; }, 10))
            << i;
    }
    EXPECT_EQ(screen->readingConnectionCount(), kx::KXSyncController::kMaxConnections);
    EXPECT_EQ(static_cast<std::size_t>(log.count(tooMany)), kPeers - kx::KXSyncController::kMaxConnections);
    // Every peer ends its stream; two finish reading, one question waits.
    for (auto& peer : peers) {
        peer->send(chunk);
        peer->close();
    }
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return screen->readingConnectionCount() == 0; }, 10));
    ASSERT_TRUE(kx_test::runMainLoopUntil([] { return question() != nullptr; }, 10));
    EXPECT_EQ(plat::Application::sharedApplication()->visibleAlerts().size(), 1u);
    EXPECT_EQ(screen->pendingUploadCount(), 1u);
    EXPECT_EQ(log.count("dropped: another upload waits for an answer."), 1);
    // While the question waits, a new connection is not read at all.
    Peer late(advertisedPort());
    ASSERT_TRUE(late.connected());
    EXPECT_TRUE(kx_test::runMainLoopUntil(
        [&] { return log.count("Sync connection from 127.0.0.1 refused: an upload waits for an answer") == 1; }, 10));
    EXPECT_EQ(screen->readingConnectionCount(), 0u);
    ASSERT_TRUE(answerUpload("OK", nullptr));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return receiver->received.size() == 1; }, 10));
    EXPECT_EQ(receiver->received.back().size(), chunk.size() + 5);
    // Answered, the screen takes the next upload.
    EXPECT_TRUE(upload("next", 2));
}

// Slow peers cannot shut the service: one address reads one connection at a time, a peer
// below the rate is cut within a window, and its address is refused for a while after, so
// another peer gets in while two trickle.
TEST_F(SyncScreen, TricklingPeersAreCutAndLeaveRoomForAnother) {
    log_test::ConsoleLogCapture log;
    present();
    Peer held(advertisedPort(), "127.0.0.2");
    ASSERT_TRUE(held.connected());
    held.send("x");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return screen->readingConnectionCount() == 1; }, 10));
    Peer again(advertisedPort(), "127.0.0.2");
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
        return log.count("Sync connection from 127.0.0.2 refused: a connection from the same address is being read") == 1;
    }, 10));
    held.close();
    ASSERT_TRUE(answerUpload("Cancel", "127.0.0.2"));

    screen->setMinimumRate(1024, 0.2);
    Peer first(advertisedPort(), "127.0.0.3");
    Peer second(advertisedPort(), "127.0.0.4");
    ASSERT_TRUE(first.connected() && second.connected());
    first.send("x");
    second.send("x");
    // Each drop names the bound the peer met, in the line and to whatever watches the service.
    std::vector<std::string> turnedAway;
    plat::NotificationCenter::Token watch = plat::NotificationCenter::defaultCenter().addObserver(
        kx::KXSyncController::kUploadTurnedAwayNotification, screen, [&](const plat::Notification& n) {
            turnedAway.push_back(n.userInfo()->objectForKey("reason").str());
        });
    for (const char* address : {"127.0.0.3", "127.0.0.4"}) {
        ASSERT_TRUE(kx_test::runMainLoopUntil([&] {
            return log.count(std::string("Sync connection from ") + address +
                             " dropped: nothing stored (fewer than 1024 bytes came in 0.2 s).") == 1;
        }, 10)) << address << "\n" << log.all();
        EXPECT_NE(std::find(turnedAway.begin(), turnedAway.end(),
                            std::string("the upload from ") + address +
                                " was dropped, nothing stored: fewer than 1024 bytes came in 0.2 s"),
                  turnedAway.end())
            << address;
    }
    EXPECT_EQ(screen->readingConnectionCount(), 0u);
    Peer back(advertisedPort(), "127.0.0.4");
    ASSERT_TRUE(kx_test::runMainLoopUntil(
        [&] { return log.count("Sync connection from 127.0.0.4 refused: its last connection was cut") == 1; }, 10));
    EXPECT_EQ(turnedAway.back(), "the connection from 127.0.0.4 was refused: its last connection was cut");
    EXPECT_EQ(log.count("too many connections at once"), 0);

    Peer other(advertisedPort(), "127.0.0.5");
    ASSERT_TRUE(other.connected());
    other.send(std::string(4096, 'o'));
    other.close();
    ASSERT_TRUE(answerUpload("OK", "127.0.0.5"));
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return receiver->received.size() == 1; }, 10));
    EXPECT_EQ(stored(), std::string(4096, 'o'));
}

// A peer that sends a byte now and then, never silent for long, is still cut off once the
// whole transfer has taken too long, or at once when it sends less than the rate asks.
TEST(SyncTransfer, ATricklingPeerIsCutOffByTheTransferDeadline) {
    // A test of the read itself, which the sync service makes on its own worker.
    plat::DeclaredWait ownWaits("a test of the socket read, standing in for the sync service's worker");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto reader = std::make_shared<plat::FileHandle>(fds[0], true);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            if (::send(fds[1], "x", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::optional<Data> bytes = reader->readDataToEndOfFile(1024 * 1024, 5.0, 0.3);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    trickle.join();
    ::close(fds[1]);
    EXPECT_FALSE(bytes);
    EXPECT_LT(took, 4.0);  // cut by the deadline, well before the idle time-out could have
    EXPECT_EQ(reader->readFailure(), "the stream had not ended after 0.3 s");

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto slow = std::make_shared<plat::FileHandle>(fds[0], true);
    stop = false;
    std::thread trickleAgain([&] {
        while (!stop) {
            if (::send(fds[1], "x", 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    EXPECT_FALSE(slow->readDataToEndOfFile(1024 * 1024, 5.0, 3600.0, 1024, 0.2));
    EXPECT_EQ(slow->readFailure(), "fewer than 1024 bytes came in 0.2 s");
    stop = true;
    trickleAgain.join();
    ::close(fds[1]);

    // A stream that ends in time is read whole.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto whole = std::make_shared<plat::FileHandle>(fds[0], true);
    ASSERT_EQ(::send(fds[1], "done", 4, MSG_NOSIGNAL), 4);
    ::close(fds[1]);
    auto read = whole->readDataToEndOfFile(1024, 5.0, 5.0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->view(), "done");
    EXPECT_EQ(whole->readFailure(), "");

    // A stream over the bound is dropped, the bound named.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto large = std::make_shared<plat::FileHandle>(fds[0], true);
    const std::string body(64, 'b');
    ASSERT_EQ(::send(fds[1], body.data(), body.size(), MSG_NOSIGNAL), static_cast<ssize_t>(body.size()));
    ::close(fds[1]);
    EXPECT_FALSE(large->readDataToEndOfFile(16, 5.0, 5.0));
    EXPECT_EQ(large->readFailure(), "more than 16 bytes came, the most that is read");
}

TEST_F(SyncScreen, AnUploadThatCannotBeStoredIsNotHandedOver) {
    log_test::ConsoleLogCapture log;
    std::filesystem::create_directories(home_ + "/Documents/upload.plist/taken");
    present();
    Peer peer(advertisedPort());
    ASSERT_TRUE(peer.connected());
    peer.send("lost");
    peer.close();
    ASSERT_TRUE(answerUpload("OK"));
    EXPECT_TRUE(kx_test::runMainLoopUntil([&] { return log.count("Unable to store the sync upload: ") == 1; }, 10));
    kx_test::drainMainLoop(0.1);
    EXPECT_TRUE(receiver->received.empty());
    EXPECT_TRUE(std::filesystem::is_directory(home_ + "/Documents/upload.plist/taken"));
}

// Any machine on the network can connect: nothing is stored or handed over until the user
// accepts the upload in a question that names the sending machine's address.
TEST_F(SyncScreen, AnUploadIsStoredOnlyOnceTheUserAcceptsIt) {
    log_test::ConsoleLogCapture log;
    std::filesystem::create_directories(home_ + "/Documents");
    EXPECT_TRUE(plat::FileManager::writeData(Data::fromString("kept"), home_ + "/Documents/upload.plist", true));
    present();
    {
        Peer peer(advertisedPort());
        ASSERT_TRUE(peer.connected());
        peer.send("unwanted");
    }
    ASSERT_TRUE(kx_test::runMainLoopUntil([] { return question() != nullptr; }, 10));
    EXPECT_EQ(question()->message(), "Store the file sent from 127.0.0.1?");
    EXPECT_EQ(stored(), "kept");
    EXPECT_TRUE(receiver->received.empty());
    ASSERT_TRUE(answerUpload("Cancel"));
    kx_test::drainMainLoop(0.05);
    EXPECT_EQ(log.count("Sync upload from 127.0.0.1 refused."), 1);
    EXPECT_EQ(stored(), "kept");
    EXPECT_TRUE(receiver->received.empty());

    // An upload still unanswered when the screen goes is dropped with its question.
    {
        Peer peer(advertisedPort());
        ASSERT_TRUE(peer.connected());
        peer.send("too late");
    }
    ASSERT_TRUE(kx_test::runMainLoopUntil([] { return question() != nullptr; }, 10));
    screen->done();
    ASSERT_TRUE(kx_test::runMainLoopUntil([&] { return !window->rootViewController()->presentedViewController(); }, 5));
    ASSERT_TRUE(kx_test::runMainLoopUntil([] { return question() == nullptr; }, 5));
    EXPECT_EQ(screen->pendingUploadCount(), 0u);
    EXPECT_EQ(log.count("Sync upload from 127.0.0.1 dropped unanswered."), 1);
    EXPECT_EQ(stored(), "kept");
    EXPECT_TRUE(receiver->received.empty());
}

// A bundle that gives the question's texts empty, or none at all, still asks, in words.
TEST_F(SyncScreen, TheUploadQuestionHasWordsWithoutItsTranslation) {
    for (const char* strings : {"\"strSyncMode\" = \"\";\n\"strAcceptSyncUpload\" = \"\";\n\"strOK\" = \"\";\n\"strCancel\" = \"\";\n",
                                "\"strSomethingElse\" = \"Else\";\n"}) {
        SCOPED_TRACE(strings);
        const std::string bundle = home_ + "/bundle";
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle + "/Localizable.strings", std::ios::trunc) << strings;
        plat::Bundle::setMainBundlePath(bundle);
        if (!window->rootViewController()->presentedViewController()) present();
        {
            Peer peer(advertisedPort());
            ASSERT_TRUE(peer.connected());
            peer.send("bytes");
        }
        ASSERT_TRUE(kx_test::runMainLoopUntil([] { return question() != nullptr; }, 10));
        EXPECT_EQ(question()->title(), "Sync Mode");
        EXPECT_EQ(question()->message(), "Store the file sent from 127.0.0.1?");
        EXPECT_EQ(question()->buttonTitleAtIndex(question()->cancelButtonIndex()), "Cancel");
        EXPECT_EQ(question()->buttonTitleAtIndex(1 - question()->cancelButtonIndex()), "OK");
        ASSERT_TRUE(plat::Application::sharedApplication()->answerAlert("Cancel"));
        kx_test::drainMainLoop(0.05);
        EXPECT_TRUE(receiver->received.empty());
        ASSERT_TRUE(kx_test::runMainLoopUntil([] { return question() == nullptr; }, 5));
    }
}

TEST_F(SyncScreen, TheScreenShowsItsWaitingTextUnderItsTitle) {
    auto view = screen->view();
    EXPECT_EQ(view->frame(), plat::applicationFrame());
    EXPECT_EQ(view->autoresizingMask(), plat::AutoresizingFlexibleWidth | plat::AutoresizingFlexibleHeight);
    EXPECT_EQ(view->backgroundColor(), plat::Color::whiteColor());
    ASSERT_EQ(view->subviews().size(), 1u);
    auto label = std::dynamic_pointer_cast<plat::Label>(view->subviews()[0]);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->frame(), plat::Rect(0, 100, view->bounds().size.width, 35));
    EXPECT_EQ(label->text(), plat::Bundle::mainBundle()->localizedString("strWaitingForSync"));
    EXPECT_EQ(label->textAlignment(), plat::TextAlignment::Center);
    EXPECT_EQ(label->font()->pointSize(), 16);
    EXPECT_TRUE(label->font()->isBold());
    EXPECT_EQ(screen->navigationItem()->title(), plat::Bundle::mainBundle()->localizedString("strSyncMode"));
    ASSERT_TRUE(screen->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(screen->navController()->viewControllers().front(), screen);
}

// The screen and its container go once nothing else holds them: the container keeps the
// screen, never the other way round.
TEST_F(SyncScreen, TheContainerAndTheScreenAreReleasedTogether) {
    kx::Weak<kx::KXSyncController> weakScreen = screen;
    kx::Weak<kx::KXNavigationController> weakNav;
    {
        auto nav = screen->navController();
        weakNav = nav;
        EXPECT_EQ(screen->navController(), nav) << "one container while it lives";
    }
    screen.reset();
    EXPECT_TRUE(weakNav.expired());
    EXPECT_TRUE(weakScreen.expired());
}

}  // namespace
}  // namespace sync_test
